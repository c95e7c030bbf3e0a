// Reading a spreadsheet file into the rows of its first sheet, within the bounds: the file is
// checked before the library sees it (./inspect), and the sheet the library made is checked again
// before its rows are gone through (its used range, as far as cells really are there).
import * as XLSX from '@e965/xlsx';
import { checkSpreadsheet } from './inspect';
import { refusal, SpreadsheetReadError, type SpreadsheetLimits } from './limits';

export type SheetCell = string | number | boolean;

/** What a page wants of the first sheet. */
export type SheetRequest =
  | {
      /** The used range's rows (header: 1 rows of the library); empty cells as the empty text. */
      shape: 'table';
      /** Stored values (numbers as numbers) instead of the texts the cells show. */
      raw: boolean;
      /** Keep rows without any value (as empty lists). */
      blankRows: boolean;
      /** A file that is neither an .xlsx nor an .xls file is text: UTF-8 when it decodes so, else GB18030; its cells keep their text. */
      csv?: boolean;
    }
  | {
      /** The visible rows that hold a text, as the texts their cells show, each with its row number. */
      shape: 'visible';
    };

export interface SheetTable {
  /** The workbook's sheet names, in workbook order (none: the workbook has no sheet). */
  sheetNames: string[];
  /** The sheet row number (from 1) of the used range's first row. */
  firstRow: number;
  rows: SheetCell[][];
  /** For 'visible': the sheet row number (from 1) of each row. */
  rowNumbers?: number[];
}

/** Text of a .csv file: UTF-8 (with or without its mark) when it decodes as such, else GB18030. */
export function decodeCsv(bytes: Uint8Array): string {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder('gb18030').decode(bytes);
  }
}

type DenseSheet = XLSX.WorkSheet & { '!data'?: Array<Array<XLSX.CellObject | undefined> | undefined> };

/**
 * The range the sheet's rows are read in: its used range as the file states it, with its end
 * brought in to the last row and column that really hold a cell (a file may state a range far
 * larger than its cells). Refuses a sheet beyond the row bound, or one whose rows that hold cells
 * span more cells than the range bound.
 */
export function boundedRange(sheet: XLSX.WorkSheet, limits: SpreadsheetLimits): XLSX.Range | null {
  const ref = sheet['!ref'];
  if (!ref) return null;
  const range = XLSX.utils.decode_range(ref);
  const data = (sheet as DenseSheet)['!data'];
  let lastRow = -1;
  let lastColumn = -1;
  let rowsWithCells = 0;
  if (data) {
    for (let r = range.s.r; r < data.length && r <= range.e.r; r++) {
      const row = data[r];
      if (!row || row.length === 0) continue;
      lastRow = r;
      rowsWithCells++;
      if (row.length - 1 > lastColumn) lastColumn = row.length - 1;
    }
  } else {
    for (const key of Object.keys(sheet)) {
      if (key.startsWith('!')) continue;
      const { r, c } = XLSX.utils.decode_cell(key);
      if (r > lastRow) lastRow = r;
      if (c > lastColumn) lastColumn = c;
    }
    rowsWithCells = Math.max(0, lastRow - range.s.r + 1);
  }
  const bounded = { s: { ...range.s }, e: { r: Math.min(range.e.r, lastRow), c: Math.min(range.e.c, lastColumn) } };
  if (bounded.e.r < bounded.s.r || bounded.e.c < bounded.s.c) return null;
  const rows = bounded.e.r - bounded.s.r + 1;
  if (rows > limits.maxRows) throw refusal.rows(rows, limits.maxRows);
  const columns = bounded.e.c - bounded.s.c + 1;
  if (rowsWithCells * columns > limits.maxRangeCells) throw refusal.range(rows, columns, limits.maxRangeCells);
  return bounded;
}

/** The visible rows of a sheet that hold a text, as formatted cell texts, with their row numbers. */
function visibleRows(sheet: XLSX.WorkSheet, range: XLSX.Range): { rows: string[][]; rowNumbers: number[] } {
  const rowInfo = sheet['!rows'] ?? [];
  const dense = (sheet as DenseSheet)['!data'];
  const rows: string[][] = [];
  const rowNumbers: number[] = [];
  for (let r = range.s.r; r <= range.e.r; r++) {
    if (rowInfo[r]?.hidden) continue;
    const row = dense ? dense[r] : undefined;
    if (dense && !row) continue;
    const cells: string[] = [];
    let blank = true;
    for (let c = range.s.c; c <= range.e.c; c++) {
      const cell = dense ? row![c] : sheet[XLSX.utils.encode_cell({ r, c })];
      const text = cell && cell.t !== 'z' ? XLSX.utils.format_cell(cell) : '';
      if (text.trim() !== '') blank = false;
      cells.push(text);
    }
    if (!blank) {
      rows.push(cells);
      rowNumbers.push(r + 1);
    }
  }
  return { rows, rowNumbers };
}

/** The rows of an opened workbook's first sheet, as `request` asks (the bounds of its used range apply). */
export function sheetTable(workbook: XLSX.WorkBook, request: SheetRequest, limits: SpreadsheetLimits): SheetTable {
  const sheetNames = workbook.SheetNames.slice();
  const sheet = sheetNames.length > 0 ? workbook.Sheets[sheetNames[0]] : undefined;
  const range = sheet ? boundedRange(sheet, limits) : null;
  if (!sheet || !range) return { sheetNames, firstRow: 1, rows: [], ...(request.shape === 'visible' ? { rowNumbers: [] } : {}) };
  const firstRow = range.s.r + 1;
  if (request.shape === 'visible') return { sheetNames, firstRow, ...visibleRows(sheet, range) };
  const rows = XLSX.utils.sheet_to_json<SheetCell[]>(sheet, { header: 1, raw: request.raw, defval: '', blankrows: request.blankRows, range });
  return { sheetNames, firstRow, rows };
}

/** Opens checked bytes with the library; its failure is a SpreadsheetReadError with its cause. */
function openWorkbook(bytes: Uint8Array, kind: string, request: SheetRequest): XLSX.WorkBook {
  const common: XLSX.ParsingOptions = { dense: true, sheets: 0, cellHTML: false, cellStyles: request.shape === 'visible' };
  try {
    if (request.shape === 'table' && request.csv && (kind === 'text' || kind === 'binary')) {
      return XLSX.read(decodeCsv(bytes), { ...common, type: 'string', raw: true });
    }
    return XLSX.read(bytes, { ...common, type: 'array' });
  } catch (e) {
    throw new SpreadsheetReadError(e instanceof Error ? e.message : String(e));
  }
}

/**
 * Reads a spreadsheet file's first sheet within the bounds. The bytes are the reader's from now on
 * (a checked size may be written into them). Throws SpreadsheetRefusedError or SpreadsheetReadError.
 */
export async function readSheetTable(bytes: Uint8Array, request: SheetRequest, limits: SpreadsheetLimits): Promise<SheetTable> {
  const kind = await checkSpreadsheet(bytes, limits);
  return sheetTable(openWorkbook(bytes, kind, request), request, limits);
}
