// Reading a spreadsheet file into the rows of its first sheet, within the bounds: the file is
// checked before the library sees it and only what the pages read is taken from it (./inspect); the
// library parses that with no more than the pages use (no formulas, no styles, no text made for a
// cell while it parses); the sheet it made is checked again before its rows are gone through (its
// rows up to the last that holds a cell, its used range as far as cells really are there, its names
// and texts within Excel's own bounds), and the texts the cells show are made here, for the cells
// read, from their values and number formats, as the library would make them.
import * as XLSX from '@e965/xlsx';
import { checkSpreadsheet } from './inspect';
import { openWorkbook } from './open';
import { runAtOnce, runWithTurns, type Steps } from './turns';
import { CellFormats } from './numberFormats';
import { libraryFailure, refusal, SpreadsheetReadError, SpreadsheetRefusedError, type SpreadsheetLimits } from './limits';
import { CellTexts, FALSE, grown, HOLE, NULL, NUMBER, RowWriter, SheetRows, TEXT, TRUE, type PackedRows } from './rows';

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

/** What a reading found of the sheet's cells: the first and last row and column holding one, the rows that do. */
interface CellBounds {
  firstRow: number;
  firstColumn: number;
  lastRow: number;
  lastColumn: number;
  rowsWithCells: number;
}

const noCells = (): CellBounds => ({ firstRow: Infinity, firstColumn: Infinity, lastRow: -1, lastColumn: -1, rowsWithCells: 0 });

/**
 * The range the sheet's rows are read in: every cell it holds, whatever range the file states
 * (`range`, its used range or dimension, which a writer may state smaller than its cells or away
 * from them): from the stated range's start where it lies before the cells (so that a sheet whose
 * stated range holds its cells reads as it states it), else from the first row and column that hold
 * a cell, to the last row and column that do (a file may state a range far larger than its cells).
 * Refuses a sheet whose last row holding a cell lies beyond the row bound (its rows counted from the
 * first, as the library's row limit counts them: the title row and any empty rows above it count),
 * or one whose rows that hold cells span more cells than the range bound.
 */
function boundedOf(range: XLSX.Range, { firstRow, firstColumn, lastRow, lastColumn, rowsWithCells }: CellBounds, limits: SpreadsheetLimits): XLSX.Range | null {
  if (lastRow < 0 || lastColumn < 0) return null;
  const bounded = { s: { r: Math.max(0, Math.min(range.s.r, firstRow)), c: Math.max(0, Math.min(range.s.c, firstColumn)) }, e: { r: lastRow, c: lastColumn } };
  const rows = bounded.e.r - bounded.s.r + 1;
  if (bounded.e.r + 1 > limits.maxRows) throw refusal.rows(bounded.e.r + 1, limits.maxRows);
  const columns = bounded.e.c - bounded.s.c + 1;
  if (rowsWithCells * columns > limits.maxRangeCells) throw refusal.range(rows, columns, limits.maxRangeCells);
  return bounded;
}

/** The range a sheet the library made (its cells kept) is read in (see `boundedOf`). */
export function boundedRange(sheet: XLSX.WorkSheet, limits: SpreadsheetLimits): XLSX.Range | null {
  const ref = sheet['!ref'];
  if (!ref) return null;
  const range = XLSX.utils.decode_range(ref);
  const data = (sheet as DenseSheet)['!data'];
  const bounds = noCells();
  const take = (r: number, c: number) => {
    if (r < bounds.firstRow) bounds.firstRow = r;
    if (r > bounds.lastRow) bounds.lastRow = r;
    if (c < bounds.firstColumn) bounds.firstColumn = c;
    if (c > bounds.lastColumn) bounds.lastColumn = c;
  };
  if (data) {
    for (let r = 0; r < data.length; r++) {
      const row = data[r];
      if (!row || row.length === 0) continue;
      bounds.rowsWithCells++;
      row.forEach((cell, c) => cell && take(r, c));
    }
  } else {
    for (const key of Object.keys(sheet)) {
      if (key.startsWith('!')) continue;
      const { r, c } = XLSX.utils.decode_cell(key);
      take(r, c);
    }
    bounds.rowsWithCells = Math.max(0, bounds.lastRow - Math.min(range.s.r, bounds.firstRow) + 1);
  }
  return boundedOf(range, bounds, limits);
}

type LibraryCell = XLSX.CellObject;

