// What the spreadsheet library is given and asked for: only the parts, streams and records the pages
// read, no more than they use of them, within the bounds of Excel's own program; an ordinary file
// reads exactly as it did when the library was given the whole file and made every cell's text.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as XLSX from '@e965/xlsx';
import { readSheetTable, boundedRange, SheetReading, tableOf, type SheetRequest } from '../frame/sheets/table';
import { defaultSpreadsheetLimits, SpreadsheetReadError, SpreadsheetRefusedError, type SpreadsheetLimits } from '../frame/sheets/limits';
import {
  biffRecord,
  beforeEnd,
  biffRecordsOf,
  demandsSheet,
  formatRecord,
  formulaRecord,
  formulaResult,
  headerRow,
  labelRecord,
  numberRecord,
  propertySetClaiming,
  stylesWith,
  xlsOf,
  xlsWithFormat,
  xlsNamed,
  xlsWithStreams,
  xlsxOfParts,
} from './hostileSheets.mjs';
import { outcome, pages, read, rowsOf, type ReadTable } from './sheets';
import { fixturePath, sofficeConverter, sofficeTestTimeout } from './soffice';
import * as formatter from 'numfmt';
import { CHINESE_BUILT_IN_FORMATS, formatReadings, formatText } from '../frame/sheets/numberFormats';
import {
  amountColumn,
  amountFormats,
  builtInCases,
  builtInXls,
  builtInXlsx,
  casesSheet,
  codeCases,
  conditionCases,
  csvRows,
  dateDifferenceCases,
  dayCases,
  earlyDayCases,
  lastDayCases,
  libreOfficeDifferences,
  literalCases,
  magnitudeCases,
  numberDifferenceCases,
  optionalDecimalCases,
  signCases,
  smallerCases,
  systemTagCases,
  tagCases,
  workbookOf,
  witnessed,
  withCellFormats,
  type FormatCase,
} from './formatFamilies';

const limits = defaultSpreadsheetLimits;
const allPages = Object.keys(pages);

/**
 * The reading as it was before the library was asked for less: the whole file given to it, every
 * cell's text made while it parsed, formulas read, and on 销售对账 an .xlsx file's styles (for its
 * hidden rows); then the same range and rows.
 */
function formerReading(bytes: Uint8Array, request: SheetRequest): ReadTable {
  const zip = bytes[0] === 0x50 && bytes[1] === 0x4b;
  const workbook = XLSX.read(Buffer.from(bytes), {
    type: 'buffer',
    dense: true,
    sheets: 0,
    cellHTML: false,
    sheetRows: limits.maxRows + 1,
    ...(request.shape === 'visible' && zip ? { cellStyles: true, cellNF: true, sheetStubs: true } : {}),
  });
  const sheetNames = workbook.SheetNames.slice();
  const sheet = workbook.Sheets[sheetNames[0]];
  const range = sheet ? boundedRange(sheet, limits) : null;
  if (!sheet || !range) return { sheetNames, firstRow: 1, rows: [], ...(request.shape === 'visible' ? { rowNumbers: [] } : {}) };
  if (request.shape === 'table') {
    return { sheetNames, firstRow: range.s.r + 1, rows: XLSX.utils.sheet_to_json(sheet, { header: 1, raw: request.raw, defval: '', blankrows: request.blankRows, range }) };
  }
  const data = sheet['!data']!;
  const rows: string[][] = [];
  const rowNumbers: number[] = [];
  for (let r = range.s.r; r <= range.e.r; r++) {
    if (sheet['!rows']?.[r]?.hidden || !data[r]) continue;
    const cells: string[] = [];
    for (let c = range.s.c; c <= range.e.c; c++) cells.push(data[r]![c] && data[r]![c]!.t !== 'z' ? XLSX.utils.format_cell(data[r]![c]!) : '');
    if (cells.some((t) => t.trim() !== '')) {
      rows.push(cells);
      rowNumbers.push(r + 1);
    }
  }
  return { sheetNames, firstRow: range.s.r + 1, rows, rowNumbers };
}

async function readsAsBefore(bytes: Uint8Array): Promise<void> {
  for (const page of allPages) expect(await read(bytes, page), page).toEqual(formerReading(bytes, pages[page]));
}

const reading = async (bytes: Uint8Array | Buffer, request: SheetRequest, bounds: Partial<SpreadsheetLimits> = {}) =>
  rowsOf(tableOf(await readSheetTable(new Uint8Array(bytes), request, { ...limits, ...bounds })));
const refused = (bytes: Uint8Array | Buffer, request: SheetRequest, bounds: Partial<SpreadsheetLimits> = {}) =>
  reading(bytes, request, bounds).then(
    () => 'read',
    (e: unknown) => {
      expect(e).toBeInstanceOf(SpreadsheetRefusedError);
      return (e as Error).message;
    },
  );

const inline = (ref: string, text: string) => `<c r="${ref}" t="inlineStr"><is><t>${text}</t></is></c>`;
const numberCell = (ref: string, value: number, style = 0) => `<c r="${ref}"${style ? ` s="${style}"` : ''}><v>${value}</v></c>`;

