// The net under the reader's checks: the first sheet the spreadsheet library makes must agree with
// the cells the reader counted as it checked the file. The library is made here to read otherwise
// than it does (a cell more, beyond the last row or column, or none at all): each such reading is
// refused as one that cannot be read safely, on every page and for every format.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type * as XLSX from '@e965/xlsx';
import { demandsSheet, headerRow, xlsOf, xlsxOfParts } from './hostileSheets.mjs';
import { outcome, pages, read } from './sheets';

/** How the library's reading is changed (none: as it reads). */
const change = vi.hoisted(() => ({ how: null as null | 'cell' | 'row' | 'column' | 'empty' }));

vi.mock('@e965/xlsx', async (importOriginal) => {
  const library = await importOriginal<Record<string, unknown>>();
  const changed = (workbook: XLSX.WorkBook) => {
    const sheet = workbook.Sheets[workbook.SheetNames[0]];
    if (!sheet || !change.how) return workbook;
    const data = sheet['!data'] as unknown as XLSX.CellObject[][];
    const cell = { t: 'n', v: 1 } as XLSX.CellObject;
    if (change.how === 'cell') data[1][7] = cell;
    if (change.how === 'row') data[5000] = [cell];
    if (change.how === 'column') data[0][300] = cell;
    if (change.how === 'empty') data.length = 0;
    return workbook;
  };
  // A reading that takes each cell as the library makes it (`cellSink`): the cells handed over changed.
  type Sink = (cell: XLSX.CellObject, r: number, c: number, sheet?: XLSX.WorkSheet, date1904?: boolean) => void;
  const handed = (workbook: XLSX.WorkBook, sink: Sink) => {
    const sheet = workbook.Sheets[workbook.SheetNames[0]];
    const cell = { t: 'n', v: 1 } as XLSX.CellObject;
    if (change.how === 'cell') sink(cell, 1, 7, sheet);
    if (change.how === 'row') sink(cell, 5000, 0, sheet);
    if (change.how === 'column') sink(cell, 0, 300, sheet);
    return workbook;
  };
  const wrap = (f: (...args: unknown[]) => XLSX.WorkBook) => (...args: unknown[]) => {
    const options = args[1] as { cellSink?: Sink } | undefined;
    const sink = options?.cellSink;
    if (!sink || !change.how) return changed(f(...args));
    if (change.how === 'empty') options.cellSink = () => undefined;
    try {
      return handed(f(...args), sink);
    } finally {
      options.cellSink = sink;
    }
  };
  return {
    ...library,
    parse_zip: wrap(library.parse_zip as (...args: unknown[]) => XLSX.WorkBook),
    parse_xlscfb: wrap(library.parse_xlscfb as (...args: unknown[]) => XLSX.WorkBook),
    read: wrap(library.read as (...args: unknown[]) => XLSX.WorkBook),
  };
});

afterEach(() => {
  change.how = null;
});

const inline = (ref: string, text: string) => `<c r="${ref}" t="inlineStr"><is><t>${text}</t></is></c>`;
const files = {
  '.xlsx': () => xlsxOfParts({ sheet: `${headerRow}<row r="2">${inline('A2', '甲村卫生室')}${inline('B2', 'K1')}<c r="C2"><v>10</v></c></row>` }),
  '.xls': () => xlsOf(demandsSheet()),
  '.csv': () => Buffer.from('名称,客商编码,基药\n甲村卫生室,K1,10\n'),
};
const on = (format: keyof typeof files) => (format === '.csv' ? ['流向'] : Object.keys(pages));

describe('the first sheet the library made, held to the cells the reader counted', () => {
  it.each(Object.keys(files) as Array<keyof typeof files>)('%s: read as it reads, the file is read', async (format) => {
    for (const page of on(format)) expect((await read(files[format](), page)).rows.length, page).toBeGreaterThan(1);
  });

  it.each([
    ['a cell more than the reader counted', 'cell', /^Excel 文件无法安全读取：读出的工作表与读取前检查的不一致（检查到 .* 个单元格，读出 \d+ 个），已拒绝读取$/],
    ['a cell in a row past the last the reader saw', 'row', /^Excel 文件无法安全读取：读出的工作表与读取前检查的不一致（(检查到的最后一行是第 2 行，读出的在第 5,?001 行|检查到 .* 个单元格，读出 \d+ 个)），已拒绝读取$/],
    ['a cell in a column past the last the reader saw', 'column', /^Excel 文件无法安全读取：读出的工作表与读取前检查的不一致（(检查到的最后一列是第 \d+ 列，读出的在第 301 列|检查到 .* 个单元格，读出 \d+ 个)），已拒绝读取$/],
    ['no cell where the reader counted cells', 'empty', /^Excel 文件无法安全读取：读出的工作表与读取前检查的不一致（检查到 .* 个单元格，读出 0 个），已拒绝读取$/],
  ] as const)('a reading with %s is refused as one that cannot be read safely', async (_name, how, message) => {
    for (const format of Object.keys(files) as Array<keyof typeof files>) {
      // (a CSV text's counts are bounds only: no cell is certain, and an empty reading agrees)
      if (format === '.csv' && how === 'empty') continue;
      for (const page of on(format)) {
        change.how = how;
        expect(await outcome(files[format](), page), `${format} ${page}`).toMatch(message);
      }
    }
  });
});