/** A cell as the pages read it, by its kind in ./rows; EMPTY: the empty text. */
const EMPTY = 16;
/** A cell whose text is made later, with the other cells of its format (`SheetReading.madeLater`). */
const LATER = 17;
/** The cell makes its row one that holds something (a row without any is left out where the page leaves such rows out). */
const HOLDS = 1;
/** The cell's text was made by its format (not its own value): it counts towards the texts made. */
const MADE = 2;

/** A refusal found while the library read, with the cell it names (thrown once it has read, in the order of the checks). */
interface Found {
  r: number;
  c: number;
  error: SpreadsheetRefusedError | SpreadsheetReadError;
  /** The cell's place in the order the cells came. */
  at?: number;
}

const before = (a: Found | null, r: number, c: number) => a === null || r < a.r || (r === a.r && c < a.c);

/**
 * A reading of the first sheet as the library makes it, cell by cell: each cell's text (as the page
 * reads it: its stored value or the text its number format makes) is written as soon as the
 * library has made the cell, and the cell itself is not kept; once the library has read, the rows
 * are made of them within the range read, as the library's `sheet_to_json` would have made them of
 * the cells kept. The library calls `cell` (the reader's `cellSink` option) for every cell it makes.
 *
 * Refusals found while the library reads are thrown once it has read, in the order the checks
 * always took: the sheet's names, its rows and range, a cell's text value, the texts made.
 */
export class SheetReading {
  private readonly texts = new CellTexts();
  // The cells, in the order the library made them.
  private rowOf = new Uint32Array(1024);
  private columnOf = new Uint32Array(1024);
  private kinds = new Uint8Array(1024);
  private flags = new Uint8Array(1024);
  private starts = new Uint32Array(1024);
  private lengths = new Uint32Array(1024);
  private count = 0;
  /** The cells came in rows and columns in order (else they are put in order when the rows are made). */
  private ordered = true;
  private lastR = -1;
  private lastC = -1;
  private madeLastRow = -1;
  private madeLastColumn = -1;
  private madeText = 0;
  private longValue: Found | null = null;
  private madeRefusal: Found | null = null;
  private readError: SpreadsheetReadError | SpreadsheetRefusedError | null = null;
  /** The sheet whose cells are read (the library's first sheet), and sheets whose cells were passed over. */
  private sheet: object | undefined;
  private readonly passedOver = new WeakSet<object>();
  private readonly visible: boolean;
  private readonly raw: boolean;
  /** The number formats of this reading's cells. */
  private readonly formats = new CellFormats(true);
  // The cells whose texts are made later (their formats not kept as they came): each one's place
  // among the cells, its value, its format (by number, in `laterFormats`) and its date system.
  private laterAt = new Uint32Array(0);
  private laterFormat = new Uint32Array(0);
  private laterDate1904 = new Uint8Array(0);
  private laterValues: unknown[] = [];
  private laterFormats: string[] = [];
  private laterIds = new Map<string, number>();
  private laterCount = 0;

  constructor(
    private readonly request: SheetRequest,
    private readonly limits: SpreadsheetLimits,
  ) {
    this.visible = request.shape === 'visible';
    this.raw = request.shape === 'table' && request.raw;
  }