describe('an ordinary file reads exactly as before on all four pages', () => {
  const soffice = sofficeConverter();
  afterAll(() => soffice.dispose());

  it('LibreOffice files: dates, formatted numbers, percent, texts, shared strings, formulas, hidden rows (.xlsx and .xls)', async () => {
    const source = fixturePath('ordinary-cells.fods');
    const [xlsx, xls] = await Promise.all([soffice.convert(source, 'xlsx'), soffice.convert(source, 'xls')]);
    for (const bytes of [xlsx, xls]) await readsAsBefore(bytes);
    // What the user sees in Excel, as 线下发票 reads it.
    const rows = (await read(xlsx, '线下发票')).rows as string[][];
    const shown = Object.fromEntries(rows.map((r) => [r[0], r[2]]));
    expect(shown).toMatchObject({ 日期: '2024-03-05', 日期时间: '2024-03-05 10:07:09', 千分位: '1,234,567.89', 负数括号: '(1,234.50)', 百分比两位: '12.35%', 文本数字: '0012.50' });
    expect(shown.中文日期).toBe('2023年12月31日');
    const visible = await read(xlsx, '销售对账');
    expect(visible.rows.map((r) => r[0])).not.toContain('隐藏的行');
  }, sofficeTestTimeout(2));

  it('the other LibreOffice fixtures of the pages (.xlsx and .xls) and the stand-in server\'s sample', async () => {
    const sources = ['reconciliation-cases.fods', 'merchants.fods', 'demands-merged-linked.fods'].map(fixturePath);
    const files = await Promise.all(sources.flatMap((source) => (['xlsx', 'xls'] as const).map((format) => soffice.convert(source, format))));
    for (const bytes of files) await readsAsBefore(bytes);
    await readsAsBefore(new Uint8Array(readFileSync(fixturePath('../../../tools/server/fixtures/reconciliation-sample.xlsx'))));
  }, sofficeTestTimeout(6));

  // Format numbers of Excel's built-in formats that a file need not define (those of other
  // languages among them, 27 to 36 and 50 to 81), and one that no format has.
  const builtIn = [0, 1, 2, 3, 4, 5, 7, 9, 10, 11, 12, 14, 15, 17, 18, 20, 22, 27, 31, 32, 36, 37, 41, 43, 44, 45, 46, 47, 49, 50, 55, 57, 58, 59, 63, 67, 69, 71, 76, 78, 80, 81, 82, 200];
  const cellValues = [45356.4375, -1234.567, 0.125, 3, 0, 1e-7];

  // Those the Chinese edition has otherwise than the library (a date as 2024/3/5, ¥ for $, ...) read as
  // their codes would read stated in the file; the others as before.
  const asBefore = builtIn.filter((id) => !(id in CHINESE_BUILT_IN_FORMATS));
  const mended = builtIn.filter((id) => id in CHINESE_BUILT_IN_FORMATS);
  const stated = mended.map((id, i) => ({ id: 300 + i, code: CHINESE_BUILT_IN_FORMATS[id] }));

  /** An .xlsx file whose cells use the formats `ids` (with the codes `codes` stated), each in a row of its own. */
  function xlsxUsing(ids: number[], date1904: boolean, codes: Array<{ id: number; code: string }> = [], values = cellValues): Uint8Array {
    const formats = [{ id: 164, code: 'yyyy"年"m"月"d"日"' }, ...codes];
    const styles = `<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="${formats.length}">${formats.map(({ id, code }) => `<numFmt numFmtId="${id}" formatCode="${code.replace(/&/g, '&amp;').replace(/"/g, '&quot;')}"/>`).join('')}</numFmts><cellXfs count="${ids.length + 2}"><xf numFmtId="0"/>${[...ids, 164].map((id) => `<xf numFmtId="${id}" applyNumberFormat="1"/>`).join('')}</cellXfs></styleSheet>`;
    let rows = headerRow;
    [...ids, 164].forEach((_, i) => {
      const r = i + 2;
      rows += `<row r="${r}">${inline(`A${r}`, `格式${i}`)}${inline(`B${r}`, 'K1')}${values.map((v, k) => numberCell(`${String.fromCharCode(67 + k)}${r}`, v, i + 1)).join('')}<c r="I${r}" s="${i + 1}" t="s"><v>0</v></c><c r="J${r}" s="${i + 1}" t="b"><v>1</v></c></row>`;
    });
    const workbook = `<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">${date1904 ? '<workbookPr date1904="1"/>' : ''}<sheets><sheet name="数据" sheetId="1" r:id="rId1"/></sheets></workbook>`;
    const strings = '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="1" uniqueCount="1"><si><t>文字</t></si></sst>';
    return new Uint8Array(xlsxOfParts({ sheet: rows, styles, strings, workbook }));
  }

  /** An .xls file whose cells use the formats `ids` (with FORMAT records of the codes `codes`), each in a row of its own. */
  function xlsUsing(ids: number[], date1904: boolean, codes: Array<{ id: number; code: string }> = [], values = cellValues): Uint8Array {
    const bytes = xlsOf(demandsSheet(), (written) => {
      const records = [...(date1904 ? [biffRecord(0x0022, Buffer.from([1, 0]))] : []), ...codes.map(({ id, code }) => formatRecord(id, code))];
      const { stream, first } = withCellFormats(written, ids, records);
      const cells: Buffer[] = [];
      ids.forEach((_, i) => values.forEach((v, k) => cells.push(numberRecord(3 + i, k, first + i, v))));
      return beforeEnd(Buffer.concat(cells))(stream);
    });
    return new Uint8Array(bytes);
  }

  it.each([
    ['.xlsx', xlsxUsing],
    ['.xls', xlsUsing],
  ] as const)('%s: a file whose cells use built-in formats, in both date systems', async (kind, using) => {
    for (const date1904 of [false, true]) {
      if (!date1904) await readsAsBefore(using(asBefore, false));
      else {
        // As before, but that a negative time of the 1904 date system shows with its minus (it
        // showed nothing): the text of the same time after a minus.
        const bytes = using(asBefore, true);
        const positive = using(asBefore, true, [], cellValues.map(Math.abs));
        let times = 0;
        for (const page of allPages) {
          const [now, former, ofPositive] = [await read(bytes, page), formerReading(bytes, pages[page]), await read(positive, page)];
          const mended = { ...former, rows: former.rows.map((row, r) => row.map((cell, c) => (cell === '' && String(now.rows[r][c]).startsWith('-') && ++times ? `-${ofPositive.rows[r][c]}` : cell))) };
          expect(now, page).toEqual(mended);
        }
        expect(times).toBeGreaterThan(0);
      }
      const named = using(mended, date1904);
      const written = using(stated.map((s) => s.id), date1904, stated);
      for (const page of allPages) expect(await read(named, page), `${page}, 1904: ${date1904}`).toEqual(await read(written, page));
      const shown = (await read(named, '线下发票')).rows as string[][];
      const date = kind === '.xlsx' ? shown.find((r) => r[0] === `格式${mended.indexOf(14)}`)![2] : shown[3 + mended.indexOf(14)][0];
      expect(date).toBe(date1904 ? '2028/3/6' : '2024/3/5');
    }
  });
});

describe('only what the pages read reaches the library', () => {
  const sheet = `${headerRow}<row r="2">${inline('A2', '甲村卫生室')}${inline('B2', 'K1')}${numberCell('C2', 10)}</row>`;
  const plain = () => xlsxOfParts({ sheet });
  const damaged = { data: Buffer.from([0xff, 0xff, 0xff, 0xff]), size: 1000 };

  it.each([
    ['a damaged part no page reads (a picture)', () => xlsxOfParts({ sheet, extra: [{ name: 'xl/media/image1.png', ...damaged }] })],
    ['a damaged comments part of the sheet', () => xlsxOfParts({ sheet, extra: [{ name: 'xl/comments1.xml', ...damaged }] })],
    [
      'content types naming a metadata part that is not there',
      () => xlsxOfParts({ sheet, types: '<Override PartName="/xl/metadata.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml"/>' }),
    ],
    [
      'a second sheet that is damaged',
      () =>
        xlsxOfParts({
          sheet,
          workbook:
            '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="数据" sheetId="1" r:id="rId1"/></sheets></workbook>',
          extra: [{ name: 'xl/worksheets/sheet2.xml', ...damaged }],
        }),
    ],
  ])('.xlsx: %s: read as without it', async (_name, make) => {
    for (const page of allPages) expect(await read(make(), page), page).toEqual(await read(plain(), page));
  });

  it('a library that keeps the cells it makes (built without the reader\'s rewrites) is read as it kept them', async () => {
    const bytes = new Uint8Array(xlsxOfParts({ sheet: `${headerRow}<row r="2">${inline('A2', '甲村卫生室')}${inline('B2', 'K1')}${numberCell('C2', 10.5, 1)}</row>`, styles: stylesWith([{ id: 164, code: '0.00' }]) }));
    const workbook = XLSX.read(bytes, { type: 'array', dense: true, cellNF: true, cellText: false });
    const reading = new SheetReading(pages['线下发票'], limits);
    expect(reading.made(workbook.Sheets['数据'])).toBe(workbook.Sheets['数据']);
    expect(rowsOf(tableOf(reading.finish(workbook))).rows).toEqual((await read(bytes, '线下发票')).rows);
  });

  it('.xls: streams besides the workbook are never read (summary information claiming 4,294,967,295 properties, a damaged stream)', async () => {
    const withStreams = xlsWithStreams([
      { name: '\u0005SummaryInformation', content: propertySetClaiming(0xffffffff) },
      { name: '\u0005DocumentSummaryInformation', content: propertySetClaiming(0xffffffff) },
      { name: 'Ctls', content: Buffer.alloc(5000, 0xff) },
    ]);
    for (const page of allPages) expect(await read(withStreams, page), page).toEqual(await read(xlsOf(demandsSheet()), page));
  });

  it('.xls: records no page reads are passed over (a comment whose drawing object is missing)', async () => {
    // A NOTE record naming object 7, which the file does not have: the library failed on it.
    const note = Buffer.alloc(12);
    note.writeUInt16LE(1, 0);
    note.writeUInt16LE(0, 2);
    note.writeUInt16LE(7, 6);
    note.writeUInt16LE(1, 8);
    const bytes = xlsOf(demandsSheet(), beforeEnd(biffRecord(0x001c, note)));
    for (const page of allPages) expect(await read(bytes, page), page).toEqual(await read(xlsOf(demandsSheet()), page));
  });
});

