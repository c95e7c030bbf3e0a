// What a spreadsheet file is and what it would cost to read, found before the library parses it,
// the refusal of one that is not a format the page reads (./formats) or that costs more than the
// bounds allow, and what of it the library is given (only what the pages read):
//   - an .xlsx file (a ZIP archive): the sizes that its central directory and local headers give
//     for every part; then the parts that tell which parts the library would read (content types,
//     workbook, its relationships: read for their texts; ./containers finds them as the library
//     would) and the parts the pages read (the first sheet, the shared strings and the styles)
//     unpacked, streamed and checked against their sizes, counting the rows and cells of the sheet
//     and the texts of the shared string table on the way; these three go into the package the
//     library is given, with a workbook, relationships and content types the reader writes. No
//     other part is unpacked;
//   - an .xls file (a compound file, nothing compressed, ./compound; or a bare BIFF stream of Excel
//     2.x to 4.x): its size; its workbook stream, the only one read, its records checked and
//     rewritten to what the pages read (./biff);
//   - a CSV text, where the page reads them: its size, its encoding (by its byte-order mark), its
//     rows and cells counted in its text.
// The ZIP directory is walked as the library's reader would walk it (the end record found from the
// end of the file, the parts' data where their local headers say).
import { refusal, SpreadsheetReadError, type SpreadsheetLimits } from './limits';
import { binaryName, formatNames, isBareBiff, textVerdict } from './formats';
import { findPart, libraryKey, PACKAGE, packageTexts, partText, sameNameKey, xlsxLayout, zipFormat, type XlsxLayout } from './containers';
import { compoundWorkbook } from './compound';
import { rewriteBiff } from './biff';
import type { SheetCounts } from './agreement';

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

/** The local names counted, as the codes of their characters (one byte each, the first highest) and their lengths. */
const ROW = (0x72 << 16) | (0x6f << 8) | 0x77;
const CELL = 0x63;
const STRING = (0x73 << 8) | 0x69;

/**
 * Counts start tags named row, c and si (any namespace prefix) and end tags named row (with a
 * prefix), across chunks. NUL bytes are skipped, so a part written in UTF-16 is counted as well.
 * Anything that looks like such a tag counts (also inside comments): the counts are upper bounds.
 * (A tag's name is kept as numbers, not as a string: a part holds millions of tags.)
 */
export class TagCounter {
  rowStarts = 0;
  rowEnds = 0;
  cells = 0;
  strings = 0;
  private inName = false;
  /** The name's length, whether it begins with '/' and has a ':', and its part after the last ':' (its first four characters' codes, and its length). */
  private length = 0;
  private slash = false;
  private colon = false;
  private local = 0;
  private localLength = 0;

  get rows(): number {
    return Math.max(this.rowStarts, this.rowEnds);
  }

  feed(chunk: Uint8Array): void {
    let { inName, length, slash, colon, local, localLength } = this;
    for (let i = 0; i < chunk.length; i++) {
      const b = chunk[i];
      if (b === 0x3c) {
        inName = true;
        length = localLength = local = 0;
        slash = colon = false;
      } else if (inName) {
        if (b === 0) continue;
        if (b === 0x20 || b === 0x09 || b === 0x0a || b === 0x0d || b === 0x3e || (b === 0x2f && length > 0)) {
          if (slash) {
            if (colon && localLength === 3 && local === ROW) this.rowEnds++;
          } else if (localLength === 3 && local === ROW) this.rowStarts++;
          else if (localLength === 1 && local === CELL) this.cells++;
          else if (localLength === 2 && local === STRING) this.strings++;
          inName = false;
        } else if (length >= 24) {
          inName = false;
        } else {
          if (length === 0 && b === 0x2f) slash = true;
          length++;
          if (b === 0x3a) {
            colon = true;
            local = localLength = 0;
          } else {
            if (localLength < 4) local = local * 256 + b;
            localLength++;
          }
        }
      }
    }
    Object.assign(this, { inName, length, slash, colon, local, localLength });
  }
}

// ---- ZIP ----