  /** The library made the cell `p` at row `r`, column `c` of `sheet` (its first sheet), in the date system of 1904 or not. */
  readonly cell = (p: LibraryCell, r: number, c: number, sheet?: XLSX.WorkSheet, date1904?: boolean): void => {
    // An .xls workbook's sheets come one after another: the first is read (its cells come first).
    if (sheet !== undefined) {
      if (this.sheet === undefined) this.sheet = sheet;
      else if (sheet !== this.sheet) {
        this.passedOver.add(sheet);
        return;
      }
    }
    if (r > this.madeLastRow) this.madeLastRow = r;
    if (c > this.madeLastColumn) this.madeLastColumn = c;
    if (r < this.lastR || (r === this.lastR && c <= this.lastC)) this.ordered = false;
    this.lastR = r;
    this.lastC = c;
    const v = p.v;
    if (typeof v === 'string' && v.length > this.limits.maxCellText && before(this.longValue, r, c)) {
      this.longValue = { r, c, error: refusal.cellText(XLSX.utils.encode_cell({ r, c }), v.length, this.limits.maxCellText) };
    }
    // A number cell whose stored value is no finite number (1e309, INF, NaN): no number shows it, the file is refused naming it.
    if (typeof v === 'number' && p.t === 'n' && !Number.isFinite(v)) {
      this.readError ??= refusal.notANumber(XLSX.utils.encode_cell({ r, c }));
      return this.add(r, c, EMPTY, 0, 0, 0);
    }
    if (this.raw) return this.storedValue(p, r, c);
    if (this.visible) {
      const text = p.t !== 'z' ? this.shown(p, r, c, !!date1904) : '';
      if (text === null) return this.add(r, c, LATER, 0, 0, 0);
      return this.addText(r, c, text, p, text.trim() !== '' ? HOLDS : 0);
    }
    // The texts as `sheet_to_json` (`raw: false`, `defval: ''`) made them.
    if (p.t === undefined || (p.t === 'z' && v == null)) return this.add(r, c, EMPTY, 0, 0, 0);
    if (p.t === 'z') return this.add(r, c, HOLE, 0, 0, 0);
    if (p.t === 'e') return this.add(r, c, v == 0 ? NULL : EMPTY, 0, 0, 0);
    if (v == null) return this.add(r, c, EMPTY, 0, 0, 0);
    const text = this.shown(p, r, c, !!date1904);
    if (text === null) return this.add(r, c, LATER, 0, 0, 0);
    this.addText(r, c, text, p, HOLDS);
  };

  /** A cell's stored value, as `sheet_to_json` (`raw: true`, `defval: ''`) gives it. */
  private storedValue(p: LibraryCell, r: number, c: number): void {
    const v = p.v;
    switch (p.t) {
      case 'z':
        return this.add(r, c, v == null ? EMPTY : HOLE, 0, 0, 0);
      case 'e':
        return this.add(r, c, v == 0 ? NULL : EMPTY, 0, 0, 0);
      case 's':
      case 'b':
      case 'n':
        break;
      case undefined:
        return this.add(r, c, EMPTY, 0, 0, 0);
      default:
        this.readError ??= new SpreadsheetReadError(`Excel 文件已损坏：单元格 ${XLSX.utils.encode_cell({ r, c })} 的类型“${String(p.t).slice(0, 16)}”无效，无法读取`);
        return this.add(r, c, EMPTY, 0, 0, 0);
    }
    if (v == null) return this.add(r, c, EMPTY, 0, 0, 0);
    if (typeof v === 'number') return this.add(r, c, NUMBER, HOLDS, this.texts.number(v), 0);
    if (typeof v === 'boolean') return this.add(r, c, v ? TRUE : FALSE, HOLDS, 0, 0);
    const text = String(v);
    this.add(r, c, TEXT, HOLDS, this.texts.text(text, true), text.length);
  }

  private addText(r: number, c: number, text: string, p: LibraryCell, flags: number): void {
    if (this.madeRefusal) return this.add(r, c, EMPTY, flags, 0, 0);
    const own = text === p.v;
    this.add(r, c, TEXT, own ? flags : flags | MADE, this.texts.text(text, own), text.length);
  }

  private add(r: number, c: number, kind: number, flags: number, start: number, length: number): void {
    const at = this.count++;
    if (at >= this.kinds.length) {
      this.rowOf = grown(this.rowOf, at + 1);
      this.columnOf = grown(this.columnOf, at + 1);
      this.kinds = grown(this.kinds, at + 1);
      this.flags = grown(this.flags, at + 1);
      this.starts = grown(this.starts, at + 1);
      this.lengths = grown(this.lengths, at + 1);
    }
    this.rowOf[at] = r;
    this.columnOf[at] = c;
    this.kinds[at] = kind;
    this.flags[at] = flags;
    this.starts[at] = start;
    this.lengths[at] = length;
  }

