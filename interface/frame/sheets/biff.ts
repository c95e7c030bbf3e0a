// The workbook stream of an .xls file (its BIFF records: Excel 5 to 2003, and the bare streams of
// Excel 2.x to 4.x) as the spreadsheet library is given it, rewritten in place to what the pages
// read of it:
//   - the records that make the sheets, the cells' values and number formats and the shared strings
//     are kept, each checked against the layout of its type (in the version of the stream) before
//     it is passed on; the others are passed over: given a type the library does not read (no
//     byte of them is left);
//   - a formula is given as its stored result only: a number, a boolean or an error as the cell
//     records of those, a text as a text cell made of the text record after it; the formula's own
//     bytes never reach the library (the library went through a formula's tokens with the counts
//     they state, past the record's end);
//   - the records are read as the library reads them (its versions, the depth of its substreams,
//     where it stops), so that the cells are counted where it makes them: in every sheet for the
//     bound, and in the sheet it reads first for the cross-check after it has read (./agreement).
// Every record keeps its place and its length (a formula's record takes the cell record made of it,
// its remaining bytes zero), so that the sheets' positions that the workbook gives hold as they were.
import { refusal, SpreadsheetReadError, type SpreadsheetLimits } from './limits';
import type { SheetCounts } from './agreement';

const u16 = (b: Uint8Array, p: number) => b[p] | (b[p + 1] << 8);
const u32 = (b: Uint8Array, p: number) => (b[p] | (b[p + 1] << 8) | (b[p + 2] << 16) | (b[p + 3] << 24)) >>> 0;

const BOF = new Set([0x0009, 0x0209, 0x0409, 0x0809]);
const EOF = 0x000a;
const CONTINUE = new Set([0x003c, 0x043c, 0x0812, 0x0875, 0x087f]);
const FORMULA = new Set([0x0006, 0x0206, 0x0406]);
const STRING = 0x0207;
const BIFF2_STRING = 0x0007;
const NUMBER = 0x0203;
const BIFF2_NUMBER = 0x0003;
const BOOLERR = 0x0205;
const BIFF2_BOOLERR = 0x0005;
const LABEL = 0x0204;
const BIFF2_LABEL = 0x0004;
const RSTRING = 0x00d6;
const SST = 0x00fc;
const MULRK = 0x00bd;
const BOUNDSHEET = 0x0085;
const FILEPASS = 0x002f;

/** The cell records the pages read (besides formulas and MulRk). */
const CELLS = new Set([NUMBER, BIFF2_NUMBER, 0x0002, BOOLERR, BIFF2_BOOLERR, 0x027e, 0x00fd, LABEL, BIFF2_LABEL, RSTRING]);

/**
 * The records the pages read, by type: what makes the sheets (their beginnings and ends, names and
 * dimensions, hidden rows), the cells' values and number formats (with the codepage and date system
 * that they are read in), and the shared strings. Formulas and their text records are rewritten;
 * Continue records are kept after the records whose text they continue.
 */
const KEPT = new Set([
  ...BOF,
  EOF,
  BOUNDSHEET,
  0x0000, 0x0200, // Dimensions
  0x0208, // Row
  0x0042, // CodePage
  0x0022, // Date1904
  SST,
  0x041e, 0x001e, // Format (and BIFF2's to BIFF3's)
  0x00e0, 0x0043, 0x0243, 0x0443, // XF (and BIFF2's to BIFF4's)
  MULRK,
  ...CELLS,
]);

/** The records whose text goes on in the Continue records after them, which are kept with them. */
const CONTINUED = new Set([SST, LABEL, BIFF2_LABEL, RSTRING]);

/** The type given to a record no page reads: one the library passes over without reading it. */
const PASSED_OVER = 0x001d;

/** What the reader counted of a sheet (a substream) of the workbook, as the library makes its cells. */
interface Counted {
  cells: number;
  lastRow: number;
  lastColumn: number;
}

const damagedRecord = (what: string) => refusal.damagedRecord(what);

/** Writes a record's type and length at `at`. */
function header(b: Uint8Array, at: number, type: number, length: number): void {
  b[at] = type & 0xff;
  b[at + 1] = type >> 8;
  b[at + 2] = length & 0xff;
  b[at + 3] = length >> 8;
}

