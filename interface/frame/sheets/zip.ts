// The bytes of a ZIP archive as the spreadsheet library's ZIP reader reads them: its directory (the
// end record found from the end of the file, the parts' data where their local headers say), the
// names it files the parts under and looks them up by, a part unpacked as a stream within the size
// stated for it, and an archive written of texts (the package the library is given, ./containers).
import { refusal, SpreadsheetReadError, type SpreadsheetLimits } from './limits';

// ---- the names of the parts, as the library files and looks them up ----

/**
 * The name under which the library's ZIP reader files a part (its path in the container: the
 * part's name after "Root Entry/", or the name itself where it begins so, with the first doubled
 * slash made one), as its look-up compares names: in lower case, without "Root Entry/".
 */
export function libraryKey(name: string): string {
  const path = name.startsWith('Root Entry/') ? name : `Root Entry/${name}`.replace('//', '/');
  return path.replace(/^Root Entry[/]/, '').toLowerCase();
}

/** Two keys the library's look-ups can take for the same name (slashes either way). */
export const sameNameKey = (key: string) => key.replace(/\\/g, '/');

/**
 * The part that the library's look-up of `file` finds, by its index in `keys` (the parts' keys in
 * the archive's order): the first whose key is the name in lower case with all slashes one way or
 * the other; -1 when none is.
 */
export function findPart(keys: readonly string[], file: string): number {
  const f = file.toLowerCase().replace(/[/]/g, '\\');
  const g = f.replace(/\\/g, '/');
  for (let i = 0; i < keys.length; i++) if (keys[i] === f || keys[i] === g) return i;
  return -1;
}


export interface ZipPart {
  name: string;
  /** The name as the library's look-ups compare it (`libraryKey`). */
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

/** A damaged directory. */
const damaged = () => new SpreadsheetReadError('ZIP 目录已损坏');

/** The parts of a ZIP archive as the library reads them; throws SpreadsheetReadError for a damaged directory. */
export function zipParts(b: Uint8Array, limits: SpreadsheetLimits): ZipPart[] {
  let i = b.length - 4;
  while (i >= 0 && !(b[i] === 0x50 && b[i + 1] === 0x4b && b[i + 2] === 0x05 && b[i + 3] === 0x06)) --i;
  if (i < 0 || i + 20 > b.length) throw damaged();
  const count = u16(b, i + 8);
  if (count > limits.maxParts) throw refusal.parts(count, limits.maxParts);
  let p = u32(b, i + 16);
  const parts: ZipPart[] = [];
  for (let k = 0; k < count; k++) {
    const entry = centralEntry(b, p);
    parts.push(localPart(b, entry));
    p = entry.next;
  }
  checkNamedOnce(parts);
  return parts;
}

/** A part's entry in the central directory at `p`: its sizes (ZIP64's where it has them), its local header's offset, where the next entry begins. */
function centralEntry(b: Uint8Array, p: number): { compressed: number; size: number; offset: number; zip64: { size: number; compressed: number } | null; next: number } {
  if (p + 46 > b.length) throw damaged();
  let compressed = u32(b, p + 20);
  let size = u32(b, p + 24);
  const nameLength = u16(b, p + 28);
  const extraLength = u16(b, p + 30);
  const commentLength = u16(b, p + 32);
  const offset = u32(b, p + 42);
  if (p + 46 + nameLength + extraLength > b.length) throw damaged();
  const zip64 = zip64Sizes(b, p + 46 + nameLength, extraLength);
  if (zip64?.size) size = zip64.size;
  if (zip64?.compressed) compressed = zip64.compressed;
  return { compressed, size, offset, zip64, next: p + 46 + nameLength + extraLength + commentLength };
}

/** A part as its local header (at the central entry's offset) gives it, as the library reads it (its signature is not checked there either). */
function localPart(b: Uint8Array, { compressed, size, offset: h, zip64: centralZip64 }: ReturnType<typeof centralEntry>): ZipPart {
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
    return { name, key: libraryKey(name), method, compressedSize: localCompressed, size: localCompressed, dataStart };
  }
  if (dataStart + compressed > b.length) throw damaged();
  // The local header states the same size, or 0 (the sizes in a data descriptor after the data).
  if (localSize !== 0 && localSize !== size) throw refusal.sizeMismatch(name);
  return { name, key: libraryKey(name), method, compressedSize: compressed, size, dataStart };
}

/** A part named twice (as the library files and looks parts up) is not a part the reader can name. */
function checkNamedOnce(parts: readonly ZipPart[]): void {
  const seen = new Set<string>();
  for (const { name, key } of parts) {
    const same = sameNameKey(key);
    if (seen.has(same)) throw refusal.duplicatePart(name);
    seen.add(same);
  }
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


/**
 * Unpacks a part as a stream (its size checked against the one stated), handing each chunk to
 * `onChunk`; with `keep`, resolves with the part's bytes.
 */
export async function unpack(b: Uint8Array, part: ZipPart, onChunk: (chunk: Uint8Array) => void, keep = false): Promise<Uint8Array | null> {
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
export function archiveOf(texts: Array<{ name: string; text: string }>): Uint8Array {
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
