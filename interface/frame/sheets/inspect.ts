// What a spreadsheet file is and what it would cost to read, found before the library unpacks or
// parses it, and the refusal of one that is not a format the page reads (./formats) or that costs
// more than the bounds allow:
//   - an .xlsx file (a ZIP archive): the sizes that its central directory and local headers give
//     for every part, and then each part actually unpacked (streamed, nothing kept) and checked
//     against them, counting the rows and cells of the sheet that will be read and the texts of
//     the shared string table on the way;
//   - an .xls file (a compound file, nothing compressed; or a bare BIFF stream of Excel 2.x to 4.x):
//     its size, and the cells and texts its records make, counted in them;
//   - a CSV text, where the page reads them: its size, rows and cells counted in the bytes.
// The ZIP directory is walked as the library walks it (the end record found from the end of the
// file, the parts' data where their local headers say), so that what is checked is what it unpacks.
import { refusal, SpreadsheetReadError, type SpreadsheetLimits } from './limits';
import { binaryName, formatNames, isBareBiff, textVerdict } from './formats';
import { zipFormat } from './containers';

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
  /** Where the local header keeps the unpacked size, and its value there. */
  localSizeAt: number;
  localSize: number;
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
    let localSizeAt = h + 22;
    if (localExtraLength) {
      const localZip64 = zip64Sizes(b, h + 30 + localNameLength, localExtraLength);
      if (localZip64?.size) [localSize, localSizeAt] = [localZip64.size, -1];
      if (localZip64?.compressed) localCompressed = localZip64.compressed;
      if (centralZip64?.size) [localSize, localSizeAt] = [centralZip64.size, -1];
      if (centralZip64?.compressed) localCompressed = centralZip64.compressed;
    }
    if (flags & 0x2041) throw new SpreadsheetReadError('不支持加密的 Excel 文件');
    if (method !== 0 && method !== 8) throw new SpreadsheetReadError(`不支持的 ZIP 压缩方式 ${method}`);
    if (method === 0) {
      // A stored part is sliced, as long as the local header says.
      if (dataStart + localCompressed > b.length) throw damaged();
      parts.push({ name, method, compressedSize: localCompressed, size: localCompressed, dataStart, localSizeAt, localSize });
    } else {
      if (dataStart + compressed > b.length) throw damaged();
      // The library unpacks into a buffer of the local header's size, or, when that says 0 (sizes
      // in a data descriptor after the data), into one that grows with the data.
      if (localSize !== 0 && localSize !== size) throw refusal.sizeMismatch(name);
      parts.push({ name, method, compressedSize: compressed, size, dataStart, localSizeAt, localSize });
    }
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

/** The sheet the library reads first: the first sheet of xl/workbook.xml, found through its relationships. */
function firstSheetPart(workbookXml: string | undefined, relsXml: string | undefined): string | null {
  if (!workbookXml || !relsXml) return null;
  const sheet = /<(?:\w+:)?sheet\b[^>]*?\s(?:\w+:)?id\s*=\s*["']([^"']+)["']/.exec(workbookXml);
  if (!sheet) return null;
  for (const m of relsXml.matchAll(/<(?:\w+:)?Relationship\b[^>]*>/g)) {
    const id = /\sId\s*=\s*["']([^"']+)["']/.exec(m[0]);
    const target = /\sTarget\s*=\s*["']([^"']+)["']/.exec(m[0]);
    if (id?.[1] === sheet[1] && target) return `xl/${target[1].replace(/^\/?(xl\/)?/, '')}`;
  }
  return null;
}

const SMALL_PART = 4 * 1024 * 1024;
const xmlText = (chunks: Uint8Array[]) => new TextDecoder().decode(concat(chunks));