/** Passes over the records from `from` to `to` (whole records): records of the passed-over type, their bytes zero. */
function passOver(b: Uint8Array, from: number, to: number): void {
  let at = from;
  while (at < to) {
    let size = Math.min(to - at, 4 + 0xffff);
    // (a record takes four bytes at least: none is left shorter)
    if (to - at - size > 0 && to - at - size < 4) size -= 4;
    header(b, at, PASSED_OVER, size - 4);
    b.fill(0, at + 4, at + size);
    at += size;
  }
}

/**
 * Whether a text of `cch` characters that starts at `at` in a record ending at `end` is there, one or
 * two (`wide`) bytes a character; where Continue records go on with it (`continued`: their bytes),
 * each character takes one byte at least.
 */
function textFits(at: number, end: number, cch: number, wide: boolean, continued: number): boolean {
  if (continued === 0) return at + cch * (wide ? 2 : 1) <= end;
  return cch <= end - at + continued;
}

/** A cell's address ("D4") of its row and column (from 0). */
function cellName(row: number, column: number): string {
  let name = '';
  for (let c = column + 1; c > 0; c = Math.floor((c - 1) / 26)) name = String.fromCharCode(65 + ((c - 1) % 26)) + name;
  return `${name}${row + 1}`;
}

/** Where the library goes on with a record's text in the Continue record of each type (after its head). */
const continueStart = (type: number) => (type === 0x0812 ? 4 : type === 0x0875 || type === 0x087f ? 12 : 0);

/**
 * The data of a shared string table (the SST record whose data runs from `data` to `end`, and the
 * Continue records after it) as one run of bytes: the record's, then each Continue record's (after
 * its head), and where each begins in the run.
 */
function tableData(b: Uint8Array, data: number, end: number): { segments: Array<{ from: number; to: number }>; starts: number[]; total: number } {
  const segments = [{ from: data + 8, to: end }];
  for (let at = end; at + 4 <= b.length && CONTINUE.has(u16(b, at)); at += 4 + u16(b, at + 2)) {
    const to = at + 4 + u16(b, at + 2);
    if (to > b.length) break;
    segments.push({ from: Math.min(to, at + 4 + continueStart(u16(b, at))), to });
  }
  const starts: number[] = [];
  let total = 0;
  for (const segment of segments) {
    starts.push(total);
    total += segment.to - segment.from;
  }
  return { segments, starts, total };
}

/**
 * The texts of a shared string table (the SST record whose data runs from `data` to `end`, and the
 * Continue records after it) that the library reads: as many as it states (`stated`), or as it holds
 * before its data ends. Each text is read as the library reads it (its length, its flags, its
 * characters of one or two bytes, which each Continue record that they go on into states anew, its
 * formatting runs and phonetic data passed over: where they claim more than the table holds, the
 * table ends after the text); a text whose head or characters are cut short by the end of the
 * table's data is a damaged record (the library would read past its end, or without end).
 */
function sharedStringTexts(b: Uint8Array, data: number, end: number, stated: number): number {
  const { segments, starts, total } = tableData(b, data, end);
  const byteAt = (p: number) => {
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= p) lo = mid;
      else hi = mid - 1;
    }
    return b[segments[lo].from + p - starts[lo]];
  };
  const u16At = (p: number) => byteAt(p) | (byteAt(p + 1) << 8);
  const u32At = (p: number) => (u16At(p) + u16At(p + 2) * 0x10000) >>> 0;
  const damaged = (k: number) => refusal.damagedRecord(`共享文本表的第 ${(k + 1).toLocaleString('en-US')} 个文本不完整`);
  // (the table's own count and that of its unique texts come first, in the record itself)
  let at = 0;
  let texts = 0;
  // The next place where a Continue record begins (the characters there are preceded by their flag).
  let boundary = 1;
  for (; texts !== stated && at < total; texts++) {
    if (at + 3 > total) throw damaged(texts);
    const cch = u16At(at);
    const flags = byteAt(at + 2);
    at += 3;
    const runs = flags & 0x08 ? 2 : 0;
    const phonetic = flags & 0x04 ? 4 : 0;
    if (at + runs + phonetic > total) throw damaged(texts);
    const runCount = runs ? u16At(at) : 0;
    const phoneticBytes = phonetic ? u32At(at + runs) : 0;
    at += runs + phonetic;
    let width = flags & 0x01 ? 2 : 1;
    for (let left = cch; left > 0; ) {
      while (boundary < starts.length && starts[boundary] < at) boundary++;
      const next = boundary < starts.length ? starts[boundary] : Infinity;
      if (at === next) {
        width = byteAt(at) ? 2 : 1;
        at++;
        boundary++;
        continue;
      }
      const before = Math.min(left, Math.ceil((next - at) / width));
      at += before * width;
      left -= before;
    }
    if (at > total) throw damaged(texts);
    at += 4 * runCount + phoneticBytes;
  }
  return texts;
}

