// The rows of a sheet as a reading hands them to the page: not millions of strings and arrays (which
// the reading's worker would hold beside the library's workbook, the page would get as a copy made
// string by string, and keep), but a few buffers handed over whole: each cell's kind, where its
// text lies, and the texts' characters one after another (one byte a character where they allow).
// The page makes a cell's text when it reads that cell (`SheetRows`), so that it holds only what it
// keeps of the rows.

export type SheetCell = string | number | boolean;

/** A cell as the page gets it: its text or value; null for a #NULL! error of a shown row, undefined for no cell. */
export type RowCell = SheetCell | null | undefined;

const TEXT = 0;
const NUMBER = 1;
const TRUE = 2;
const FALSE = 3;
const NULL = 4;
/** No cell at that place (the array the rows were made as has a hole there). */
const HOLE = 5;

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
}

/** The buffers of packed rows, to hand them over. */
export function packedBuffers(rows: PackedRows): ArrayBuffer[] {
  const all = [rows.rowEnds, rows.kinds, rows.starts, rows.lengths, rows.numbers, ...rows.chunks, ...(rows.rowNumbers ? [rows.rowNumbers] : [])];
  return all.map((a) => a.buffer as ArrayBuffer);
}

/** Grows a typed array to hold at least `need` items (by half again, at least). */
function grown<T extends Uint8Array | Uint32Array | Float64Array>(array: T, need: number): T {
  if (need <= array.length) return array;
  const next = new (array.constructor as new (n: number) => T)(Math.max(need, Math.ceil(array.length * 1.5), 1024));
  next.set(array);
  return next;
}

/**
 * Writes rows cell by cell (`text`, `value`, `hole`, then `endRow`) into packed rows. `expectedCells`
 * sizes the per-cell arrays at first (they grow past it).
 */
export class RowWriter {
  private rowEnds = new Uint32Array(1024);
  private rowNumbers: Uint32Array | null = null;
  private kinds: Uint8Array;
  private starts: Uint32Array;
  private lengths: Uint32Array;
  private numbers = new Float64Array(0);
  private numberCount = 0;
  private rows = 0;
  private cells = 0;
  private readonly chunks: Array<Uint8Array | Uint16Array> = [];
  private chunk = new Uint16Array(CHUNK);
  /** The largest code unit written into the current chunk. */
  private widest = 0;
  /** Code units written (all chunks). */
  private written = 0;
  private readonly shared = new Map<string, number>();

  constructor(expectedCells = 0, numbered = false) {
    this.kinds = new Uint8Array(Math.max(expectedCells, 16));
    this.starts = new Uint32Array(Math.max(expectedCells, 16));
    this.lengths = new Uint32Array(Math.max(expectedCells, 16));
    if (numbered) this.rowNumbers = new Uint32Array(1024);
  }

  private add(kind: number, start: number, length: number): void {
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

  private writeChars(text: string): number {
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

  /**
   * A cell's text. `value`: the text is the cell's own value (a shared or inline string), which
   * other cells may hold as well: a long one is written once for all of them.
   */
  text(text: string, value = false): void {
    if (text.length === 0) return this.add(TEXT, 0, 0);
    if (value && text.length >= SHARED_TEXT) {
      const known = this.shared.get(text);
      if (known !== undefined) return this.add(TEXT, known, text.length);
      const start = this.writeChars(text);
      this.shared.set(text, start);
      return this.add(TEXT, start, text.length);
    }
    this.add(TEXT, this.writeChars(text), text.length);
  }

  /** A cell's stored value (a text, a number, a boolean) or null. */
  value(value: SheetCell | null): void {
    if (typeof value === 'string') return this.text(value, true);
    if (typeof value === 'number') {
      if (this.numberCount >= this.numbers.length) this.numbers = grown(this.numbers, this.numberCount + 1);
      this.numbers[this.numberCount] = value;
      return this.add(NUMBER, this.numberCount++, 0);
    }
    if (value === null) return this.add(NULL, 0, 0);
    if (typeof value !== 'boolean') return this.text(String(value));
    this.add(value ? TRUE : FALSE, 0, 0);
  }

  /** No cell at this place (the row's next cell comes after it). */
  hole(): void {
    this.add(HOLE, 0, 0);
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

  /** The rows written, in arrays of their own size (the writer is done). */
  finish(): PackedRows {
    if ((this.written & (CHUNK - 1)) !== 0 || this.written === 0) {
      const used = this.chunk.subarray(0, this.written & (CHUNK - 1));
      this.chunks.push(this.widest < 256 ? Uint8Array.from(used) : used.slice());
    }
    this.shared.clear();
    return {
      rowEnds: this.rowEnds.slice(0, this.rows),
      kinds: this.kinds.slice(0, this.cells),
      starts: this.starts.slice(0, this.cells),
      lengths: this.lengths.slice(0, this.cells),
      numbers: this.numbers.slice(0, this.numberCount),
      chunks: this.chunks,
      ...(this.rowNumbers ? { rowNumbers: this.rowNumbers.slice(0, this.rows) } : {}),
    };
  }
}

const MAX_ARGUMENTS = 8190;

/** The rows of a reading, as the page reads them: each cell's text made when it is asked for. */
export class SheetRows {
  readonly length: number;
  constructor(private readonly packed: PackedRows) {
    this.length = packed.rowEnds.length;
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
        return this.textAt(this.packed.starts[index], this.packed.lengths[index]);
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
