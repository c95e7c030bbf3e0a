import { describe, expect, it } from 'vitest';
import { deflateRawSync } from 'node:zlib';
import { readSpreadsheet, SpreadsheetReadError, SpreadsheetRefusedError } from '../frame/sheets/reader';
import { checkSpreadsheet, TagCounter, textCounts } from '../frame/sheets/inspect';
import { defaultSpreadsheetLimits } from '../frame/sheets/limits';
import {
  bombXlsx,
  farRowXlsx,
  headerRow,
  hugeDimensionXlsx,
  lyingBombXlsx,
  manyRowsXlsx,
  wideSparseXlsx,
  xlsxWithSheet,
  zipOf,
} from './hostileSheets.mjs';
import { xlsxOf } from './sheets';

const MiB = 1024 * 1024;
const table = { shape: 'table', raw: false, blankRows: false } as const;

async function refusal(bytes: Uint8Array): Promise<string> {
  const e = await readSpreadsheet(bytes, table).catch((err: unknown) => err);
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
    ['styles of 40 MiB', () => zipOf([{ name: 'xl/styles.xml', text: ' '.repeat(40 * MiB) }]), /“xl\/styles\.xml”解压后约 40 MiB，超过 32 MiB 的上限/],
    ['an .xls file of 33 MiB', () => Buffer.concat([Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]), Buffer.alloc(33 * MiB - 8)]), /^Excel 文件大小为 33 MiB，超过 32 MiB 的上限/],
    ['a .csv of 200,001 lines', () => Buffer.from('甲\n'.repeat(200_000) + '乙'), /^Excel 工作表有 200,001 行/],
    ['a .csv of 2,000,001 cells', () => Buffer.from(`${'1,'.repeat(2_000_000)}1`), /^Excel 工作表有 2,000,001 个单元格，超过 2,000,000 个的上限/],
    ['an HTML table of 200,001 rows', () => Buffer.from(`<table>${'<tr><td>1</td></tr>'.repeat(200_001)}</table>`), /^Excel 工作表有 200,001 行/],
  ])('%s', async (_name, make, message) => {
    expect(await refusal(new Uint8Array(make()))).toMatch(message);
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
    if (outcome === 'accepted') await expect(check).resolves.toBe('zip');
    else await expect(check).rejects.toThrow('超过 200,000 行的上限');
  });
});

describe('files within the bounds read as before', () => {
  it('a file stating a used range of the whole grid reads its own cells only', async () => {
    const read = await readSpreadsheet(new Uint8Array(hugeDimensionXlsx()), { shape: 'table', raw: false, blankRows: true });
    expect(read.rows.map((r) => r.slice(0, 2))).toEqual([
      ['名称', '客商编码'],
      ['甲', 'K1'],
    ]);
    expect(read.rows[0]).toHaveLength(9);
  });

  it('a part whose sizes come in a data descriptor after it (local sizes 0) reads, its size checked', async () => {
    const sheet = `<worksheet><sheetData>${headerRow}<row r="2"><c r="A2" t="inlineStr"><is><t>乙</t></is></c></row></sheetData></worksheet>`;
    const read = await readSpreadsheet(new Uint8Array(xlsxWithSheet(sheet, { descriptor: true })), table);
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
    await expect(checkSpreadsheet(new Uint8Array(bytes), defaultSpreadsheetLimits)).resolves.toBe('zip');
  });

  it('the library\'s own failure is a read error with its cause', async () => {
    const e = await readSpreadsheet(new Uint8Array([0x50, 0x4b, 0x03, 0x04, 1, 2, 3, 4]), table).catch((err: unknown) => err);
    expect(e).toBeInstanceOf(SpreadsheetReadError);
    expect((e as Error).message).not.toBe('');
  });

  it('a File, an ArrayBuffer, bytes and a list of numbers read alike', async () => {
    const bytes = xlsxOf([['名称'], ['甲']]);
    const sources = [new File([bytes.slice()], 'a.xlsx'), bytes.slice().buffer, bytes.slice(), [...bytes]];
    for (const source of sources) expect((await readSpreadsheet(source, table)).rows).toEqual([['名称'], ['甲']]);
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
    ['delimited text', 'a,b;c\td|e\r\nf\rg\n', { rows: 4, cells: 8 }],
    ['an HTML table', '\ufeff <html><TABLE><tr><td>1</td><th>2</th></tr><TR><Td/></TR></TABLE>', { rows: 2, cells: 3 }],
    ['an Excel 2003 XML table', '<?xml version="1.0"?><ss:Workbook><ss:Row><ss:Cell/><Cell/></ss:Row></ss:Workbook>', { rows: 1, cells: 2 }],
  ])('%s', (_name, text, counts) => {
    expect(textCounts(Buffer.from(text))).toEqual(counts);
  });
});