export interface BiffPlan {
  /** The stream the library is given (the records up to where the library stops reading). */
  stream: Uint8Array;
  /** The cells counted in the sheet the library reads first (null: it makes none). */
  first: SheetCounts | null;
}

/**
 * Checks the records of a BIFF stream (the workbook of an .xls file, every sheet of it: the library
 * reads them all) and rewrites them in place to what the pages read: the records no page reads
 * passed over, each formula made the cell of its stored result, every kept record's length checked
 * against its type, the cells and the texts of the shared string table counted against the bounds.
 * Throws the refusal, or the read error the library would have met.
 */
export function rewriteBiff(b: Uint8Array, limits: SpreadsheetLimits): BiffPlan {
  const walk = new RecordWalk(b, limits);
  const end = walk.walk();
  if (walk.cells > limits.maxCells) throw refusal.cells(walk.cells, limits.maxCells);
  return { stream: end < b.length ? b.subarray(0, end) : b, first: walk.firstSheet() };
}

/** A record's length checked against the least its type takes. */
function need(type: number, length: number, required: number): void {
  if (length < required) throw refusal.recordLength(type, length);
}

/** The bytes of the Continue records after a record ending at `end`. */
function continuedAfter(b: Uint8Array, end: number): number {
  let bytes = 0;
  for (let at = end; at + 4 <= b.length && CONTINUE.has(u16(b, at)); at += 4 + u16(b, at + 2)) bytes += u16(b, at + 2);
  return bytes;
}

/**
 * Checks a text of a kept record beginning at `at` (its length in `cchBytes`, then, where
 * `flagged`, the flag of its characters' width) against the record's end and its continuation.
 */
function textRecord(b: Uint8Array, type: number, length: number, at: number, recordEnd: number, cchBytes: number, flagged: boolean, continued: number): void {
  if (at + cchBytes > recordEnd) throw refusal.recordLength(type, length);
  const cch = cchBytes === 1 ? b[at] : u16(b, at);
  if (cch === 0) return;
  if (flagged && at + cchBytes + 1 > recordEnd) throw refusal.recordLength(type, length);
  const wide = flagged && b[at + cchBytes] !== 0;
  if (!textFits(at + cchBytes + (flagged ? 1 : 0), recordEnd, cch, wide, continued)) throw refusal.recordLength(type, length);
}

/** The least lengths of the kept records that hold no cell and no text, by type (in the version read). */
function fixedLength(type: number, length: number, biff: number): void {
  switch (type) {
    case 0x0000:
    case 0x0200: // Dimensions
      need(type, length, biff === 8 ? 12 : 8);
      break;
    case 0x0208: // Row
      need(type, length, 16);
      break;
    case 0x0042: // CodePage
      need(type, length, 2);
      break;
    case 0x0022: // Date1904
      if (length !== 2) throw refusal.recordLength(type, length);
      break;
    case 0x00e0: // XF
      need(type, length, biff === 8 ? 20 : 16);
      break;
    case 0x0043:
      need(type, length, 3);
      break;
    case 0x0243:
    case 0x0443:
      need(type, length, 4);
      break;
  }
}

/**
 * The walk through the records as the library reads them: the version it reads the records as, how
 * deep in substreams it is, the last record type it read (which ends the stream where a type 0
 * follows an end of file), the sheets as it names them and the cells counted in each.
 */