describe('every number format a file states is kept for its cells, whatever their number and numbers', () => {
  // 450 formats of the file's own (other writers than Excel state that many), each used by a cell:
  // numbered from 164 on, past 392 (where the library's numbers of the formats a file states end),
  // a number from the last up to 4,294,967,295, a number below 392 stated after one above it, each
  // cell showing which format made its text; a date in the last.
  const count = 450;
  const numbers = Array.from({ length: count }, (_, i) => 164 + i);
  numbers[count - 5] = 1000;
  numbers[count - 4] = 65535;
  numbers[count - 3] = 2 ** 31 - 1;
  numbers[count - 2] = 2 ** 32 - 1;
  const codes = numbers.map((_, i) => (i === count - 1 ? 'yyyy"年"m"月"d"日"' : `0.00"第${i + 1}项"`));
  const value = (i: number) => (i === count - 1 ? 46086.5625 : 1.5);
  const expected = codes.map((_, i) => (i === count - 1 ? '2026年3月5日' : `1.50第${i + 1}项`));
  // (a number below 392 stated after those above it: the first's place the library would have moved one into)
  const order = [...numbers.keys()].filter((i) => numbers[i] !== 392).concat(numbers.indexOf(392));

  const xlsx = () => {
    const formats = order.map((i) => ({ id: numbers[i], code: codes[i] }));
    // (the cell format of the format of cell i: its place in the order, after the plain one)
    const rows = numbers.map((_, i) => `<row r="${i + 2}">${inline(`A${i + 2}`, `格式${i + 1}`)}${inline(`B${i + 2}`, 'K1')}${numberCell(`C${i + 2}`, value(i), order.indexOf(i) + 1)}</row>`);
    return xlsxOfParts({ sheet: headerRow + rows.join(''), styles: stylesWith(formats) });
  };
  const xls = () =>
    xlsOf(demandsSheet(), (written: Buffer) => {
      // (an .xls file numbers its formats in two bytes)
      const ids = numbers.map((n, i) => (n > 65535 ? 65000 + i : n));
      const { stream, first } = withCellFormats(written, ids, ids.map((id, i) => formatRecord(id, codes[i])));
      return beforeEnd(Buffer.concat(numbers.map((_, i) => numberRecord(2 + i, 2, first + i, value(i)))))(stream);
    });

  it.each([
    ['.xlsx', xlsx],
    ['.xls', xls],
  ] as const)('%s: 450 formats of the file\'s own, numbered past 392 and up to 4,294,967,295', async (kind, make) => {
    const bytes = make();
    for (const page of ['线下发票', '销售对账', '流向']) {
      const rows = (await read(bytes, page)).rows as string[][];
      const shown = kind === '.xlsx' ? rows.slice(1).map((r) => r[2]) : rows.slice(2).map((r) => r[2]);
      const wrong = shown.map((text, i) => [text, expected[i]]).filter(([text, want]) => text !== want);
      expect({ page, wrong: wrong.slice(0, 5), count: wrong.length }).toEqual({ page, wrong: [], count: 0 });
    }
  });
});

describe('a reading reads each number format of the file once, however many it has and however its cells take them', () => {
  // 6,000 formats of the file's own, its cells taking them in turn (each cell another format than
  // the one before it, every format four times), amounts and dates: each format is read for the
  // formatter once in a reading, and each of their codes by the formatter once at most (a cycle
  // through more formats than were kept read each of them anew for every cell); every cell shows its
  // own format's text; what the formatter read of them is let go when the reading ends.
  const count = 6000;
  const cells = 4 * count;
  const isDate = (i: number) => i % 3 === 2;
  const codes = Array.from({ length: count }, (_, i) => (isDate(i) ? `yyyy"年"m"月"d"日 第${i}式"` : i % 3 === 0 ? `#,##0.0#"第${i}式"` : `0.0##"第${i}式"`));
  const value = (i: number) => (isDate(i) ? 46086.5625 : 1234.5);
  const expected = (i: number) => (isDate(i) ? `2026年3月5日 第${i}式` : i % 3 === 0 ? `1,234.5第${i}式` : `1234.5第${i}式`);
  // (cell k: row k / 10 below the title row, column k % 10, under format k % count)
  const xlsx = () => {
    let rows = '';
    for (let k = 0; k < cells; k += 10) {
      rows += `<row r="${k / 10 + 2}">`;
      for (let c = 0; c < 10; c++) rows += `<c s="${((k + c) % count) + 1}"><v>${value((k + c) % count)}</v></c>`;
      rows += '</row>';
    }
    return xlsxOfParts({ sheet: headerRow + rows, styles: stylesWith(codes.map((code, i) => ({ id: 164 + i, code }))) });
  };
  const xls = () =>
    xlsOf(demandsSheet(), (written: Buffer) => {
      const ids = codes.map((_, i) => 164 + i);
      const { stream, first } = withCellFormats(written, ids, ids.map((id, i) => formatRecord(id, codes[i])));
      const numbers = Array.from({ length: cells }, (_, k) => numberRecord(20 + Math.floor(k / 10), k % 10, first + (k % count), value(k % count)));
      return beforeEnd(Buffer.concat(numbers))(stream);
    });
  const codesRead = (formatter as unknown as { formatCodesRead: { entries: Map<string, unknown>; set(key: string, value: unknown): void } }).formatCodesRead;

  it.each([
    ['.xlsx', xlsx],
    ['.xls', xls],
  ] as const)('%s: 6,000 formats over 24,000 cells, each cell under another format than the one before', async (_kind, make) => {
    const bytes = make();
    for (const page of ['线下发票', '销售对账']) {
      const reads = new Map<string, number>();
      const parses = new Map<string, number>();
      const parse = codesRead.set;
      formatReadings.seen = (format) => reads.set(format, (reads.get(format) ?? 0) + 1);
      codesRead.set = function (key, parsed) {
        parses.set(key, (parses.get(key) ?? 0) + 1);
        parse.call(this, key, parsed);
      };
      let rows: ReadTable;
      try {
        rows = await read(bytes, page);
      } finally {
        formatReadings.seen = undefined;
        codesRead.set = parse;
      }
      expect({ page, readAgain: codes.filter((code) => reads.get(code) !== 1).length, parsedAgain: codes.filter((code) => (parses.get(code) ?? 0) > 1).length }).toEqual({ page, readAgain: 0, parsedAgain: 0 });
      expect(codesRead.entries.size, page).toBe(0);
      // The cells' texts, each its own format's.
      const texts = rows.rows.flat().filter((t): t is string => typeof t === 'string' && t.includes('式'));
      const wrong = texts.map((text, k) => [text, expected(k % count)]).filter(([text, want]) => text !== want);
      expect({ page, texts: texts.length, wrong: wrong.slice(0, 5) }).toEqual({ page, texts: cells, wrong: [] });
    }
  });

  it('texts made for the cells of formats passed through later are held to the bounds in the order the cells came', async () => {
    // 300 formats (more than a reading keeps as its cells come): the first cell, under a format of
    // 200 @ kept as the cells came, shows a number; then a cell under each of the others; then A3, a
    // text of 200 characters under another format of 199 @, passed through later: 39,800 characters;
    // then A4, the same text under the first format: 40,000 characters. A3 is the first past the
    // bound of a cell's text, the one refused.
    const first = '@'.repeat(200);
    const later = `${'@'.repeat(199)}"!"`;
    const amounts = Array.from({ length: 298 }, (_, i) => `0"第${i}式"`);
    const styles = stylesWith([first, ...amounts, later].map((code, i) => ({ id: 164 + i, code })));
    const strings = `<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>${'乙'.repeat(200)}</t></si></sst>`;
    const row2 = [first, ...amounts].map((_, i) => `<c s="${i + 1}"><v>${i}</v></c>`).join('');
    const bytes = xlsxOfParts({ sheet: `${headerRow}<row r="2">${row2}</row><row r="3"><c r="A3" s="300" t="s"><v>0</v></c></row><row r="4"><c r="A4" s="1" t="s"><v>0</v></c></row>`, styles, strings });
    for (const page of ['线下发票', '销售对账']) expect(await refused(bytes, pages[page]), page).toBe('Excel 工作表的单元格 A3 有 39,801 个字符，超过 32,767 个字符的上限，已拒绝读取');
    // Row 2 alone: its texts, those made later among them, just past the bound of the texts made, and just within it.
    const amountsOnly = xlsxOfParts({ sheet: `${headerRow}<row r="2">${row2}</row>`, styles });
    const made = [first, ...amounts].reduce((n, code, i) => n + formatText(code, i, { date1904: false }).length, 0);
    for (const page of ['线下发票', '销售对账']) {
      expect(await refused(amountsOnly, pages[page], { maxShownText: made - 1 }), page).toBe(`Excel 工作表的单元格按格式显示的文字共超过 ${(made - 1).toLocaleString('en-US')} 个字符的上限，已拒绝读取；请拆分后分批读取`);
      expect(await refused(amountsOnly, pages[page], { maxShownText: made }), page).toBe('read');
    }
  });
});

