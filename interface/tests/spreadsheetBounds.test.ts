import { afterAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { deflateRawSync } from 'node:zlib';
import { readSpreadsheet, SpreadsheetReadError, SpreadsheetRefusedError, type SheetRequest } from '../frame/sheets/reader';
import { checkSpreadsheet, textCounts } from '../frame/sheets/inspect';
import { blankExpandedTags, byteString, highestRowNumber, partText, sharedStringsUpTo, sheetRows, TagCounter } from '../frame/sheets/containers';
import { libraryKey } from '../frame/sheets/zip';
import { textVerdict } from '../frame/sheets/formats';
import { defaultSpreadsheetLimits } from '../frame/sheets/limits';
import * as XLSX from '@e965/xlsx';
import {
  afterLast,
  beforeEnd,
  biffRecord,
  bombXlsx,
  columnsXlsx,
  demandsSheet,
  farCsv,
  farRowTagXlsx,
  farRowXlsx,
  farSylk,
  formulaRecord,
  formulaResult,
  headerRow,
  hugeDimensionXls,
  hugeDimensionXlsx,
  hyperlinkXls,
  hyperlinkXlsx,
  labelSstRecord,
  lastRowXls,
  lyingBombXlsx,
  manyCellsXls,
  manyRowsXlsx,
  mergeClaimsXls,
  memAreaFormulaXls,
  mergeXlsx,
  numberRecord,
  partNameVariants,
  repeatedFods,
  repeatedOds,
  sharedStringRecords,
  sheetPayloads,
  stringRecord,
  wideSparseXlsx,
  xlsOf,
  xlsWithSharedStrings,
  xlsxWithSheet,
  xlsxNamedAs,
  xlsxOfParts,
  xlsxWithTags,
  zipOf,
} from './hostileSheets.mjs';
import { formatRefusal, outcome, pages, read, rowsOf, xlsxOf, type ReadTable } from './sheets';
import { fixturePath, sofficeConverter, sofficeTestTimeout } from './soffice';

const MiB = 1024 * 1024;
const table = { shape: 'table', raw: false, blankRows: false } as const;

async function refusal(bytes: Uint8Array, request: SheetRequest = table): Promise<string> {
  const e = await readSpreadsheet(bytes, request).catch((err: unknown) => err);
  expect(e).toBeInstanceOf(SpreadsheetRefusedError);
  return (e as Error).message;
}

describe('files beyond the bounds are refused before the library unpacks or parses them', () => {
  it.each([
    ['a sheet stated to unpack to 2 GiB', () => bombXlsx(), /^Excel 文件解压后约 2\.0 GiB，超过 64 MiB 的上限，已拒绝读取$/],
    ['a sheet stated as 1 MiB that unpacks to 512 MiB', () => lyingBombXlsx(), /“xl\/worksheets\/sheet1\.xml”解压后的大小与文件中记录的不符/],
    ['the same, its local size left to a data descriptor (0)', () => lyingBombXlsx(MiB, 512 * MiB, { descriptor: true }), /解压后的大小与文件中记录的不符/],
    ['a local header stating another size than the directory', () => xlsxWithSheet(`<worksheet><sheetData>${headerRow}</sheetData></worksheet>`, { localSize: 5 }), /解压后的大小与文件中记录的不符/],
    ['1,000,000 rows', () => manyRowsXlsx(), /^Excel 工作表有 1,000,001 行，超过 200,000 行的上限/],
    ['one cell at row 1,048,576', () => farRowXlsx(), /^Excel 工作表有 1,048,576 行，超过 200,000 行的上限/],
    ['cells in column A and XFD of 1,000 rows', () => wideSparseXlsx(), /数据区域为 1,001 行 × 16,384 列，超过 4,000,000 个单元格的上限/],
    ['styles of 40 MiB', () => zipOf([{ name: '[Content_Types].xml', text: '<Types/>' }, { name: 'xl/styles.xml', text: ' '.repeat(40 * MiB) }]), /“xl\/styles\.xml”解压后约 40 MiB，超过 32 MiB 的上限/],
    ['an .xls file of 33 MiB', () => Buffer.concat([Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]), Buffer.alloc(33 * MiB - 8)]), /^Excel 文件大小为 33 MiB，超过 32 MiB 的上限/],
  ])('%s', async (_name, make, message) => {
    expect(await refusal(new Uint8Array(make()))).toMatch(message);
  });

  it.each([
    ['a .csv of 200,001 lines', () => Buffer.from('甲\n'.repeat(200_000) + '乙'), /^Excel 工作表有 200,001 行/],
    ['a .csv of 2,000,001 cells', () => Buffer.from(`${'1,'.repeat(2_000_000)}1`), /^Excel 工作表有 2,000,001 个单元格，超过 2,000,000 个的上限/],
  ])('on a page that reads CSV texts, %s', async (_name, make, message) => {
    expect(await refusal(new Uint8Array(make()), { ...table, csv: true })).toMatch(message);
  });

  it('a 2 GiB bomb is refused from its directory alone, without unpacking', async () => {
    const started = performance.now();
    await refusal(new Uint8Array(bombXlsx()));
    expect(performance.now() - started).toBeLessThan(5000);
  });
});

describe('the row bound: 200,000 rows, the title row counted', () => {
  it.each([
    [199_999, 'accepted'],
    [200_000, 'refused'],
  ])('a title row and %i rows: %s', async (rows, outcome) => {
    const check = checkSpreadsheet(new Uint8Array(manyRowsXlsx(rows)), defaultSpreadsheetLimits);
    if (outcome === 'accepted') expect((await check).format).toBe('xlsx');
    else await expect(check).rejects.toThrow('超过 200,000 行的上限');
  });
});

