// The parts of an .xlsx file (a ZIP archive) that the pages read, found as the spreadsheet library
// finds them, and made safe before its workbook reader parses them:
//   - the archive must be an Office Open XML workbook with its workbook, first sheet, shared strings
//     and styles in XML: the library would read an OpenDocument, Numbers or binary (.xlsb) workbook
//     from the same archive by other readers;
//   - of its parts, the library is given these alone (the workbook, its relationships, the first
//     sheet, the shared strings and the styles), with a content-types part of the reader's own that
//     names no other (./inspect unpacks them, table.ts makes the package);
//   - the tags of the sheet whose ranges the library expands into objects, which no page reads, are
//     blanked (written over with spaces, in place): hyperlinks (a cell made for every cell of the
//     range), merged ranges and column settings (one object for every column of `min` to `max`);
//   - the sheet's rows are numbered as the library numbers them, so that a row it would leave out
//     for its row limit (`sheetRows`) is refused rather than lost, and its cells must stand in their
//     own rows, in order.
// The tag reading below follows the library's own (its regular expressions, attribute rules and
// part look-up), so that what is checked is what it reads.
import { refusal, SpreadsheetReadError } from './limits';
import { formatNames, type Verdict } from './formats';

export interface ZipEntry {
  name: string;
  type: number;
  content?: Uint8Array;
  size?: number;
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

/**
 * A part found as the library finds it: by its path, case-insensitively, with all slashes one way or
 * the other (`names`: the archive's part names; the first that matches).
 */
export function findPart(names: readonly string[], file: string): string | null {
  const f = file.toLowerCase().replace(/[/]/g, '\\');
  const g = f.replace(/\\/g, '/');
  for (const name of names) {
    const n = name.replace(/^Root Entry[/]/, '').toLowerCase();
    if (f === n || g === n) return name;
  }
  return null;
}

/** A part's text as the library makes it: UTF-16 after its mark, else one character per byte. */
export function partText(b: Uint8Array): string {
  if (b[0] === 0xff && b[1] === 0xfe) return new TextDecoder('utf-16le').decode(b.subarray(2));
  if (b[0] === 0xfe && b[1] === 0xff) return new TextDecoder('utf-16be').decode(b.subarray(2));
  return new TextDecoder('latin1').decode(b);
}

// ---- which parts the library reads ----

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
const STRINGS_TYPES = ['application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml', 'application/vnd.ms-excel.sharedStrings'];
const STYLES_TYPES = ['application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml', 'application/vnd.ms-excel.styles'];

interface Relationship {
  Type?: string;
  Target: string;
}

function relationships(text: string | null): Map<string, Relationship> {
  const byId = new Map<string, Relationship>();
  for (const y of tagsOf(text ?? '')) if (y[0] === '<Relationship') byId.set(y.Id, { Type: y.Type, Target: unescapeXml(y.Target) });
  return byId;
}

/** The parts of a workbook that the pages read, by their names in the archive (null: it has none). */
export interface XlsxLayout {
  /** The workbook, and the path under which the library looks it up (as its content types give it). */
  workbook: { name: string; path: string } | null;
  relationships: string | null;
  /** The first sheet, when it is a worksheet. */
  sheet: string | null;
  strings: { name: string; path: string } | null;
  styles: { name: string; path: string } | null;
}

const stripSlash = (path: string) => path.replace(/^\//, '');

/**
 * What the library would read of an archive (before it is given to it): the workbook its content
 * types name, the workbook's relationships, its first sheet and the shared strings and styles its
 * content types name; or the format it would read the archive as (refused). `text` gives a part's
 * text (null: no such part).
 */
export async function xlsxLayout(names: readonly string[], text: (name: string) => Promise<string>): Promise<{ refused: string } | XlsxLayout> {
  const verdict = zipFormat((name) => findPart(names, name) !== null);
  if ('refused' in verdict) return verdict;
  const xlsb = { refused: formatNames.xlsb };
  const textOf = async (path: string) => {
    const name = findPart(names, path);
    return name === null ? null : text(name);
  };

  const workbooks: string[] = [];
  let strings: string | null = null;
  let styles: string | null = null;
  for (const y of tagsOf((await textOf('[Content_Types].xml')) ?? '')) {
    if (y[0].replace(/<\w*:/, '<') !== '<Override') continue;
    if (WORKBOOK_TYPES.includes(y.ContentType)) workbooks.push(y.PartName);
    if (STRINGS_TYPES.includes(y.ContentType)) strings ??= y.PartName;
    if (STYLES_TYPES.includes(y.ContentType)) styles ??= y.PartName;
  }
  let workbook = workbooks[0] ?? 'xl/workbook.xml';
  if (workbooks.length === 0 && !findPart(names, workbook)) workbook = 'xl/workbook.bin';
  if ([workbook, strings ?? '', styles ?? ''].some((path) => path.slice(-4) === '.bin')) return xlsb;
  workbook = stripSlash(workbook);
  const named = (path: string | null) => {
    const name = path === null ? null : findPart(names, stripSlash(path));
    return path === null || name === null ? null : { name, path: stripSlash(path) };
  };
  const layout: XlsxLayout = { workbook: named(workbook), relationships: null, sheet: null, strings: named(strings), styles: named(styles) };

  const sheets = tagsOf((await textOf(workbook)) ?? '').filter((y) => stripNs(y[0]) === '<sheet');
  const slash = workbook.lastIndexOf('/');
  let relsPath = `${workbook.slice(0, slash + 1)}_rels/${workbook.slice(slash + 1)}.rels`.replace(/^\//, '');
  if (!findPart(names, relsPath)) relsPath = 'xl/_rels/workbook.xml.rels';
  layout.relationships = findPart(names, relsPath);
  if (sheets.length === 0) return layout;
  const relsText = await textOf(relsPath);
  const rels = relationships(relsText);
  // Every sheet's relationship must be found, or the library reads none of them through it.
  const targets = relsText === null ? null : sheets.map((s) => rels.get(s.id || s.strRelID));
  let path: string;
  let worksheet = true;
  if (targets && targets.every((t) => t !== undefined)) {
    const first = targets[0]!;
    const target = first.Target;
    path = `xl/${target.replace(/[/]?xl\//, '')}`;
    if (!findPart(names, path)) path = target;
    if (!findPart(names, path)) path = relsPath.replace(/_rels\/[\S\s]*$/, '') + target;
    worksheet = !first.Type || /\/worksheet$/.test(first.Type);
  } else {
    path = findPart(names, 'xl/worksheets/sheet.xml') ? 'xl/worksheets/sheet.xml' : 'xl/worksheets/sheet1.xml';
  }
  if (path.slice(-4) === '.bin') return xlsb;
  layout.sheet = worksheet ? findPart(names, path) : null;
  return layout;
}

// ---- the package given to the library ----

/** The content types of the package given to the library: the workbook, shared strings and styles, nothing else. */
export function packageContentTypes(layout: XlsxLayout): string {
  const override = (path: string, type: string) => {
    const value = `/${path}`;
    return `<Override PartName=${value.includes('"') ? `'${value}'` : `"${value}"`} ContentType="${type}"/>`;
  };
  return (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
    (layout.workbook ? override(layout.workbook.path, WORKBOOK_TYPES[0]) : '') +
    (layout.strings ? override(layout.strings.path, STRINGS_TYPES[0]) : '') +
    (layout.styles ? override(layout.styles.path, STYLES_TYPES[0]) : '') +
    '</Types>'
  );
}

// ---- code units of a part ----

/** A part as the library's text of it: bytes, or UTF-16 code units after a byte-order mark. */
export interface Units {
  length: number;
  at(i: number): number;
  /** The first unit `c` at or after `from` (-1: none). */
  indexOf(c: number, from: number): number;
  blank(from: number, to: number): void;
  /** The units from `from` to `to` as a string (one character a unit). */
  text(from: number, to: number): string;
}

export function unitsOf(b: Uint8Array): Units {
  const le = b[0] === 0xff && b[1] === 0xfe;
  const be = b[0] === 0xfe && b[1] === 0xff;
  if (!le && !be) {
    const latin1 = new TextDecoder('latin1');
    return {
      length: b.length,
      at: (i) => b[i],
      indexOf: (c, from) => b.indexOf(c, from),
      blank: (from, to) => b.fill(0x20, from, to),
      // (the decoder maps 27 of the bytes 0x80 to 0x9f to other characters: made one character a byte where it does)
      text: (from, to) => {
        const t = latin1.decode(b.subarray(from, to));
        return /[^\u0000-\u00ff]/.test(t) ? String.fromCharCode(...b.subarray(from, to)) : t;
      },
    };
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
    text: (from, to) => new TextDecoder(le ? 'utf-16le' : 'utf-16be').decode(b.subarray(2 + 2 * from, 2 + 2 * to)),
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
  return u.text(from, to);
}

const ROW = codes('row');
const SHEET_DATA = codes('sheetData');

/** What the library makes of the sheet's rows. */
export interface SheetRows {
  /** The highest number it gives a row. */
  highest: number;
  /** The rows (from 0) that it reads as hidden. */
  hidden: Set<number>;
}

const isSpace = (c: number) => c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d;

// The walk through a sheet's cells below goes through up to millions of them: it keeps what it
// finds in these numbers rather than in an object or a closure for each cell.
/** A cell's place (from 0), as `decodeCell` gives it. */
let placeR = 0;
let placeC = 0;

/** A cell's address as the library reads it (digits make the row, capitals the column, the rest is passed over). */
function decodeCell(u: Pick<Units, 'at'>, from: number, to: number): void {
  let r = 0;
  let c = 0;
  for (let i = from; i < to; i++) {
    const x = u.at(i);
    if (x >= 0x30 && x <= 0x39) r = 10 * r + (x - 0x30);
    else if (x >= 0x41 && x <= 0x5a) c = 26 * c + (x - 0x40);
  }
  placeR = r - 1;
  placeC = c - 1;
}

function columnName(c: number): string {
  let s = '';
  for (let col = c + 1; col > 0; col = Math.floor((col - 1) / 26)) s = String.fromCharCode(65 + ((col - 1) % 26)) + s;
  return s;
}

const PLAIN = 1;
const READ_IN_FULL = 2;
/** Where `plainAttributes` found the values of `r` and `hidden` (-1: not there). */
let rFrom = -1;
let rTo = -1;
let hiddenFrom = -1;
let hiddenTo = -1;

const isNameUnit = (c: number) => (c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a) || (c >= 0x30 && c <= 0x39);

/** Whether the units from `from` to `to` spell `name` (lower-case ASCII) in any case. */
function spellsInAnyCase(u: Units, from: number, to: number, name: string): boolean {
  if (to - from !== name.length) return false;
  for (let k = 0; k < name.length; k++) if ((u.at(from + k) | 0x20) !== name.charCodeAt(k)) return false;
  return true;
}

/**
 * The attributes `r` and `hidden` of a tag's attribute text (`from`, after its name, to its '>'),
 * as the library's attribute reading gives them, for a tag of plain attributes (names of letters
 * and digits, with a prefix or none; quoted values): PLAIN (their values in `rFrom`..`rTo` and
 * `hiddenFrom`..`hiddenTo`), or READ_IN_FULL for a tag that must be read as the library reads it.
 */
function plainAttributes(u: Units, from: number, to: number): number {
  rFrom = rTo = hiddenFrom = hiddenTo = -1;
  let i = from;
  for (;;) {
    while (i < to && isSpace(u.at(i))) i++;
    if (i >= to || (u.at(i) === 0x2f && i + 1 === to)) return PLAIN;
    const name = i;
    while (i < to && isNameUnit(u.at(i))) i++;
    let local = name;
    if (i < to && u.at(i) === 0x3a && i > name) {
      local = ++i;
      while (i < to && isNameUnit(u.at(i))) i++;
    }
    if (i === local || i >= to || u.at(i) !== 0x3d) return READ_IN_FULL;
    const quote = u.at(i + 1);
    if (quote !== 0x22 && quote !== 0x27) return READ_IN_FULL;
    const value = i + 2;
    let end = value;
    while (end < to && u.at(end) !== quote) end++;
    if (end >= to) return READ_IN_FULL;
    // The library takes a name in any case (and a prefixed one by its own part) for `r` or `hidden`.
    const isR = spellsInAnyCase(u, local, i, 'r');
    const isHidden = spellsInAnyCase(u, local, i, 'hidden');
    if (isR || isHidden) {
      if (local !== name || u.at(local) !== (isR ? 0x72 : 0x68) || (isHidden && !spellsExactly(u, local, i, 'hidden'))) return READ_IN_FULL;
      if (isR) {
        rFrom = value;
        rTo = end;
      } else {
        hiddenFrom = value;
        hiddenTo = end;
      }
    }
    i = end + 1;
    if (i < to && !isSpace(u.at(i)) && u.at(i) !== 0x2f) return READ_IN_FULL;
  }
}

function spellsExactly(u: Units, from: number, to: number, name: string): boolean {
  if (to - from !== name.length) return false;
  for (let k = 0; k < name.length; k++) if (u.at(from + k) !== name.charCodeAt(k)) return false;
  return true;
}

/** The column the library takes from the first `r="..."` in a cell's text (-2: none). */
function columnOfFirstR(u: Units, from: number, to: number): number {
  for (let i = from; i + 2 < to; i++) {
    if (u.at(i) !== 0x72 || u.at(i + 1) !== 0x3d) continue;
    const q = u.at(i + 2);
    if (q !== 0x22 && q !== 0x27) continue;
    let end = i + 3;
    while (end < to && u.at(end) !== 0x22 && u.at(end) !== 0x27) end++;
    if (end >= to) continue;
    let idx = 0;
    for (let k = i + 3; k < end; k++) {
      const cc = u.at(k) - 64;
      if (cc < 1 || cc > 26) break;
      idx = 26 * idx + cc;
    }
    return idx - 1;
  }
  return -2;
}

/** Where a cell tag the library cuts a row's text at (`<(?:\w+:)?c[ />]`) begins at the '<' at `lt`: the index after it, or -1. */
function cellTagAt(u: Units, lt: number, limit: number): number {
  if (lt + 2 < limit && u.at(lt + 1) === 0x63) {
    const c = u.at(lt + 2);
    if (c === 0x20 || c === 0x2f || c === 0x3e) return lt + 3;
  }
  const prefix = wordEnd(u, lt + 1);
  if (prefix > lt + 1 && prefix + 2 < limit && u.at(prefix) === 0x3a && u.at(prefix + 1) === 0x63) {
    const c = u.at(prefix + 2);
    if (c === 0x20 || c === 0x2f || c === 0x3e) return prefix + 3;
  }
  return -1;
}

/** Whether the units from `from` to `to` are digits (one at least), and their number. */
function digitsOnly(u: Units, from: number, to: number): boolean {
  if (to <= from) return false;
  for (let i = from; i < to; i++) if (u.at(i) < 0x30 || u.at(i) > 0x39) return false;
  return true;
}
function digitsValue(u: Units, from: number, to: number): number {
  let n = 0;
  for (let i = from; i < to; i++) n = 10 * n + (u.at(i) - 0x30);
  return n;
}

/** The last column of a sheet (XFD, from 0). */
const LAST_COLUMN = 16_383;

/** A cell's address for a message: as written (`text`, or from `from` to `to`), else its column and row. */
function addressOf(u: Units, written: string | null, from: number, to: number, column: number, row: number): string {
  if (written !== null) return written;
  return from >= 0 ? text(u, from, to) : `${columnName(column)}${row}`;
}

/**
 * The cells of a row's text after its own tag (`from` to `to`), as the library cuts them: each must
 * stand in the row numbered `row` (from 1), to the right of the one before it and within the last
 * column; a cell placed elsewhere, or out of order, is a damaged file.
 */
function checkCells(u: Units, from: number, to: number, row: number, bytes: boolean): void {
  let tagc = -1;
  let last = -1;
  // The address of the cell before, for a message.
  let lastText: string | null = null;
  let lastFrom = -1;
  let lastTo = -1;
  let leading = true;
  let start = from;
  for (let i = u.indexOf(0x3c, from); ; i = u.indexOf(0x3c, i + 1)) {
    const end = i >= 0 && i < to ? i : to;
    const after = end < to ? cellTagAt(u, end, to) : to;
    if (after < 0) continue;
    // The piece of the row's text from `start` to `end`: one cell (after the first cut).
    let a = start;
    while (a < end && isTrimmed(u.at(a), bytes)) a++;
    let z = end;
    while (z > a && isTrimmed(u.at(z - 1), bytes)) z--;
    start = after;
    // The pieces before the first cell that begin with '<' are passed over, as the library does.
    if (leading && a < z && u.at(a) === 0x3c) {
      if (end >= to) break;
      continue;
    }
    leading = false;
    if (a < z) {
      const column = columnOfFirstR(u, a, z);
      tagc = column === -2 ? tagc + 1 : column;
      placeR = row - 1;
      placeC = tagc;
      let refText: string | null = null;
      let refFrom = -1;
      let refTo = -1;
      // The cell's own tag: up to the first '>' ("<c >", no attributes, when the piece begins with '<').
      if (u.at(a) !== 0x3c) {
        let gt = a;
        while (gt < z && u.at(gt) !== 0x3e) gt++;
        const plain = plainAttributes(u, a, gt);
        if (plain === READ_IN_FULL) {
          const r = xmlTag(`<c ${text(u, a, Math.min(gt + 1, z))}`, true).r;
          if (r) {
            decodeCell({ at: (i) => r.charCodeAt(i) }, 0, r.length);
            refText = r;
          }
        } else if (rTo > rFrom) {
          decodeCell(u, rFrom, rTo);
          refFrom = rFrom;
          refTo = rTo;
        }
      }
      if (placeC < 0) throw refusal.cellAddress(refText ?? (refFrom >= 0 ? text(u, refFrom, refTo) : ''), row);
      if (placeR !== row - 1) throw refusal.misplacedCell(addressOf(u, refText, refFrom, refTo, placeC, row), row);
      if (placeC <= last) throw refusal.cellOrder(addressOf(u, refText, refFrom, refTo, placeC, row), addressOf(u, lastText, lastFrom, lastTo, last, row));
      if (placeC > LAST_COLUMN) throw refusal.beyondLastColumn(addressOf(u, refText, refFrom, refTo, placeC, row));
      last = placeC;
      lastText = refText;
      lastFrom = refFrom;
      lastTo = refTo;
    }
    if (end >= to) break;
    i = after - 1;
  }
}

/**
 * The sheet's rows as the library reads them, checked: the sheet's rows are its text between
 * `<sheetData>` and `</sheetData>` cut at every `</row>`, a row's own tag is the first in it not
 * closed by "/>" (with `cellStyles`, the self-closed ones before it are numbered too), and a row
 * takes its `r` or the number after the row before. Rows must come in order, each after the one
 * before it, and their cells in their own rows, in order; a file that places them otherwise is
 * damaged (the library would put a cell where its own address says, outside the rows read).
 */
export function sheetRows(b: Uint8Array, cellStyles: boolean): SheetRows {
  const u = unitsOf(b);
  const bytes = !(b[0] === 0xff && b[1] === 0xfe) && !(b[0] === 0xfe && b[1] === 0xff);
  const hidden = new Set<number>();
  const open = openTag(u, SHEET_DATA, 0);
  if (!open) return { highest: 0, hidden };
  const close = closeTag(u, SHEET_DATA, open.end, u.length);
  if (!close) return { highest: 0, hidden };
  let tagr = 0;
  let highest = 0;
  let before = 0;
  const numberOf = (tag: string) => {
    const attributes = xmlTag(tag, true);
    tagr = attributes.r != null ? parseInt(attributes.r, 10) : tagr + 1;
    return attributes;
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
      const tagEnd = found ? ri : last;
      // The row's own tag: its number and whether it is hidden, read in full where it is not plain.
      let nameEnd = tagStart + 1;
      while (nameEnd < tagEnd && isWord(u.at(nameEnd))) nameEnd++;
      if (nameEnd < tagEnd && u.at(nameEnd) === 0x3a) for (nameEnd++; nameEnd < tagEnd && isWord(u.at(nameEnd)); nameEnd++);
      const gt = found ? tagEnd - 1 : tagEnd;
      const separated = nameEnd < gt && (u.at(nameEnd) === 0x20 || u.at(nameEnd) === 0x0a || u.at(nameEnd) === 0x0d);
      let hiddenRow: boolean;
      let written: string | undefined;
      if (separated && plainAttributes(u, nameEnd, gt) === PLAIN && (rFrom < 0 || digitsOnly(u, rFrom, rTo))) {
        tagr = rFrom < 0 ? tagr + 1 : digitsValue(u, rFrom, rTo);
        hiddenRow = hiddenFrom >= 0 && (spellsExactly(u, hiddenFrom, hiddenTo, '1') || spellsExactly(u, hiddenFrom, hiddenTo, 'true'));
      } else {
        const tag = numberOf(text(u, tagStart, tagEnd));
        hiddenRow = tag.hidden === '1' || tag.hidden === 'true';
        written = tag.r;
      }
      if (!(tagr >= 1)) throw refusal.rowNumber(written ?? String(tagr));
      if (tagr <= before) throw refusal.rowOrder(tagr, before);
      before = tagr;
      if (tagr > highest) highest = tagr;
      if (hiddenRow) hidden.add(tagr - 1);
      checkCells(u, found ? ri : last, last, tagr, bytes);
    }
    if (!cut) break;
    at = cut.end;
  }
  return { highest, hidden };
}

/** The highest number the library gives a row of the sheet (see `sheetRows`). */
export const highestRowNumber = (b: Uint8Array, cellStyles: boolean) => sheetRows(b, cellStyles).highest;
