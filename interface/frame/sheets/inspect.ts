// What a spreadsheet file is and what it would cost to read, found before the library parses it,
// the refusal of one that is not a format the page reads (./formats) or that costs more than the
// bounds allow, and what of it the library is given (only what the pages read):
//   - an .xlsx file (a ZIP archive): the sizes that its central directory and local headers give
//     for every part; then the parts the pages read (the workbook, its relationships, the first
//     sheet, the shared strings and the styles; ./containers finds them as the library would)
//     unpacked, streamed and checked against their sizes, counting the rows and cells of the sheet
//     and the texts of the shared string table on the way. No other part is unpacked;
//   - an .xls file (a compound file, nothing compressed, ./compound; or a bare BIFF stream of Excel
//     2.x to 4.x): its size; its workbook stream, the only one read; the cells and texts its records
//     make, counted in them, and the records no page reads passed over;
//   - a CSV text, where the page reads them: its size, rows and cells counted in the bytes.
// The ZIP directory is walked as the library's reader would walk it (the end record found from the
// end of the file, the parts' data where their local headers say).
import { refusal, SpreadsheetReadError, type SpreadsheetLimits } from './limits';
import { binaryName, formatNames, isBareBiff, textVerdict } from './formats';
import { findPart, packageContentTypes, partText, xlsxLayout, zipFormat, type XlsxLayout } from './containers';
import { compoundWorkbook } from './compound';

export type SpreadsheetKind = 'zip' | 'compound' | 'text' | 'binary';

/** The container format as the library tells it by the first bytes. */
export function spreadsheetKind(b: Uint8Array): SpreadsheetKind {
  if (b.length >= 4 && b[0] === 0x50 && b[1] === 0x4b && b[2] < 0x09 && b[3] < 0x09) return 'zip';
  if (b.length >= 4 && b[0] === 0xd0 && b[1] === 0xcf && b[2] === 0x11 && b[3] === 0xe0) return 'compound';
  const head = b.subarray(0, 4096);
  const utf16 = head.length >= 2 && ((head[0] === 0xff && head[1] === 0xfe) || (head[0] === 0xfe && head[1] === 0xff));
  return !utf16 && head.includes(0) ? 'binary' : 'text';
}

// ---- counting tags in XML as it streams by ----

/**
 * Counts start tags named row, c and si (any namespace prefix) and end tags named row, across
 * chunks. NUL bytes are skipped, so a part written in UTF-16 is counted as well. Anything that
 * looks like such a tag counts (also inside comments): the counts are upper bounds.
 */
export class TagCounter {
  rowStarts = 0;
  rowEnds = 0;
  cells = 0;
  strings = 0;
  private inName = false;
  private name = '';

  get rows(): number {
    return Math.max(this.rowStarts, this.rowEnds);
  }

  feed(chunk: Uint8Array): void {
    let inName = this.inName;
    let name = this.name;
    for (let i = 0; i < chunk.length; i++) {
      const b = chunk[i];
      if (b === 0x3c) {
        inName = true;
        name = '';
      } else if (inName) {
        if (b === 0) continue;
        if (b === 0x20 || b === 0x09 || b === 0x0a || b === 0x0d || b === 0x3e || (b === 0x2f && name !== '')) {
          this.tag(name);
          inName = false;
        } else if (name.length >= 24) {
          inName = false;
        } else {
          name += String.fromCharCode(b);
        }
      }
    }
    this.inName = inName;
    this.name = name;
  }

  private tag(name: string): void {
    const end = name.startsWith('/');
    const local = name.slice(name.lastIndexOf(':') + 1);
    if (end) {
      if (local === 'row') this.rowEnds++;
    } else if (local === 'row') this.rowStarts++;
    else if (local === 'c') this.cells++;
    else if (local === 'si') this.strings++;
  }
}

// ---- ZIP ----

interface ZipPart {
  name: string;
  method: number;
  /** Compressed bytes (the central directory's figure). */
  compressedSize: number;
  /** What the part unpacks to: the central directory's figure for a compressed part, the stored length otherwise. */
  size: number;
  dataStart: number;
}

