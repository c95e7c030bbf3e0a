// The parts of an .xlsx file (a ZIP archive), as the spreadsheet library reads them, checked and made
// safe after the library's ZIP reader has unpacked them (their sizes bounded before, ./inspect) and
// before its workbook reader parses them:
//   - the archive must be an Office Open XML workbook with its workbook, sheets, shared strings and
//     styles in XML: the library would read an OpenDocument, Numbers or binary (.xlsb) workbook from
//     the same archive by other readers, with ranges of their own;
//   - the tags whose ranges the library expands into objects, which no page reads, are blanked
//     (written over with spaces, in place): hyperlinks (a cell made for every cell of the range),
//     merged ranges and column settings (one object for every column of `min` to `max`);
//   - the first sheet's rows are numbered as the library numbers them, so that a row it would leave
//     out for its row limit (`sheetRows`) is refused rather than lost.
// The tag reading below follows the library's own (its regular expressions, attribute rules and
// part look-up), so that what is checked is what it reads.
import { refusal, SpreadsheetReadError } from './limits';
import { formatNames, type Verdict } from './formats';

export interface ZipEntry {
  name: string;
  type: number;
  content?: Uint8Array;
}

/** The library's container of an unpacked archive. */
export interface ZipContainer {
  FullPaths: string[];
  FileIndex: ZipEntry[];
}

// ---- the library's tag reading ----