  /**
   * The text a cell shows, made from its value by its number format as the library makes it (its
   * text where it carries one; the plain value where the format is longer than Excel allows): within
   * Excel's bound of a cell's text, and those made (not a cell's own text value) adding up to no more
   * than their bound; past a bound, no more texts are made (the refusal is thrown once the library
   * has read). Null where its format is not kept as the cells come: its text is made later, with
   * the other cells of its format (the cell is the next one added).
   */
  private shown(cell: LibraryCell, r: number, c: number, date1904: boolean): string | null {
    if (this.madeRefusal) return '';
    let text: string;
    if (cell.t === 'e') text = errorText(cell);
    else if (cell.w !== undefined) text = cell.w;
    else {
      const format = typeof cell.z === 'string' && cell.z.length <= this.limits.maxFormatLength ? cell.z : 'General';
      if (!this.formats.keeps(format)) {
        this.later(format, cell.v, date1904);
        return null;
      }
      text = this.formats.cellText(format, cell.v, date1904 ? DATE_1904 : DATE_1900);
    }
    if (text === cell.v) return text;
    if (text.length > this.limits.maxCellText) {
      this.madeRefusal = { r, c, at: this.count, error: refusal.cellText(XLSX.utils.encode_cell({ r, c }), text.length, this.limits.maxCellText) };
      return '';
    }
    this.madeText += text.length;
    if (this.madeText > this.limits.maxShownText) {
      this.madeRefusal = { r, c, at: this.count, error: refusal.shownText(this.limits.maxShownText) };
      return '';
    }
    return text;
  }

  /** Keeps the next cell's value and format (its text is made later, with the other cells of its format). */
  private later(format: string, value: unknown, date1904: boolean): void {
    let id = this.laterIds.get(format);
    if (id === undefined) {
      id = this.laterFormats.length;
      this.laterIds.set(format, id);
      this.laterFormats.push(format);
    }
    const k = this.laterCount++;
    if (k >= this.laterAt.length) {
      this.laterAt = grown(this.laterAt, k + 1);
      this.laterFormat = grown(this.laterFormat, k + 1);
      this.laterDate1904 = grown(this.laterDate1904, k + 1);
    }
    this.laterAt[k] = this.count;
    this.laterFormat[k] = id;
    this.laterDate1904[k] = date1904 ? 1 : 0;
    this.laterValues.push(value);
  }

  /**
   * The texts of the cells kept for later, format after format (a step for each, so that the
   * reading may give the engine a turn between them): each format read once for all its cells, and
   * let go after them. The texts are held to the bounds as `shown` holds them, in the order the
   * cells came: where one goes past a bound, the refusal is that of the first cell, in that order,
   * past one (texts past the bound of those made together are not kept). Thrown nothing: a refusal
   * is thrown where `finish` throws the refusals of the texts made.
   */
  *madeLater(): Steps<void> {
    const n = this.laterCount;
    if (n === 0) return;
    // The cells of each format together, in the order they came.
    const formats = this.laterFormats.length;
    const first = new Uint32Array(formats + 1);
    for (let k = 0; k < n; k++) first[this.laterFormat[k] + 1]++;
    for (let f = 0; f < formats; f++) first[f + 1] += first[f];
    const next = first.slice(0, formats);
    const order = new Uint32Array(n);
    for (let k = 0; k < n; k++) order[next[this.laterFormat[k]]++] = k;
    const { maxCellText, maxShownText } = this.limits;
    let made = this.madeText;
    let past = false;
    const reading = this;
    yield* reading.formats.passing(function* (done) {
      for (let f = 0; f < formats; f++) {
        const format = reading.laterFormats[f];
        for (let j = first[f]; j < first[f + 1]; j++) {
          const k = order[j];
          const at = reading.laterAt[k];
          const value = reading.laterValues[k];
          const text = reading.formats.cellText(format, value, reading.laterDate1904[k] ? DATE_1904 : DATE_1900);
          const holds = !reading.visible || text.trim() !== '' ? HOLDS : 0;
          const own = text === value;
          if (!own) {
            made += text.length;
            if (text.length > maxCellText || made > maxShownText) past = true;
          }
          reading.kinds[at] = past && !own ? EMPTY : TEXT;
          reading.flags[at] = own ? holds : holds | MADE;
          reading.starts[at] = past && !own ? 0 : reading.texts.text(text, own);
          reading.lengths[at] = text.length;
        }
        done(format);
        yield;
      }
    });
    this.laterAt = this.laterFormat = new Uint32Array(0);
    this.laterDate1904 = new Uint8Array(0);
    this.laterValues = [];
    this.laterFormats = [];
    this.laterIds.clear();
    this.laterCount = 0;
    if (past || this.madeRefusal) this.firstPastBound();
  }