describe('files within the bounds read as before', () => {
  it('a file stating a used range of the whole grid reads its own cells only', async () => {
    const read = rowsOf(await readSpreadsheet(new Uint8Array(hugeDimensionXlsx()), { shape: 'table', raw: false, blankRows: true }));
    expect(read.rows.map((r) => r.slice(0, 2))).toEqual([
      ['名称', '客商编码'],
      ['甲', 'K1'],
    ]);
    expect(read.rows[0]).toHaveLength(9);
  });

  it('a part whose sizes come in a data descriptor after it (local sizes 0) reads, its size checked', async () => {
    const sheet = `<worksheet><sheetData>${headerRow}<row r="2"><c r="A2" t="inlineStr"><is><t>乙</t></is></c></row></sheetData></worksheet>`;
    const read = rowsOf(await readSpreadsheet(new Uint8Array(xlsxWithSheet(sheet, { descriptor: true })), table));
    expect(read.rows.map((r) => r[0])).toEqual(['名称', '乙']);
  });

  it('a workbook with a large second sheet is read: only the first sheet is held to the row bound', async () => {
    const bigText = `<worksheet><sheetData>${'<row><c t="n"><v>1</v></c></row>'.repeat(250_000)}</sheetData></worksheet>`;
    const big = deflateRawSync(Buffer.from(bigText));
    const bytes = zipOf([
      { name: '[Content_Types].xml', text: '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>' },
      { name: 'xl/workbook.xml', text: '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="r"><sheets><sheet name="a" sheetId="1" r:id="rId2"/><sheet name="b" sheetId="2" r:id="rId1"/></sheets></workbook>' },
      {
        name: 'xl/_rels/workbook.xml.rels',
        text: '<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Target="/xl/worksheets/sheet2.xml"/></Relationships>',
      },
      { name: 'xl/worksheets/sheet1.xml', data: big, size: Buffer.byteLength(bigText) },
      { name: 'xl/worksheets/sheet2.xml', text: `<worksheet><sheetData>${headerRow}</sheetData></worksheet>` },
    ]);
    expect((await checkSpreadsheet(new Uint8Array(bytes), defaultSpreadsheetLimits)).format).toBe('xlsx');
  });

  it('the library\'s own failure is a read error with its cause', async () => {
    const e = await readSpreadsheet(new Uint8Array([0x50, 0x4b, 0x03, 0x04, 1, 2, 3, 4]), table).catch((err: unknown) => err);
    expect(e).toBeInstanceOf(SpreadsheetReadError);
    expect((e as Error).message).not.toBe('');
  });

  it('a File, an ArrayBuffer, bytes and a list of numbers read alike', async () => {
    const bytes = xlsxOf([['名称'], ['甲']]);
    const sources = [new File([bytes.slice()], 'a.xlsx'), bytes.slice().buffer, bytes.slice(), [...bytes]];
    for (const source of sources) expect(rowsOf(await readSpreadsheet(source, table)).rows).toEqual([['名称'], ['甲']]);
  });

  it('an abandoned reading never starts', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(readSpreadsheet(xlsxOf([['名称']]), table, { signal: controller.signal })).rejects.toMatchObject({ name: 'AbortError' });
  });
});

describe('counting in the bytes', () => {
  it('tags split anywhere between two chunks count once', () => {
    const xml = Buffer.from(`<x:row r="1"><x:c r="A1"/><c>\n</c></x:row><row/><si><t>c</t></si><cx/><rows>`);
    for (let cut = 0; cut <= xml.length; cut++) {
      const counter = new TagCounter();
      counter.feed(xml.subarray(0, cut));
      counter.feed(xml.subarray(cut));
      expect([counter.rows, counter.cells, counter.strings], `cut at ${cut}`).toEqual([2, 2, 1]);
    }
  });

  it('a part\'s text is its bytes one character each; a part in UTF-16 (after its mark) the bytes of its UTF-8, as the library makes them', () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    expect(byteString(all)).toBe(String.fromCharCode(...all));
    expect(partText(new Uint8Array(Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('<a n="数据"/>', 'utf16le')])))).toBe(Buffer.from('<a n="数据"/>').toString('latin1'));
  });

  it('part names as the library files them: a "Root Entry/" prefix and the first doubled slash taken off, in lower case', () => {
    expect(['xl/a.xml', '/XL/A.xml', 'Root Entry/xl/a.xml', 'xl//a.xml', '/xl//a.xml', 'xl\\A.XML', 'root entry/xl/a.xml'].map(libraryKey)).toEqual([
      'xl/a.xml',
      'xl/a.xml',
      'xl/a.xml',
      'xl/a.xml',
      'xl//a.xml',
      'xl\\a.xml',
      'root entry/xl/a.xml',
    ]);
  });

  it('a part in UTF-16 counts as one in UTF-8', () => {
    const counter = new TagCounter();
    counter.feed(Buffer.from('\ufeff<row><c><v>1</v></c></row>', 'utf16le'));
    expect([counter.rows, counter.cells]).toEqual([1, 1]);
  });

  it.each([
    ['delimited text (a line break at the end begins no row)', 'a,b;c\td|e\r\nf\rg\n', { rows: 3, cells: 7 }],
    ['an HTML table', '\ufeff <html><TABLE><tr><td>1</td><th>2</th></tr><TR><Td/></TR></TABLE>', { rows: 2, cells: 3 }],
    ['an Excel 2003 XML table', '<?xml version="1.0"?><ss:Workbook><ss:Row><ss:Cell/><Cell/></ss:Row></ss:Workbook>', { rows: 1, cells: 2 }],
  ])('%s', (_name, text, counts) => {
    expect(textCounts(Buffer.from(text))).toEqual(counts);
  });
});