function concat(chunks: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

const isSheetsOrStrings = (name: string) => /^xl\/(worksheets\/[^/]+|sharedStrings)\.xml$/i.test(name);

/**
 * Checks an .xlsx file against the bounds, throwing the refusal. The bytes given to the library
 * afterwards are these bytes: where a part's local header leaves its size to a data descriptor
 * (0), the checked size is written there, so that the library's unpacking can never outgrow it.
 */
export async function checkZip(b: Uint8Array, limits: SpreadsheetLimits, parts = zipParts(b, limits)): Promise<void> {
  const declared = parts.reduce((n, part) => n + part.size, 0);
  if (declared > limits.maxUnpackedBytes) throw refusal.unpacked(declared, limits.maxUnpackedBytes);
  for (const part of parts) {
    if (!isSheetsOrStrings(part.name) && part.size > limits.maxOtherPartBytes) throw refusal.part(part.name, part.size, limits.maxOtherPartBytes);
  }

  const counts = new Map<string, TagCounter[]>();
  const texts = new Map<string, string>();
  let strings = 0;
  for (const part of parts) {
    const counter = new TagCounter();
    const keep = (part.name === 'xl/workbook.xml' || part.name === 'xl/_rels/workbook.xml.rels') && part.size <= SMALL_PART ? [] as Uint8Array[] : null;
    const take = (chunk: Uint8Array) => {
      counter.feed(chunk);
      keep?.push(chunk);
    };
    if (part.method === 0) {
      take(b.subarray(part.dataStart, part.dataStart + part.size));
    } else if (part.size === 0) {
      // An empty part: only the empty stream itself, so that nothing can grow from it.
      const data = b.subarray(part.dataStart, part.dataStart + part.compressedSize);
      if (!(data.length === 2 && data[0] === 0x03 && data[1] === 0x00)) throw refusal.sizeMismatch(part.name);
    } else {
      const out = await inflateCounted(b.subarray(part.dataStart, part.dataStart + part.compressedSize), part.size, take);
      if (out !== part.size) throw refusal.sizeMismatch(part.name);
      if (part.localSize === 0 && part.localSizeAt >= 0) {
        const v = part.size;
        b[part.localSizeAt] = v & 0xff;
        b[part.localSizeAt + 1] = (v >>> 8) & 0xff;
        b[part.localSizeAt + 2] = (v >>> 16) & 0xff;
        b[part.localSizeAt + 3] = (v >>> 24) & 0xff;
      }
    }
    counts.set(part.name, [...(counts.get(part.name) ?? []), counter]);
    strings += counter.strings;
    if (keep) texts.set(part.name, xmlText(keep));
  }
  if (strings > limits.maxCells) throw refusal.cells(strings, limits.maxCells);

  // The cells of every part count (whichever sheet the library takes to be the first, its cells
  // are bounded); the rows of the first sheet, or, when it cannot be named, of every part (the
  // sheet read is checked for its rows again once it is parsed).
  const all = [...counts.values()].flat();
  for (const c of all) if (c.cells > limits.maxCells) throw refusal.cells(c.cells, limits.maxCells);
  const first = firstSheetPart(texts.get('xl/workbook.xml'), texts.get('xl/_rels/workbook.xml.rels'));
  const sheet = first !== null ? counts.get(first) : undefined;
  for (const c of sheet ?? all) if (c.rows > limits.maxRows) throw refusal.rows(c.rows, limits.maxRows);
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
  0x001c, // Note (a cell of its own where none is)
]);

/**
 * Checks the records of a BIFF stream (the workbook of an .xls file, every sheet of it: the library
 * reads them all) against the bounds: the cells they make and the texts of the shared string table.
 * The merged ranges and the hyperlinks' ranges, which no page reads, are made empty in place: the
 * library makes one object for every range a merge record claims (its count is not held to the
 * record's length) and goes through every cell of a hyperlink's range.
 */
export function checkBiff(b: Uint8Array, limits: SpreadsheetLimits): void {
  let cells = 0;
  for (let p = 0; p + 4 <= b.length; ) {
    const type = u16(b, p);
    const length = u16(b, p + 2);
    const data = p + 4;
    const end = Math.min(b.length, data + length);
    if (CELL_RECORDS.has(type)) cells++;
    else if (type === 0x00bd && length >= 6) cells += Math.floor((length - 6) / 6); // MulRk
    else if (type === 0x00fc && end - data >= 8) {
      // SST: its texts, as many as it says (the library reads no more)
      const texts = u32(b, data + 4);
      if (texts > limits.maxCells) throw refusal.cells(texts, limits.maxCells);
    } else if (type === 0x00e5 && end - data >= 2) {
      b[data] = 0; // MergeCells: no ranges
      b[data + 1] = 0;
    } else if (type === 0x01b8 || type === 0x0800) {
      // HLink, HLinkTooltip (after its record type): first row 65,535, last row 0, so no row is gone through
      const ref = type === 0x01b8 ? data : data + 2;
      if (ref + 4 <= end) b.set([0xff, 0xff, 0x00, 0x00], ref);
    }
    p = data + length;
  }
  if (cells > limits.maxCells) throw refusal.cells(cells, limits.maxCells);
}

/** How a checked file is read: as an .xlsx, an .xls (compound file or bare BIFF stream), or a CSV text. */
export type ReadPlan = { format: 'xlsx' } | { format: 'xls' } | { format: 'biff' } | { format: 'csv'; text: string };

export interface CheckOptions {
  /** The page reads CSV texts too. */
  csv?: boolean;
}

/**
 * Checks a spreadsheet file before the library sees it, throwing the refusal: its format (by its
 * content), then its bounds. The bytes are the reader's from now on (checked sizes may be written
 * into them, ranges no page reads made empty).
 */
export async function checkSpreadsheet(b: Uint8Array, limits: SpreadsheetLimits, { csv = false }: CheckOptions = {}): Promise<ReadPlan> {
  if (isBareBiff(b)) {
    if (b.length > limits.maxOtherBinaryBytes) throw refusal.fileSize('Excel 文件', b.length, limits.maxOtherBinaryBytes);
    checkBiff(b, limits);
    return { format: 'biff' };
  }
  switch (spreadsheetKind(b)) {
    case 'zip': {
      const parts = zipParts(b, limits);
      const names = new Set(parts.map((part) => part.name.toLowerCase().replace(/\\/g, '/')));
      const verdict = zipFormat((name) => names.has(name.toLowerCase()));
      if ('refused' in verdict) throw refusal.format(verdict.refused, csv);
      await checkZip(b, limits, parts);
      return { format: 'xlsx' };
    }
    case 'compound':
      if (b.length > limits.maxXlsBytes) throw refusal.fileSize('Excel 文件', b.length, limits.maxXlsBytes);
      return { format: 'xls' };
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