  /** The first cell, in the order the cells came, whose text made later goes past a bound (before the one found as they came): its refusal. */
  private firstPastBound(): void {
    const { maxCellText, maxShownText } = this.limits;
    const until = this.madeRefusal?.at ?? this.count;
    let total = 0;
    for (let at = 0; at < until; at++) {
      if (!(this.flags[at] & MADE)) continue;
      const length = this.lengths[at];
      const r = this.rowOf[at];
      const c = this.columnOf[at];
      if (length > maxCellText) {
        this.madeRefusal = { r, c, at, error: refusal.cellText(XLSX.utils.encode_cell({ r, c }), length, maxCellText) };
        return;
      }
      total += length;
      if (total > maxShownText) {
        this.madeRefusal = { r, c, at, error: refusal.shownText(maxShownText) };
        return;
      }
    }
  }

  /** Lets go of what the reading read of its number formats (its end, as it finishes or fails). */
  end(): void {
    this.formats.end();
  }

  /**
   * Whether the cells read are those of `first`, the library's first sheet. Where cells of another
   * sheet came first (not one of the workbook's), they are not: the first sheet is empty, unless
   * its own cells were passed over (the workbook is not read as it was checked).
   */
  private readsSheet(first: XLSX.WorkSheet | undefined): boolean {
    if (this.sheet === undefined || first === this.sheet) return true;
    if (first !== undefined && this.passedOver.has(first)) throw refusal.disagreement('读出的单元格不属于第一个工作表');
    return false;
  }

  /** Whether the library kept the cells of its first sheet `first` rather than handing them over (it was built without the reader's rewrites). */
  private kept(first: XLSX.WorkSheet | undefined): first is XLSX.WorkSheet {
    return this.sheet === undefined && this.count === 0 && !!first && ((first as DenseSheet)['!data'] ?? []).some((row) => row && row.length > 0);
  }

  /**
   * The cells the library made of its first sheet `first`: how many, and the last row and column
   * holding one (the sheet itself where the library kept them).
   */
  made(first: XLSX.WorkSheet | undefined): { cells: number; lastRow: number; lastColumn: number } | XLSX.WorkSheet {
    if (this.kept(first)) return first;
    if (!this.readsSheet(first)) return { cells: 0, lastRow: -1, lastColumn: -1 };
    return { cells: this.order()?.length ?? this.count, lastRow: this.madeLastRow, lastColumn: this.madeLastColumn };
  }

  private sorted: Uint32Array | null = null;

  /** The order in which the cells are gone through: by row, then column; of a cell made twice, the last (null: as they came). */
  private order(): Uint32Array | null {
    if (this.ordered) return null;
    if (this.sorted) return this.sorted;
    const order = Uint32Array.from({ length: this.count }, (_, i) => i);
    const key = (i: number) => this.rowOf[i] * 0x1000000 + this.columnOf[i];
    order.sort((a, b) => key(a) - key(b) || a - b);
    // Of a cell made twice, the library kept the last.
    let kept = 0;
    for (let k = 0; k < order.length; k++) {
      if (k + 1 < order.length && key(order[k + 1]) === key(order[k])) continue;
      order[kept++] = order[k];
    }
    this.sorted = order.subarray(0, kept);
    return this.sorted;
  }

  /**
   * The rows, once the library has read the workbook: its sheet names and the range read within the
   * bounds, the refusals found in the order of the checks, then the rows as the page asked for them.
   * `sheet`: the first sheet the library made (its cells not kept); `everyRow`: the library kept no
   * rows (a sheet of cells by address), so every row of the range is one.
   */
  finish(workbook: XLSX.WorkBook, hidden?: ReadonlySet<number>, everyRow = false): PackedTable {
    try {
      return this.rows(workbook, hidden, everyRow);
    } finally {
      this.end();
    }
  }