const excelPages = ['线下发票', '线下开票（旧版）', '销售对账'];
const allPages = Object.keys(pages);

describe('files of a few bytes that the library would expand, on every page', () => {
  // Read as their format is: the same rows as the sheet without what the library would expand.
  it.each([
    ['a hyperlink over the whole grid (.xlsx, 1.7 KB)', hyperlinkXlsx, () => xlsxWithTags()],
    ['a merged range over the whole grid (.xlsx)', mergeXlsx, () => xlsxWithTags()],
    ['a column setting over 2,000,000,000 columns (.xlsx, read with its styles on 销售对账)', columnsXlsx, () => xlsxWithTags()],
    ['a used range of the whole grid (.xlsx)', () => xlsxWithTags({ head: '<dimension ref="A1:XFD1048576"/>' }), () => xlsxWithTags()],
    ['1,000 merge records claiming 65,535 ranges each (.xls, 10 KB)', () => mergeClaimsXls(), () => xlsOf(demandsSheet())],
    ['16 hyperlinks over the whole grid (.xls)', () => hyperlinkXls(16), () => xlsOf(demandsSheet())],
    ['a used range of 2,147,483,647 rows (.xls)', hugeDimensionXls, () => xlsOf(demandsSheet())],
  ])('%s: read, the same rows as without it', async (_name, hostile, plain) => {
    for (const page of allPages) expect(await read(hostile(), page), page).toEqual(await read(plain(), page));
  });

  it.each([
    ['an OpenDocument spreadsheet of one row repeated 1,048,576 times (1 KB)', () => repeatedOds(), 'OpenDocument 电子表格（.ods）'],
    ['the same with 199,999 rows', () => repeatedOds(199_999, 3), 'OpenDocument 电子表格（.ods）'],
    ['the same with 200,001 rows', () => repeatedOds(200_001, 3), 'OpenDocument 电子表格（.ods）'],
    ['the same as a flat OpenDocument text (.fods, 0.6 KB)', () => repeatedFods(), 'OpenDocument 平面 XML 电子表格（.fods）'],
    ['a SYLK text of 57 bytes with a cell at column 16,384 and one at row 200,000', farSylk, 'SYLK 表格（.slk）'],
    ['an HTML table', () => Buffer.from('<html><body><table><tr><td rowspan="1000000">甲</td></tr></table></body></html>'), '网页（HTML）表格'],
    [
      'an Excel 2003 XML table',
      () => Buffer.from('<?xml version="1.0"?><Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet"><Worksheet><Table><Row ss:Index="1000000"/></Table></Worksheet></Workbook>'),
      'Excel 2003 XML 表格',
    ],
    ['a DIF text', () => Buffer.from('TABLE\r\n0,1\r\n""\r\nVECTORS\r\n0,1000000\r\n""\r\n'), 'DIF 表格（.dif）'],
    ['a dBASE table', () => Buffer.from([0x03, 0x7c, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x41, 0x00]), 'dBASE 表格（.dbf）'],
    ['a binary workbook (.xlsb)', () => zipOf([{ name: '[Content_Types].xml', text: '<Types/>' }, { name: 'xl/workbook.bin', text: 'x' }]), 'Excel 二进制工作簿（.xlsb）'],
  ])('%s: refused with its format on every page', async (_name, make, name) => {
    for (const page of allPages) expect(await outcome(make(), page), page).toMatch(formatRefusal(name, page));
  });

  it('a .xlsx part whose sheet text holds such a tag as a cell value (CDATA) is refused, not changed', async () => {
    const bytes = xlsxWithTags({ rows: '<row r="3"><c r="A3" t="inlineStr"><is><t><![CDATA[<hyperlink ref="A1:XFD1048576">]]></t></is></c></row>' });
    for (const page of allPages) expect(await outcome(bytes, page), page).toBe('Excel 文件中的“xl/worksheets/sheet1.xml”含有无法安全读取的内容，已拒绝读取');
  });

  it('a .xlsx archive that the library would read with its binary readers is refused as .xlsb', async () => {
    // An XML workbook whose relationships name its sheet as a ".bin" part.
    const bytes = xlsxWithSheet(`<worksheet><sheetData>${headerRow}</sheetData></worksheet>`, { sheetPart: 'worksheets/sheet1.bin' });
    for (const page of allPages) expect(await outcome(bytes, page), page).toMatch(formatRefusal('Excel 二进制工作簿（.xlsb）', page));
  });
});