describe('what is kept is bounded by the limits of Excel\'s own program', () => {
  const table = pages['线下发票'];

  it.each([
    ['.xlsx', (code: string) => xlsxOfParts({ sheet: `${headerRow}<row r="2">${inline('A2', '甲')}${inline('B2', 'K1')}${numberCell('C2', 1, 1)}</row>`, styles: stylesWith([{ id: 164, code }]) })],
    ['.xls', (code: string) => xlsWithFormat(code, 1)],
  ])('%s: a number format of 255 characters makes the cell\'s text; one of 256 leaves the plain value', async (_kind, make) => {
    const literal = (n: number) => `"${'号'.repeat(n - 3)}"0`;
    for (const page of ['线下发票', '销售对账', '流向']) {
      const texts = async (code: string) => ((await reading(make(code), pages[page])).rows as string[][]).flat();
      expect(await texts(literal(255)), page).toContain(`${'号'.repeat(252)}1`);
      const plainValues = await texts(literal(256));
      expect(plainValues, page).toContain('1');
      expect(plainValues.some((t) => t.startsWith('号')), page).toBe(false);
    }
  });

  const longText = (n: number) => '药'.repeat(n);
  it.each([
    ['an inline text (.xlsx)', (n: number) => xlsxOfParts({ sheet: `${headerRow}<row r="2">${inline('A2', longText(n))}</row>` }), 'A2'],
    [
      'a shared text (.xlsx)',
      (n: number) => xlsxOfParts({ sheet: `${headerRow}<row r="2"><c r="B2" t="s"><v>0</v></c></row>`, strings: `<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>${longText(n)}</t></si></sst>` }),
      'B2',
    ],
    ['a text of a LABEL record (.xls)', (n: number) => xlsOf(demandsSheet(), beforeEnd(labelRecord(3, 0, 15, 'a'.repeat(n)))), 'A4'],
  ])('%s of 32,767 characters is read; one of 32,768 is refused naming the bound', async (_name, make, ref) => {
    for (const page of allPages) {
      const read32767 = await outcome(make(32_767), page);
      expect(typeof read32767, page).toBe('object');
      expect(await outcome(make(32_768), page), page).toBe(`Excel 工作表的单元格 ${ref} 有 32,768 个字符，超过 32,767 个字符的上限，已拒绝读取`);
    }
  });

  it('a cell whose number format makes a text of more than 32,767 characters is refused; the texts made together are bounded', async () => {
    const bytes = xlsxOfParts({
      sheet: `${headerRow}<row r="2">${inline('A2', '甲')}<c r="B2" s="1" t="s"><v>0</v></c></row>`,
      styles: stylesWith([{ id: 164, code: '@'.repeat(200) }]),
      strings: `<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>${'乙'.repeat(200)}</t></si></sst>`,
    });
    expect(await refused(bytes, table)).toBe('Excel 工作表的单元格 B2 有 40,000 个字符，超过 32,767 个字符的上限，已拒绝读取');
    const numbers = xlsxOfParts({ sheet: headerRow + Array.from({ length: 50 }, (_, i) => `<row r="${i + 2}">${numberCell(`C${i + 2}`, 1.5, 1)}</row>`).join(''), styles: stylesWith([{ id: 164, code: '0.000000000' }]) });
    expect(await refused(numbers, table, { maxShownText: 500 })).toBe('Excel 工作表的单元格按格式显示的文字共超过 500 个字符的上限，已拒绝读取；请拆分后分批读取');
    expect(await refused(numbers, table, { maxShownText: 800 })).toBe('read');
    // The raw values of 线下开票（旧版） make no texts.
    expect(await refused(numbers, pages['线下开票（旧版）'], { maxShownText: 10 })).toBe('read');
  });

  const workbookNamed = (name: string) =>
    `<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="${name}" sheetId="1" r:id="rId1"/></sheets></workbook>`;
  it.each([
    ['.xlsx', (name: string) => xlsxOfParts({ sheet: headerRow, workbook: workbookNamed(name) })],
    ['.xls', xlsNamed],
  ])('%s: a sheet name of 31 characters is read; one of 32 is refused naming the bound', async (_kind, make) => {
    const name = (n: number) => '销售'.repeat(n).slice(0, n);
    for (const page of allPages) {
      expect((await outcome(make(name(31)), page)) as ReadTable, page).toMatchObject({ sheetNames: [name(31)] });
      expect(await outcome(make(name(32)), page), page).toBe(`Excel 工作表名称“${name(31)}…”有 32 个字符，超过 31 个字符的上限，已拒绝读取`);
    }
  });
});

describe('cells the file puts where they cannot be are a damaged file', () => {
  const rowsOf = (body: string) => xlsxOfParts({ sheet: headerRow + body });
  it.each([
    ['an address below its row', `<row r="2">${inline('A200002', '甲')}</row>`, 'Excel 文件已损坏：第 2 行中的单元格 A200002 不在这一行，已拒绝读取'],
    ['an address above its row', `<row r="3">${inline('A3', '甲')}${inline('B1', '乙')}</row>`, 'Excel 文件已损坏：第 3 行中的单元格 B1 不在这一行，已拒绝读取'],
    ['an address with no row', `<row r="2">${inline('A', '甲')}</row>`, 'Excel 文件已损坏：第 2 行中的单元格 A 不在这一行，已拒绝读取'],
    ['cells out of order in their row', `<row r="2">${inline('C2', '甲')}${inline('B2', '乙')}</row>`, 'Excel 文件已损坏：单元格 B2 排在同一行的 C2 之后，已拒绝读取'],
    ['a column beyond the last', `<row r="2">${inline('XFE2', '甲')}</row>`, 'Excel 文件已损坏：单元格 XFE2 在工作表的最后一列（XFD）之后，已拒绝读取'],
    ['a cell twice', `<row r="2">${inline('B2', '甲')}${inline('B2', '乙')}</row>`, 'Excel 文件已损坏：单元格 B2 排在同一行的 B2 之后，已拒绝读取'],
    ['a cell without an address after the last column', `<row r="2">${inline('XFD2', '甲')}<c t="inlineStr"><is><t>乙</t></is></c></row>`, 'Excel 文件已损坏：单元格 XFE2 在工作表的最后一列（XFD）之后，已拒绝读取'],
    ['rows out of order', `<row r="5">${inline('A5', '甲')}</row><row r="3">${inline('A3', '乙')}</row>`, 'Excel 文件已损坏：第 3 行排在第 5 行之后，已拒绝读取'],
    ['a row twice', `<row r="4">${inline('A4', '甲')}</row><row r="4">${inline('B4', '乙')}</row>`, 'Excel 文件已损坏：第 4 行排在第 4 行之后，已拒绝读取'],
    ['an address with a prefixed attribute of its own', `<row r="2"><c x:r="A9" t="inlineStr"><is><t>甲</t></is></c></row>`, 'Excel 文件已损坏：第 2 行中的单元格 A9 不在这一行，已拒绝读取'],
  ])('%s: refused on every page', async (_name, body, message) => {
    for (const page of allPages) expect(await outcome(rowsOf(body), page), page).toBe(message);
  });

  it('cells without addresses, rows without numbers and cells after a row\'s own tag read as before', async () => {
    const bytes = rowsOf(`<row>${inline('A2', '甲')}<c t="inlineStr"><is><t>乙</t></is></c></row><row r="4"><c><v>1</v></c><c r="C4"><v>3</v></c><c><v>4</v></c></row>`);
    for (const page of allPages) expect(await read(bytes, page), page).toEqual(formerReading(new Uint8Array(bytes), pages[page]));
    expect(((await read(bytes, '线下发票')).rows as string[][]).slice(1)).toEqual([
      ['甲', '乙', '', '', '', '', '', '', ''],
      [],
      ['1', '', '3', '4', '', '', '', '', ''],
    ]);
  });
});