interface ZipPart {
  name: string;
  /** The name as the library's look-ups compare it (./containers `libraryKey`). */
  key: string;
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
      parts.push({ name, key: libraryKey(name), method, compressedSize: localCompressed, size: localCompressed, dataStart });
    } else {
      if (dataStart + compressed > b.length) throw damaged();
      // The local header states the same size, or 0 (the sizes in a data descriptor after the data).
      if (localSize !== 0 && localSize !== size) throw refusal.sizeMismatch(name);
      parts.push({ name, key: libraryKey(name), method, compressedSize: compressed, size, dataStart });
    }
  }
  // A part named twice (as the library files and looks parts up) is not a part the reader can name.
  const seen = new Set<string>();
  for (const { name, key } of parts) {
    const same = sameNameKey(key);
    if (seen.has(same)) throw refusal.duplicatePart(name);
    seen.add(same);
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

/** A part that may be larger than the bound of other parts: a sheet or the shared strings, by name. */
const isSheetsOrStrings = (key: string) => /^xl\/(worksheets\/[^/]+|sharedstrings)\.xml$/.test(sameNameKey(key));

/**
 * The package of an .xlsx file's parts that the pages read (./containers): a new archive holding,
 * under names of the reader's own, the workbook, relationships and content types the reader writes,
 * and the first sheet, the shared strings and the styles, empty there: their bytes, as they were
 * unpacked and checked (once: the library does not unpack them again), go with it.
 */
export interface XlsxParts {
  layout: XlsxLayout;
  archive: Uint8Array;
  /** The parts whose bytes go with the archive, by their names in it. */
  unpacked: Array<{ name: string; bytes: Uint8Array }>;
  /** The first sheet's part in the file, for messages (null: none read). */
  sheetName: string | null;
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
 * A ZIP archive of `texts` (stored, one byte a character). Checksums are left 0 (the library does not
 * check them).
 */
function archiveOf(texts: Array<{ name: string; text: string }>): Uint8Array {
  const bytesOf = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff);
  const entries = texts.map((t) => {
    const bytes = bytesOf(t.text);
    return { name: t.name, method: 0, data: bytes, size: bytes.length };
  });
  const named = entries.map((e) => ({ ...e, nameBytes: bytesOf(e.name) }));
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
 * Checks an .xlsx file against the bounds and makes the package that the library is given, throwing
 * the refusal: the stated sizes of every part, then the parts that tell which parts the library
 * would read (content types, workbook, its relationships: their texts only), then the first sheet
 * (its rows and cells counted), the shared strings (their texts counted) and the styles, each
 * unpacked as a stream and checked against its size, and kept. No other part is unpacked, and none
 * of the file's own goes with the package but these three.
 */
export async function checkZip(b: Uint8Array, limits: SpreadsheetLimits, parts = zipParts(b, limits), csv = false): Promise<XlsxParts> {
  const declared = parts.reduce((n, part) => n + part.size, 0);
  if (declared > limits.maxUnpackedBytes) throw refusal.unpacked(declared, limits.maxUnpackedBytes);
  for (const part of parts) {
    if (!isSheetsOrStrings(part.key) && part.size > limits.maxOtherPartBytes) throw refusal.part(part.name, part.size, limits.maxOtherPartBytes);
  }
  const texts = new Map<number, string>();
  const layout = await xlsxLayout(
    parts.map((part) => part.key),
    async (index) => {
      let text = texts.get(index);
      if (text === undefined) {
        const part = parts[index];
        if (part.size > limits.maxOtherPartBytes) throw refusal.part(part.name, part.size, limits.maxOtherPartBytes);
        texts.set(index, (text = partText((await unpack(b, part, () => undefined, true))!)));
      }
      return text;
    },
    limits,
  );
  if ('refused' in layout) throw refusal.format(layout.refused, csv);
  texts.clear();

  const unpacked: Array<{ name: string; bytes: Uint8Array }> = [];
  const keep = async (index: number | null | undefined, name: string, count?: (counter: TagCounter) => void) => {
    if (index == null) return;
    const counter = new TagCounter();
    const bytes = await unpack(b, parts[index], (chunk) => counter.feed(chunk), true);
    count?.(counter);
    unpacked.push({ name, bytes: bytes! });
  };
  await keep(layout.first?.part, PACKAGE.sheet, (counter) => {
    if (counter.cells > limits.maxCells) throw refusal.cells(counter.cells, limits.maxCells);
    if (counter.rows > limits.maxRows) throw refusal.rows(counter.rows, limits.maxRows);
  });
  await keep(layout.strings, PACKAGE.strings, (counter) => {
    if (counter.strings > limits.maxCells) throw refusal.cells(counter.strings, limits.maxCells);
  });
  await keep(layout.styles, PACKAGE.styles);
  const sheetName = layout.first?.part != null ? parts[layout.first.part].name : null;
  return { layout, archive: archiveOf([...packageTexts(layout), ...unpacked.map(({ name }) => ({ name, text: '' }))]), unpacked, sheetName };
}

// ---- text ----

/**
 * Rows and cells of a text file, counted in its bytes or in its decoded text: a table written as
 * markup (HTML, or XML such as the Excel 2003 format) by its row and cell tags; delimited text by its
 * line breaks and possible delimiters. Upper bounds.
 */
export function textCounts(t: Uint8Array | string): { rows: number; cells: number } {
  const at = typeof t === 'string' ? (i: number) => t.charCodeAt(i) : (i: number) => t[i];
  const n = t.length;
  // (a byte-order mark: its bytes, or its character)
  let first = 0;
  while (first < n && (at(first) === 0xef || at(first) === 0xbb || at(first) === 0xbf || at(first) === 0xff || at(first) === 0xfe || at(first) === 0xfeff)) first++;
  let lead = first;
  while (lead < n && at(lead) <= 0x20) lead++;
  let rows = 0;
  let cells = 0;
  if (at(lead) === 0x3c) {
    let name: string | null = null;
    for (let i = lead; i < n; i++) {
      const c = at(i);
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
  for (let i = first; i < n; i++) {
    const c = at(i);
    if (c === 0x0a || (c === 0x0d && at(i + 1) !== 0x0a)) rows++;
    else if (c === 0x2c || c === 0x3b || c === 0x09 || c === 0x7c) cells++;
  }
  // A line break at the end ends the last row; it begins none.
  const last = at(n - 1);
  if (n > first && (last === 0x0a || last === 0x0d)) rows--;
  return { rows, cells: rows + cells };
}

/**
 * How a checked file is read: as an .xlsx (the parts the pages read), an .xls (its workbook stream:
 * of a compound file, or a bare BIFF stream), or a CSV text.
 */
export type ReadPlan =
  | { format: 'xlsx'; xlsx: XlsxParts }
  | { format: 'biff'; stream: Uint8Array; first: SheetCounts | null }
  | { format: 'csv'; text: string; counts: SheetCounts };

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
    return { format: 'biff', ...rewriteBiff(b, limits) };
  }
  switch (spreadsheetKind(b)) {
    case 'zip': {
      const parts = zipParts(b, limits);
      const keys = parts.map((part) => part.key);
      const verdict = zipFormat((name) => findPart(keys, name) >= 0);
      if ('refused' in verdict) throw refusal.format(verdict.refused, csv);
      return { format: 'xlsx', xlsx: await checkZip(b, limits, parts, csv) };
    }
    case 'compound': {
      if (b.length > limits.maxXlsBytes) throw refusal.fileSize('Excel 文件', b.length, limits.maxXlsBytes);
      return { format: 'biff', ...rewriteBiff(compoundWorkbook(b, csv), limits) };
    }
    case 'binary':
      throw refusal.format(binaryName(b), csv);
    case 'text': {
      if (b.length > limits.maxTextBytes) throw refusal.fileSize('表格文件', b.length, limits.maxTextBytes);
      const text = decodeCsv(b);
      const verdict = textVerdict(text);
      if ('refused' in verdict) throw refusal.format(verdict.refused, csv);
      if (!csv) throw b.length === 0 ? refusal.empty(csv) : refusal.format(formatNames.csv, csv);
      const { rows, cells } = textCounts(text);
      if (rows > limits.maxRows) throw refusal.rows(rows, limits.maxRows);
      if (cells > limits.maxCells) throw refusal.cells(cells, limits.maxCells);
      return { format: 'csv', text, counts: { cellsAtMost: cells, cellsAtLeast: 0, lastRow: rows - 1, lastColumn: cells - 1 } };
    }
  }
}

/**
 * Text of a .csv file: as its byte-order mark says (UTF-8, UTF-16 little- or big-endian); without
 * one, UTF-8 when it decodes as such, else GB18030.
 */
export function decodeCsv(bytes: Uint8Array): string {
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder('utf-16le').decode(bytes);
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder('utf-16be').decode(bytes);
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return new TextDecoder('utf-8').decode(bytes);
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder('gb18030').decode(bytes);
  }
}