describe('part names that the library\'s look-ups take for one another', () => {
  const plain = (payload: keyof typeof sheetPayloads | null) => xlsxNamedAs({}, payload ? sheetPayloads[payload] : {});
  it.each(partNameVariants.map((v) => [v.name, v] as const))('%s: read and refused as under the plain names, or refused for what it is', async (_name, variant) => {
    for (const page of allPages) {
      for (const payload of [null, 'misplaced', 'farRow'] as const) {
        const bytes = xlsxNamedAs(variant, payload ? sheetPayloads[payload] : {});
        if (variant.found === 'styles') {
          // styles the content types name and the library does not find: it failed on the file
          const e = await read(bytes, page).catch((err: unknown) => err);
          expect(e, page).toBeInstanceOf(SpreadsheetReadError);
          expect((e as Error).message).toBe('Excel 文件已损坏：找不到样式“xl//styles.xml”');
          continue;
        }
        const got = await outcome(bytes, page);
        if (variant.found === true) expect(got, `${page} ${payload}`).toEqual(await outcome(plain(payload), page));
        else if (variant.found === 'twice') expect(got, `${page} ${payload}`).toMatch(/^Excel 文件已损坏：“XL\/WORKSHEETS\/SHEET1\.XML”出现了不止一次，已拒绝读取$/);
        else expect(got, `${page} ${payload}`).toMatch(/^Excel 文件已损坏：找不到工作表“数据”的内容（“.*”），已拒绝读取$/);
      }
    }
  });

  it('under the plain names the hostile rows are refused; the sheet reads its shared string and number format', async () => {
    expect(((await read(plain(null), '线下发票')).rows as string[][])[1].slice(0, 3)).toEqual(['甲村卫生室', 'K1', '10.00']);
    expect(await outcome(plain('misplaced'), '线下发票')).toBe('Excel 文件已损坏：第 3 行中的单元格 A199999 不在这一行，已拒绝读取');
    expect(await outcome(plain('farRow'), '线下发票')).toBe('Excel 工作表有 250,000 行，超过 200,000 行的上限，已拒绝读取；请拆分后分批读取');
  });
});