describe('a number cell whose stored value is no finite number is refused, the cell named, never read as a number', () => {
  const refusedAt = (ref: string) => `Excel 文件已损坏：单元格 ${ref} 存的数值超出了 Excel 的数值范围或不是数字，已拒绝读取`;
  const valueIn = (v: string, type = '') => xlsxOfParts({ sheet: `${headerRow}<row r="2">${inline('A2', '甲村卫生室')}${inline('B2', 'K1')}<c r="C2"${type}><v>${v}</v></c></row>` });

  it.each([
    ['1e309', ''],
    ['-1e309', ''],
    ['INF', ''],
    ['-INF', ''],
    ['NaN', ''],
    ['Infinity', ''],
    // (the largest number as writers that keep 16 digits round it: past the largest)
    ['1.797693134862316e+308', ''],
    ['1e309', ' t="n"'],
    ['INF', ' s="0" t="n"'],
  ])('.xlsx: %s (%s) on every page', async (v, type) => {
    for (const page of allPages) expect(await outcome(valueIn(v, type), page), page).toBe(refusedAt('C2'));
  });

  it.each([
    // a number's text that is no XML Schema double, whole: never its leading digits
    ['1,5', ''],
    ['12abc', ''],
    ['0x10', ''],
    ['1_000', ''],
    ['1.5.2', ''],
    ['3e', ''],
    ['١٢', ''],
    [' ', ''],
    ['1 000', ' t="n"'],
    ['+-1', ''],
    // a date that is no day of the calendar, or no date at all: never the day it rolls over into
    ['2024-13-45', ' t="d"'],
    ['2024-02-30', ' t="d"'],
    ['2023-02-29', ' t="d"'],
    ['9999-99-99T99:99:99', ' t="d"'],
    ['2024-01-15T24:00:00', ' t="d"'],
    ['2024-01-15T12:60', ' t="d"'],
    ['25:00:00', ' t="d"'],
    ['', ' t="d"'],
    ['abc', ' t="d"'],
    ['2024/01/15', ' t="d"'],
  ])('.xlsx: a stored value the format does not allow, %j (%s), on every page', async (v, type) => {
    for (const page of allPages) expect(await outcome(valueIn(v, type), page), page).toBe(refusedAt('C2'));
  });

  it('.xlsx: numbers and dates as the format writes them read as before', async () => {
    const cells = [
      ['12', ''],
      [' 12 ', ''],
      ['+1.5E+3', ''],
      ['.5', ''],
      ['5.', ''],
      ['-0.25e-1', ' t="n"'],
      ['2024-02-29', ' t="d"'],
      ['2024-01-15T13:30:00', ' t="d"'],
      ['2024-01-15T13:30:00.500', ' t="d"'],
      ['2024-01-15T00:00:00.000Z', ' t="d"'],
      ['13:30:00', ' t="d"'],
    ];
    const bytes = xlsxOfParts({ sheet: `${headerRow}<row r="2">${inline('A2', '甲')}${cells.map(([v, type], i) => `<c r="${String.fromCharCode(67 + i)}2"${type}><v>${v}</v></c>`).join('')}</row>` });
    expect(((await read(bytes, '线下开票（旧版）')).rows as unknown[][])[1].slice(2)).toEqual([12, 12, 1500, 0.5, 5, -0.025, 45351, 45306.5625, 45306.562505787035, 45306, 0.5625]);
    for (const page of allPages) expect(await read(bytes, page), page).toEqual(formerReading(new Uint8Array(bytes), pages[page]));
  });

  it('.xlsx: the largest and the smallest numbers a file holds read as numbers', async () => {
    const bytes = xlsxOfParts({ sheet: `${headerRow}<row r="2">${inline('A2', '甲')}<c r="C2"><v>1.7976931348623157e308</v></c><c r="D2"><v>-1.7976931348623157E+308</v></c><c r="E2"><v>5e-324</v></c></row>` });
    expect(((await read(bytes, '线下发票')).rows as string[][])[1].slice(2, 5)).toEqual(['1.7977E+308', '-1.7977E+308', '4.9407E-324']);
    expect(((await read(bytes, '线下开票（旧版）')).rows as unknown[][])[1].slice(2, 5)).toEqual([1.7976931348623157e308, -1.7976931348623157e308, 5e-324]);
  });

  // A cell C3 below the demands: an RK number (the upper 30 bits of a double) of its own, or in a MULRK record after C3.
  const rk = (value: number) => {
    const b = Buffer.alloc(8);
    b.writeDoubleLE(value);
    return b.readUInt32LE(4) & 0xfffffffc;
  };
  const rkRecord = (value: number) => {
    const data = Buffer.alloc(10);
    data.writeUInt16LE(2, 0);
    data.writeUInt16LE(2, 2);
    data.writeUInt16LE(15, 4);
    data.writeUInt32LE(rk(value), 6);
    return biffRecord(0x027e, data);
  };
  const mulRkRecord = (values: number[]) => {
    const data = Buffer.alloc(6 + 6 * values.length);
    data.writeUInt16LE(2, 0);
    data.writeUInt16LE(1, 2);
    values.forEach((v, i) => {
      data.writeUInt16LE(15, 4 + 6 * i);
      data.writeUInt32LE(rk(v), 6 + 6 * i);
    });
    data.writeUInt16LE(values.length, 4 + 6 * values.length);
    return biffRecord(0x00bd, data);
  };
  it.each([
    ['a NUMBER record of infinity', numberRecord(2, 2, 15, Infinity)],
    ['a NUMBER record of minus infinity', numberRecord(2, 2, 15, -Infinity)],
    ['a NUMBER record of NaN', numberRecord(2, 2, 15, NaN)],
    ['an RK record of infinity', rkRecord(Infinity)],
    ['an RK record of NaN', rkRecord(NaN)],
    ['a MULRK record of NaN after a number', mulRkRecord([5, NaN])],
    ['a formula whose stored result is infinity', formulaRecord(2, 2, 15, formulaResult.number(Infinity), Buffer.from([0x1e, 7, 0]))],
  ])('.xls: %s on every page', async (_name, record) => {
    const bytes = xlsOf(demandsSheet(), beforeEnd(record));
    for (const page of allPages) expect(await outcome(bytes, page), page).toBe(refusedAt('C3'));
  });
});

describe('the compound file of an .xls file', () => {
  it('a workbook stream in the small sectors and one in sectors of its own read alike', async () => {
    const small = xlsOf(demandsSheet());
    const big = xlsOf(XLSX.utils.aoa_to_sheet([['名称', '客商编码', '基药'], ...Array.from({ length: 600 }, (_, i) => [`第${i}村卫生室`, `K${i}`, i])]));
    expect((await read(small, '线下发票')).rows).toHaveLength(2);
    const rows = (await read(big, '线下发票')).rows;
    expect(rows).toHaveLength(601);
    expect(rows.at(-1)).toEqual(['第599村卫生室', 'K599', '599']);
  });

  it('a damaged compound file is a read error', async () => {
    const bytes = new Uint8Array(xlsOf(demandsSheet()));
    bytes[0x1e] = 3; // sector size 2^3
    const e = await reading(bytes, pages['线下发票']).catch((err: unknown) => err);
    expect(e).toBeInstanceOf(SpreadsheetReadError);
    expect((e as Error).message).toBe('Excel 文件（复合文档）已损坏：扇区大小 2^3 无效');
  });
});

/** LibreOffice, the second witness, and a folder for the files it is given, both gone after the tests of the block. */
function witness(name: string, options?: Parameters<typeof sofficeConverter>[0]) {
  const soffice = sofficeConverter(options);
  const work = mkdtempSync(join(tmpdir(), `brivane-${name}-`));
  afterAll(async () => {
    await soffice.dispose();
    rmSync(work, { recursive: true, force: true });
  });
  return { soffice, work };
}

