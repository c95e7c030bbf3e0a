// The workbook stream of an .xls file (a compound file), read here: the pages read the workbook and
// nothing else, so the spreadsheet library is given that one stream (as it reads a bare BIFF stream)
// and never the container with its other streams (property sets, macros, embedded objects, ...).
// The container's tables are followed within the file: every chain of sectors ends within it and
// visits no sector twice, so a stream is never larger than the file.
import { refusal, SpreadsheetReadError } from './limits';
import { formatNames } from './formats';

const END_OF_CHAIN = 0xfffffffe;

const u16 = (b: Uint8Array, p: number) => b[p] | (b[p + 1] << 8);
const u32 = (b: Uint8Array, p: number) => (b[p] | (b[p + 1] << 8) | (b[p + 2] << 16) | (b[p + 3] << 24)) >>> 0;

const damaged = (what: string) => new SpreadsheetReadError(`Excel 文件（复合文档）已损坏：${what}`);

interface Entry {
  name: string;
  type: number;
  left: number;
  right: number;
  child: number;
  start: number;
  size: number;
}

class Compound {
  readonly sectorSize: number;
  private readonly sectors: number;
  private readonly fat: Uint32Array;
  readonly entries: Entry[];
  private miniStream: Uint8Array | null = null;

  constructor(private readonly b: Uint8Array) {
    if (b.length < 512) throw damaged('文件头不完整');
    const shift = u16(b, 0x1e);
    if (shift !== 9 && shift !== 12) throw damaged(`扇区大小 2^${shift} 无效`);
    this.sectorSize = 1 << shift;
    this.sectors = Math.max(0, Math.floor((b.length - this.sectorSize) / this.sectorSize));

    // The sector allocation table: its sectors are listed in the header (109) and in a chain of further sectors.
    const fatSectors: number[] = [];
    const fatCount = u32(b, 0x2c);
    if (fatCount > this.sectors) throw damaged('分配表的扇区数超出文件');
    for (let i = 0; i < 109 && fatSectors.length < fatCount; i++) fatSectors.push(u32(b, 0x4c + 4 * i));
    const perSector = this.sectorSize / 4;
    const seen = new Uint8Array(this.sectors);
    for (let s = u32(b, 0x44); fatSectors.length < fatCount; ) {
      if (s >= this.sectors || seen[s]) throw damaged('分配表的扇区链无效');
      seen[s] = 1;
      const at = this.offset(s);
      for (let i = 0; i < perSector - 1 && fatSectors.length < fatCount; i++) fatSectors.push(u32(b, at + 4 * i));
      s = u32(b, at + 4 * (perSector - 1));
    }
    this.fat = new Uint32Array(fatSectors.length * perSector);
    // (a table sector outside the file chains nothing)
    this.fat.fill(END_OF_CHAIN);
    fatSectors.forEach((s, k) => {
      if (s >= this.sectors) return;
      const at = this.offset(s);
      for (let i = 0; i < perSector; i++) this.fat[k * perSector + i] = u32(b, at + 4 * i);
    });

    const directory = this.chain(u32(b, 0x30), Infinity);
    this.entries = [];
    for (let at = 0; at + 128 <= directory.length; at += 128) {
      const nameBytes = Math.min(64, u16(directory, at + 0x40));
      let name = '';
      for (let i = 0; i + 1 < nameBytes; i += 2) {
        const c = u16(directory, at + i);
        if (c === 0) break;
        name += String.fromCharCode(c);
      }
      // Version 3 files keep only the low 32 bits of a size.
      const size = shift === 9 ? u32(directory, at + 0x78) : u32(directory, at + 0x78) + u32(directory, at + 0x7c) * 2 ** 32;
      this.entries.push({
        name,
        type: directory[at + 0x42],
        left: u32(directory, at + 0x44),
        right: u32(directory, at + 0x48),
        child: u32(directory, at + 0x4c),
        start: u32(directory, at + 0x74),
        size,
      });
    }
    if (this.entries.length === 0 || this.entries[0].type !== 5) throw damaged('没有根目录');
  }