describe('.xls records, as the pages read them', () => {
  /** The record types of a BIFF stream. */
  const types = (stream: Uint8Array) => {
    const b = Buffer.from(stream);
    const found: number[] = [];
    for (let p = 0; p + 4 <= b.length; p += 4 + b.readUInt16LE(p + 2)) found.push(b.readUInt16LE(p));
    return found;
  };
  const biffPlan = async (bytes: Uint8Array | Buffer) => {
    const plan = await checkSpreadsheet(new Uint8Array(bytes), defaultSpreadsheetLimits);
    if (plan.format !== 'biff') throw new Error(plan.format);
    return plan.stream;
  };
  // A PtgMemArea token followed by one byte of its extra data (the library read its count past the record's end).
  const memArea = Buffer.from([0x26, 0, 0, 0, 0, 0, 0]);
  const extra = Buffer.from([0]);

  it.each([
    ['a number', formulaResult.number(7), [], '7', 7],
    ['a text (in the STRING record after it)', formulaResult.text(), [stringRecord('甲乙')], '甲乙', '甲乙'],
    ['a boolean', formulaResult.bool(true), [], 'TRUE', true],
    ['an error', formulaResult.error(0x07), [], '', ''],
    ['an empty text', formulaResult.empty(), [], '', ''],
  ])('a formula whose result is %s reaches the library as that result, none of its own bytes', async (_name, result, after, shown, raw) => {
    const bytes = xlsOf(demandsSheet(), beforeEnd(Buffer.concat([formulaRecord(1, 3, 15, result, memArea, extra), ...(after as Buffer[])])));
    const stream = await biffPlan(bytes);
    expect(types(stream).filter((t) => [0x0006, 0x0206, 0x0406, 0x0007, 0x0207].includes(t))).toEqual([]);
    expect(Buffer.from(stream).includes(Buffer.concat([memArea, extra]))).toBe(false);
    expect(((await read(bytes, '线下发票')).rows as string[][])[1]).toEqual(['甲村卫生室', 'K1', '10', shown]);
    expect(((await read(bytes, '线下开票（旧版）')).rows as unknown[][])[1]).toEqual(['甲村卫生室', 'K1', 10, raw]);
  });

  it('the 3.5 KB file whose formula holds a PtgMemArea token followed by one byte is read, the formula\'s result in its cell', async () => {
    const bytes = memAreaFormulaXls();
    expect(bytes.length).toBeLessThan(4096);
    for (const page of allPages) {
      const { rows } = (await read(bytes, page)) as ReadTable;
      expect(rows[1].map(String), page).toEqual(['甲村卫生室', 'K1', '10', '7']);
    }
  });

  it('Excel 5 and Excel 2.x streams: formulas are read as their results (a number, a text in the STRING record after it)', async () => {
    const book = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(book, demandsSheet(), '数据');
    // Excel 5 (in a compound file): as Excel 97's, its texts of one byte a character without a flag.
    const biff5 = XLSX.CFB.read(XLSX.write(book, { type: 'buffer', bookType: 'biff5' }), { type: 'buffer' });
    const entry = XLSX.CFB.find(biff5, '/Book')!;
    const text5 = Buffer.concat([Buffer.from([3, 0]), Buffer.from('abc')]);
    entry.content = beforeEnd(Buffer.concat([formulaRecord(1, 3, 15, formulaResult.text(), memArea, extra), biffRecord(0x0207, text5), formulaRecord(2, 3, 15, formulaResult.number(2.5), memArea, extra)]))(Buffer.from(entry.content as Uint8Array));
    entry.size = (entry.content as Buffer).length;
    const xls5 = Buffer.from(XLSX.CFB.write(biff5, { type: 'buffer' }));
    // Excel 2.x (a bare stream): a cell head of seven bytes, the formula's length in one byte.
    const biff2 = Buffer.from(XLSX.write(book, { type: 'buffer', bookType: 'biff2' }));
    const formula2 = (row: number, result: Buffer) => biffRecord(0x0006, Buffer.concat([Buffer.from([row, 0, 3, 0, 0, 0, 0]), result, Buffer.from([0, 3, 0x1e, 1, 0])]));
    const xls2 = beforeEnd(Buffer.concat([formula2(1, formulaResult.text()), biffRecord(0x0007, Buffer.concat([Buffer.from([3]), Buffer.from('abc')])), formula2(2, formulaResult.number(2.5))]))(biff2);
    for (const bytes of [xls5, xls2]) {
      expect(types(await biffPlan(bytes)).filter((t) => [0x0006, 0x0007, 0x0207].includes(t))).toEqual([]);
      const rows = ((await read(bytes, '线下发票')).rows as string[][]).slice(1);
      expect(rows.map((r) => r[3])).toEqual(['abc', '2.5']);
    }
  });

  // Records a page reads, each one byte short of its type's layout (or otherwise not what its type makes it).
  const short = (type: number, data: Buffer) => biffRecord(type, data);
  it.each([
    ['a NUMBER record of 13 bytes', () => xlsOf(demandsSheet(), beforeEnd(short(0x0203, Buffer.alloc(13)))), 0x0203, 13],
    ['an RK record of 9 bytes', () => xlsOf(demandsSheet(), beforeEnd(short(0x027e, Buffer.alloc(9)))), 0x027e, 9],
    ['a BOOLERR record of 7 bytes', () => xlsOf(demandsSheet(), beforeEnd(short(0x0205, Buffer.alloc(7)))), 0x0205, 7],
    ['a LABELSST record of 9 bytes', () => xlsOf(demandsSheet(), beforeEnd(short(0x00fd, Buffer.alloc(9)))), 0x00fd, 9],
    ['a LABEL record whose text runs past its end', () => xlsOf(demandsSheet(), beforeEnd(short(0x0204, Buffer.from([2, 0, 3, 0, 15, 0, 10, 0, 0, 0x61])))), 0x0204, 10],
    ['a MULRK record whose last column is not its own', () => xlsOf(demandsSheet(), beforeEnd(short(0x00bd, Buffer.from([2, 0, 0, 0, 15, 0, 2, 0, 0, 0, 9, 0])))), 0x00bd, 12],
    ['a ROW record of 15 bytes', () => xlsOf(demandsSheet(), beforeEnd(short(0x0208, Buffer.alloc(15)))), 0x0208, 15],
    ['a DIMENSIONS record of 11 bytes', () => xlsOf(demandsSheet(), beforeEnd(short(0x0200, Buffer.alloc(11)))), 0x0200, 11],
    ['a FORMULA record of 21 bytes', () => xlsOf(demandsSheet(), beforeEnd(short(0x0006, Buffer.alloc(21)))), 0x0006, 21],
    ['an XF record of 19 bytes', () => xlsOf(demandsSheet(), afterLast(0x00e0, short(0x00e0, Buffer.alloc(19)))), 0x00e0, 19],
    ['a FORMAT record whose text runs past its end', () => xlsOf(demandsSheet(), afterLast(0x00e0, short(0x041e, Buffer.from([200, 0, 9, 0, 0, 0x30])))), 0x041e, 6],
    ['an SST record of 7 bytes', () => xlsOf(demandsSheet(), afterLast(0x00e0, short(0x00fc, Buffer.alloc(7)))), 0x00fc, 7],
    ['a DATE1904 record of 1 byte', () => xlsOf(demandsSheet(), afterLast(0x00e0, short(0x0022, Buffer.from([1])))), 0x0022, 1],
  ])('%s is refused as a damaged file on every page', async (_name, make, type, length) => {
    const message = `Excel 文件已损坏：类型为 0x${type.toString(16).padStart(4, '0')} 的记录长 ${length} 字节，与其类型不符，已拒绝读取`;
    for (const page of allPages) expect(await outcome(make(), page), page).toBe(message);
  });

  it.each([
    ['a STRING record without a formula before it', () => xlsOf(demandsSheet(), beforeEnd(stringRecord('甲'))), 'Excel 文件已损坏：文本记录之前没有公式，已拒绝读取'],
    ['a formula\'s STRING record after another cell', () => xlsOf(demandsSheet(), beforeEnd(Buffer.concat([formulaRecord(1, 3, 15, formulaResult.text(), memArea), numberRecord(1, 4, 15, 1), stringRecord('甲')]))), 'Excel 文件已损坏：公式的文本结果不在公式之后，已拒绝读取'],
    ['a formula\'s result of an unknown kind', () => xlsOf(demandsSheet(), beforeEnd(formulaRecord(1, 3, 15, Buffer.from([9, 0, 0, 0, 0, 0, 0xff, 0xff]), memArea))), 'Excel 文件已损坏：公式结果的类型无效，已拒绝读取'],
  ])('%s is refused as a damaged file', async (_name, make, message) => {
    for (const page of allPages) expect(await outcome(make(), page), page).toBe(message);
  });

  // A shared string table as Excel writes a long one: texts going on into Continue records, in
  // characters of one byte and of two, the width stated anew in each record.
  const tableTexts = ['甲', '乙'.repeat(5000), 'abc'.repeat(3000), '丙丁', 'x'.repeat(8220), '戊'];
  const below = (indexes: number[]) => indexes.map((index, i) => [2 + i, 0, index]);
  it('a text cell reads its text of the shared string table, wherever the table\'s records cut it', async () => {
    const bytes = xlsWithSharedStrings(sharedStringRecords(tableTexts), below([5, 0, 1, 2, 3, 4]));
    for (const page of allPages) expect((await read(bytes, page)).rows.slice(2).map((row) => row[0]), page).toEqual([5, 0, 1, 2, 3, 4].map((i) => tableTexts[i]));
  });

  it.each([
    ['one past the table of the library\'s own file (which it leaves empty)', () => xlsOf(demandsSheet(), beforeEnd(labelSstRecord(3, 0, 15, 0))), 'A4 引用的第 1 个共享文本不在共享文本表中（表中共 0 个）'],
    ['the last of 2^32', () => xlsOf(demandsSheet(), beforeEnd(labelSstRecord(3, 1, 15, 0xffffffff))), 'B4 引用的第 4,294,967,296 个共享文本不在共享文本表中（表中共 0 个）'],
    ['one past a table of six', () => xlsWithSharedStrings(sharedStringRecords(tableTexts), below([6])), 'A3 引用的第 7 个共享文本不在共享文本表中（表中共 6 个）'],
    ['one past the six a table holds, stating nine', () => xlsWithSharedStrings(sharedStringRecords(tableTexts, { stated: 9 }), below([6])), 'A3 引用的第 7 个共享文本不在共享文本表中（表中共 6 个）'],
    ['past the two a table of six states', () => xlsWithSharedStrings(sharedStringRecords(tableTexts, { stated: 2 }), below([2])), 'A3 引用的第 3 个共享文本不在共享文本表中（表中共 2 个）'],
  ])('a text cell naming a text of the shared string table it does not hold is refused as a damaged file: %s', async (_name, make, what) => {
    for (const page of allPages) expect(await outcome(make(), page), page).toBe(`Excel 文件已损坏：单元格 ${what}，已拒绝读取`);
  });

  it('a shared string table whose last text is cut short is refused as a damaged file (the library read its characters without end)', async () => {
    const table = sharedStringRecords(['甲乙', 'abc']);
    // the table's data ends one byte into its third text, which it states
    const cut = Buffer.concat([table, Buffer.from([0x05])]);
    cut.writeUInt16LE(cut.readUInt16LE(2) + 1, 2);
    cut.writeUInt32LE(3, 8);
    for (const page of allPages) expect(await outcome(xlsWithSharedStrings(cut, below([0])), page), page).toBe('Excel 文件已损坏：共享文本表的第 3 个文本不完整，已拒绝读取');
  });

  it('records between a formula and its STRING record that no page reads (a shared formula) leave its text where it was', async () => {
    const shared = biffRecord(0x04bc, Buffer.alloc(12, 0xff));
    const bytes = xlsOf(demandsSheet(), beforeEnd(Buffer.concat([formulaRecord(1, 3, 15, formulaResult.text(), memArea), shared, stringRecord('乙')])));
    expect(((await read(bytes, '线下发票')).rows as string[][])[1][3]).toBe('乙');
  });
});