describe('date and time formats whose literal characters are not quoted show the date as Excel does', () => {
  const { soffice, work } = witness('date-formats');

  // Each format (as files written by other programs than Excel carry it), and what Excel shows on a
  // Chinese system for 2024-03-05 18:00 and 2023-12-31 08:05:09; LibreOffice, the second witness,
  // where it shows the same (it names the day of the week in Chinese only where the format says so).
  const values = [45356.75, 45291.33691];
  const formats: Array<[format: string, shown: string[], libreOffice: boolean]> = [
    ['yyyy年m月d日', ['2024年3月5日', '2023年12月31日'], true],
    ['m月d日', ['3月5日', '12月31日'], true],
    ['h时mm分', ['18时00分', '8时05分'], true],
    ['yy年m月', ['24年3月', '23年12月'], true],
    ['yyyy.m.d', ['2024.3.5', '2023.12.31'], true],
    ['yyyy年m月d日 h时mm分ss秒', ['2024年3月5日 18时00分00秒', '2023年12月31日 8时05分09秒'], true],
    ['yyyy-m-d 星期aaa', ['2024-3-5 星期二', '2023-12-31 星期日'], false],
    ['[$-804]yyyy-m-d aaaa', ['2024-3-5 星期二', '2023-12-31 星期日'], true],
    ['[$-804]yyyy年m月d日 aaa', ['2024年3月5日 二', '2023年12月31日 日'], true],
  ];

  it.each([
    ['.xlsx', 'xlsx'],
    ['.xls', 'biff8'],
  ] as const)('%s: the texts on every page that reads them, and LibreOffice\'s', async (ext, bookType) => {
    const book = XLSX.utils.book_new();
    const rows = formats.map(([format]) => [format, ...values.map((v) => ({ t: 'n', v, z: format }) as XLSX.CellObject)]);
    XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([['格式', '日期一', '日期二'], ...rows]), '日期');
    const file = join(work, `dates${ext}`);
    writeFileSync(file, XLSX.write(book, { type: 'buffer', bookType }));
    const bytes = new Uint8Array(readFileSync(file));
    const expected = formats.map(([format, shown]) => [format, ...shown]);
    for (const page of ['线下发票', '销售对账', '流向']) expect((await read(bytes, page)).rows.slice(1), page).toEqual(expected);
    const csv = new TextDecoder().decode(await soffice.convert(file, 'csvUtf8')).trim().split('\n').slice(1);
    formats.forEach(([format, shown, witnessed], i) => {
      if (witnessed) expect(csv[i], format).toBe(`${format},${shown.join(',')}`);
    });
  }, sofficeTestTimeout(1));

  it('in the 1904 date system, and never the bare serial of a date', async () => {
    const styles = stylesWith(formats.map(([code], i) => ({ id: 164 + i, code })));
    const workbook1904 = `<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><workbookPr date1904="1"/><sheets><sheet name="日期" sheetId="1" r:id="rId1"/></sheets></workbook>`;
    const sheet = formats.map((_, i) => `<row r="${i + 1}">${numberCell(`A${i + 1}`, values[0] - 1462, i + 1)}</row>`).join('');
    const shown = ((await read(xlsxOfParts({ sheet, styles, workbook: workbook1904 }), '线下发票')).rows as string[][]).map((r) => r[0]);
    expect(shown).toEqual(formats.map(([, texts]) => texts[0]));
  });
});

/** An .xlsx file with one of its parts changed (by its path in the archive), or an .xls file with its workbook stream changed. */
function changed(bytes: Uint8Array, path: string, change: (content: Buffer) => Buffer): Uint8Array {
  const zip = bytes[0] === 0x50 && bytes[1] === 0x4b;
  const container = XLSX.CFB.read(Buffer.from(bytes), { type: 'buffer' });
  const entry = XLSX.CFB.find(container, zip ? `/${path}` : '/Workbook')!;
  entry.content = change(Buffer.from(entry.content as Uint8Array));
  entry.size = entry.content.length;
  return new Uint8Array(XLSX.CFB.write(container, { type: 'buffer', ...(zip ? { fileType: 'zip', compression: true } : {}) }) as Buffer);
}

/** A file's rows as LibreOffice shows them (its CSV of the file), each cut at its last text. */
async function libreOfficeRows(soffice: ReturnType<typeof sofficeConverter>, work: string, name: string, bytes: Uint8Array): Promise<string[][]> {
  const file = join(work, name);
  writeFileSync(file, bytes);
  const csv = new TextDecoder().decode(await soffice.convert(file, 'csvUtf8'));
  return csv.replace(/\n$/, '').split('\n').map((line) => line.split(','));
}

/** A reading's rows as texts (a stored number as its digits, an empty cell as the empty text). */
const texts = (rows: unknown[][]) => rows.map((row) => Array.from(row, (cell) => (cell === null || cell === undefined ? '' : String(cell))));

describe('every cell the sheet holds is read, whatever range the file states', () => {
  const { soffice, work } = witness('stated-ranges');
  const tenDemands = fixturePath('ten-demands.fods');

  /** The fixture as LibreOffice wrote it, and as each page reads it: every page, every cell. */
  async function asWritten(format: 'xlsx' | 'xls') {
    const bytes = await soffice.convert(tenDemands, format);
    const readings = Object.fromEntries(await Promise.all(allPages.map(async (page) => [page, await read(bytes, page)] as const)));
    const theirs = await libreOfficeRows(soffice, work, `as-written.${format}`, bytes);
    for (const page of allPages) expect(texts(readings[page].rows), page).toEqual(theirs);
    expect(readings['线下发票'].rows).toHaveLength(11);
    return { bytes, readings };
  }

  it('.xlsx: a dimension smaller than the cells, away from them, or written with "$", reads as the cells are, on every page and as LibreOffice reads it', async () => {
    const { bytes, readings } = await asWritten('xlsx');
    const dimension = (ref: string) => changed(bytes, 'xl/worksheets/sheet1.xml', (sheet) => Buffer.from(sheet.toString('utf8').replace('<dimension ref="A1:D11"/>', `<dimension ref="${ref}"/>`)));
    const refs = ['A1:C3', 'C3:D6', 'A1', 'B2:D11', '$C$3:$D$6', '$A$1:$D$11'];
    const stated = refs.map(dimension);
    const theirs = Promise.all(stated.map((bytes, i) => libreOfficeRows(soffice, work, `stated-${i}.xlsx`, bytes)));
    for (const [i, ref] of refs.entries()) {
      for (const page of allPages) expect(await read(stated[i], page), `${ref} on ${page}`).toEqual(readings[page]);
      expect((await theirs)[i], ref).toEqual(texts(readings['线下发票'].rows));
    }
  }, sofficeTestTimeout(3));

  it('.xls: a DIMENSIONS record smaller than the cells, away from them, or after them, likewise', async () => {
    const { bytes, readings } = await asWritten('xls');
    /** The sheet's DIMENSIONS record stating rows and columns (from 0, the last ones included), where `place` puts it. */
    const dimensions = (r0: number, r1: number, c0: number, c1: number, place: 'where it was' | 'after the cells' = 'where it was') =>
      changed(bytes, 'Workbook', (stream) => {
        const at = biffRecordsOf(stream, 0x0200).at(-1)!;
        const record = Buffer.from(stream.subarray(at, at + 4 + stream.readUInt16LE(at + 2)));
        record.writeUInt32LE(r0, 4);
        record.writeUInt32LE(r1 + 1, 8);
        record.writeUInt16LE(c0, 12);
        record.writeUInt16LE(c1 + 1, 14);
        if (place === 'where it was') return Buffer.concat([stream.subarray(0, at), record, stream.subarray(at + record.length)]);
        const without = Buffer.concat([stream.subarray(0, at), stream.subarray(at + record.length)]);
        return beforeEnd(record)(without);
      });
    const cases = [
      ['A1:C3', dimensions(0, 2, 0, 2)],
      ['C3:D6', dimensions(2, 5, 2, 3)],
      ['C3:D6, after the cells', dimensions(2, 5, 2, 3, 'after the cells')],
    ] as const;
    const theirs = Promise.all(cases.map(([, stated], i) => libreOfficeRows(soffice, work, `stated-${i}.xls`, stated)));
    for (const [i, [name, stated]] of cases.entries()) {
      for (const page of allPages) expect(await read(stated, page), `${name} on ${page}`).toEqual(readings[page]);
      expect((await theirs)[i], name).toEqual(texts(readings['线下发票'].rows));
    }
  }, sofficeTestTimeout(3));

  it('a cell address written otherwise than Excel writes one is refused on every page, never read one column off or dropped (LibreOffice drops the cell)', async () => {
    const bytes = await soffice.convert(tenDemands, 'xlsx');
    for (const [written, shown] of [
      ['$A$2', '$A$2'],
      ['A$2', 'A$2'],
      [' A2', ' A2'],
      ['A2 ', 'A2 '],
    ]) {
      const odd = changed(bytes, 'xl/worksheets/sheet1.xml', (sheet) => Buffer.from(sheet.toString('utf8').replace('<c r="A2"', `<c r="${written}"`)));
      for (const page of allPages) expect(await outcome(odd, page), `${written} on ${page}`).toBe(`Excel 文件已损坏：第 2 行中的单元格地址“${shown}”无效，已拒绝读取`);
    }
    const dropped = await libreOfficeRows(soffice, work, 'dollar.xlsx', changed(bytes, 'xl/worksheets/sheet1.xml', (sheet) => Buffer.from(sheet.toString('utf8').replace('<c r="A2"', '<c r="$A$2"'))));
    expect(dropped[1][0]).toBe('');
  }, sofficeTestTimeout(2));

  it('the bounds hold for the range read: cells beyond a small dimension count for the range and the rows', async () => {
    const sheet = (cells: string) => `<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><dimension ref="A1:C2"/><sheetData>${headerRow}${cells}</sheetData></worksheet>`;
    // 300 rows reaching the last column: 300 × 16,384 cells of range (the bound is 4,000,000).
    const wide = Array.from({ length: 299 }, (_, i) => `<row r="${i + 2}">${inline(`A${i + 2}`, '甲')}<c r="XFD${i + 2}"><v>1</v></c></row>`).join('');
    for (const page of allPages) expect(await outcome(xlsxOfParts({ sheet: sheet(wide) }), page), page).toBe('Excel 工作表的数据区域为 300 行 × 16,384 列，超过 4,000,000 个单元格的上限，已拒绝读取；请删除多余的行列后重试');
    // 200,001 rows, the last of them beyond the dimension.
    expect(await outcome(xlsxOfParts({ sheet: sheet(`<row r="200001">${inline('A200001', '甲')}</row>`) }), '线下发票')).toBe('Excel 工作表有 200,001 行，超过 200,000 行的上限，已拒绝读取；请拆分后分批读取');
    // The texts made by number formats outside the dimension count toward their bound.
    const formatted = xlsxOfParts({ sheet: sheet(Array.from({ length: 50 }, (_, i) => `<row r="${i + 10}">${numberCell(`E${i + 10}`, 1.5, 1)}</row>`).join('')), styles: stylesWith([{ id: 164, code: '0.000000000' }]) });
    expect(await refused(formatted, pages['线下发票'], { maxShownText: 500 })).toBe('Excel 工作表的单元格按格式显示的文字共超过 500 个字符的上限，已拒绝读取；请拆分后分批读取');
  });
});