const u16 = (b: Uint8Array, p: number) => b[p] | (b[p + 1] << 8);
const u32 = (b: Uint8Array, p: number) => (b[p] | (b[p + 1] << 8) | (b[p + 2] << 16) | (b[p + 3] << 24)) >>> 0;

/** The ZIP64 sizes of an extra field block, read as the library reads them (a field too short is a damaged file). */
function zip64Sizes(b: Uint8Array, start: number, length: number): { size: number; compressed: number } | null {
  let p = start;
  const end = start + length;
  let found: { size: number; compressed: number } | null = null;
  while (p <= end - 4) {
    const type = u16(b, p);
    const size = u16(b, p + 2);
    if (type === 0x0001) {
      if (size < 16 || p + 20 > b.length) throw new SpreadsheetReadError('ZIP 扩展字段已损坏');
      found = { size: u32(b, p + 4) + u32(b, p + 8) * 2 ** 32, compressed: u32(b, p + 12) + u32(b, p + 16) * 2 ** 32 };
    }
    p += 4 + size;
  }
  return found;
}

function latin1(b: Uint8Array): string {
  let s = '';
  for (let i = 0; i < b.length; i++) s += String.fromCharCode(b[i]);
  return s;
}

/** The parts of a ZIP archive as the library reads them; throws SpreadsheetReadError for a damaged directory. */
export function zipParts(b: Uint8Array, limits: SpreadsheetLimits): ZipPart[] {
  const damaged = () => new SpreadsheetReadError('ZIP 目录已损坏');
  let i = b.length - 4;
  while (i >= 0 && !(b[i] === 0x50 && b[i + 1] === 0x4b && b[i + 2] === 0x05 && b[i + 3] === 0x06)) --i;
  if (i < 0 || i + 20 > b.length) throw damaged();
  const count = u16(b, i + 8);
  if (count > limits.maxParts) throw refusal.parts(count, limits.maxParts);
  let p = u32(b, i + 16);
  const parts: ZipPart[] = [];
  for (let k = 0; k < count; k++) {
    if (p + 46 > b.length) throw damaged();
    let compressed = u32(b, p + 20);
    let size = u32(b, p + 24);
    const nameLength = u16(b, p + 28);
    const extraLength = u16(b, p + 30);
    const commentLength = u16(b, p + 32);
    const offset = u32(b, p + 42);
    if (p + 46 + nameLength + extraLength > b.length) throw damaged();
    const centralZip64 = zip64Sizes(b, p + 46 + nameLength, extraLength);
    if (centralZip64?.size) size = centralZip64.size;
    if (centralZip64?.compressed) compressed = centralZip64.compressed;
    p += 46 + nameLength + extraLength + commentLength;

    // The local header, as the library reads it (its signature is not checked there either).
    const h = offset;
    if (h + 30 > b.length) throw damaged();
    const flags = u16(b, h + 6);
    const method = u16(b, h + 8);
    let localCompressed = u32(b, h + 18);
    let localSize = u32(b, h + 22);
    const localNameLength = u16(b, h + 26);
    const localExtraLength = u16(b, h + 28);
    const dataStart = h + 30 + localNameLength + localExtraLength;
    if (dataStart > b.length) throw damaged();
    const name = latin1(b.subarray(h + 30, h + 30 + localNameLength));
    if (localExtraLength) {
      const localZip64 = zip64Sizes(b, h + 30 + localNameLength, localExtraLength);
      if (localZip64?.size) localSize = localZip64.size;
      if (localZip64?.compressed) localCompressed = localZip64.compressed;
      if (centralZip64?.size) localSize = centralZip64.size;
      if (centralZip64?.compressed) localCompressed = centralZip64.compressed;
    }
    if (flags & 0x2041) throw new SpreadsheetReadError('不支持加密的 Excel 文件');
    if (method !== 0 && method !== 8) throw new SpreadsheetReadError(`不支持的 ZIP 压缩方式 ${method}`);
    if (method === 0) {
      // A stored part is sliced, as long as the local header says.
      if (dataStart + localCompressed > b.length) throw damaged();
      parts.push({ name, method, compressedSize: localCompressed, size: localCompressed, dataStart });
    } else {
      if (dataStart + compressed > b.length) throw damaged();
      // The local header states the same size, or 0 (the sizes in a data descriptor after the data).
      if (localSize !== 0 && localSize !== size) throw refusal.sizeMismatch(name);
      parts.push({ name, method, compressedSize: compressed, size, dataStart });
    }
  }
  // A part named twice (as the library looks parts up) is not a part the reader can name.
  const seen = new Set<string>();
  for (const { name } of parts) {
    const key = name.replace(/^Root Entry[/]/, '').toLowerCase().replace(/\\/g, '/');
    if (seen.has(key)) throw refusal.duplicatePart(name);
    seen.add(key);
  }
  return parts;
}