  private rows(workbook: XLSX.WorkBook, hidden: ReadonlySet<number> | undefined, everyRow: boolean): PackedTable {
    const sheetNames = workbook.SheetNames.slice();
    for (const name of sheetNames) if (name.length > this.limits.maxSheetName) throw refusal.sheetName(name, this.limits.maxSheetName);
    const sheet = sheetNames.length > 0 ? workbook.Sheets[sheetNames[0]] : undefined;
    // A library that kept its cells (built without the reader's rewrites): they are read as kept.
    if (this.kept(sheet)) replay(this, workbook, sheet);
    const empty = () => ({ sheetNames, firstRow: 1, rows: new RowWriter(0, this.visible).finish(this.texts) });
    if (!sheet) return empty();
    // The range the file states (none: its cells' own).
    const ref = sheet['!ref'];
    const stated = ref ? XLSX.utils.decode_range(ref) : { s: { r: Infinity, c: Infinity }, e: { r: -1, c: -1 } };
    const order = this.order();
    const n = !this.readsSheet(sheet) ? 0 : order ? order.length : this.count;
    const bounds = this.cellBounds(n, order);
    if (everyRow) bounds.rowsWithCells = Math.max(0, bounds.lastRow - Math.min(stated.s.r, bounds.firstRow) + 1);
    const range = boundedOf(stated, bounds, this.limits);
    if (!range) return empty();
    if (this.longValue) throw this.longValue.error;
    runAtOnce(this.madeLater());
    if (this.madeRefusal) throw this.madeRefusal.error;
    if (this.readError) throw this.readError;
    return { sheetNames, firstRow: range.s.r + 1, rows: this.writeRows(sheet, range, bounds.rowsWithCells, n, order, hidden, everyRow) };
  }

  /** The rows holding cells (the first `n` in `order`), the first and last of them, the first and last column holding one. */
  private cellBounds(n: number, order: Uint32Array | null): CellBounds {
    const at = (k: number) => (order ? order[k] : k);
    const bounds = noCells();
    for (let k = 0; k < n; k++) {
      const i = at(k);
      const r = this.rowOf[i];
      const c = this.columnOf[i];
      if (r !== bounds.lastRow) bounds.rowsWithCells++;
      if (r < bounds.firstRow) bounds.firstRow = r;
      bounds.lastRow = r;
      if (c < bounds.firstColumn) bounds.firstColumn = c;
      if (c > bounds.lastColumn) bounds.lastColumn = c;
    }
    return bounds;
  }

  /**
   * The rows of `range` as the page asked for them, of the first `n` cells in `order` (in rows, and
   * as the library made them in each): those that hold cells (`rowsWithCells` of them), or every
   * one where `everyRow`; hidden ones left out where the page reads what is shown.
   */
  private writeRows(sheet: XLSX.WorkSheet, range: XLSX.Range, rowsWithCells: number, n: number, order: Uint32Array | null, hidden: ReadonlySet<number> | undefined, everyRow: boolean): PackedRows {
    const at = (k: number) => (order ? order[k] : k);
    const columns = range.e.c - range.s.c + 1;
    const rowInfo = sheet['!rows'] ?? [];
    const isHidden = (r: number) => (hidden ? hidden.has(r) : !!rowInfo[r]?.hidden);
    const blankRows = this.request.shape === 'table' && this.request.blankRows;
    // Room for the cells of the rows that hold any (and the range's first row), each as wide as the
    // range: within the bound of the range gone through, however many rows lie between them.
    const expected = columns * Math.min(range.e.r - range.s.r + 1, rowsWithCells + 1);
    const writer = new RowWriter(this.visible ? 0 : expected, this.visible);
    const kinds = new Uint8Array(columns);
    const starts = new Uint32Array(columns);
    const lengths = new Uint32Array(columns);
    let k = 0;
    while (k < n && this.rowOf[at(k)] < range.s.r) k++;
    for (let r = range.s.r; r <= range.e.r; r++) {
      // The row's cells within the range's columns; a row is one where the library made a cell (or
      // every row, of a sheet of cells by address; and the first, which `sheet_to_json` makes one).
      const from = k;
      while (k < n && this.rowOf[at(k)] === r) k++;
      const isRow = everyRow || k > from || (!this.visible && r === range.s.r);
      if (!isRow || (this.visible && isHidden(r))) {
        if (!this.visible && blankRows) writer.endRow();
        continue;
      }
      kinds.fill(EMPTY);
      let holds = false;
      for (let j = from; j < k; j++) {
        const i = at(j);
        const c = this.columnOf[i] - range.s.c;
        if (c < 0 || c >= columns) continue;
        kinds[c] = this.kinds[i];
        starts[c] = this.starts[i];
        lengths[c] = this.lengths[i];
        if (this.flags[i] & HOLDS) holds = true;
      }
      if (!holds && !(blankRows && !this.visible)) continue;
      // A row's holes at its end make no cells (its array ends before them).
      let width = columns;
      while (width > 0 && kinds[width - 1] === HOLE) width--;
      for (let c = 0; c < width; c++) {
        if (kinds[c] === EMPTY) writer.cell(TEXT);
        else writer.cell(kinds[c], starts[c], lengths[c]);
      }
      writer.endRow(r + 1);
    }
    return writer.finish(this.texts);
  }
}