describe('error values read on every page as #N/A reads, their texts as Excel shows them', () => {
  const { soffice, work } = witness('error-values');

  /**
   * The error column's texts as 销售对账 shows them (as Excel shows them) and as LibreOffice does; on
   * the other pages, each row reads as the row whose error is #N/A (`na`: its index among the rows),
   * as those pages read a cell (#NULL! is a null there, which they read as the empty text).
   */
  async function readsAsNotAvailable(bytes: Uint8Array, name: string, column: number, na: number) {
    const shown = (await read(bytes, '销售对账')).rows.slice(1).map((row) => row[column]);
    for (const page of ['线下发票', '线下开票（旧版）', '流向']) {
      const rows = (await read(bytes, page)).rows.slice(1);
      for (const [i, row] of rows.entries()) expect(row[column] ?? '', `${name} on ${page}, row ${i + 2}`).toEqual(rows[na][column] ?? '');
    }
    const witness = (await libreOfficeRows(soffice, work, name, bytes)).slice(1).map((row) => row[column]);
    return { shown, witness };
  }

  it('LibreOffice files (.xlsx, .xls) whose formulas give each error value LibreOffice writes', async () => {
    const source = fixturePath('error-values.fods');
    for (const format of ['xlsx', 'xls'] as const) {
      const bytes = await soffice.convert(source, format);
      const { shown, witness } = await readsAsNotAvailable(bytes, `error-values.${format}`, 2, 0);
      // Each the value the formula gives, as the file stores it.
      const expected = (await read(bytes, '销售对账')).rows.slice(1).map((row) => row[3]);
      expect(shown, format).toEqual(expected);
      // LibreOffice the same, but for the function it does not know in its .xls file: it shows #N/A
      // there (it evaluates the formula anew), where the file holds #NAME?, what Excel shows.
      expect(witness, format).toEqual(expected.map((text) => (format === 'xls' && text === '#NAME?' ? '#N/A' : text)));
      // 线下发票 finds no amount in them: the demands' rows read, none of their amounts.
      expect(((await read(bytes, '线下发票')).rows as string[][]).slice(1).map((row) => row[2]), format).toEqual(Array(6).fill(''));
    }
  }, sofficeTestTimeout(4));

  // Error values as Excel writes them in an .xlsx cell: those of current Excel, which LibreOffice 7.4
  // does not know (it shows #NAME? for them), one of every version, and an error with no value.
  const current = ['#SPILL!', '#CALC!', '#FIELD!', '#BLOCKED!', '#UNKNOWN!', '#BUSY!', '#CONNECT!', '#PYTHON!'];
  it('.xlsx: the error values of current Excel and an empty error', async () => {
    const values = ['#N/A', ...current, '#NULL!', '#DIV/0!', '#GETTING_DATA', ''];
    const rows = values.map((v, i) => `<row r="${i + 2}">${inline(`A${i + 2}`, `第${i + 1}村卫生室`)}${inline(`B${i + 2}`, `K${i + 1}`)}<c r="C${i + 2}" t="e"><v>${v}</v></c></row>`);
    // (an error without its value tag, too)
    rows.push(`<row r="${values.length + 2}">${inline(`A${values.length + 2}`, '末村卫生室')}${inline(`B${values.length + 2}`, 'K0')}<c r="C${values.length + 2}" t="e"/></row>`);
    const bytes = new Uint8Array(xlsxOfParts({ sheet: headerRow + rows.join('') }));
    const { shown, witness } = await readsAsNotAvailable(bytes, 'errors.xlsx', 2, 0);
    expect(shown).toEqual([...values.slice(0, -1), '#N/A', '#N/A']);
    // LibreOffice: #NAME? for the values it does not know, its own Err:509 for #GETTING_DATA, nothing for an empty error.
    expect(witness).toEqual(['#N/A', ...current.map(() => '#NAME?'), '#NULL!', '#DIV/0!', 'Err:509', '', '']);
  }, sofficeTestTimeout(1));

  it('.xls: the codes of the error values Excel writes, and codes it does not', async () => {
    const codes = [0x2a, 0x00, 0x07, 0x0f, 0x17, 0x1d, 0x24, 0x2b, 0x55, 0xff, 0x01];
    const boolErr = (row: number, code: number) => {
      const data = Buffer.alloc(8);
      data.writeUInt16LE(row, 0);
      data.writeUInt16LE(2, 2);
      data.writeUInt16LE(15, 4);
      data[6] = code;
      data[7] = 1;
      return biffRecord(0x0205, data);
    };
    const sheet = XLSX.utils.aoa_to_sheet([['名称', '客商编码', '基药'], ...codes.map((_, i) => [`第${i + 1}村卫生室`, `K${i + 1}`])]);
    const bytes = new Uint8Array(xlsOf(sheet, beforeEnd(Buffer.concat(codes.map((code, i) => boolErr(i + 1, code))))));
    const { shown, witness } = await readsAsNotAvailable(bytes, 'errors.xls', 2, 0);
    expect(shown).toEqual(['#N/A', '#NULL!', '#DIV/0!', '#VALUE!', '#REF!', '#NAME?', '#NUM!', '#GETTING_DATA', '#N/A', '#N/A', '#N/A']);
    // LibreOffice: its own error number for the codes Excel does not write.
    expect(witness).toEqual(['#N/A', '#NULL!', '#DIV/0!', '#VALUE!', '#REF!', '#NAME?', '#NUM!', 'Err:515', 'Err:515', 'Err:515', 'Err:515']);
  }, sofficeTestTimeout(1));
});