class RecordWalk {
  private biff = 8;
  private guessed = false;
  private biff4w = false;
  private depth = 0;
  private lastRead = -1;
  private continues = false;
  // The last formula (the library makes a formula's text cell of the text record after it) and
  // whether only records passed over have come since.
  private formula: { start: number; head: Uint8Array; counted: boolean } | null = null;
  private clean = false;
  private readonly directory = new Map<number, string>();
  private readonly names: string[] = [];
  private current = '';
  private counted: Counted = { cells: 0, lastRow: -1, lastColumn: -1 };
  private readonly sheets = new Map<string, Counted>();
  private preamble: Counted | null = null;
  /** The cells of every sheet. */
  cells = 0;
  /** The texts of the shared string table the library holds at this record (it keeps the last read). */
  private sharedTexts = 0;

  constructor(
    private readonly b: Uint8Array,
    private readonly limits: SpreadsheetLimits,
  ) {}

  /** Goes through the records, each checked and rewritten by its family; the end of the stream the library reads. */
  walk(): number {
    const { b } = this;
    const n = b.length;
    let p = 0;
    while (p < n - 1) {
      const start = p;
      const type = u16(b, p);
      if ((type === 0 && this.lastRead === EOF) || p + 4 > n || (this.depth === 0 && !BOF.has(type))) return start;
      const length = u16(b, p + 2);
      const data = p + 4;
      const next = data + length;
      if (next > n) {
        if (KEPT.has(type) || FORMULA.has(type) || type === STRING || type === BIFF2_STRING) throw damagedRecord('最后一条记录不完整');
        return start;
      }
      p = next;
      if (type === FILEPASS) throw new SpreadsheetReadError('不支持加密的 Excel 文件');
      if (CONTINUE.has(type)) {
        if (!this.continues) passOver(b, start, next);
        else this.clean = false;
      } else if (FORMULA.has(type)) this.formulaRecord(start, type, length, data, next);
      else if (type === STRING || type === BIFF2_STRING) this.formulaText(type, length, data, next);
      else if (!KEPT.has(type)) passOver(b, start, next);
      else this.keptRecord(start, type, length, data, next);
    }
    return n;
  }

  private cellHead(): number {
    return this.biff === 2 ? 7 : 6;
  }

  private countCell(row: number, column: number, k = 1): void {
    if (!this.biff4w && this.depth > 1) return;
    const counted = this.counted;
    counted.cells += k;
    if (row > counted.lastRow) counted.lastRow = row;
    if (column > counted.lastColumn) counted.lastColumn = column;
  }

  /** A formula: made the cell record of its stored result (a text's cell waits for the text record after it). */
  private formulaRecord(start: number, type: number, length: number, data: number, next: number): void {
    const { b, biff } = this;
    const head = this.cellHead();
    need(type, length, biff === 2 ? 17 : biff < 5 ? 18 : 22);
    this.cells++;
    const value = data + head;
    const special = u16(b, value + 6) === 0xffff;
    const kind = special ? b[value] : -1;
    const cellHeader = b.slice(data, data + head);
    let out = 0;
    const body = new Uint8Array(length);
    body.set(cellHeader);
    if (!special) {
      out = biff === 2 ? BIFF2_NUMBER : NUMBER;
      body.set(b.subarray(value, value + 8), head);
    } else if (kind === 1 || kind === 2) {
      out = biff === 2 ? BIFF2_BOOLERR : BOOLERR;
      body[head] = kind === 1 ? (b[value + 2] === 1 ? 1 : 0) : b[value + 2];
      body[head + 1] = kind === 1 ? 0 : 1;
    } else if (kind === 3) {
      // an empty text (the cell's text length 0)
      out = biff === 2 ? BIFF2_LABEL : LABEL;
    } else if (kind !== 0) throw damagedRecord('公式结果的类型无效');
    this.formula = { start, head: cellHeader, counted: out !== 0 };
    this.clean = true;
    this.continues = false;
    if (out === 0) {
      // A text: its cell is made of the text record after the formula.
      passOver(b, start, next);
      return;
    }
    header(b, start, out, length);
    b.set(body, data);
    this.countCell(u16(b, data), u16(b, data + 2));
    this.lastRead = out;
  }

