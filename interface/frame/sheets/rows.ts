// The rows of a sheet as a reading hands them to the page: not millions of strings and arrays (which
// the reading's worker would hold beside the library's cells, the page would get as a copy made
// string by string, and keep), but a few buffers handed over whole: each cell's kind, where its
// text lies, and the texts' characters one after another (one byte a character where they allow).
// The page makes a cell's text when it reads that cell (`SheetRows`), so that it holds only what it
// keeps of the rows.

export type SheetCell = string | number | boolean;

/** A cell as the page gets it: its text or value; null for a #NULL! error, undefined where the row has no cell. */
export type RowCell = SheetCell | null | undefined;

/** What a cell holds: a text (its characters in the texts), a number (in the numbers), true, false, null. */
export const TEXT = 0;
export const NUMBER = 1;
export const TRUE = 2;
export const FALSE = 3;
export const NULL = 4;
/** No cell at that place (the row's array has a hole there). */
export const HOLE = 5;

/** The texts' characters are kept in chunks of this many code units (a text may go on into the next). */
const CHUNK_BITS = 22;
const CHUNK = 1 << CHUNK_BITS;

/** A cell value's text this long or longer is written once for all the cells that hold the same text. */
const SHARED_TEXT = 16;

/** The rows as they are handed over: typed arrays only (their buffers transferred, never copied). */
export interface PackedRows {
  /** For each row, the index of the cell after its last. */
  rowEnds: Uint32Array;
  /** For each cell, its kind. */
  kinds: Uint8Array;
  /** For each cell, where its text starts among the characters (a number: its index among the numbers). */
  starts: Uint32Array;
  /** For each cell, its text's length. */
  lengths: Uint32Array;
  numbers: Float64Array;
  /** The characters, CHUNK code units a chunk; one byte a character in a chunk where all fit. */
  chunks: Array<Uint8Array | Uint16Array>;
  /** For each row, its row number in the sheet (rows read with their numbers). */
  rowNumbers?: Uint32Array;
  /** Where the texts written once for several cells start, in order (the page makes each of them once). */
  repeated?: Uint32Array;
}

/** The buffers of packed rows, to hand them over. */
export function packedBuffers(rows: PackedRows): ArrayBuffer[] {
  const all = [rows.rowEnds, rows.kinds, rows.starts, rows.lengths, rows.numbers, ...rows.chunks, ...(rows.rowNumbers ? [rows.rowNumbers] : []), ...(rows.repeated ? [rows.repeated] : [])];
  return all.map((a) => a.buffer as ArrayBuffer);
}

type Growable = Uint8Array | Uint32Array | Float64Array;

/** A typed array holding at least `need` items: `array`, or a copy of it half as large again (at least). */
export function grown<T extends Growable>(array: T, need: number): T {
  if (need <= array.length) return array;
  const next = new (array.constructor as new (n: number) => T)(Math.max(need, Math.ceil(array.length * 1.5), 1024));
  next.set(array);
  return next;
}

/**
 * The texts of a reading's cells, written one after another as the cells are read (each a start and
 * a length in them), and the numbers.
 */
export class CellTexts {
  readonly chunks: Array<Uint8Array | Uint16Array> = [];
  private chunk = new Uint16Array(CHUNK);
  /** The largest code unit written into the current chunk. */
  private widest = 0;
  /** Code units written (all chunks). */
  private written = 0;
  private readonly shared = new Map<string, number>();
  /** The starts of the texts written once that were given to more than one cell. */
  private readonly repeated = new Set<number>();
  numbers = new Float64Array(1024);
  numberCount = 0;

  /**
   * Writes a text; its start. `value`: the text is a cell's own value (a shared or inline string),
   * which other cells may hold as well: a long one is written once for all of them.
   */
  text(text: string, value: boolean): number {
    if (text.length === 0) return 0;
    if (!value || text.length < SHARED_TEXT) return this.chars(text);
    const known = this.shared.get(text);
    if (known !== undefined) {
      this.repeated.add(known);
      return known;
    }
    const start = this.chars(text);
    this.shared.set(text, start);
    return start;
  }

