// Spreadsheet files that the reader must refuse (or must still read), made at test time: ZIP
// archives written here part by part, so that the sizes they state, and the data behind them, are
// whatever a test needs. A sheet that unpacks to gigabytes takes a few megabytes and no time: its
// repeated middle is one deflate block (flushed, so it stands alone) written over and over.
import { constants, deflateRawSync } from 'node:zlib';

const MiB = 1024 * 1024;

/** Raw deflate of `text` as a stand-alone, non-final piece (ends on a full flush). */
function piece(text) {
  return deflateRawSync(Buffer.from(text), { finishFlush: constants.Z_FULL_FLUSH, level: 9 });
}
/** The final empty block that ends a raw deflate stream. */
const END = Buffer.from([0x03, 0x00]);

/**
 * A raw deflate stream of `head`, then `middle` repeated `times` times, then `tail`; with the
 * unpacked size. Only one copy of each is compressed.
 */
export function repeatedStream(head, middle, times, tail) {
  const m = piece(middle);
  const parts = [piece(head)];
  for (let i = 0; i < times; i++) parts.push(m);
  parts.push(piece(tail), END);
  const size = Buffer.byteLength(head) + Buffer.byteLength(middle) * times + Buffer.byteLength(tail);
  return { data: Buffer.concat(parts), size };
}

/**
 * A ZIP archive of `entries`: { name, text } (stored deflated, sizes true), or { name, data, size }
 * for raw deflate data with the unpacked size to state; `localSize` states another size in the local
 * header, and `descriptor` leaves the local sizes 0 with the sizes in a data descriptor (as writers
 * that stream do). Checksums are left 0 (the reader does not check them).
 */
export function zipOf(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const e of entries) {
    const data = e.data ?? deflateRawSync(Buffer.from(e.text));
    const size = e.size ?? Buffer.byteLength(e.text);
    const name = Buffer.from(e.name);
    const flags = e.descriptor ? 0x08 : 0;
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(flags, 6);
    local.writeUInt16LE(8, 8);
    local.writeUInt32LE(e.descriptor ? 0 : data.length, 18);
    local.writeUInt32LE(e.descriptor ? 0 : (e.localSize ?? size), 22);
    local.writeUInt16LE(name.length, 26);
    const descriptor = Buffer.alloc(e.descriptor ? 16 : 0);
    if (e.descriptor) {
      descriptor.writeUInt32LE(0x08074b50, 0);
      descriptor.writeUInt32LE(data.length, 8);
      descriptor.writeUInt32LE(size, 12);
    }
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(flags, 8);
    central.writeUInt16LE(8, 10);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(size, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, name, data, descriptor);
    centrals.push(central, name);
    offset += local.length + name.length + data.length + descriptor.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

const contentTypes =
  '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
  '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
  '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>' +
  '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>';
const rootRels =
  '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
  '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>';
const workbook =
  '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">' +
  '<sheets><sheet name="数据" sheetId="1" r:id="rId1"/></sheets></workbook>';
const workbookRels =
  '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
  '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>';

const sheetHead = (dimension = '') =>
  `<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">${dimension}<sheetData>`;
const sheetTail = '</sheetData></worksheet>';
const inline = (ref, text) => `<c r="${ref}" t="inlineStr"><is><t>${text}</t></is></c>`;
/** A header row naming the columns every reading page requires (so that a sheet that is read gets past its checks). */
export const headerRow = `<row r="1">${['名称', '客商编码', '基药', '接单时间', '订单ID', '药店名', '订单总额(不含运费)', '收支(元)', '交易费']
  .map((t, i) => inline(`${String.fromCharCode(65 + i)}1`, t))
  .join('')}</row>`;

/** An .xlsx file whose one sheet is `sheet` ({ data, size } raw deflate, or a text), with further entry options. */
export function xlsxWithSheet(sheet, options = {}) {
  const sheetEntry = typeof sheet === 'string' ? { name: 'xl/worksheets/sheet1.xml', text: sheet } : { name: 'xl/worksheets/sheet1.xml', ...sheet };
  return zipOf([
    { name: '[Content_Types].xml', text: contentTypes },
    { name: '_rels/.rels', text: rootRels },
    { name: 'xl/workbook.xml', text: workbook },
    { name: 'xl/_rels/workbook.xml.rels', text: workbookRels },
    { ...sheetEntry, ...options },
  ]);
}

/** Rows without a row number (the reader counts them on), each one cell. */
const plainRow = '<row><c t="n"><v>1</v></c></row>';

/** The zip bomb: a sheet that unpacks to about `unpacked` bytes (default 2 GiB), its size stated truly. */
export function bombXlsx(unpacked = 2048 * MiB) {
  const block = plainRow.repeat(Math.floor(MiB / plainRow.length));
  return xlsxWithSheet(repeatedStream(sheetHead() + headerRow, block, Math.ceil(unpacked / block.length), sheetTail));
}

/** A bomb whose stated size is small (`stated`) while its data unpacks to `unpacked` bytes. */
export function lyingBombXlsx(stated = MiB, unpacked = 512 * MiB, options = {}) {
  const block = plainRow.repeat(Math.floor(MiB / plainRow.length));
  const stream = repeatedStream(sheetHead() + headerRow, block, Math.ceil(unpacked / block.length), sheetTail);
  return xlsxWithSheet({ data: stream.data, size: stated }, options);
}

/** A sheet of `rows` rows below the header (default 1,000,000), each `plainRow`: refused for its rows. */
export function manyRowsXlsx(rows = 1_000_000) {
  const per = 1000;
  const stream = repeatedStream(sheetHead() + headerRow, plainRow.repeat(per), Math.floor(rows / per), plainRow.repeat(rows % per) + sheetTail);
  return xlsxWithSheet(stream);
}

/** A small sheet (header and one row) stating a used range of the whole grid. */
export function hugeDimensionXlsx() {
  return xlsxWithSheet(`${sheetHead('<dimension ref="A1:XFD1048576"/>')}${headerRow}<row r="2">${inline('A2', '甲')}${inline('B2', 'K1')}</row>${sheetTail}`);
}

/** Two cells: the header and one cell at row `row` (default 1,048,576): a used range beyond the row bound. */
export function farRowXlsx(row = 1_048_576) {
  return xlsxWithSheet(`${sheetHead()}${headerRow}<row r="${row}">${inline(`A${row}`, '远')}</row>${sheetTail}`);
}

/** `rows` rows, each with a cell in column A and one in the grid's last column XFD. */
export function wideSparseXlsx(rows = 1000) {
  let body = '';
  for (let r = 2; r <= rows + 1; r++) body += `<row r="${r}">${inline(`A${r}`, '甲')}${inline(`XFD${r}`, '乙')}</row>`;
  return xlsxWithSheet(`${sheetHead()}${headerRow}${body}${sheetTail}`);
}