describe('rows: the library reads no more than the bound, and no row it would leave out is lost', () => {
  it.each([
    [199_999, null],
    [200_000, null],
    [200_001, /^Excel 工作表有 200,001 行，超过 200,000 行的上限/],
    [300_000, /^Excel 工作表有 300,000 行，超过 200,000 行的上限/],
  ])('a .xlsx row numbered %i after two rows', async (r, refused) => {
    const got = await outcome(farRowTagXlsx(r), '线下发票');
    if (refused) expect(got).toMatch(refused);
    else {
      const { rows } = got as ReadTable;
      expect(rows).toHaveLength(r);
      expect(rows.at(-1)![0]).toBe('远');
    }
  });

  it('a .xls cell in the grid\'s last row (65,536) is read, the rows between it and the data left empty', async () => {
    const { rows } = (await read(lastRowXls(), '线下发票')) as ReadTable;
    expect(rows).toHaveLength(65_536);
    expect(rows[1]).toEqual(['甲村卫生室', 'K1', '10']);
    expect(rows.slice(2, -1).every((row) => row.length === 0)).toBe(true);
    expect(rows.at(-1)).toEqual(['远', '', '']);
  });

  it('a .xls of more than 2,000,000 cells is refused from its records, before the library makes them', async () => {
    expect(await outcome(manyCellsXls(), '线下发票')).toMatch(/^Excel 工作表有 2,099,\d{3} 个单元格，超过 2,000,000 个的上限/);
  });

  it('流向: a CSV text of 200,000 lines, its title row reaching column 16,384, is read; one line more is refused', async () => {
    const { rows } = (await read(farCsv(), '流向')) as ReadTable;
    expect(rows).toHaveLength(200_000);
    expect(rows[0]).toHaveLength(16_384);
    expect([rows[0][0], rows[0][16_383]]).toEqual(['名称', '末列']);
    expect(rows.slice(1, -1).every((row) => row.length === 0)).toBe(true);
    expect(rows.at(-1)![0]).toBe('仁心大药房');
    expect(await outcome(farCsv(200_001), '流向')).toMatch(/^Excel 工作表有 200,001 行，超过 200,000 行的上限/);
  });

  it('the pages without CSV refuse a CSV text with its format', async () => {
    for (const page of excelPages) expect(await outcome(Buffer.from('名称,客商编码\n甲,K1\n'), page), page).toMatch(formatRefusal('CSV 文本', page));
    expect(await outcome(Buffer.alloc(0), '线下发票')).toBe('文件是空的，不是 Excel 文件（.xlsx/.xls），已拒绝读取');
  });
});