const INFLATE_CHUNK = 16 * 1024;

/**
 * Unpacks a compressed part as a stream, hands each chunk to `onChunk` and stops as soon as more
 * than `limit` bytes come out; resolves with the bytes that came out. A stream that is damaged, or
 * does not end within its compressed bytes, is a SpreadsheetReadError.
 */
export async function inflateCounted(data: Uint8Array, limit: number, onChunk: (chunk: Uint8Array) => void): Promise<number> {
  if (typeof DecompressionStream === 'undefined') throw new SpreadsheetReadError('当前环境无法检查压缩的 Excel 文件');
  const stream = new DecompressionStream('deflate-raw');
  const writer = stream.writable.getWriter();
  const reader = stream.readable.getReader();
  let stopped = false;
  const writing = (async () => {
    for (let at = 0; at < data.length && !stopped; at += INFLATE_CHUNK) {
      await writer.ready;
      await writer.write(data.slice(at, at + INFLATE_CHUNK));
    }
    if (!stopped) await writer.close();
  })();
  writing.catch(() => undefined);
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.length;
      if (total > limit) {
        stopped = true;
        await reader.cancel().catch(() => undefined);
        return total;
      }
      onChunk(value);
    }
    await writing;
  } catch (e) {
    stopped = true;
    await reader.cancel().catch(() => undefined);
    throw new SpreadsheetReadError(`压缩数据已损坏（${e instanceof Error ? e.message : String(e)}）`);
  }
  return total;
}

const isSheetsOrStrings = (name: string) => /^xl\/(worksheets\/[^/]+|sharedStrings)\.xml$/i.test(name);

/**
 * The parts of an .xlsx file that the pages read (./containers), checked, as a new archive holding
 * only them (their data as the file has it, their sizes as checked) and content types of the
 * reader's own: the package the library is given.
 */
export interface XlsxParts {
  layout: XlsxLayout;
  archive: Uint8Array;
}

/**
 * Unpacks a part as a stream (its size checked against the one stated), handing each chunk to
 * `onChunk`; with `keep`, resolves with the part's bytes.
 */
async function unpack(b: Uint8Array, part: ZipPart, onChunk: (chunk: Uint8Array) => void, keep = false): Promise<Uint8Array | null> {
  const data = b.subarray(part.dataStart, part.dataStart + part.compressedSize);
  if (part.method === 0) {
    onChunk(data);
    return data;
  }
  if (part.size === 0) {
    // An empty part: only the empty stream itself, so that nothing can grow from it.
    if (!(data.length === 2 && data[0] === 0x03 && data[1] === 0x00)) throw refusal.sizeMismatch(part.name);
    return new Uint8Array(0);
  }
  const out = keep ? new Uint8Array(part.size) : null;
  let at = 0;
  const n = await inflateCounted(data, part.size, (chunk) => {
    onChunk(chunk);
    out?.set(chunk, at);
    at += chunk.length;
  });
  if (n !== part.size) throw refusal.sizeMismatch(part.name);
  return out;
}

/**
 * A ZIP archive of `parts` (their data taken from `b` as it is, their sizes as checked) and of
 * `texts` (stored). Checksums are left 0 (the library does not check them).
 */