  /** The text record of a formula's text: made, with what came between, the text cell of the formula. */
  private formulaText(type: number, length: number, data: number, next: number): void {
    const { b, biff, formula } = this;
    if (!formula) throw damagedRecord('文本记录之前没有公式');
    if (!this.clean) throw damagedRecord('公式的文本结果不在公式之后');
    if (type === BIFF2_STRING && biff !== 2) throw damagedRecord('文本记录与文件的版本不符');
    // The text as its record writes it (its length in one byte in Excel 2.x, else two), the
    // characters of one byte each or (Excel 97 and later) as their flag says.
    textRecord(b, type, length, data, next, type === BIFF2_STRING || biff === 2 ? 1 : 2, type === STRING && biff === 8, continuedAfter(b, next));
    // The text cell: the formula's cell head, then the text as it is; in the place of the formula
    // and of what came between (passed over), ending where the text record ends.
    const head = formula.head;
    // (a text cell's record holds the cell head too: a text record longer than a record may be beside it is none)
    if (head.length + length > 0xffff) throw refusal.recordLength(type, length);
    const label = biff === 2 ? BIFF2_LABEL : LABEL;
    const labelAt = data - head.length - 4;
    passOver(b, formula.start, labelAt);
    header(b, labelAt, label, head.length + length);
    b.set(head, labelAt + 4);
    if (!formula.counted) this.countCell(u16(head, 0), u16(head, 2));
    this.formula = null;
    this.clean = false;
    this.lastRead = label;
    this.continues = true;
  }

  /** A kept record: its length checked against its type, in the version the library reads it as. */
  private keptRecord(start: number, type: number, length: number, data: number, next: number): void {
    this.clean = false;
    this.lastRead = type;
    this.continues = CONTINUED.has(type);
    if (BOF.has(type)) return this.beginning(start, type, length, data);
    switch (type) {
      case EOF:
        return this.ending();
      case BOUNDSHEET:
        return this.sheetName(type, length, data, next);
      case SST:
        return this.sharedStrings(type, length, data, next);
      case 0x041e:
      case 0x001e: // Format
        return textRecord(this.b, type, length, type === 0x041e ? data + 2 : data, next, this.biff > 5 ? 2 : 1, this.biff > 5, 0);
      case MULRK:
        return this.mulRk(type, length, data, next);
    }
    if (CELLS.has(type)) this.cell(type, length, data, next);
    else fixedLength(type, length, this.biff);
  }

  /** The beginning of a substream: the version the library reads it as, and the sheet it begins. */
  private beginning(start: number, type: number, length: number, data: number): void {
    const { b } = this;
    need(type, length, 4);
    const version = u16(b, data);
    const kind = u16(b, data + 2);
    if (![0x0600, 0x0500, 0x0400, 0x0300, 0x0200, 0x0002, 0x0007].includes(version) && length - 2 > 6) throw new SpreadsheetReadError(`无法识别的 Excel 文件版本 0x${version.toString(16)}`);
    if (this.biff === 8) this.biff = ({ 0x0009: 2, 0x0209: 3, 0x0409: 4 } as Record<number, number>)[type] || ({ 0x0200: 2, 0x0300: 3, 0x0400: 4, 0x0500: 5, 0x0600: 8, 0x0002: 2, 0x0007: 2 } as Record<number, number>)[version] || 8;
    this.guessed = version === 0;
    const fake = version === 0 && kind === 0x1000;
    if (fake) this.biff = 5;
    if (this.biff === 4 && kind & 0x100) this.biff4w = true;
    if (this.biff === 8 && version === 0 && kind === 16) this.biff = 2;
    if (this.depth++ && !this.biff4w) return;
    this.counted = { cells: 0, lastRow: -1, lastColumn: -1 };
    if (this.biff === 4 && this.biff4w) this.current = this.directory.get(this.names.indexOf(this.current) + 1) ?? '';
    else if (this.biff < 5 || fake) {
      if (this.current === '') this.current = 'Sheet1';
      this.directory.set(start + 4, this.current);
      this.names.push(this.current);
    } else this.current = this.directory.get(start) ?? '';
  }

  /** The end of a substream: the cells counted in its sheet kept under the sheet's name. */
  private ending(): void {
    if (--this.depth ? !this.biff4w : this.biff4w) return;
    if (this.current === '') this.preamble = this.counted;
    else this.sheets.set(this.current, this.counted);
  }

