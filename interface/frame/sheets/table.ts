// Reading a spreadsheet file into the rows of its first sheet, within the bounds: the file is
// checked before the library sees it and only what the pages read is taken from it (./inspect); the
// library parses that with no more than the pages use (no formulas, no styles, no text made for a
// cell while it parses); the sheet it made is checked again before its rows are gone through (its
// rows up to the last that holds a cell, its used range as far as cells really are there, its names
// and texts within Excel's own bounds), and the texts the cells show are made here, for the cells
// read, from their values and number formats, as the library would make them.
import * as XLSX from '@e965/xlsx';
import { openWorkbook } from './open';
import { formatDate, isDateFormat, rewrittenDateFormat } from './dateFormats';
import { refusal, SpreadsheetReadError, SpreadsheetRefusedError, type SpreadsheetLimits } from './limits';
import { RowWriter, SheetRows, type PackedRows, type RowCell } from './rows';

export type { RowCell, SheetCell } from './rows';

/** What a page wants of the first sheet. */
export type SheetRequest =
  | {
      /** The used range's rows (header: 1 rows of the library); empty cells as the empty text. */
      shape: 'table';
      /** Stored values (numbers as numbers) instead of the texts the cells show. */
      raw: boolean;
      /** Keep rows without any value (as empty lists). */
      blankRows: boolean;
      /** The page reads CSV texts too (UTF-8 when it decodes so, else GB18030; cells keep their text); without it a text is refused. */
      csv?: boolean;
    }
  | {
      /** The visible rows that hold a text, as the texts their cells show, each with its row number. */
      shape: 'visible';
    };

/** A sheet as a reading makes it, its rows packed (./rows) to be handed to the page. */
export interface PackedTable {
  /** The workbook's sheet names, in workbook order (none: the workbook has no sheet). */
  sheetNames: string[];
  /** The sheet row number (from 1) of the used range's first row. */
  firstRow: number;
  /** The rows ('visible': each with its sheet row number, from 1). */
  rows: PackedRows;
}

/** A sheet as the page reads it: its rows' cells made when the page reads them. */
export interface SheetTable extends Omit<PackedTable, 'rows'> {
  rows: SheetRows;
}

/** The table the page reads, of the one a reading made. */
export const tableOf = ({ rows, ...table }: PackedTable): SheetTable => ({ ...table, rows: new SheetRows(rows) });

type DenseSheet = XLSX.WorkSheet & { '!data'?: Array<Array<XLSX.CellObject | undefined> | undefined> };

/**
 * The range the sheet's rows are read in: its used range as the file states it, with its end
 * brought in to the last row and column that really hold a cell (a file may state a range far
 * larger than its cells). Refuses a sheet whose last row holding a cell lies beyond the row bound
 * (its rows counted from the first, as the library's row limit counts them: the title row and any
 * empty rows above it count), or one whose rows that hold cells span more cells than the range bound.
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
  if (bounded.e.r + 1 > limits.maxRows) throw refusal.rows(bounded.e.r + 1, limits.maxRows);
  const columns = bounded.e.c - bounded.s.c + 1;
  if (rowsWithCells * columns > limits.maxRangeCells) throw refusal.range(rows, columns, limits.maxRangeCells);
  return bounded;
}

/** Whether a date system of 1904 is set (as the library reads the setting). */
const isSet = (value: unknown) => value === true || value === 1 || value === '1' || value === 'true';

type Cell = XLSX.CellObject | undefined;

/** The cell at row `r`, column `c` of a sheet (dense or not). */
function cellAt(sheet: XLSX.WorkSheet, r: number, c: number): Cell {
  const dense = (sheet as DenseSheet)['!data'];
  return dense ? dense[r]?.[c] : (sheet[XLSX.utils.encode_cell({ r, c })] as Cell);
}

/**
 * The texts the cells of a sheet show, made from their values by their number formats as the
 * library makes them (its text where a cell carries one; the plain value where the format is
 * longer than Excel allows): each within Excel's bound of a cell's text, and those made (not a
 * cell's own text value) adding up to no more than their bound.
 */