  /** Writes a number; its index. */
  number(value: number): number {
    if (this.numberCount >= this.numbers.length) this.numbers = grown(this.numbers, this.numberCount + 1);
    this.numbers[this.numberCount] = value;
    return this.numberCount++;
  }

  private chars(text: string): number {
    const start = this.written;
    let chunk = this.chunk;
    let at = start & (CHUNK - 1);
    let widest = this.widest;
    for (let i = 0; i < text.length; i++) {
      const code = text.charCodeAt(i);
      if (code > widest) widest = code;
      chunk[at++] = code;
      if (at === CHUNK) {
        this.widest = widest;
        this.closeChunk();
        chunk = this.chunk;
        widest = 0;
        at = 0;
      }
    }
    this.widest = widest;
    this.written = start + text.length;
    return start;
  }

  private closeChunk(): void {
    this.chunks.push(this.widest < 256 ? Uint8Array.from(this.chunk) : this.chunk);
    this.chunk = new Uint16Array(CHUNK);
    this.widest = 0;
  }

  /** The texts and numbers written, in arrays of their own size (no more is written). */
  finish(): { chunks: Array<Uint8Array | Uint16Array>; numbers: Float64Array; repeated: Uint32Array } {
    if ((this.written & (CHUNK - 1)) !== 0 || this.written === 0) {
      const used = this.chunk.subarray(0, this.written & (CHUNK - 1));
      this.chunks.push(this.widest < 256 ? Uint8Array.from(used) : used.slice());
    }
    this.chunk = new Uint16Array(0);
    this.shared.clear();
    const repeated = Uint32Array.from(this.repeated).sort();
    this.repeated.clear();
    return { chunks: this.chunks, numbers: this.numbers.slice(0, this.numberCount), repeated };
  }
}

/** Rows written cell by cell (each cell a kind, and its text's start and length or its number's index), then `endRow`. */
export class RowWriter {
  private rowEnds = new Uint32Array(1024);
  private rowNumbers: Uint32Array | null;
  private kinds: Uint8Array;
  private starts: Uint32Array;
  private lengths: Uint32Array;
  private rows = 0;
  private cells = 0;

  /** `expectedCells` sizes the arrays at first (they grow past it); `numbered`: each row has its row number. */
  constructor(expectedCells: number, numbered: boolean) {
    const n = Math.max(expectedCells, 16);
    this.kinds = new Uint8Array(n);
    this.starts = new Uint32Array(n);
    this.lengths = new Uint32Array(n);
    this.rowNumbers = numbered ? new Uint32Array(1024) : null;
  }

  cell(kind: number, start = 0, length = 0): void {
    const at = this.cells++;
    if (at >= this.kinds.length) {
      this.kinds = grown(this.kinds, at + 1);
      this.starts = grown(this.starts, at + 1);
      this.lengths = grown(this.lengths, at + 1);
    }
    this.kinds[at] = kind;
    this.starts[at] = start;
    this.lengths[at] = length;
  }

  /** Ends a row (with its row number in the sheet, where the rows are numbered). */
  endRow(rowNumber = 0): void {
    if (this.rows >= this.rowEnds.length) this.rowEnds = grown(this.rowEnds, this.rows + 1);
    this.rowEnds[this.rows] = this.cells;
    if (this.rowNumbers) {
      if (this.rows >= this.rowNumbers.length) this.rowNumbers = grown(this.rowNumbers, this.rows + 1);
      this.rowNumbers[this.rows] = rowNumber;
    }
    this.rows++;
  }

  /** The rows written, with the texts and numbers they refer to. */
  finish(texts: CellTexts): PackedRows {
    return {
      rowEnds: this.rowEnds.slice(0, this.rows),
      kinds: this.kinds.slice(0, this.cells),
      starts: this.starts.slice(0, this.cells),
      lengths: this.lengths.slice(0, this.cells),
      ...texts.finish(),
      ...(this.rowNumbers ? { rowNumbers: this.rowNumbers.slice(0, this.rows) } : {}),
    };
  }
}