/** Whether a date system of 1904 is set (as the library reads the setting). */
const isSet = (value: unknown) => value === true || value === 1 || value === '1' || value === 'true';

/** Excel's error values, as the cells show them (those of current Excel among them). */
const ERROR_TEXTS = new Set(['#NULL!', '#DIV/0!', '#VALUE!', '#REF!', '#NAME?', '#NUM!', '#N/A', '#GETTING_DATA', '#SPILL!', '#CALC!', '#FIELD!', '#BLOCKED!', '#UNKNOWN!', '#BUSY!', '#CONNECT!', '#PYTHON!']);
/** The error values by their codes (those of an .xls file, and the library's own numbers of the texts it knows). */
const ERROR_CODES = new Map([
  [0x00, '#NULL!'],
  [0x07, '#DIV/0!'],
  [0x0f, '#VALUE!'],
  [0x17, '#REF!'],
  [0x1d, '#NAME?'],
  [0x24, '#NUM!'],
  [0x2a, '#N/A'],
  [0x2b, '#GETTING_DATA'],
]);

/**
 * The text an error value shows: its own where it is one of Excel's (an .xlsx cell carries it, an
 * .xls cell its code); an error that is none of them (an empty one, a code Excel does not write)
 * shows as #N/A, the value a cell shows when it has none.
 */
function errorText(cell: LibraryCell): string {
  if (typeof cell.w === 'string' && ERROR_TEXTS.has(cell.w)) return cell.w;
  return (typeof cell.v === 'number' && ERROR_CODES.get(cell.v)) || '#N/A';
}

const DATE_1900 = { date1904: false };
const DATE_1904 = { date1904: true };

/**
 * The rows of an opened workbook's first sheet (its cells kept), as `request` asks: the sheet's
 * cells read in order as the library would have made them (see `SheetReading`).
 * `hidden`: the sheet's hidden rows, where the library was not asked for them (else its own).
 */
export function sheetTable(workbook: XLSX.WorkBook, request: SheetRequest, limits: SpreadsheetLimits, hidden?: ReadonlySet<number>): PackedTable {
  const reading = new SheetReading(request, limits);
  const sheet = workbook.SheetNames.length > 0 ? workbook.Sheets[workbook.SheetNames[0]] : undefined;
  if (sheet) replay(reading, workbook, sheet);
  return reading.finish(workbook, hidden, sheet !== undefined && !(sheet as DenseSheet)['!data']);
}

/** Hands a reading the cells the library kept in `sheet` (of `workbook`), in order. */
function replay(reading: SheetReading, workbook: XLSX.WorkBook, sheet: XLSX.WorkSheet): void {
  const date1904 = isSet(workbook.Workbook?.WBProps?.date1904);
  const dense = (sheet as DenseSheet)['!data'];
  if (dense) {
    dense.forEach((row, r) => row?.forEach((cell, c) => cell && reading.cell(cell, r, c, undefined, date1904)));
    return;
  }
  for (const key of Object.keys(sheet)) {
    if (key.startsWith('!')) continue;
    const { r, c } = XLSX.utils.decode_cell(key);
    reading.cell(sheet[key] as LibraryCell, r, c, undefined, date1904);
  }
}

/**
 * Reads a spreadsheet file's first sheet within the bounds, each cell's text written as the library
 * makes the cell (the library keeps none). The bytes are the reader's from now on (ranges and
 * records no page reads are made empty in them). Throws SpreadsheetRefusedError or SpreadsheetReadError.
 */
export async function readSheetTable(bytes: Uint8Array, request: SheetRequest, limits: SpreadsheetLimits): Promise<PackedTable> {
  const reading = new SheetReading(request, limits);
  try {
    // The stages in turn: the file's kind told and its container checked, what it took parsed, the rows made.
    const plan = await checkSpreadsheet(bytes, limits, { csv: request.shape === 'table' && !!request.csv });
    const { workbook, hidden } = openWorkbook(plan, request, limits, reading);
    try {
      // (the texts of the formats not kept as the cells came, the engine given a turn now and then)
      await runWithTurns(reading.madeLater());
      return reading.finish(workbook, hidden);
    } catch (e) {
      throw libraryFailure(e);
    }
  } finally {
    reading.end();
  }
}
