// Large sheets of invoice demands for the benchmark, written as Excel writes them (shared strings,
// cell references) and streamed through deflate, so that even the largest takes little memory to
// make: `node demands-sheet.mjs ROWS COLUMNS [LONG_TEXT] OUT` writes one.
import { writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { zipOf } from '../../interface/tests/hostileSheets.mjs';
import { columnName as column, deflateParts as deflate } from '../../interface/tests/largestSheets.mjs';

const escape = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;');

/**
 * An .xlsx of `rows` demand rows under a title row, `columns` columns: 名称 and 客商编码 (unique
 * texts), the four drug-type amounts, then remarks and figures; with `longText` characters, the
 * remarks are unique texts of that length (a sheet near the unpacked bound).
 */
export async function demandsXlsx({ rows, columns, longText = 0 }) {
  const strings = [];
  const index = new Map();
  const sst = (t) => {
    let i = index.get(t);
    if (i === undefined) {
      i = strings.length;
      strings.push(t);
      index.set(t, i);
    }
    return i;
  };
  const title = ['名称', '客商编码', '基药', '集采', '耗材', '急救药品'];
  for (let c = title.length; c < columns; c++) title.push(c % 2 ? `备注${c}` : `数量${c}`);
  const filler = '云南省昆明市五华区人民中路药品配送中心第一分库'.repeat(Math.ceil(longText / 24) + 1);
  function* sheet() {
    yield '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">';
    yield `<dimension ref="A1:${column(columns - 1)}${rows + 1}"/><sheetData>`;
    yield `<row r="1">${title.map((t, c) => `<c r="${column(c)}1" t="s"><v>${sst(t)}</v></c>`).join('')}</row>`;
    for (let i = 1; i <= rows; i++) {
      const r = i + 1;
      let cells = `<c r="A${r}" t="s"><v>${sst(`第${i}村卫生室`)}</v></c><c r="B${r}" t="s"><v>${sst(`K${String(i).padStart(6, '0')}`)}</v></c>`;
      for (let c = 2; c < columns; c++) {
        const ref = `${column(c)}${r}`;
        if (c < 6) {
          if ((i + c) % 4 <= i % 3) cells += `<c r="${ref}"><v>${((i * 7919 + c * 104729) % 100000) / 100 + 1}</v></c>`;
        } else if (c % 2) {
          const text = longText ? `${i}-${c}${filler}`.slice(0, longText) : ['月结', '现结', '村卫生室', '社区'][(i + c) % 4];
          cells += `<c r="${ref}" t="s"><v>${sst(text)}</v></c>`;
        } else cells += `<c r="${ref}"><v>${(i * 13 + c) % 1000}</v></c>`;
      }
      yield `<row r="${r}">${cells}</row>`;
    }
    yield '</sheetData></worksheet>';
  }
  const sheetPart = await deflate(sheet());
  function* sharedStrings() {
    yield `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="${strings.length}" uniqueCount="${strings.length}">`;
    for (let i = 0; i < strings.length; i += 1000) yield strings.slice(i, i + 1000).map((t) => `<si><t>${escape(t)}</t></si>`).join('');
    yield '</sst>';
  }
  const sstPart = await deflate(sharedStrings());
  const rels = (items) =>
    `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${items}</Relationships>`;
  const bytes = zipOf([
    {
      name: '[Content_Types].xml',
      text:
        '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>' +
        '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>',
    },
    { name: '_rels/.rels', text: rels('<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>') },
    {
      name: 'xl/workbook.xml',
      text: '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="开票需求" sheetId="1" r:id="rId1"/></sheets></workbook>',
    },
    {
      name: 'xl/_rels/workbook.xml.rels',
      text: rels(
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>' +
          '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>',
      ),
    },
    { name: 'xl/worksheets/sheet1.xml', ...sheetPart },
    { name: 'xl/sharedStrings.xml', ...sstPart },
  ]);
  return { bytes, unpacked: sheetPart.size + sstPart.size };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [rows, columns, longText, out] = process.argv.length > 5 ? process.argv.slice(2) : [...process.argv.slice(2, 4), '0', process.argv[4]];
  const { bytes, unpacked } = await demandsXlsx({ rows: Number(rows), columns: Number(columns), longText: Number(longText) });
  writeFileSync(out, bytes);
  console.log(`${out}: ${bytes.length} bytes, ${unpacked} unpacked`);
}