describe('what the library would take a text for', () => {
  it.each([
    ['a,b\n1,2', 'csv'],
    ['名称\n仁心大药房', 'csv'],
    ['ID,名称\n1,甲', 'csv'],
    ['IDC药房\n甲', 'csv'],
    ['ID;PWXL;N;E\nC;Y1;X1;K1\nE', 'SYLK 表格（.slk）'],
    ['ID\n甲', 'SYLK 表格（.slk）'],
    ['<table><tr><td>1</td></tr></table>', '网页（HTML）表格'],
    ['\r\n  <html><table></table></html>', '网页（HTML）表格'],
    ['  甲,<b>', 'csv'],
    ['<?xml version="1.0"?><root/>', 'XML 文本'],
    ['TABLE\n0,1\n""', 'DIF 表格（.dif）'],
    ['{\\rtf1 x}', 'RTF 文档'],
    ['socialcalc:version:1.0\n', 'SocialCalc 表格'],
    ['0\r\n\r\n', 'dBASE 表格（.dbf）'],
    ['01,甲\n', 'csv'],
    ['sep=;\na;b', 'csv'],
  ])('%j: %s', (text, expected) => {
    const verdict = textVerdict(text);
    expect('read' in verdict ? verdict.read : verdict.refused).toBe(expected);
  });
});

describe('the tags the library expands, blanked in place', () => {
  const blank = (text: string) => {
    const bytes = new Uint8Array(Buffer.from(text, 'latin1'));
    blankExpandedTags('p', bytes);
    return Buffer.from(bytes).toString('latin1');
  };

  it('as its patterns find them, with any prefix, and nothing else', () => {
    const gone = (tag: string) => ' '.repeat(tag.length);
    const text = (blanked: (tag: string) => string) =>
      `<hyperlinks>${blanked('<x:hyperlink ref="A1:B2"/>')}${blanked('<hyperlink r:id="rId1" ref="C3">')}</hyperlink></hyperlinks><hyperlinkx ref="A1"/>` +
      `<mergeCells>${blanked('<mergeCell ref="A1:XFD1048576"/>')}</mergeCells><cols>${blanked('<col min="1" max="9"/>')}<colx/></cols><color rgb="1"/>`;
    expect(blank(text((tag) => tag))).toBe(text(gone));
  });

  it('a part in UTF-16 (after its mark), code unit by code unit', () => {
    const part = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('<t>中</t><hyperlink ref="A1:XFD9"/>', 'utf16le')]);
    const bytes = new Uint8Array(part);
    blankExpandedTags('p', bytes);
    expect(Buffer.from(bytes.subarray(2)).toString('utf16le')).toBe(`<t>中</t>${' '.repeat('<hyperlink ref="A1:XFD9"/>'.length)}`);
  });

  it('a tag that does not end before the next "<" is left as the library leaves it', () => {
    expect(blank('<col min="1" <x>')).toBe('<col min="1" <x>');
  });

  it('CDATA sections: the tags after one are blanked; one in a section\'s text, or ended by its "]]>", refuses the part; a section\'s start in another\'s text is text', () => {
    const col = '<col min="1"/>';
    expect(blank(`<t><![CDATA[a<b>]]></t>${col}<t><![CDATA[x<![CDATA[y]]>${col}`)).toBe(`<t><![CDATA[a<b>]]></t>${' '.repeat(col.length)}<t><![CDATA[x<![CDATA[y]]>${' '.repeat(col.length)}`);
    expect(() => blank(`<t><![CDATA[x<![CDATA[${col}]]></t>`)).toThrow('含有无法安全读取的内容');
    expect(() => blank('<t><![CDATA[<x:mergeCell ref="A1:B2"]]></t>')).toThrow('含有无法安全读取的内容');
    // (a tag before the section, its '>' in the section's text: blanked as the library finds it)
    expect(blank('<col <![CDATA[a]]>')).toBe('<col <![CDATA[a]]>');
    expect(blank('<hyperlink a="[CDATA["/><![CDATA[')).toBe(`${' '.repeat('<hyperlink a="[CDATA["/>'.length)}<![CDATA[`);
  });
});