  private offset(sector: number): number {
    return (sector + 1) * this.sectorSize;
  }

  /**
   * The bytes of the chain of sectors from `start`, at most `size` of them: the chain ends where it
   * ends, leaves the file or comes back to a sector it has visited.
   */
  private chain(start: number, size: number): Uint8Array {
    const parts: number[] = [];
    const seen = new Uint8Array(this.sectors);
    for (let s = start; s < this.sectors && s < this.fat.length && !seen[s] && parts.length * this.sectorSize < size; s = this.fat[s]) {
      seen[s] = 1;
      parts.push(s);
    }
    const length = Math.min(size, parts.length * this.sectorSize);
    const out = new Uint8Array(length);
    parts.forEach((s, k) => {
      const at = this.offset(s);
      out.set(this.b.subarray(at, at + Math.min(this.sectorSize, length - k * this.sectorSize)), k * this.sectorSize);
    });
    return out;
  }

  /** The bytes of a stream: in the mini stream when smaller than the cutoff, else in sectors of its own. */
  content(entry: Entry): Uint8Array {
    if (entry.size >= u32(this.b, 0x38)) return this.chain(entry.start, entry.size);
    // 64-byte sectors of the mini stream (the root entry's stream), chained by the mini allocation table.
    const root = this.entries[0];
    this.miniStream ??= this.chain(root.start, Math.min(root.size, this.b.length));
    const miniFat = this.chain(u32(this.b, 0x3c), Math.min(u32(this.b, 0x40) * this.sectorSize, this.b.length));
    const miniSectors = Math.floor(this.miniStream.length / 64);
    const out = new Uint8Array(Math.min(entry.size, this.miniStream.length));
    const seen = new Uint8Array(miniSectors);
    let at = 0;
    for (let s = entry.start; at < out.length && s < miniSectors && !seen[s]; at += 64) {
      seen[s] = 1;
      out.set(this.miniStream.subarray(64 * s, 64 * s + Math.min(64, out.length - at)), at);
      s = 4 * s + 4 <= miniFat.length ? u32(miniFat, 4 * s) : END_OF_CHAIN;
    }
    return at >= out.length ? out : out.subarray(0, at);
  }

  /** The entries directly under the root, found through the root's tree of children. */
  rootChildren(): Set<number> {
    const found = new Set<number>();
    const stack = [this.entries[0].child];
    while (stack.length > 0) {
      const i = stack.pop()!;
      if (i >= this.entries.length || found.has(i)) continue;
      found.add(i);
      stack.push(this.entries[i].left, this.entries[i].right);
    }
    return found;
  }
}

/**
 * The workbook stream of a compound file ("Workbook", or "Book" of Excel 5 and 95; one directly under
 * the root first, as Excel writes it); refused by its format when the file holds no workbook.
 */
export function compoundWorkbook(b: Uint8Array, csv: boolean): Uint8Array {
  const file = new Compound(b);
  // (the entries by their indices, so that a directory of hundreds of thousands of entries is gone through once for each name)
  const named = (name: string) => {
    const upper = name.toUpperCase();
    const found: number[] = [];
    file.entries.forEach((e, i) => {
      if (e.name.toUpperCase() === upper) found.push(i);
    });
    return found;
  };
  if (named('EncryptedPackage').length > 0 || named('encryption').length > 0) throw new SpreadsheetReadError('不支持加密的 Excel 文件');
  const top = file.rootChildren();
  for (const name of ['Workbook', 'Book']) {
    const streams = named(name).filter((i) => file.entries[i].type === 2);
    const stream = streams.find((i) => top.has(i)) ?? streams[0];
    if (stream !== undefined) return file.content(file.entries[stream]);
  }
  if (named('PerfectOffice_MAIN').length > 0 || named('NativeContent_MAIN').length > 0) throw refusal.format(formatNames.quattro, csv);
  if (named('MN0').length > 0) throw refusal.format(formatNames.works, csv);
  throw refusal.format(formatNames.compound, csv);
}