/**
 * `change` (a page's cleaning of a cell's text: white space taken out, ...) made once for each text
 * it is given: a long text that many cells hold, given as one string (`SheetRows`), is changed once
 * and its result shared, rather than copied for every cell.
 */
export function oncePerText(change: (text: string) => string): (text: string) => string {
  const made = new Map<string, string>();
  return (text) => {
    if (text.length < SHARED_TEXT) return change(text);
    let changed = made.get(text);
    if (changed === undefined) {
      changed = change(text);
      made.set(text, changed);
    }
    return changed;
  };
}

const MAX_ARGUMENTS = 8190;

/**
 * The rows of a reading, as the page reads them: each cell's text made when it is asked for; a text
 * that several cells hold (written once for all of them) is made once, and every cell holding it
 * gives that same string (a sheet may show a text of 32,767 characters in each of its 200,000 rows:
 * the page holds it once, however many of its records keep it).
 */
export class SheetRows {
  readonly length: number;
  private readonly made = new Map<number, string>();
  constructor(private readonly packed: PackedRows) {
    this.length = packed.rowEnds.length;
  }

  /** Whether the text starting at `start` was written once for several cells. */
  private repeated(start: number): boolean {
    const starts = this.packed.repeated;
    if (!starts) return false;
    let lo = 0;
    let hi = starts.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (starts[mid] === start) return true;
      if (starts[mid] < start) lo = mid + 1;
      else hi = mid - 1;
    }
    return false;
  }

  /** The text at `start`, `length` long: made once where several cells hold it. */
  private text(start: number, length: number): string {
    if (length < SHARED_TEXT || !this.repeated(start)) return this.textAt(start, length);
    let text = this.made.get(start);
    if (text === undefined) {
      text = this.textAt(start, length);
      this.made.set(start, text);
    }
    return text;
  }

  private first(row: number): number {
    return row === 0 ? 0 : this.packed.rowEnds[row - 1];
  }

  /** The number of cells of row `row` (from 0), holes counted. */
  width(row: number): number {
    return this.packed.rowEnds[row] - this.first(row);
  }

  /** Whether the rows were read with their row numbers in the sheet. */
  get numbered(): boolean {
    return this.packed.rowNumbers !== undefined;
  }

  /** The sheet's row number of row `row`, where the rows were read with their numbers. */
  rowNumber(row: number): number | undefined {
    return this.packed.rowNumbers?.[row];
  }

  private textAt(start: number, length: number): string {
    if (length === 0) return '';
    const { chunks } = this.packed;
    let out = '';
    let at = start;
    const end = start + length;
    while (at < end) {
      const chunk = chunks[at >>> CHUNK_BITS];
      const from = at & (CHUNK - 1);
      const n = Math.min(end - at, CHUNK - from, MAX_ARGUMENTS);
      const part = n === 1 ? String.fromCharCode(chunk[from]) : String.fromCharCode.apply(null, chunk.subarray(from, from + n) as unknown as number[]);
      out = at === start ? part : out + part;
      at += n;
    }
    return out;
  }

  /** Cell `column` (from 0) of row `row`: its text or value; undefined where the row has no cell there. */
  cell(row: number, column: number): RowCell {
    const index = this.first(row) + column;
    if (column < 0 || index >= this.packed.rowEnds[row]) return undefined;
    switch (this.packed.kinds[index]) {
      case TEXT:
        return this.text(this.packed.starts[index], this.packed.lengths[index]);
      case NUMBER:
        return this.packed.numbers[this.packed.starts[index]];
      case TRUE:
        return true;
      case FALSE:
        return false;
      case NULL:
        return null;
      default:
        return undefined;
    }
  }

  /** Row `row` as an array of its cells (a hole where it has no cell). */
  row(row: number): RowCell[] {
    const width = this.width(row);
    const cells: RowCell[] = new Array(width);
    const first = this.first(row);
    for (let c = 0; c < width; c++) if (this.packed.kinds[first + c] !== HOLE) cells[c] = this.cell(row, c);
    return cells;
  }

  /** Every row as arrays (for a small sheet). */
  toArray(): RowCell[][] {
    return Array.from({ length: this.length }, (_, r) => this.row(r));
  }
}