describe('the shared strings as far as the last the first sheet uses', () => {
  const table = '<?xml version="1.0"?><x:sst xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="4"><x:si><x:t>甲</x:t></x:si><si><t>乙</t></si><sstItem>丙</sstItem><si><t>丁</t></si></x:sst>';
  const cut = (text: string, highest: number, utf16 = false) => {
    const bytes = utf16 ? Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]) : Buffer.from(text);
    const out = Buffer.from(sharedStringsUpTo(new Uint8Array(bytes), highest));
    return utf16 ? out.subarray(2).toString('utf16le') : out.toString();
  };
  const head = table.slice(0, table.indexOf('<x:si>'));

  it('the table cut after the string numbered the highest the sheet uses, and closed again (in a part of one byte a character, or UTF-16)', () => {
    for (const utf16 of [false, true]) {
      expect(cut(table, -1, utf16)).toBe(`${head}</sst>`);
      expect(cut(table, 0, utf16)).toBe(`${head}<x:si><x:t>甲</x:t></x:si></sst>`);
      expect(cut(table, 2, utf16)).toBe(`${head}<x:si><x:t>甲</x:t></x:si><si><t>乙</t></si><sstItem>丙</sstItem></sst>`);
      // (a string past the table's last is left to the library, as it is)
      expect(cut(table, 4, utf16)).toBe(table);
      expect(cut(table, Infinity, utf16)).toBe(table);
    }
  });

  it('a sheet reads the strings it uses as from the whole table (a number written with an entity, in UTF-16 too)', async () => {
    const strings = (n: number) => `<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">${Array.from({ length: n }, (_, i) => `<si><t>第${i}个</t></si>`).join('')}</sst>`;
    const sheet = `${headerRow}<row r="2"><c r="A2" t="s"><v>3</v></c><c r="B2" t="s"><v>&#49;2</v></c><c r="C2" t="s"><v>0</v></c></row>`;
    const utf16 = (text: string) => ({ data: deflateRawSync(Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')])), size: 2 + 2 * text.length });
    for (const part of [strings(1000), utf16(strings(1000))]) {
      const bytes = xlsxOfParts({ sheet, strings: part });
      for (const page of allPages) expect(((await read(bytes, page)).rows as string[][])[1].slice(0, 3), page).toEqual(['第3个', '第12个', '第0个']);
    }
  });
});

describe('row numbers, as the library gives them', () => {
  const highest = (rows: string, cellStyles = false) => highestRowNumber(new Uint8Array(Buffer.from(`<worksheet><sheetData>${rows}</sheetData></worksheet>`)), cellStyles);

  it.each([
    ['numbered rows', '<row r="3"><c/></row><row r="9"><c/></row>', false, 9],
    ['rows without numbers follow the one before', '<row r="5"></row><row></row><row></row>', false, 7],
    ['a prefixed row and its end', '<x:row r="200001"><x:c/></x:row>', false, 200_001],
    ['a self-closed row numbers the next only with styles', '<row r="500000"/><row><c/></row>', false, 1],
    ['(with styles)', '<row r="500000"/><row><c/></row>', true, 500_001],
    ['the attribute in upper case or with a prefix', '<row R="12"></row><row a:r="40"></row>', false, 40],
    ['end tags of other names, of two prefixes or with a space end no row', '<row r="3"><c/></rows><c/></xrow></x:y:row></row ></row><row><c/></x_1:row><row><c/></row>', false, 5],
  ])('%s', (_name, rows, cellStyles, expected) => {
    expect(highest(rows as string, cellStyles as boolean)).toBe(expected);
  });

  it.each([
    ['a number that is not one', '<row r="x"></row><row></row>', 'Excel 文件已损坏：行号“x”无效，已拒绝读取'],
    ['row 0', '<row r="0"><c/></row>', 'Excel 文件已损坏：行号“0”无效，已拒绝读取'],
  ])('%s is a damaged file', (_name, rows, message) => {
    expect(() => highest(rows, false)).toThrow(message);
  });

  it('hidden rows, as the library reads the attribute (in any case, with a prefix, among others of any kind)', () => {
    const rows =
      '<row r="2" hidden="1"><c/></row><row r="3" spans="1:9" x14ac:dyDescent="0.25" hidden="true"><c/></row><row r="4" HIDDEN="1"><c/></row>' +
      '<row r="5" x:hidden="1"><c/></row><row r="6" hidden="0"><c/></row><row r="7" customHeight="1" ht="12.8" hidden=\'true\'><c/></row><row r="8"><c/></row>';
    const read = sheetRows(new Uint8Array(Buffer.from(`<worksheet><sheetData>${rows}</sheetData></worksheet>`)), false);
    expect([...read.hidden].sort((a, b) => a - b)).toEqual([1, 2, 3, 4, 6]);
    expect(read.highest).toBe(8);
  });

  it('rows outside the sheet data are none', () => {
    expect(highestRowNumber(new Uint8Array(Buffer.from('<worksheet><row r="900000"></row><sheetData></sheetData></worksheet>')), false)).toBe(0);
    // (its end prefixed, and an end tag of another name or of two prefixes before it)
    const rows = '<row r="4"><c/></sheetDatax></y:x:sheetData></row><row r="6"><c/></row></x:sheetData><row r="9"><c/></row></sheetData>';
    expect(highestRowNumber(new Uint8Array(Buffer.from(`<worksheet><x:sheetData>${rows}</worksheet>`)), false)).toBe(6);
  });
});

describe('spreadsheets made by LibreOffice', () => {
  const soffice = sofficeConverter();
  afterAll(() => soffice.dispose());
  const source = fixturePath('demands-merged-linked.fods');

  it('a hyperlink and a merged range read alike from .xlsx and .xls on every page; the .ods and the .fods are refused', async () => {
    const [xlsx, xls, ods] = [await soffice.convert(source, 'xlsx'), await soffice.convert(source, 'xls'), await soffice.convert(source, 'ods')];
    for (const page of allPages) {
      const fromXlsx = (await read(xlsx, page)).rows.map((row) => row.map(String));
      expect((await read(xls, page)).rows.map((row) => row.map(String)), page).toEqual(fromXlsx);
      expect(fromXlsx.map((row) => row[0]), page).toEqual(expect.arrayContaining(['名称', '甲村卫生室', '以下为社区门店', '乙社区卫生服务站']));
      expect(await outcome(ods, page), page).toMatch(formatRefusal('OpenDocument 电子表格（.ods）', page));
      expect(await outcome(readFileSync(source), page), page).toMatch(formatRefusal('OpenDocument 平面 XML 电子表格（.fods）', page));
    }
  }, sofficeTestTimeout(3));
});