const attributes = /\s([^"\s?>/]+)\s*=\s*((?:")([^"]*)(?:")|(?:')([^']*)(?:')|([^'">\s]+))/g;
const tags = /<[/?]?[a-zA-Z0-9:_-]+(?:\s+[^"\s?<>/]+\s*=\s*(?:"[^"]*"|'[^']*'|[^'"<>\s=]+))*\s*[/?]?>/gm;

/** A tag's name (key 0, unless skipped) and attributes, as the library reads them. */
export function xmlTag(tag: string, skipRoot = false): Record<string, string> {
  const z: Record<string, string> = {};
  let eq = 0;
  for (; eq !== tag.length; ++eq) {
    const c = tag.charCodeAt(eq);
    if (c === 32 || c === 10 || c === 13) break;
  }
  if (!skipRoot) z[0] = tag.slice(0, eq);
  if (eq === tag.length) return z;
  for (const m of tag.match(attributes) ?? []) {
    const cc = m.slice(1);
    let c = 0;
    for (; c !== cc.length; ++c) if (cc.charCodeAt(c) === 61) break;
    let q = cc.slice(0, c).trim();
    while (cc.charCodeAt(c + 1) === 32) ++c;
    const e = cc.charCodeAt(c + 1);
    const quot = e === 34 || e === 39 ? 1 : 0;
    const v = cc.slice(c + 1 + quot, cc.length - quot);
    let j = 0;
    for (; j !== q.length; ++j) if (q.charCodeAt(j) === 58) break;
    if (j === q.length) {
      if (q.indexOf('_') > 0) q = q.slice(0, q.indexOf('_'));
      z[q] = v;
      z[q.toLowerCase()] = v;
    } else {
      const k = (j === 5 && q.slice(0, 5) === 'xmlns' ? 'xmlns' : '') + q.slice(j + 1);
      if (z[k] && q.slice(j - 3, j) === 'ext') continue;
      z[k] = v;
      z[k.toLowerCase()] = v;
    }
  }
  return z;
}

const stripNs = (x: string) => x.replace(/<(\/?)\w+:/, '<$1');
const tagsOf = (text: string) => [...text.matchAll(tags)].map((m) => xmlTag(m[0]));
const unescapeXml = (s: string | undefined) =>
  (s ?? '').replace(/&(?:lt|gt|amp|quot|apos|#(\d+)|#x([0-9a-fA-F]+));/g, (m, d, h) =>
    d ? String.fromCharCode(+d) : h ? String.fromCharCode(parseInt(h, 16)) : ({ '&lt;': '<', '&gt;': '>', '&amp;': '&', '&quot;': '"', '&apos;': "'" } as Record<string, string>)[m],
  );

/** A part found as the library finds it: by its path, case-insensitively, either slash. */
export function zipEntry(zip: ZipContainer, file: string): ZipEntry | null {
  const f = file.toLowerCase().replace(/[/]/g, '\\');
  const g = f.replace(/\\/g, '/');
  for (let i = 0; i < zip.FullPaths.length; ++i) {
    const n = zip.FullPaths[i].replace(/^Root Entry[/]/, '').toLowerCase();
    if (f === n || g === n) return zip.FileIndex[i];
  }
  return null;
}

/** A part's text as the library makes it: UTF-16 after its mark, else one character per byte. */
function partText(entry: ZipEntry | null): string | null {
  const b = entry?.content;
  if (!b) return null;
  if (b[0] === 0xff && b[1] === 0xfe) return new TextDecoder('utf-16le').decode(b.subarray(2));
  if (b[0] === 0xfe && b[1] === 0xff) return new TextDecoder('utf-16be').decode(b.subarray(2));
  return new TextDecoder('latin1').decode(b);
}

const textOf = (zip: ZipContainer, file: string) => partText(zipEntry(zip, file));

// ---- which reader the library takes ----

/**
 * The format of an archive from its part names alone (before anything is unpacked), in the order in
 * which the library tries them; 'xlsx' when it holds an Office Open XML package.
 */
export function zipFormat(has: (name: string) => boolean): Verdict {
  if (has('META-INF/manifest.xml')) return { refused: formatNames.ods };
  if (has('objectdata.xml')) return { refused: formatNames.uof };
  if (has('Index/Document.iwa')) return { refused: formatNames.numbers };
  if (!has('[Content_Types].xml')) {
    if (has('index.xml.gz') || has('index.xml') || has('Index.zip')) return { refused: formatNames.numbers };
    return { refused: formatNames.zip };
  }
  if (!has('xl/workbook.xml') && has('xl/workbook.bin')) return { refused: formatNames.xlsb };
  return { read: 'xlsx' };
}

const WORKBOOK_TYPES = [
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml',
  'application/vnd.ms-excel.sheet.macroEnabled.main+xml',
  'application/vnd.ms-excel.sheet.binary.macroEnabled.main',
  'application/vnd.ms-excel.addin.macroEnabled.main+xml',
  'application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml',
];

/** A part type of a workbook that the library would read with its binary (.xlsb) readers when the part ends in ".bin". */
const binaryReadType = (type: string) => type.startsWith('application/vnd.ms-excel.') || (type.includes('spreadsheetml') && !type.includes('printerSettings'));

interface Relationship {
  Type?: string;
  Target: string;
}

function relationships(text: string | null): Map<string, Relationship> {
  const byId = new Map<string, Relationship>();
  for (const y of tagsOf(text ?? '')) if (y[0] === '<Relationship') byId.set(y.Id, { Type: y.Type, Target: unescapeXml(y.Target) });
  return byId;
}

/** The library's path of a relationship's target, relative to the part that names it. */
function resolvePath(path: string, base: string): string {
  if (path.charAt(0) === '/') return path.slice(1);
  const result = base.split('/');
  if (base.slice(-1) !== '/') result.pop();
  for (const step of path.split('/')) {
    if (step === '..') result.pop();
    else if (step !== '.') result.push(step);
  }
  return result.join('/');
}

/** What the library reads as the workbook's first sheet: its part and whether it is a worksheet. */
export interface FirstSheet {
  path: string;
  worksheet: boolean;
}

/**
 * Whether the library reads the unpacked archive as an XML workbook (else the name of the format it
 * reads it as), and the part it reads as the first sheet (none: it reads no sheet).
 */
export function xmlWorkbook(zip: ZipContainer): { refused: string } | { sheet: FirstSheet | null } {
  const verdict = zipFormat((name) => zipEntry(zip, name) !== null);
  if ('refused' in verdict) return verdict;
  const xlsb = { refused: formatNames.xlsb };

  const workbooks: string[] = [];
  const binaryParts: string[] = [];
  for (const y of tagsOf(textOf(zip, '[Content_Types].xml') ?? '')) {
    if (y[0].replace(/<\w*:/, '<') !== '<Override') continue;
    if (WORKBOOK_TYPES.includes(y.ContentType)) workbooks.push(y.PartName);
    if (typeof y.PartName === 'string' && y.PartName.slice(-4) === '.bin' && binaryReadType(y.ContentType ?? '')) binaryParts.push(y.PartName);
  }
  let workbook = workbooks[0] ?? 'xl/workbook.xml';
  if (workbooks.length === 0 && !zipEntry(zip, workbook)) workbook = 'xl/workbook.bin';
  if (workbook.slice(-3) === 'bin' || binaryParts.length > 0) return xlsb;
  workbook = workbook.replace(/^\//, '');

  const sheets = tagsOf(textOf(zip, workbook) ?? '').filter((y) => stripNs(y[0]) === '<sheet');
  if (sheets.length === 0) return { sheet: null };
  const slash = workbook.lastIndexOf('/');
  let relsPath = `${workbook.slice(0, slash + 1)}_rels/${workbook.slice(slash + 1)}.rels`.replace(/^\//, '');
  if (!zipEntry(zip, relsPath)) relsPath = 'xl/_rels/workbook.xml.rels';
  const relsText = textOf(zip, relsPath);
  const rels = relationships(relsText);
  // Every sheet's relationship must be found, or the library reads none of them through it.
  const targets = relsText === null ? null : sheets.map((s) => rels.get(s.id || s.strRelID));
  let path: string;
  let worksheet = true;
  if (targets && targets.every((t) => t !== undefined)) {
    const first = targets[0]!;
    const target = first.Target;
    path = `xl/${target.replace(/[/]?xl\//, '')}`;
    if (!zipEntry(zip, path)) path = target;
    if (!zipEntry(zip, path)) path = relsPath.replace(/_rels\/[\S\s]*$/, '') + target;
    worksheet = !first.Type || /\/worksheet$/.test(first.Type);
  } else {
    path = zipEntry(zip, 'xl/worksheets/sheet.xml') ? 'xl/worksheets/sheet.xml' : 'xl/worksheets/sheet1.xml';
  }
  if (path.slice(-4) === '.bin') return xlsb;
  // Comments of the sheet are read by their part's name too.
  const sheetRelsPath = path.replace(/^(.*)(\/)([^/]*)$/, '$1/_rels/$3.rels');
  for (const rel of relationships(textOf(zip, sheetRelsPath)).values()) {
    if (/\/comments$/.test(rel.Type ?? '') && resolvePath(rel.Target, path).slice(-4) === '.bin') return xlsb;
  }
  return { sheet: { path, worksheet } };
}

// ---- code units of a part ----

/** A part as the library's text of it: bytes, or UTF-16 code units after a byte-order mark. */
export interface Units {
  length: number;
  at(i: number): number;
  /** The first unit `c` at or after `from` (-1: none). */
  indexOf(c: number, from: number): number;
  blank(from: number, to: number): void;
}

export function unitsOf(b: Uint8Array): Units {
  const le = b[0] === 0xff && b[1] === 0xfe;
  const be = b[0] === 0xfe && b[1] === 0xff;
  if (!le && !be) {
    return { length: b.length, at: (i) => b[i], indexOf: (c, from) => b.indexOf(c, from), blank: (from, to) => b.fill(0x20, from, to) };
  }
  const [lo, hi] = le ? [0, 1] : [1, 0];
  const length = (b.length - 2) >> 1;
  const at = (i: number) => b[2 + 2 * i + lo] | (b[2 + 2 * i + hi] << 8);
  return {
    length,
    at,
    indexOf: (c, from) => {
      for (let i = Math.max(0, from); i < length; i++) if (at(i) === c) return i;
      return -1;
    },
    blank: (from, to) => {
      for (let i = from; i < to; i++) {
        b[2 + 2 * i + lo] = 0x20;
        b[2 + 2 * i + hi] = 0;
      }
    },
  };
}

const isWord = (c: number) => (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || c === 0x5f;
const codes = (s: string) => Array.from(s, (c) => c.charCodeAt(0));

function wordEnd(u: Units, from: number): number {
  let i = from;
  while (i < u.length && isWord(u.at(i))) i++;
  return i;
}

function unitsEqual(u: Units, from: number, to: number, name: number[]): boolean {
  if (to - from !== name.length) return false;
  for (let k = 0; k < name.length; k++) if (u.at(from + k) !== name[k]) return false;
  return true;
}

/**
 * Whether a tag named one of `names` (with a namespace prefix or none, and followed by a character
 * that ends a word) begins after the '<' at `lt`: what the library's `<(?:\w+:)?NAME\b` finds there.
 */
function namedTagAt(u: Units, lt: number, names: number[][]): boolean {
  const first = wordEnd(u, lt + 1);
  const ends = (at: number) => at >= u.length || !isWord(u.at(at));
  if (names.some((n) => unitsEqual(u, lt + 1, first, n)) && ends(first)) return true;
  if (first > lt + 1 && first < u.length && u.at(first) === 0x3a) {
    const second = wordEnd(u, first + 1);
    return names.some((n) => unitsEqual(u, first + 1, second, n)) && ends(second);
  }
  return false;
}

/** The '>' that ends a tag begun at `lt`, when no '<' comes before it (else -1). */
function tagEnd(u: Units, lt: number, limit = u.length): number {
  for (let i = lt + 1; i < limit; i++) {
    const c = u.at(i);
    if (c === 0x3e) return i;
    if (c === 0x3c) return -1;
  }
  return -1;
}

const EXPANDED = [codes('hyperlink'), codes('mergeCell'), codes('col')];
const CDATA = codes('<![CDATA[');
const CDATA_END = codes(']]>');

function startsAt(u: Units, at: number, s: number[]): boolean {
  if (at + s.length > u.length) return false;
  for (let k = 0; k < s.length; k++) if (u.at(at + k) !== s[k]) return false;
  return true;
}

/**
 * Blanks, in place, every hyperlink, merged-range and column tag of a part, as the library would
 * find them (anywhere in the part's text, as its patterns do). A part whose text (a CDATA section,
 * where it would be a cell's value) holds such a tag is refused: the library would expand it, and
 * blanking it would change the value.
 */
export function blankExpandedTags(name: string, b: Uint8Array): void {
  const u = unitsOf(b);
  for (let i = u.indexOf(0x3c, 0); i >= 0; i = u.indexOf(0x3c, i + 1)) {
    if (startsAt(u, i, CDATA)) {
      let end = i + CDATA.length;
      while (end < u.length && !startsAt(u, end, CDATA_END)) end++;
      for (let k = u.indexOf(0x3c, i + 1); k >= 0 && k < end; k = u.indexOf(0x3c, k + 1)) if (namedTagAt(u, k, EXPANDED) && tagEnd(u, k) >= 0) throw refusal.unsafePart(name);
      i = end + CDATA_END.length - 1;
      continue;
    }
    if (!namedTagAt(u, i, EXPANDED)) continue;
    const gt = tagEnd(u, i);
    if (gt < 0) continue;
    u.blank(i, gt + 1);
    i = gt;
  }
}

// ---- the first sheet's row numbers ----

/** The first `<(?:\w+:)?NAME\b[^<>]*>` from `from`: its start and the index after it. */
function openTag(u: Units, name: number[], from: number): { start: number; end: number } | null {
  for (let i = u.indexOf(0x3c, from); i >= 0; i = u.indexOf(0x3c, i + 1)) {
    if (!namedTagAt(u, i, [name])) continue;
    const gt = tagEnd(u, i);
    if (gt >= 0) return { start: i, end: gt + 1 };
  }
  return null;
}

/** The first `</(?:\w+:)?NAME>` from `from`, wholly before `limit`. */
function closeTag(u: Units, name: number[], from: number, limit: number): { start: number; end: number } | null {
  for (let i = u.indexOf(0x3c, from); i >= 0 && i + name.length + 2 < limit + 1; i = u.indexOf(0x3c, i + 1)) {
    if (u.at(i + 1) !== 0x2f) continue;
    const at = wordEnd(u, i + 2);
    if (at < u.length && u.at(at) === 0x3a && at > i + 2) {
      const second = wordEnd(u, at + 1);
      if (unitsEqual(u, at + 1, second, name) && u.at(second) === 0x3e && second + 1 <= limit) return { start: i, end: second + 1 };
    }
    if (unitsEqual(u, i + 2, at, name) && at < u.length && u.at(at) === 0x3e && at + 1 <= limit) return { start: i, end: at + 1 };
  }
  return null;
}

// The white space that the library's trim takes from a row's text (its text holds bytes: UTF-16
// parts are made UTF-8 first, so a code unit beyond ASCII is never white space there).
const isTrimmed = (c: number, bytes: boolean) => (c >= 0x09 && c <= 0x0d) || c === 0x20 || (bytes && c === 0xa0);

const MAX_ROW_TAG = 64 * 1024;

function text(u: Units, from: number, to: number): string {
  if (to - from > MAX_ROW_TAG) throw new SpreadsheetReadError('Excel 工作表已损坏：行的标记过长');
  let s = '';
  for (let i = from; i < to; i++) s += String.fromCharCode(u.at(i));
  return s;
}

const ROW = codes('row');
const SHEET_DATA = codes('sheetData');

/**
 * The highest number the library gives a row of the sheet (each row its `r`, or the number after the
 * row before): the sheet's rows are its text between `<sheetData>` and `</sheetData>` cut at every
 * `</row>`, and a row's own tag is the first in it not closed by "/>" (with `cellStyles`, the
 * self-closed ones before it are numbered too).
 */
export function highestRowNumber(b: Uint8Array, cellStyles: boolean): number {
  const u = unitsOf(b);
  const bytes = !(b[0] === 0xff && b[1] === 0xfe) && !(b[0] === 0xfe && b[1] === 0xff);
  const open = openTag(u, SHEET_DATA, 0);
  if (!open) return 0;
  const close = closeTag(u, SHEET_DATA, open.end, u.length);
  if (!close) return 0;
  let tagr = 0;
  let highest = 0;
  const numberOf = (tag: string) => {
    const r = xmlTag(tag, true).r;
    tagr = r != null ? parseInt(r, 10) : tagr + 1;
  };
  let at = open.end;
  for (;;) {
    const cut = closeTag(u, ROW, at, close.start);
    const end = cut ? cut.start : close.start;
    let p = at;
    while (p < end && isTrimmed(u.at(p), bytes)) p++;
    let last = end;
    while (last > p && isTrimmed(u.at(last - 1), bytes)) last--;
    if (p < last) {
      let tagStart = p;
      let ri = p;
      let found = false;
      for (; ri < last; ri++) {
        const c = u.at(ri);
        if (c === 0x3e) {
          if (ri === p || u.at(ri - 1) !== 0x2f) {
            found = true;
            ++ri;
            break;
          }
          if (cellStyles) numberOf(text(u, tagStart, ri));
        } else if (c === 0x3c) tagStart = ri;
      }
      numberOf(text(u, tagStart, found ? ri : last));
      if (tagr > highest) highest = tagr;
    }
    if (!cut) break;
    at = cut.end;
  }
  return highest;
}
