// The net under the reader's checks: after the spreadsheet library has read a file, the first sheet
// it made must agree with what the reader counted while it checked the file (./inspect,
// ./containers, ./biff): no more cells than the reader went through, none in a row or column past
// the last the reader saw, and at least the cells the reader found that the library cannot leave out
// (a sheet is never read as empty, or as less, where it holds them). What the reader made empty on
// purpose (the ranges blanked, the records passed over) was never counted. A sheet that does not
// agree was read otherwise than it was checked, and is refused as one that cannot be read safely.
import type * as XLSX from '@e965/xlsx';
import { refusal } from './limits';

/** What the reader counted of the first sheet while it checked it. */
export interface SheetCounts {
  /** Cells the library can make at most. */
  cellsAtMost: number;
  /** Cells the library makes at least. */
  cellsAtLeast: number;
  /** The last row (from 0) that can hold a cell (-1: none). */
  lastRow: number;
  /** The last column (from 0) that can hold a cell (-1: none; Infinity: not counted). */
  lastColumn: number;
}

type DenseSheet = XLSX.WorkSheet & { '!data'?: Array<Array<XLSX.CellObject | undefined> | undefined> };

/** The cells of a sheet made by the library, and the last row and column holding one. */
function madeCells(sheet: XLSX.WorkSheet): { cells: number; lastRow: number; lastColumn: number } {
  let cells = 0;
  let lastRow = -1;
  let lastColumn = -1;
  const data = (sheet as DenseSheet)['!data'];
  if (data) {
    for (let r = 0; r < data.length; r++) {
      const row = data[r];
      if (!row) continue;
      let here = 0;
      for (let c = 0; c < row.length; c++) {
        if (row[c] === undefined) continue;
        here++;
        if (c > lastColumn) lastColumn = c;
      }
      if (here > 0) lastRow = r;
      cells += here;
    }
  } else {
    for (const key of Object.keys(sheet)) {
      if (key.startsWith('!')) continue;
      cells++;
      let r = 0;
      let c = 0;
      for (let i = 0; i < key.length; i++) {
        const x = key.charCodeAt(i);
        if (x >= 0x30 && x <= 0x39) r = 10 * r + (x - 0x30);
        else c = 26 * c + (x - 0x40);
      }
      if (r - 1 > lastRow) lastRow = r - 1;
      if (c - 1 > lastColumn) lastColumn = c - 1;
    }
  }
  return { cells, lastRow, lastColumn };
}

/**
 * Refuses a first sheet that the library made otherwise than the reader counted it (`counted`; null:
 * the reader found no sheet the library would read). `sheet`: the library's first sheet (none: it
 * made none).
 */
export function checkAgreement(sheet: XLSX.WorkSheet | undefined, counted: SheetCounts | null): void {
  const made = sheet ? madeCells(sheet) : { cells: 0, lastRow: -1, lastColumn: -1 };
  const expected = counted ?? { cellsAtMost: 0, cellsAtLeast: 0, lastRow: -1, lastColumn: -1 };
  if (made.cells > expected.cellsAtMost || made.cells < expected.cellsAtLeast) {
    const checked = expected.cellsAtLeast === expected.cellsAtMost ? `${expected.cellsAtMost}` : `${expected.cellsAtLeast} 至 ${expected.cellsAtMost}`;
    throw refusal.disagreement(`检查到 ${checked} 个单元格，读出 ${made.cells} 个`);
  }
  if (made.lastRow > expected.lastRow) throw refusal.disagreement(`检查到的最后一行是第 ${expected.lastRow + 1} 行，读出的在第 ${made.lastRow + 1} 行`);
  if (made.lastColumn > expected.lastColumn) throw refusal.disagreement(`检查到的最后一列是第 ${expected.lastColumn + 1} 列，读出的在第 ${made.lastColumn + 1} 列`);
}