function shownTexts(workbook: XLSX.WorkBook, limits: SpreadsheetLimits): (cell: XLSX.CellObject, r: number, c: number) => string {
  const options = { date1904: isSet(workbook.Workbook?.WBProps?.date1904) };
  let made = 0;
  const make = (cell: XLSX.CellObject): string => {
    if (cell.w !== undefined) return cell.w;
    if (cell.t === 'e') return XLSX.utils.format_cell(cell);
    const format = typeof cell.z === 'string' && cell.z.length <= limits.maxFormatLength ? cell.z : 'General';
    const date = typeof cell.v === 'number' ? rewrittenDateFormat(format) : null;
    try {
      return date ? formatDate(date, cell.v as number, options) : XLSX.SSF.format(format, cell.v, options);
    } catch {
      // A date format still unread shows the date as the library's own date format does, never the serial.
      if (typeof cell.v === 'number' && isDateFormat(format)) {
        try {
          return XLSX.SSF.format(14, cell.v, options);
        } catch {
          // not a day the formatter knows: its plain value
        }
      }
      try {
        return XLSX.SSF.format('General', cell.v);
      } catch {
        return String(cell.v);
      }
    }
  };
  return (cell, r, c) => {
    const text = make(cell);
    if (text === cell.v) return text;
    if (text.length > limits.maxCellText) throw refusal.cellText(XLSX.utils.encode_cell({ r, c }), text.length, limits.maxCellText);
    made += text.length;
    if (made > limits.maxShownText) throw refusal.shownText(limits.maxShownText);
    return text;
  };
}

/** Refuses a sheet a cell of which, in the range read, holds a text longer than Excel's bound. */
function checkTextValues(sheet: XLSX.WorkSheet, range: XLSX.Range, limits: SpreadsheetLimits): void {
  const check = (cell: Cell, r: number, c: number) => {
    const v = cell?.v;
    if (typeof v === 'string' && v.length > limits.maxCellText) throw refusal.cellText(XLSX.utils.encode_cell({ r, c }), v.length, limits.maxCellText);
  };
  const dense = (sheet as DenseSheet)['!data'];
  if (!dense) {
    for (const key of Object.keys(sheet)) {
      if (key.startsWith('!')) continue;
      const { r, c } = XLSX.utils.decode_cell(key);
      if (r >= range.s.r && r <= range.e.r && c >= range.s.c && c <= range.e.c) check(sheet[key] as Cell, r, c);
    }
    return;
  }
  for (let r = range.s.r; r <= range.e.r && r < dense.length; r++) {
    const row = dense[r];
    if (!row) continue;
    for (let c = range.s.c; c <= range.e.c && c < row.length; c++) check(row[c], r, c);
  }
}

/** The texts of one row, each marked where it is the cell's own value (a text other cells may share). */
interface RowTexts {
  cells: RowCell[];
  own: boolean[];
}

/** Writes a row of texts (a hole where it has none) into `writer`. */
function writeRow(writer: RowWriter, { cells, own }: RowTexts, rowNumber = 0): void {
  for (let c = 0; c < cells.length; c++) {
    if (!(c in cells)) writer.hole();
    else {
      const cell = cells[c];
      if (typeof cell === 'string') writer.text(cell, own[c]);
      else writer.value(cell ?? null);
    }
  }
  writer.endRow(rowNumber);
}

/**
 * The rows of a sheet as the texts their cells show, as the library's `sheet_to_json` gives them
 * (`header: 1`, `raw: false`, `defval: ''`): an empty cell as the empty text (a #NULL! error as
 * null), a row without cells as none (the first row of the range as empty texts), a row of empty
 * cells left out unless `blankRows`.
 */
function shownRows(sheet: XLSX.WorkSheet, range: XLSX.Range, blankRows: boolean, shown: ReturnType<typeof shownTexts>, writer: RowWriter, release: Release): void {
  const dense = (sheet as DenseSheet)['!data'];
  if (dense && !dense[range.s.r]) dense[range.s.r] = [];
  for (let r = range.s.r; r <= range.e.r; r++) {
    const row: RowTexts = { cells: [], own: [] };
    let empty = true;
    if (!dense || dense[r]) {
      for (let c = range.s.c; c <= range.e.c; c++) {
        const cell = cellAt(sheet, r, c);
        const at = c - range.s.c;
        if (cell == null || cell.t === undefined || (cell.t === 'z' && cell.v == null)) row.cells[at] = '';
        else if (cell.t === 'z') continue;
        else if (cell.t === 'e') row.cells[at] = cell.v == 0 ? null : '';
        else if (cell.v == null) row.cells[at] = '';
        else {
          const text = shown(cell, r, c);
          row.cells[at] = text;
          row.own[at] = text === cell.v;
          empty = false;
        }
      }
    }
    if (!empty || blankRows) writeRow(writer, row);
    release(r, r);
  }
}

/** The visible rows of a sheet that hold a text, as the texts their cells show, with their row numbers. */
function visibleRows(sheet: XLSX.WorkSheet, range: XLSX.Range, hidden: (r: number) => boolean, shown: ReturnType<typeof shownTexts>, writer: RowWriter, release: Release): void {
  const dense = (sheet as DenseSheet)['!data'];
  for (let r = range.s.r; r <= range.e.r; r++) {
    if (hidden(r) || (dense && !dense[r])) {
      release(r, r);
      continue;
    }
    const row: RowTexts = { cells: [], own: [] };
    let blank = true;
    for (let c = range.s.c; c <= range.e.c; c++) {
      const cell = cellAt(sheet, r, c);
      const text = cell && cell.t !== 'z' ? shown(cell, r, c) : '';
      if (text.trim() !== '') blank = false;
      row.own.push(cell !== undefined && text === cell.v);
      row.cells.push(text);
    }
    if (!blank) writeRow(writer, row, r + 1);
    release(r, r);
  }
}

