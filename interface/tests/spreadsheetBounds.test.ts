import { afterAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { deflateRawSync } from 'node:zlib';
import { readSpreadsheet, SpreadsheetReadError, SpreadsheetRefusedError, type SheetRequest } from '../frame/sheets/reader';
import { checkSpreadsheet, TagCounter, textCounts } from '../frame/sheets/inspect';
import { blankExpandedTags, highestRowNumber, sheetRows } from '../frame/sheets/containers';
import { textVerdict } from '../frame/sheets/formats';
import { defaultSpreadsheetLimits } from '../frame/sheets/limits';
import {
  bombXlsx,
  columnsXlsx,
  demandsSheet,
  farCsv,
  farRowTagXlsx,
  farRowXlsx,
  farSylk,
  headerRow,
  hugeDimensionXls,
  hugeDimensionXlsx,
  hyperlinkXls,
  hyperlinkXlsx,
  lastRowXls,
  lyingBombXlsx,
  manyCellsXls,
  manyRowsXlsx,
  mergeClaimsXls,
  mergeXlsx,
  repeatedFods,
  repeatedOds,
  wideSparseXlsx,
  xlsOf,
  xlsxWithSheet,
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
      { name: '[Content_Types].xml', text: '<Types/>' },
      { name: 'xl/workbook.xml', text: '<workbook xmlns:r="r"><sheets><sheet name="a" sheetId="1" r:id="rId2"/><sheet name="b" sheetId="2" r:id="rId1"/></sheets></workbook>' },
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