describe('the texts of number formats as the Chinese edition of Excel shows them, LibreOffice the second witness', () => {
  const { soffice, work } = witness('number-formats', { locale: 'zh_CN.UTF-8' });
  // Every file of the block is made as the block is collected and given to LibreOffice before its
  // tests start, converted one after another by the converter's one LibreOffice.
  const asks: Array<() => void> = [];
  beforeAll(() => asks.forEach((ask) => ask()));
  // (the first test may wait for all 39 conversions and LibreOffice's start)
  const blockTimeout = sofficeTestTimeout(5);
  /** A file of the block's tests, and LibreOffice's texts of its cells (its rows, the title row first). */
  function forLibreOffice(bytes: Uint8Array, ext: 'xlsx' | 'xls') {
    let theirs: Promise<string[][]> | undefined;
    const n = asks.length;
    asks.push(() => {
      const file = join(work, `cells-${n}.${ext}`);
      writeFileSync(file, bytes);
      theirs = soffice.convert(file, 'csvUtf8').then((csv) => csvRows(new TextDecoder().decode(csv)));
      theirs.catch(() => undefined); // (the test that reads it sees a failure)
    });
    return { bytes, libreOffice: () => theirs ?? Promise.reject(new Error('LibreOffice was not asked before the tests')) };
  }
  /** The texts the pages that show them read (the same on each), the title row first. */
  const shown = async (bytes: Uint8Array) => {
    const rows = (await read(bytes, '线下发票')).rows as string[][];
    for (const page of ['销售对账', '流向']) expect((await read(bytes, page)).rows, page).toEqual(rows);
    return rows;
  };
  const formats = [
    ['.xlsx', 'xlsx', false],
    ['.xls', 'biff8', false],
    ['.xlsx of the 1904 date system', 'xlsx', true],
  ] as const;

  const columns = amountFormats.map((f, i) => amountColumn(f, 400, 7 + i));
  const amountRows = [amountFormats.map((f) => f.format), ...columns[0].map((_, r) => columns.map((column, c) => ({ t: 'n', v: Number(column[r].amount), z: amountFormats[c].format })))];
  const amountFiles = formats.map(([, bookType, date1904]) => forLibreOffice(workbookOf(amountRows, bookType, date1904), bookType === 'xlsx' ? 'xlsx' : 'xls'));
  it.each(formats.map((format, i) => [...format, amountFiles[i]] as const))('%s: amounts ending in a half unit of the place each decimal, integer, grouped, currency and percent format shows', async (_name, _bookType, _date1904, { bytes, libreOffice }) => {
    const expected = columns[0].map((_, r) => columns.map((column) => column[r].excel));
    const theirsExpected = columns[0].map((_, r) => columns.map((column) => column[r].libreOffice?.text ?? column[r].excel));
    const ours = (await shown(bytes)).slice(1);
    const theirs = (await libreOffice()).slice(1);
    // Those that differ from what each shows, counted, the first of them named.
    const wrong = (texts: string[][], shows: string[][]) =>
      amountFormats.map(({ format }, c) => {
        const differ = shows.map((_, r) => r).filter((r) => texts[r][c] !== shows[r][c]);
        const first = differ[0];
        return `${format}: ${differ.length} of ${shows.length} differ${differ.length ? `, such as ${columns[c][first].amount} shown ${JSON.stringify(texts[first][c])} for ${JSON.stringify(shows[first][c])}` : ''}`;
      });
    const none = amountFormats.map(({ format }) => `${format}: 0 of ${expected.length} differ`);
    expect({ pages: wrong(ours, expected), libreOffice: wrong(theirs, theirsExpected) }).toEqual({ pages: none, libreOffice: none });
  }, blockTimeout);

  /** A test of the cases: their texts on the pages and LibreOffice's (as Excel's, or as the difference named), those that are not listed. */
  function holds(cases: FormatCase[], bytes: Uint8Array, ext: 'xlsx' | 'xls') {
    const file = forLibreOffice(bytes, ext);
    return async () => {
      const ours = (await shown(file.bytes)).slice(1).map((row) => row[1]);
      const theirs = (await file.libreOffice()).slice(1).map((row) => row[1]);
      const wrong: string[] = [];
      cases.forEach((c, i) => {
        const { format, value, excel } = c;
        const other = witnessed(c, ext);
        const cell = `${format} of ${JSON.stringify(value)}`;
        if (ours[i] !== excel) wrong.push(`${cell}: ${JSON.stringify(ours[i])}, Excel ${JSON.stringify(excel)}`);
        const theirText = other ? other.text : excel;
        if (theirs[i] !== theirText) wrong.push(`LibreOffice: ${cell}: ${JSON.stringify(theirs[i])}, expected ${JSON.stringify(theirText)}`);
      });
      expect(wrong).toEqual([]);
    };
  }

  const families = [
    ['locale, currency and numeral tags', tagCases],
    ['the day of the week', dayCases],
    ['characters shown as literals without quotes', literalCases],
    ['built-in 47, scientific and engineering notation, fractions, booleans under a text section', smallerCases],
    ['conditions, text sections and the names of a language tag', conditionCases],
    ['optional decimals with grouping', optionalDecimalCases],
    ['the smallest and the largest numbers under fixed formats', magnitudeCases],
    ['the minus of a format of one section, literals around it', signCases],
    ['numbers LibreOffice shows otherwise', numberDifferenceCases],
    ['the last day with times', lastDayCases],
    ['dates and times LibreOffice shows otherwise', dateDifferenceCases],
    ['days before March 1900 and the system\'s date and time tags', earlyDayCases],
    ['codes the formatter refused or laid out otherwise: exponents in lower case, fractions, an escaped quote among numerals, a comma before the point, time elapsed', codeCases],
    ['the system\'s date and time tags standing alone', systemTagCases],
  ] as const;
  it.each(families.flatMap(([name, cases]) => [
    [name, '.xlsx', holds(cases, workbookOf(casesSheet(cases), 'xlsx'), 'xlsx')],
    [name, '.xls', holds(cases, workbookOf(casesSheet(cases), 'biff8'), 'xls')],
  ] as const))('%s (%s)', (_name, _kind, check) => check(), blockTimeout);

  // (the dates of a family of dates moved to the 1904 system's days, so that they show the same)
  it.each(([
    ['the day of the week', dayCases, true],
    ['the last day with times', lastDayCases, true],
    ['dates and times LibreOffice shows otherwise', dateDifferenceCases, true],
    ['optional decimals with grouping', optionalDecimalCases, false],
    ['the smallest and the largest numbers under fixed formats', magnitudeCases, false],
    ['the minus of a format of one section, literals around it', signCases, false],
  ] as Array<[string, FormatCase[], boolean]>).map(([name, cases, dates]) => [name, holds(cases, workbookOf(casesSheet(cases, dates), 'xlsx', true), 'xlsx')] as const))('%s in the 1904 date system', (_name, check) => check(), blockTimeout);

  it.each([
    ['.xlsx', holds(builtInCases, builtInXlsx(builtInCases), 'xlsx')],
    ['.xls', holds(builtInCases, builtInXls(builtInCases), 'xls')],
  ] as const)('%s: built-in formats whose code the file does not state, as the Chinese edition has them', (_kind, check) => check(), blockTimeout);

  it('every difference left with LibreOffice is named in the README', () => {
    const readme = readFileSync(fixturePath('../../../README.md'), 'utf8').replace(/\s+/g, ' ');
    expect(Object.values(libreOfficeDifferences).filter((phrase) => !readme.includes(phrase))).toEqual([]);
  });
});