function archiveOf(b: Uint8Array, parts: ZipPart[], texts: Array<{ name: string; bytes: Uint8Array }>): Uint8Array {
  const entries = [
    ...parts.map((p) => ({ name: p.name, method: p.method, data: b.subarray(p.dataStart, p.dataStart + p.compressedSize), size: p.size })),
    ...texts.map((t) => ({ name: t.name, method: 0, data: t.bytes, size: t.bytes.length })),
  ];
  const nameBytes = (name: string) => Uint8Array.from(name, (c) => c.charCodeAt(0) & 0xff);
  const named = entries.map((e) => ({ ...e, nameBytes: nameBytes(e.name) }));
  const localSize = named.reduce((n, e) => n + 30 + e.nameBytes.length + e.data.length, 0);
  const centralSize = named.reduce((n, e) => n + 46 + e.nameBytes.length, 0);
  const out = new Uint8Array(localSize + centralSize + 22);
  const view = new DataView(out.buffer);
  let at = 0;
  const offsets: number[] = [];
  for (const e of named) {
    offsets.push(at);
    view.setUint32(at, 0x04034b50, true);
    view.setUint16(at + 4, 20, true);
    view.setUint16(at + 8, e.method, true);
    view.setUint32(at + 18, e.data.length, true);
    view.setUint32(at + 22, e.size, true);
    view.setUint16(at + 26, e.nameBytes.length, true);
    out.set(e.nameBytes, at + 30);
    out.set(e.data, at + 30 + e.nameBytes.length);
    at += 30 + e.nameBytes.length + e.data.length;
  }
  named.forEach((e, k) => {
    view.setUint32(at, 0x02014b50, true);
    view.setUint16(at + 4, 20, true);
    view.setUint16(at + 6, 20, true);
    view.setUint16(at + 10, e.method, true);
    view.setUint32(at + 20, e.data.length, true);
    view.setUint32(at + 24, e.size, true);
    view.setUint16(at + 28, e.nameBytes.length, true);
    view.setUint32(at + 42, offsets[k], true);
    out.set(e.nameBytes, at + 46);
    at += 46 + e.nameBytes.length;
  });
  view.setUint32(at, 0x06054b50, true);
  view.setUint16(at + 8, named.length, true);
  view.setUint16(at + 10, named.length, true);
  view.setUint32(at + 12, centralSize, true);
  view.setUint32(at + 16, localSize, true);
  return out;
}

/**
 * Checks an .xlsx file against the bounds and makes the package of the parts that the pages read,
 * throwing the refusal: the stated sizes of every part, then the parts that tell which parts the
 * library would read (content types, workbook, its relationships), then the first sheet (its rows
 * and cells counted), the shared strings (their texts counted) and the styles, each unpacked as a
 * stream and checked against its size. No other part is unpacked, none goes into the package.
 */
export async function checkZip(b: Uint8Array, limits: SpreadsheetLimits, parts = zipParts(b, limits), csv = false): Promise<XlsxParts> {
  const declared = parts.reduce((n, part) => n + part.size, 0);
  if (declared > limits.maxUnpackedBytes) throw refusal.unpacked(declared, limits.maxUnpackedBytes);
  for (const part of parts) {
    if (!isSheetsOrStrings(part.name) && part.size > limits.maxOtherPartBytes) throw refusal.part(part.name, part.size, limits.maxOtherPartBytes);
  }
  const byName = new Map(parts.map((part) => [part.name, part]));
  const texts = new Map<string, string>();
  const layout = await xlsxLayout(
    parts.map((part) => part.name),
    async (name) => {
      let text = texts.get(name);
      if (text === undefined) texts.set(name, (text = partText((await unpack(b, byName.get(name)!, () => undefined, true))!)));
      return text;
    },
  );
  if ('refused' in layout) throw refusal.format(layout.refused, csv);

  const kept: ZipPart[] = [];
  const keep = async (name: string | null | undefined, count?: (counter: TagCounter) => void) => {
    if (!name) return;
    const part = byName.get(name)!;
    const counter = new TagCounter();
    if (!texts.has(name)) await unpack(b, part, (chunk) => counter.feed(chunk));
    count?.(counter);
    kept.push(part);
  };
  await keep(layout.workbook?.name);
  await keep(layout.relationships);
  await keep(layout.sheet, (counter) => {
    if (counter.cells > limits.maxCells) throw refusal.cells(counter.cells, limits.maxCells);
    if (counter.rows > limits.maxRows) throw refusal.rows(counter.rows, limits.maxRows);
  });
  await keep(layout.strings?.name, (counter) => {
    if (counter.strings > limits.maxCells) throw refusal.cells(counter.strings, limits.maxCells);
  });
  await keep(layout.styles?.name);
  const contentTypes = new TextEncoder().encode(packageContentTypes(layout));
  return { layout, archive: archiveOf(b, kept, [{ name: '[Content_Types].xml', bytes: contentTypes }]) };
}