/** Rows of the library's `sheet_to_json` it makes at once, at most. */
const RAW_SLICE = 4096;

/**
 * The rows of a sheet as their stored values, as the library's `sheet_to_json` gives them
 * (`header: 1`, `raw: true`, `defval: ''`), made a slice of rows at a time (each slice begins at a
 * row that holds cells, as the whole range would have read it).
 */
function storedRows(sheet: XLSX.WorkSheet, range: XLSX.Range, blankRows: boolean, writer: RowWriter, release: Release): void {
  const dense = (sheet as DenseSheet)['!data'];
  for (let from = range.s.r; from <= range.e.r; ) {
    let to = Math.min(range.e.r, from + RAW_SLICE - 1);
    // A slice ends before a row without cells, so that the next begins at one with cells.
    if (dense) while (to < range.e.r && !dense[to + 1]) to++;
    const slice = { s: { r: from, c: range.s.c }, e: { r: to, c: range.e.c } };
    for (const cells of XLSX.utils.sheet_to_json<RowCell[]>(sheet, { header: 1, raw: true, defval: '', blankrows: blankRows, range: slice })) {
      writeRow(writer, { cells, own: cells.map((cell) => typeof cell === 'string') });
    }
    release(from, to);
    from = to + 1;
  }
}

/** Lets the library's rows `from` to `to` go (their texts are written). */
type Release = (from: number, to: number) => void;

/**
 * The rows of an opened workbook's first sheet, as `request` asks: its sheet names and the range
 * read within the bounds, and, where the page reads them, the texts its cells show made here, each
 * written into the packed rows as soon as it is made.
 * `hidden`: the sheet's hidden rows, where the library was not asked for them (else its own).
 * `consume`: the workbook is the reading's own, and each of the sheet's rows is let go once its
 * texts are written (so that the library's cells and the texts made of them are not all held at once).
 */
export function sheetTable(workbook: XLSX.WorkBook, request: SheetRequest, limits: SpreadsheetLimits, hidden?: ReadonlySet<number>, consume = false): PackedTable {
  const sheetNames = workbook.SheetNames.slice();
  for (const name of sheetNames) if (name.length > limits.maxSheetName) throw refusal.sheetName(name, limits.maxSheetName);
  const sheet = sheetNames.length > 0 ? workbook.Sheets[sheetNames[0]] : undefined;
  const range = sheet ? boundedRange(sheet, limits) : null;
  const visible = request.shape === 'visible';
  if (!sheet || !range) return { sheetNames, firstRow: 1, rows: new RowWriter(0, visible).finish() };
  const firstRow = range.s.r + 1;
  checkTextValues(sheet, range, limits);
  const writer = new RowWriter((range.e.r - range.s.r + 1) * (range.e.c - range.s.c + 1), visible);
  const dense = (sheet as DenseSheet)['!data'] as unknown[] | undefined;
  const release: Release = (from, to) => {
    if (consume && dense) for (let r = from; r <= to; r++) dense[r] = undefined;
  };
  if (request.shape === 'visible') {
    const rowInfo = sheet['!rows'] ?? [];
    const isHidden = (r: number) => (hidden ? hidden.has(r) : !!rowInfo[r]?.hidden);
    visibleRows(sheet, range, isHidden, shownTexts(workbook, limits), writer, release);
  } else if (request.raw) storedRows(sheet, range, request.blankRows, writer, release);
  else shownRows(sheet, range, request.blankRows, shownTexts(workbook, limits), writer, release);
  return { sheetNames, firstRow, rows: writer.finish() };
}

/**
 * Reads a spreadsheet file's first sheet within the bounds. The bytes are the reader's from now on
 * (ranges and records no page reads are made empty in them). Throws SpreadsheetRefusedError or
 * SpreadsheetReadError.
 */
export async function readSheetTable(bytes: Uint8Array, request: SheetRequest, limits: SpreadsheetLimits): Promise<PackedTable> {
  const { workbook, hidden } = await openWorkbook(bytes, request, limits);
  try {
    return sheetTable(workbook, request, limits, hidden, true);
  } catch (e) {
    // What the library made of a damaged file may fail it still (a cell of a type it does not know).
    if (e instanceof SpreadsheetRefusedError || e instanceof SpreadsheetReadError) throw e;
    throw new SpreadsheetReadError(e instanceof Error ? e.message : String(e));
  }
}