  /** A sheet's name and position in the workbook (Excel 4's workbook names its sheets in order; later versions by their positions). */
  private sheetName(type: number, length: number, data: number, next: number): void {
    const { b, biff } = this;
    const at = biff === 4 ? data : data + 6;
    need(type, length, at - data + 1 + (biff === 8 ? 1 : 0));
    const cch = b[at];
    const wide = biff === 8 && b[at + 1] !== 0;
    const from = at + 1 + (biff === 8 ? 1 : 0);
    if (!textFits(from, next, cch, wide, 0)) throw refusal.recordLength(type, length);
    let name = '';
    for (let k = 0; k < cch; k++) name += String.fromCharCode(wide ? u16(b, from + 2 * k) : b[from + k]);
    if (name.length === 0) name = 'Sheet1';
    this.directory.set(biff === 4 ? this.names.length : u32(b, data), name);
    this.names.push(name);
  }

  /** The shared string table: its texts, as many as it says (the library reads no more). */
  private sharedStrings(type: number, length: number, data: number, next: number): void {
    need(type, length, 8);
    const texts = u32(this.b, data + 4);
    if (texts > this.limits.maxCells) throw refusal.cells(texts, this.limits.maxCells);
    this.sharedTexts = sharedStringTexts(this.b, data, next, texts);
  }

  /** A run of RK numbers: as many cells as it has room for, ending at the column it states. */
  private mulRk(type: number, length: number, data: number, next: number): void {
    const { b } = this;
    need(type, length, 6);
    const k = (length - 6) / 6;
    const column = u16(b, data + 2);
    const last = u16(b, next - 2);
    if (!Number.isInteger(k) || last - column + 1 !== k) throw refusal.recordLength(type, length);
    this.cells += k;
    if (k > 0) this.countCell(u16(b, data), last, k);
  }

  /** A cell: its value after its cell head (row, column, format: one byte more in Excel 2.x). */
  private cell(type: number, length: number, data: number, next: number): void {
    const { b } = this;
    if (type === NUMBER || type === LABEL) {
      if (this.guessed && this.biff === 2) this.biff = 5;
    } else if (type === BIFF2_LABEL && this.guessed && this.biff === 5) this.biff = 2;
    const biff = this.biff;
    const head = type === BIFF2_NUMBER || type === 0x0002 || type === BIFF2_LABEL || type === BIFF2_BOOLERR ? 7 : (type === 0x00fd || type === LABEL) && length === 7 ? 7 : type === 0x027e ? 4 : this.cellHead();
    switch (type) {
      case NUMBER:
      case BIFF2_NUMBER:
        need(type, length, head + 8);
        break;
      case 0x0002:
      case BOOLERR:
      case BIFF2_BOOLERR:
        need(type, length, head + 2);
        break;
      case 0x027e:
        need(type, length, 10);
        break;
      case 0x00fd: {
        need(type, length, head + 4);
        // a text of the shared string table, which must hold it
        const index = u32(b, data + head);
        if (index >= this.sharedTexts) throw refusal.sharedTextIndex(cellName(u16(b, data), u16(b, data + 2)), index, this.sharedTexts);
        break;
      }
      case LABEL:
        textRecord(b, type, length, data + head, next, biff === 2 ? 1 : 2, biff === 8, continuedAfter(b, next));
        break;
      case BIFF2_LABEL:
        textRecord(b, type, length, data + head, next, biff > 5 ? 2 : 1, biff > 5, continuedAfter(b, next));
        break;
      case RSTRING:
        textRecord(b, type, length, data + head, next, 2, biff === 8, continuedAfter(b, next));
        break;
    }
    this.cells++;
    this.countCell(u16(b, data), u16(b, data + 2));
  }

  /**
   * What was counted of the first sheet as the library names it: the sheets in the order of their
   * positions (or of Excel 4's), the cells of the last substream of that name; without any, the
   * workbook's own substream where it holds cells (null: it makes none).
   */
  firstSheet(): SheetCounts | null {
    const order = [...this.directory.keys()].sort((x, y) => x - y);
    const preamble = this.preamble;
    const first = order.length > 0 ? this.sheets.get(this.directory.get(order[0])!) ?? null : preamble && preamble.cells > 0 ? preamble : null;
    return first && { cellsAtMost: first.cells, cellsAtLeast: first.cells > 0 ? 1 : 0, lastRow: first.lastRow, lastColumn: first.lastColumn };
  }
}