// ---- text ----

/**
 * Rows and cells of a text file, counted in its bytes: a table written as markup (HTML, or XML
 * such as the Excel 2003 format) by its row and cell tags; delimited text by its line breaks and
 * possible delimiters. Upper bounds.
 */
export function textCounts(b: Uint8Array): { rows: number; cells: number } {
  let at = 0;
  while (at < b.length && (b[at] === 0xef || b[at] === 0xbb || b[at] === 0xbf || b[at] === 0xff || b[at] === 0xfe || b[at] <= 0x20)) at++;
  let rows = 0;
  let cells = 0;
  if (b[at] === 0x3c) {
    let name: string | null = null;
    for (let i = at; i < b.length; i++) {
      const c = b[i];
      if (c === 0x3c) {
        name = '';
      } else if (name !== null && c !== 0) {
        const letter = (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || c === 0x3a;
        if (letter && name.length < 24) {
          name += String.fromCharCode(c === 0x3a ? c : c | 0x20);
          continue;
        }
        const local = name.slice(name.lastIndexOf(':') + 1);
        if (local === 'tr' || local === 'row') rows++;
        else if (local === 'td' || local === 'th' || local === 'cell') cells++;
        name = null;
      }
    }
    return { rows, cells };
  }
  rows = 1;
  for (let i = at; i < b.length; i++) {
    const c = b[i];
    if (c === 0x0a || (c === 0x0d && b[i + 1] !== 0x0a)) rows++;
    else if (c === 0x2c || c === 0x3b || c === 0x09 || c === 0x7c) cells++;
  }
  // A line break at the end ends the last row; it begins none.
  const last = b[b.length - 1];
  if (b.length > at && (last === 0x0a || last === 0x0d)) rows--;
  return { rows, cells: rows + cells };
}

// ---- BIFF (.xls) ----

const CELL_RECORDS = new Set([
  0x0203, 0x0003, 0x0002, // Number, and the two of BIFF2
  0x0005, 0x0205, // BoolErr
  0x027e, // RK
  0x0006, 0x0206, 0x0406, // Formula
  0x00fd, 0x0204, 0x0004, 0x00d6, // LabelSst, Label (and BIFF2's), RString
]);

/**
 * The records the pages read, by type: what makes the sheets (their beginnings and ends, names and
 * dimensions, hidden rows), the cells' values and number formats (with the codepage and date system
 * that they are read in, and the encryption that makes a file unreadable), and the shared strings
 * with the records that continue them. No other record reaches the library.
 */
const KEPT_RECORDS = new Set([
  0x0009, 0x0209, 0x0409, 0x0809, // BOF
  0x000a, // EOF
  0x0085, // BoundSheet8
  0x0000, 0x0200, // Dimensions
  0x0208, // Row
  0x0042, // CodePage
  0x0022, // Date1904
  0x002f, // FilePass
  0x00fc, // SST
  0x003c, 0x043c, 0x0812, 0x0875, 0x087f, // Continue, and its other kinds
  0x041e, 0x001e, // Format (and BIFF2's)
  0x00e0, 0x0043, 0x0243, 0x0443, // XF (and BIFF2's to BIFF4's)
  0x00bd, // MulRk
  0x0007, 0x0207, // String (a formula's text)
  ...CELL_RECORDS,
]);

/** The type a record no page reads is given: one the library passes over as it is (Selection, which no page reads either). */
const PASSED_OVER = 0x001d;

/**
 * Checks the records of a BIFF stream (the workbook of an .xls file, every sheet of it: the library
 * reads them all) against the bounds: the cells they make and the texts of the shared string table.
 * Every record of a type the pages do not read is given a type the library passes over, in place.
 */
export function checkBiff(b: Uint8Array, limits: SpreadsheetLimits): void {
  let cells = 0;
  for (let p = 0; p + 4 <= b.length; ) {
    const type = u16(b, p);
    const length = u16(b, p + 2);
    const data = p + 4;
    const end = Math.min(b.length, data + length);
    if (!KEPT_RECORDS.has(type)) {
      b[p] = PASSED_OVER & 0xff;
      b[p + 1] = PASSED_OVER >> 8;
    } else if (CELL_RECORDS.has(type)) cells++;
    else if (type === 0x00bd && length >= 6) cells += Math.floor((length - 6) / 6); // MulRk
    else if (type === 0x00fc && end - data >= 8) {
      // SST: its texts, as many as it says (the library reads no more)
      const texts = u32(b, data + 4);
      if (texts > limits.maxCells) throw refusal.cells(texts, limits.maxCells);
    }
    p = data + length;
  }
  if (cells > limits.maxCells) throw refusal.cells(cells, limits.maxCells);
}

/**
 * How a checked file is read: as an .xlsx (the parts the pages read), an .xls (its workbook stream:
 * of a compound file, or a bare BIFF stream), or a CSV text.
 */
export type ReadPlan = { format: 'xlsx'; xlsx: XlsxParts } | { format: 'biff'; stream: Uint8Array } | { format: 'csv'; text: string };

export interface CheckOptions {
  /** The page reads CSV texts too. */
  csv?: boolean;
}

/**
 * Checks a spreadsheet file before the library sees it, throwing the refusal: its format (by its
 * content), then its bounds; and takes from it what the pages read. The bytes are the reader's from
 * now on (records no page reads are changed in place).
 */
export async function checkSpreadsheet(b: Uint8Array, limits: SpreadsheetLimits, { csv = false }: CheckOptions = {}): Promise<ReadPlan> {
  if (isBareBiff(b)) {
    if (b.length > limits.maxOtherBinaryBytes) throw refusal.fileSize('Excel 文件', b.length, limits.maxOtherBinaryBytes);
    checkBiff(b, limits);
    return { format: 'biff', stream: b };
  }
  switch (spreadsheetKind(b)) {
    case 'zip': {
      const parts = zipParts(b, limits);
      const names = parts.map((part) => part.name);
      const verdict = zipFormat((name) => findPart(names, name) !== null);
      if ('refused' in verdict) throw refusal.format(verdict.refused, csv);
      return { format: 'xlsx', xlsx: await checkZip(b, limits, parts, csv) };
    }
    case 'compound': {
      if (b.length > limits.maxXlsBytes) throw refusal.fileSize('Excel 文件', b.length, limits.maxXlsBytes);
      const stream = compoundWorkbook(b, csv);
      checkBiff(stream, limits);
      return { format: 'biff', stream };
    }
    case 'binary':
      throw refusal.format(binaryName(b), csv);
    case 'text': {
      if (b.length > limits.maxTextBytes) throw refusal.fileSize('表格文件', b.length, limits.maxTextBytes);
      const text = decodeCsv(b);
      const verdict = textVerdict(text);
      if ('refused' in verdict) throw refusal.format(verdict.refused, csv);
      if (!csv) throw b.length === 0 ? refusal.empty(csv) : refusal.format(formatNames.csv, csv);
      const { rows, cells } = textCounts(b);
      if (rows > limits.maxRows) throw refusal.rows(rows, limits.maxRows);
      if (cells > limits.maxCells) throw refusal.cells(cells, limits.maxCells);
      return { format: 'csv', text };
    }
  }
}

/** Text of a .csv file: UTF-8 (with or without its mark) when it decodes as such, else GB18030. */
export function decodeCsv(bytes: Uint8Array): string {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder('gb18030').decode(bytes);
  }
}
