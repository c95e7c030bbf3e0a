// The parts of an .xlsx file (a ZIP archive) that the pages read, found as the spreadsheet library
// finds them, and the package of them that the library is given, made safe before its workbook
// reader parses it:
//   - the archive must be an Office Open XML workbook with its workbook, first sheet, shared strings
//     and styles in XML: the library would read an OpenDocument, Numbers or binary (.xlsb) workbook
//     from the same archive by other readers;
//   - its parts are found by the library's own look-up (the names its ZIP reader files them under:
//     compared in any case, with either slash, a "Root Entry/" prefix or a doubled slash taken as
//     its reader takes them; a sheet's target as the workbook's relationships give it, relative or
//     absolute, tried as the library tries it); a part named twice, a first sheet the look-up does
//     not find, or a file the library would fail on is refused;
//   - the library is given a new archive (written here) holding, under names of the reader's
//     own, a workbook and relationships written here (the first sheet alone, under its own name,
//     and the date system: what the pages read of the workbook), content types naming no other
//     part, and the first sheet, the shared strings and the styles as they were checked;
//   - the tags of the sheet whose ranges the library expands into objects, which no page reads, are
//     blanked (written over with spaces, in place): hyperlinks (a cell made for every cell of the
//     range), merged ranges and column settings (one object for every column of `min` to `max`);
//   - the sheet's rows are numbered as the library numbers them, so that a row it would leave out
//     for its row limit (`sheetRows`) is refused rather than lost, and its cells must stand in their
//     own rows, in order; its cells are counted as the library makes them (./agreement holds what
//     the library made to these counts).
// The tag reading below follows the library's own (its regular expressions, attribute rules, texts
// and part look-up), so that what is checked is what it reads.
import { libraryFailure, refusal, SpreadsheetReadError, type SpreadsheetLimits } from './limits';
import { formatNames, type Verdict } from './formats';
import { archiveOf, findPart, sameNameKey, unpack, zipParts, type ZipPart } from './zip';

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

// ---- the library's tag reading and texts ----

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

/** Calls `visit` with each tag of a text as the library's pattern finds it, and its name (up to the first space or line break). */
function eachTag(text: string, visit: (tag: string, name: string) => void): void {
  const pattern = new RegExp(tags.source, 'gm');
  for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
    const tag = m[0];
    let eq = 0;
    for (; eq !== tag.length; ++eq) {
      const c = tag.charCodeAt(eq);
      if (c === 32 || c === 10 || c === 13) break;
    }
    visit(tag, tag.slice(0, eq));
  }
}

/** A tag's name without its namespace prefix, as the library strips it. */
const localName = (name: string) => (name.includes(':') ? stripNs(name) : name);

const entityPattern = /&(?:quot|apos|gt|lt|amp|#x?([\da-fA-F]+));/gi;
const entities: Record<string, string> = { '&quot;': '"', '&apos;': "'", '&gt;': '>', '&lt;': '<', '&amp;': '&' };

/** The library's unescaping of a text of a part (entities, `_xHHHH_` codes, CDATA sections kept as they are). */
export function unescapeXml(text: string): string {
  const s = `${text}`;
  const i = s.indexOf('<![CDATA[');
  if (i === -1) {
    return s
      .replace(entityPattern, (m, code: string | undefined) => entities[m] || String.fromCharCode(parseInt(code!, m.indexOf('x') > -1 ? 16 : 10)) || m)
      .replace(/_x([\da-fA-F]{4})_/gi, (_m, c: string) => String.fromCharCode(parseInt(c, 16)));
  }
  const j = s.indexOf(']]>');
  return unescapeXml(s.slice(0, i)) + s.slice(i + 9, j) + unescapeXml(s.slice(j + 3));
}

/** The library's UTF-8 decoding of a text of bytes (as the window's build makes it: malformed sequences taken as they come). */
export function utf8Read(orig: string): string {
  const codes: number[] = [];
  let out = '';
  for (let i = 0; i < orig.length; ) {
    if (codes.length > 8190) out += String.fromCharCode(...codes.splice(0));
    const c = orig.charCodeAt(i++);
    if (c < 128) {
      codes.push(c);
      continue;
    }
    const d = orig.charCodeAt(i++);
    if (c > 191 && c < 224) {
      codes.push(((c & 31) << 6) | (d & 63));
      continue;
    }
    const e = orig.charCodeAt(i++);
    if (c < 240) {
      codes.push(((c & 15) << 12) | ((d & 63) << 6) | (e & 63));
      continue;
    }
    const f = orig.charCodeAt(i++);
    const w = (((c & 7) << 18) | ((d & 63) << 12) | ((e & 63) << 6) | (f & 63)) - 65536;
    codes.push(0xd800 + ((w >>> 10) & 1023), 0xdc00 + (w & 1023));
  }
  return out + String.fromCharCode(...codes);
}

const windows1252 = new TextDecoder('windows-1252');
/** The characters the windows-1252 decoder makes of the bytes 0x80 to 0x9f that are not theirs, back to their bytes. */
const WINDOWS_1252 = /[€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ]/g;
const byteOf = (c: string) => String.fromCharCode([0x80, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x8b, 0x8c, 0x8e, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0x9b, 0x9c, 0x9e, 0x9f]['€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ'.indexOf(c)]);

/** Bytes as one character each (decoded by the platform's decoder, its 27 characters of its own made their bytes again). */
export function byteString(b: Uint8Array): string {
  return windows1252.decode(b).replace(WINDOWS_1252, byteOf);
}

/**
 * A part's text as the library makes it: one character per byte; a part in UTF-16 (after its mark)
 * as the bytes of its UTF-8.
 */
export function partText(b: Uint8Array): string {
  if (b[0] === 0xff && b[1] === 0xfe) return byteString(new TextEncoder().encode(new TextDecoder('utf-16le').decode(b.subarray(2))));
  if (b[0] === 0xfe && b[1] === 0xff) return byteString(new TextEncoder().encode(new TextDecoder('utf-16be').decode(b.subarray(2))));
  return byteString(b);
}

const parseXmlBool = (value: unknown) => value === 1 || value === true || value === '1' || value === 'true';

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

const CONTENT_TYPES_NS = 'http://schemas.openxmlformats.org/package/2006/content-types';
const WORKBOOK_NS = [
  'http://schemas.openxmlformats.org/spreadsheetml/2006/main',
  'http://purl.oclc.org/ooxml/spreadsheetml/main',
  'http://schemas.microsoft.com/office/excel/2006/main',
  'http://schemas.microsoft.com/office/excel/2006/2',
];
const WORKBOOK_TYPES = [
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml',
  'application/vnd.ms-excel.sheet.macroEnabled.main+xml',
  'application/vnd.ms-excel.sheet.binary.macroEnabled.main',
  'application/vnd.ms-excel.addin.macroEnabled.main+xml',
  'application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml',
];
const STRINGS_TYPES = ['application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml', 'application/vnd.ms-excel.sharedStrings'];
const STYLES_TYPES = ['application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml', 'application/vnd.ms-excel.styles'];
/** The relationship types of a worksheet, and of the other kinds of sheet the library knows. */
const WORKSHEET = ['http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet', 'http://purl.oclc.org/ooxml/officeDocument/relationships/worksheet'];
const OTHER_SHEETS = [
  'http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet',
  'http://schemas.openxmlformats.org/officeDocument/2006/relationships/dialogsheet',
  'http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet',
];

interface Relationship {
  Type?: string;
  Target: string;
}

/** The workbook's relationships by their ids, as the library keeps them (the last of an id). */
function relationships(text: string | null): Record<string, Relationship> {
  const byId: Record<string, Relationship> = {};
  eachTag(text ?? '', (tag, name) => {
    if (name !== '<Relationship') return;
    const y = xmlTag(tag);
    byId[y.Id] = { Type: y.Type, Target: unescapeXml(y.Target) };
  });
  return byId;
}

/** The parts of a workbook that the pages read (by their indices in the archive) and what the pages read of its workbook. */
export interface XlsxLayout {
  workbook: number;
  /** The first sheet (null: the workbook has none). */
  first: {
    /** Its name as the workbook's tag gives it (made a text by the library as it reads it). */
    rawName: string;
    /** Its part, when it is a worksheet (null: another kind of sheet, which holds no cells the pages read). */
    part: number | null;
    /** Its part's name, for messages. */
    path: string;
  } | null;
  /** The date system of 1904. */
  date1904: boolean;
  strings: number | null;
  styles: number | null;
}

const stripSlash = (path: string) => path.replace(/^\//, '');
const damagedWorkbook = (what: string) => new SpreadsheetReadError(`Excel 文件已损坏：${what}`);

/** A sheet name as the library makes it of the workbook's tag. */
const sheetName = (raw: string) => unescapeXml(utf8Read(raw));

/**
 * What the library would read of an archive (before it is given to it), found by its own look-ups:
 * the workbook its content types name, the workbook's first sheet (its part as the relationships
 * give it), the shared strings and styles its content types name; or the format it would read the
 * archive as (refused). `keys`: the parts' keys (`libraryKey`), in the archive's order; `text`: a
 * part's text (`partText`). Throws where the library would fail on the file, refuses every sheet
 * name beyond the bound (as the library keeps them all), and a first sheet whose part is not found.
 */
export async function xlsxLayout(keys: readonly string[], text: (part: number) => Promise<string>, limits: Pick<SpreadsheetLimits, 'maxSheetName'>): Promise<{ refused: string } | XlsxLayout> {
  const verdict = zipFormat((name) => findPart(keys, name) >= 0);
  if ('refused' in verdict) return verdict;
  const xlsb = { refused: formatNames.xlsb };
  const textOf = async (path: string) => {
    const part = findPart(keys, path);
    return part < 0 ? null : text(part);
  };

  const { workbooks, strings, styles } = contentTypes((await textOf('[Content_Types].xml')) ?? '');
  let workbook = workbooks.length > 0 ? workbooks[0] : undefined;
  if (workbooks.length === 0) {
    // (a workbook part as the library finds it: one that holds a text)
    workbook = ((await textOf('xl/workbook.xml')) ?? '') !== '' ? 'xl/workbook.xml' : ((await textOf('xl/workbook.bin')) ?? '') !== '' ? 'xl/workbook.bin' : undefined;
    if (workbook === undefined) throw damagedWorkbook('找不到工作簿');
  }
  if (workbook === undefined) throw damagedWorkbook('内容类型中的工作簿没有名称');
  if (workbook.slice(-3) === 'bin' || (strings ?? '').slice(-4) === '.bin' || (styles ?? '').slice(-4) === '.bin') return xlsb;
  const found = (path: string | undefined) => (path ? findPart(keys, stripSlash(path)) : -1);
  const workbookPart = found(workbook);
  const workbookText = workbookPart < 0 ? '' : await text(workbookPart);
  if (workbookText === '') throw damagedWorkbook('找不到工作簿');
  const stylesPart = found(styles);
  if (styles && stylesPart < 0) throw damagedWorkbook(`找不到样式“${stripSlash(styles)}”`);

  // The workbook's relationships (found from the workbook's name as the content types give it).
  const slash = workbook.lastIndexOf('/');
  let relsPath = `${workbook.slice(0, slash + 1)}_rels/${workbook.slice(slash + 1)}.rels`.replace(/^\//, '');
  if (findPart(keys, relsPath) < 0) relsPath = 'xl/_rels/workbook.xml.rels';
  const relsText = await textOf(relsPath);
  const rels = relationships(relsText);

  const { first, date1904, allRelated } = workbookSheets(workbookText, rels, relsText !== null, limits);
  const layout: XlsxLayout = { workbook: workbookPart, first: null, date1904, strings: strings ? found(strings) : null, styles: styles ? stylesPart : null };
  if (layout.strings !== null && layout.strings < 0) layout.strings = null;
  if (!first) return layout;
  const sheet = await firstSheetPart(keys, first, allRelated ? rels[first.id] : null, relsPath, textOf);
  if (sheet === null) return xlsb;
  layout.first = sheet;
  return layout;
}

/** The content types: the workbooks they name, and the first shared strings and styles (a part named by none: ''). */
function contentTypes(text: string): { workbooks: Array<string | undefined>; strings: string | undefined; styles: string | undefined } {
  const workbooks: Array<string | undefined> = [];
  let strings: string | undefined;
  let styles: string | undefined;
  let namespace: string | undefined;
  eachTag(text, (tag, name) => {
    const head = name.replace(/<\w*:/, '<');
    if (head === '<Types') {
      const y = xmlTag(tag);
      namespace = y[`xmlns${(y[0].match(/<(\w+):/) ?? ['', ''])[1]}`];
    } else if (head === '<Default') {
      if (xmlTag(tag).Extension === undefined) throw damagedWorkbook('内容类型缺少扩展名');
    } else if (head === '<Override') {
      const y = xmlTag(tag);
      if (WORKBOOK_TYPES.includes(y.ContentType)) workbooks.push(y.PartName);
      if (STRINGS_TYPES.includes(y.ContentType) && strings === undefined) strings = y.PartName ?? '';
      if (STYLES_TYPES.includes(y.ContentType) && styles === undefined) styles = y.PartName ?? '';
    }
  });
  if (namespace !== CONTENT_TYPES_NS) throw damagedWorkbook('内容类型的命名空间无效');
  return { workbooks, strings, styles };
}

/**
 * The workbook: its sheets (every one's name within the bound, every one's relationship looked up
 * in `rels`: the library takes the first sheet's part from them only when all are there, and there
 * are relationships at all, `related`), the date system.
 */
function workbookSheets(
  text: string,
  rels: Record<string, Relationship>,
  related: boolean,
  limits: Pick<SpreadsheetLimits, 'maxSheetName'>,
): { first: { rawName: string; id: string } | null; date1904: boolean; allRelated: boolean } {
  let workbookNs = 'xmlns';
  let ns: string | undefined;
  let date1904 = false;
  let first = null as { rawName: string; id: string } | null;
  let allRelated = related;
  eachTag(text, (tag, name) => {
    const head = localName(name);
    if (head === '<sheet') {
      const y = xmlTag(tag);
      if (y.name === undefined) throw damagedWorkbook('工作簿中有没有名称的工作表');
      // (a name decodes to no more characters than it has bytes, or one more where it ends in a broken character)
      if (y.name.length >= limits.maxSheetName) {
        const decoded = sheetName(y.name);
        if (decoded.length > limits.maxSheetName) throw refusal.sheetName(decoded, limits.maxSheetName);
      }
      const id = y.id || y.strRelID;
      if (allRelated && rels[id] === undefined) allRelated = false;
      first ??= { rawName: y.name, id };
    } else if (head === '<workbook') {
      if (/<\w+:workbook/.test(tag)) workbookNs = `xmlns${tag.match(/<(\w+):/)![1]}`;
      ns = xmlTag(tag)[workbookNs];
    } else if (head === '<workbookPr' || head === '<workbookPr/>') {
      const y = xmlTag(tag);
      if (y.date1904 != null) date1904 = parseXmlBool(y.date1904);
    }
  });
  if (!WORKBOOK_NS.includes(ns as string)) throw damagedWorkbook('工作簿的命名空间无效');
  return { first, date1904, allRelated };
}

/**
 * The first sheet's part, as the library tries its names: from its relationship (`related`, where
 * the library takes them), else by the names it guesses; null where it is a binary sheet.
 */
async function firstSheetPart(
  keys: readonly string[],
  first: { rawName: string; id: string },
  related: Relationship | null,
  relsPath: string,
  textOf: (path: string) => Promise<string | null>,
): Promise<XlsxLayout['first'] | null> {
  let path: string;
  let type: string | undefined;
  if (related) {
    const target = related.Target;
    if (typeof target !== 'string') throw damagedWorkbook('工作表的关系无效');
    path = `xl/${target.replace(/[/]?xl\//, '')}`;
    if (findPart(keys, path) < 0) path = target;
    if (findPart(keys, path) < 0) path = relsPath.replace(/_rels\/[\S\s]*$/, '') + target;
    type = related.Type;
  } else {
    path = `xl/worksheets/sheet${findPart(keys, 'xl/worksheets/sheet.xml') >= 0 && (await textOf('xl/worksheets/sheet.xml')) ? '' : '1'}.xml`;
  }
  if (path.slice(-4) === '.bin') return null;
  const part = findPart(keys, path);
  if (type && OTHER_SHEETS.includes(type)) return { rawName: first.rawName, part: null, path };
  // A kind of sheet the library does not know, or a worksheet it cannot find: not read as an empty sheet.
  if (type && !WORKSHEET.includes(type)) throw new SpreadsheetReadError(`Excel 文件中的工作表“${path}”已损坏，无法读取`);
  if (part < 0) throw refusal.missingSheet(sheetName(first.rawName), path);
  return { rawName: first.rawName, part, path };
}

// ---- the package given to the library ----

/** The names of the parts in the package the library is given. */
export const PACKAGE = {
  contentTypes: '[Content_Types].xml',
  workbook: 'xl/workbook.xml',
  relationships: 'xl/_rels/workbook.xml.rels',
  sheet: 'xl/worksheets/sheet1.xml',
  strings: 'xl/sharedStrings.xml',
  styles: 'xl/styles.xml',
} as const;

/**
 * The parts the reader writes for the package (texts of one byte a character): content types naming
 * its workbook, shared strings and styles; the workbook, naming the first sheet alone (its name as
 * the file's workbook writes it, so that the library makes the same text of it) and the date
 * system; its relationships, naming the first sheet's part where it is a worksheet.
 */
export function packageTexts(layout: XlsxLayout): Array<{ name: string; text: string }> {
  const override = (name: string, type: string) => `<Override PartName="/${name}" ContentType="${type}"/>`;
  const contentTypes =
    `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="${CONTENT_TYPES_NS}">` +
    override(PACKAGE.workbook, WORKBOOK_TYPES[0]) +
    (layout.strings !== null ? override(PACKAGE.strings, STRINGS_TYPES[0]) : '') +
    (layout.styles !== null ? override(PACKAGE.styles, STYLES_TYPES[0]) : '') +
    '</Types>';
  const first = layout.first;
  const quoted = (value: string) => (value.includes('"') ? `'${value}'` : `"${value}"`);
  const workbook =
    `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><workbook xmlns="${WORKBOOK_NS[0]}" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">` +
    (layout.date1904 ? '<workbookPr date1904="1"/>' : '') +
    `<sheets>${first ? `<sheet name=${quoted(first.rawName)} sheetId="1" r:id="rId1"/>` : ''}</sheets></workbook>`;
  const relationships =
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
    (first?.part != null ? `<Relationship Id="rId1" Type="${WORKSHEET[0]}" Target="worksheets/sheet1.xml"/>` : '') +
    '</Relationships>';
  return [
    { name: PACKAGE.contentTypes, text: contentTypes },
    { name: PACKAGE.workbook, text: workbook },
    { name: PACKAGE.relationships, text: relationships },
  ];
}

// ---- code units of a part ----

/** A part as the library's text of it: bytes, or UTF-16 code units after a byte-order mark. */
export interface Units {
  length: number;
  at(i: number): number;
  /** The first unit `c` at or after `from` (-1: none): a unit met within a few units. */
  indexOf(c: number, from: number): number;
  /** The same, by the engine's search: a unit met seldom (far apart). */
  find(c: number, from: number): number;
  blank(from: number, to: number): void;
  /** The units from `from` to `to` as a string (one character a unit). */
  text(from: number, to: number): string;
}

export function unitsOf(b: Uint8Array): Units {
  const le = b[0] === 0xff && b[1] === 0xfe;
  const be = b[0] === 0xfe && b[1] === 0xff;
  if (!le && !be) {
    const latin1 = new TextDecoder('latin1');
    const n = b.length;
    return {
      length: n,
      at: (i) => b[i],
      // (a loop: the next '<' of a sheet lies a few bytes on, nearer than a call of the engine's search pays for)
      indexOf: (c, from) => {
        for (let i = from < 0 ? 0 : from; i < n; i++) if (b[i] === c) return i;
        return -1;
      },
      find: (c, from) => b.indexOf(c, from),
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
  const indexOf = (c: number, from: number) => {
    for (let i = Math.max(0, from); i < length; i++) if (at(i) === c) return i;
    return -1;
  };
  return {
    length,
    at,
    indexOf,
    find: indexOf,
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
  // (called for every tag of a sheet: no function or object is made for a call)
  const first = wordEnd(u, lt + 1);
  if (oneOf(u, lt + 1, first, names) && (first >= u.length || !isWord(u.at(first)))) return true;
  if (first > lt + 1 && first < u.length && u.at(first) === 0x3a) {
    const second = wordEnd(u, first + 1);
    return oneOf(u, first + 1, second, names) && (second >= u.length || !isWord(u.at(second)));
  }
  return false;
}

function oneOf(u: Units, from: number, to: number, names: number[][]): boolean {
  for (let k = 0; k < names.length; k++) if (unitsEqual(u, from, to, names[k])) return true;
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

/** The tags the library expands, each with the place in its name of a unit seldom met elsewhere. */
const EXPANDED: Array<[number[], number]> = [
  [codes('hyperlink'), 1],
  [codes('mergeCell'), 5],
  [codes('col'), 2],
];
const CDATA = codes('<![CDATA[');
const CDATA_END = codes(']]>');

function startsAt(u: Units, at: number, s: number[]): boolean {
  if (at < 0 || at + s.length > u.length) return false;
  for (let k = 0; k < s.length; k++) if (u.at(at + k) !== s[k]) return false;
  return true;
}

/**
 * Where the tags named `name` begin (the '<' at which `namedTagAt` finds one, with a prefix or
 * none), found by the engine's search for the unit of the name at `hop`: added to `found`.
 */
function tagsNamed(u: Units, name: number[], hop: number, found: number[]): void {
  for (let q = u.find(name[hop], hop + 1); q >= 0; q = u.find(name[hop], q + 1)) {
    const s = q - hop;
    const end = s + name.length;
    if (end > u.length || !unitsEqual(u, s, end, name) || (end < u.length && isWord(u.at(end)))) continue;
    let lt = s - 1;
    if (u.at(lt) === 0x3a) {
      let p = lt;
      while (p > 0 && isWord(u.at(p - 1))) p--;
      if (p === lt) continue;
      lt = p - 1;
    }
    if (lt >= 0 && u.at(lt) === 0x3c) found.push(lt);
  }
}

/** The start of the first `]]>` at or after `from` (the part's length where there is none). */
function cdataEnd(u: Units, from: number): number {
  for (let q = u.find(0x5d, from); q >= 0; q = u.find(0x5d, q + 1)) if (startsAt(u, q, CDATA_END)) return q;
  return u.length;
}

/**
 * Blanks, in place, every hyperlink, merged-range and column tag of a part, as the library would
 * find them (anywhere in the part's text, as its patterns do). A part whose text (a CDATA section,
 * where it would be a cell's value) holds such a tag is refused: the library would expand it, and
 * blanking it would change the value. (The tags and the CDATA sections are found by the engine's
 * search for a unit of their names, then gone through in their order as the part's text has them.)
 */
export function blankExpandedTags(name: string, b: Uint8Array): void {
  const u = unitsOf(b);
  const tags: number[] = [];
  for (const [tag, hop] of EXPANDED) tagsNamed(u, tag, hop, tags);
  const sections: number[] = [];
  for (let q = u.find(0x5b, 2); q >= 0; q = u.find(0x5b, q + 1)) if (startsAt(u, q - 2, CDATA)) sections.push(q - 2);
  if (tags.length === 0) return;
  tags.sort((x, y) => x - y);
  // (where the part's text goes on: after a tag blanked, or after a CDATA section)
  let next = 0;
  let t = 0;
  for (let k = 0; k <= sections.length; k++) {
    const section = k < sections.length ? sections[k] : Infinity;
    for (; t < tags.length && tags[t] < section; t++) {
      if (tags[t] < next) continue;
      const gt = tagEnd(u, tags[t]);
      if (gt < 0) continue;
      u.blank(tags[t], gt + 1);
      next = gt + 1;
    }
    if (section === Infinity) break;
    if (section < next) continue;
    const end = cdataEnd(u, section + CDATA.length);
    for (; t < tags.length && tags[t] < end; t++) if (tags[t] > section && tagEnd(u, tags[t]) >= 0) throw refusal.unsafePart(name);
    next = end + CDATA_END.length;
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

/**
 * `closeTag` for a tag far on (the sheet's rows, a row's end): found by the engine's search for the
 * unit of its name at `hop` (one seldom met elsewhere), each found where a closing tag of the name
 * stands around it, as `closeTag` reads one.
 */
function closeTagFar(u: Units, name: number[], hop: number, from: number, limit: number): { start: number; end: number } | null {
  for (let q = u.find(name[hop], from + 2 + hop); q >= 0 && q + name.length - hop < limit; q = u.find(name[hop], q + 1)) {
    // the name from `s` to `gt`, then '>'
    const s = q - hop;
    const gt = s + name.length;
    if (u.at(gt) !== 0x3e || !unitsEqual(u, s, gt, name)) continue;
    // after "</", or after "</" and a prefix of word characters and ':'
    let lt = s - 2;
    if (u.at(s - 1) === 0x3a) {
      let p = s - 1;
      while (p > 0 && isWord(u.at(p - 1))) p--;
      if (p === s - 1) continue;
      lt = p - 2;
    }
    if (lt >= from && u.at(lt) === 0x3c && u.at(lt + 1) === 0x2f) return { start: lt, end: gt + 1 };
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
  /** The cells in the rows: the library makes a cell of each when it keeps empty cells (`sheetStubs`). */
  cells: number;
  /** Those of them the library makes a cell of in any case (a value, or a type that makes one). */
  valued: number;
  /** The last column (from 0) that holds a cell (-1: none). */
  lastColumn: number;
  /** The highest shared string the cells use (-1: none; Infinity: any). */
  sharedHighest: number;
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

/** An address as Excel writes it: the column's capitals, then the row's digits. */
const EXCEL_ADDRESS = /^[A-Z]+[0-9]+$/;
function excelAddress(u: Units, from: number, to: number): boolean {
  let i = from;
  while (i < to && u.at(i) >= 0x41 && u.at(i) <= 0x5a) i++;
  if (i === from || i === to) return false;
  for (; i < to; i++) if (u.at(i) < 0x30 || u.at(i) > 0x39) return false;
  return true;
}

function columnName(c: number): string {
  let s = '';
  for (let col = c + 1; col > 0; col = Math.floor((col - 1) / 26)) s = String.fromCharCode(65 + ((col - 1) % 26)) + s;
  return s;
}

const PLAIN = 1;
const READ_IN_FULL = 2;
/** Where `plainAttributes` found the values of `r`, `hidden` and `t` (-1: not there). */
let rFrom = -1;
let rTo = -1;
let hiddenFrom = -1;
let hiddenTo = -1;
let tFrom = -1;
let tTo = -1;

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
  rFrom = rTo = hiddenFrom = hiddenTo = tFrom = tTo = -1;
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
    // The library takes a name in any case (and a prefixed one by its own part) for `r`, `hidden` or `t`.
    const isR = spellsInAnyCase(u, local, i, 'r');
    const isHidden = spellsInAnyCase(u, local, i, 'hidden');
    const isT = spellsInAnyCase(u, local, i, 't');
    if (isR || isHidden || isT) {
      if (local !== name || u.at(local) !== (isR ? 0x72 : isT ? 0x74 : 0x68) || (isHidden && !spellsExactly(u, local, i, 'hidden'))) return READ_IN_FULL;
      if (isR) {
        rFrom = value;
        rTo = end;
      } else if (isT) {
        tFrom = value;
        tTo = end;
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
      // The cell's own tag: up to the first '>' ("<c >", no attributes, when the piece begins with '<');
      // its type, and where its content begins.
      let type = NO_TYPE;
      let content = a;
      if (u.at(a) !== 0x3c) {
        let gt = a;
        while (gt < z && u.at(gt) !== 0x3e) gt++;
        content = gt + 1;
        const plain = plainAttributes(u, a, gt);
        if (plain === READ_IN_FULL) {
          const tag = xmlTag(`<c ${text(u, a, Math.min(gt + 1, z))}`, true);
          const r = tag.r;
          if (r) {
            decodeCell({ at: (i) => r.charCodeAt(i) }, 0, r.length);
            refText = r;
          }
          type = tag.t == null ? NO_TYPE : tag.t === '' || tag.t === 'n' ? NUMBER_TYPE : tag.t === 's' ? SHARED_TYPE : OTHER_TYPE;
        } else {
          if (rTo > rFrom) {
            decodeCell(u, rFrom, rTo);
            refFrom = rFrom;
            refTo = rTo;
          }
          if (tFrom >= 0) type = tTo === tFrom || (tTo === tFrom + 1 && u.at(tFrom) === 0x6e) ? NUMBER_TYPE : tTo === tFrom + 1 && u.at(tFrom) === 0x73 ? SHARED_TYPE : OTHER_TYPE;
        }
      }
      if (placeC < 0) throw refusal.cellAddress(refText ?? (refFrom >= 0 ? text(u, refFrom, refTo) : ''), row);
      if (placeR !== row - 1) throw refusal.misplacedCell(addressOf(u, refText, refFrom, refTo, placeC, row), row);
      if (placeC <= last) throw refusal.cellOrder(addressOf(u, refText, refFrom, refTo, placeC, row), addressOf(u, lastText, lastFrom, lastTo, last, row));
      if (placeC > LAST_COLUMN) throw refusal.beyondLastColumn(addressOf(u, refText, refFrom, refTo, placeC, row));
      // An address written otherwise than Excel writes one (its column's capitals, then its row's
      // digits: "$A$1", " A1", "A1x"): the library would take its column from its first characters
      // and its place from all of them, and a range drawn from the one would shift the other.
      if (refText !== null ? !EXCEL_ADDRESS.test(refText) : refFrom >= 0 && !excelAddress(u, refFrom, refTo)) {
        throw refusal.cellReference(addressOf(u, refText, refFrom, refTo, placeC, row), row);
      }
      last = placeC;
      lastText = refText;
      lastFrom = refFrom;
      lastTo = refTo;
      // Counted: every cell, and those the library makes a cell of whether or not it keeps empty ones
      // (a value, or a type that makes one without it).
      cellsSeen++;
      const valued = valueAt(u, Math.min(content, z), z);
      if (type === OTHER_TYPE || valued) cellsValued++;
      if (placeC > lastColumnSeen) lastColumnSeen = placeC;
      if (type === SHARED_TYPE && valued) sharedString(u);
    }
    if (end >= to) break;
    i = after - 1;
  }
}

const NO_TYPE = 0;
const NUMBER_TYPE = 1;
const SHARED_TYPE = 2;
const OTHER_TYPE = 3;
const V = codes('v');

/** The cells `checkCells` went through, those of them that hold a value, and the last column of any. */
let cellsSeen = 0;
let cellsValued = 0;
let lastColumnSeen = -1;
/** The highest shared string the cells use (-1: none; Infinity: one the reader cannot tell, which keeps them all). */
let sharedHighest = -1;
/** Where `valueAt` found the value's text. */
let valueFrom = -1;
let valueTo = -1;

/** Whether a cell's content (`from` to `to`) holds a value as the library finds it: its first `v` tag, closed after a text of one character at least. */
function valueAt(u: Units, from: number, to: number): boolean {
  for (let lt = u.indexOf(0x3c, from); lt >= 0 && lt < to; lt = u.indexOf(0x3c, lt + 1)) {
    if (!namedTagAt(u, lt, [V])) continue;
    const gt = tagEnd(u, lt, to);
    if (gt < 0) continue;
    const close = closeTag(u, V, gt + 1, to);
    valueFrom = gt + 1;
    valueTo = close === null ? -1 : close.start;
    return close !== null && close.start > gt + 1;
  }
  return false;
}

/** Counts the shared string a cell's value (`valueFrom` to `valueTo`) names, as the library takes its number. */
function sharedString(u: Units): void {
  let n: number;
  if (valueTo - valueFrom <= 15 && digitsOnly(u, valueFrom, valueTo)) n = digitsValue(u, valueFrom, valueTo);
  else n = valueTo - valueFrom <= 64 ? parseInt(unescapeXml(u.text(valueFrom, valueTo)), 10) : NaN;
  if (!(n >= 0)) n = Infinity;
  if (n > sharedHighest) sharedHighest = n;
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
  cellsSeen = cellsValued = 0;
  lastColumnSeen = sharedHighest = -1;
  const none = { highest: 0, hidden, cells: 0, valued: 0, lastColumn: -1, sharedHighest: -1 };
  const open = openTag(u, SHEET_DATA, 0);
  if (!open) return none;
  const close = closeTagFar(u, SHEET_DATA, 5, open.end, u.length);
  if (!close) return none;
  rowNumber = 0;
  let highest = 0;
  let before = 0;
  let at = open.end;
  for (;;) {
    const cut = closeTagFar(u, ROW, 2, at, close.start);
    const end = cut ? cut.start : close.start;
    let p = at;
    while (p < end && isTrimmed(u.at(p), bytes)) p++;
    let last = end;
    while (last > p && isTrimmed(u.at(last - 1), bytes)) last--;
    if (p < last) {
      const cells = rowTag(u, p, last, cellStyles);
      if (!(rowNumber >= 1)) throw refusal.rowNumber(rowWritten ?? String(rowNumber));
      if (rowNumber <= before) throw refusal.rowOrder(rowNumber, before);
      before = rowNumber;
      if (rowNumber > highest) highest = rowNumber;
      if (rowHidden) hidden.add(rowNumber - 1);
      checkCells(u, cells, last, rowNumber, bytes);
    }
    if (!cut) break;
    at = cut.end;
  }
  return { highest, hidden, cells: cellsSeen, valued: cellsValued, lastColumn: lastColumnSeen, sharedHighest };
}

/** The number the library gives the row read last: its `r`, or the number after the row before's. */
let rowNumber = 0;
/** Whether `rowTag` found its row hidden, and the row's `r` as written where its tag was read in full. */
let rowHidden = false;
let rowWritten: string | undefined;

/** Numbers a row by its tag read in full, as the library does; the tag's attributes. */
function numberRow(tag: string): Record<string, string> {
  const attributes = xmlTag(tag, true);
  rowNumber = attributes.r != null ? parseInt(attributes.r, 10) : rowNumber + 1;
  return attributes;
}

/**
 * A row's own tag in its text (`p` to `last`): the first tag in it not closed by "/>" (with
 * `cellStyles`, the self-closed ones before it are numbered too), its number and whether it is
 * hidden read in full where the tag is not plain (into `rowNumber`, `rowHidden`, `rowWritten`).
 * Where the row's cells begin.
 */
function rowTag(u: Units, p: number, last: number, cellStyles: boolean): number {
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
      if (cellStyles) numberRow(text(u, tagStart, ri));
    } else if (c === 0x3c) tagStart = ri;
  }
  const tagEnd = found ? ri : last;
  let nameEnd = tagStart + 1;
  while (nameEnd < tagEnd && isWord(u.at(nameEnd))) nameEnd++;
  if (nameEnd < tagEnd && u.at(nameEnd) === 0x3a) for (nameEnd++; nameEnd < tagEnd && isWord(u.at(nameEnd)); nameEnd++);
  const gt = found ? tagEnd - 1 : tagEnd;
  const separated = nameEnd < gt && (u.at(nameEnd) === 0x20 || u.at(nameEnd) === 0x0a || u.at(nameEnd) === 0x0d);
  rowWritten = undefined;
  if (separated && plainAttributes(u, nameEnd, gt) === PLAIN && (rFrom < 0 || digitsOnly(u, rFrom, rTo))) {
    rowNumber = rFrom < 0 ? rowNumber + 1 : digitsValue(u, rFrom, rTo);
    rowHidden = hiddenFrom >= 0 && (spellsExactly(u, hiddenFrom, hiddenTo, '1') || spellsExactly(u, hiddenFrom, hiddenTo, 'true'));
  } else {
    const tag = numberRow(text(u, tagStart, tagEnd));
    rowHidden = tag.hidden === '1' || tag.hidden === 'true';
    rowWritten = tag.r;
  }
  return tagEnd;
}

const SST = codes('sst');
const SI = codes('si');
const SST_ITEM = codes('sstItem');

/**
 * The shared strings as far as the string numbered `highest` (the library's table of them holds no
 * more than the sheet uses: the strings after it, which the first sheet does not use, left out).
 * The library's table is its text between `<sst ...>` and the first `</sst>` cut at every `</si>`;
 * the part is cut after the end of the string numbered `highest` and closed again. A part the
 * library would read otherwise is left as it is.
 */
export function sharedStringsUpTo(b: Uint8Array, highest: number): Uint8Array {
  const u = unitsOf(b);
  const open = openTag(u, SST, 0);
  const close = open && closeTag(u, SST, open.end, u.length);
  if (!open || !close || !Number.isFinite(highest)) return b;
  // The end of the string numbered `highest` (of the tag that opens the table, where it uses none).
  let end = highest < 0 ? open.end : -1;
  let seen = -1;
  for (let i = u.indexOf(0x3c, open.end); end < 0 && i >= 0 && i < close.start; i = u.indexOf(0x3c, i + 1)) {
    if (u.at(i + 1) !== 0x2f) continue;
    // `</NAME>` or `</prefix:NAME>`, NAME being si or sstItem
    let nameStart = i + 2;
    let nameEnd = wordEnd(u, nameStart);
    if (nameEnd > nameStart && u.at(nameEnd) === 0x3a) {
      nameStart = nameEnd + 1;
      nameEnd = wordEnd(u, nameStart);
    }
    if (u.at(nameEnd) !== 0x3e || !(unitsEqual(u, nameStart, nameEnd, SI) || unitsEqual(u, nameStart, nameEnd, SST_ITEM))) continue;
    if (++seen === highest) end = nameEnd + 1;
  }
  if (end < 0) return b;
  // Cut there, and closed again (in the part's units: one byte each, or two in its byte order).
  const wide = b[0] === 0xff || b[0] === 0xfe;
  const tail = '</sst>';
  const kept = wide ? 2 + 2 * end : end;
  const out = new Uint8Array(kept + tail.length * (wide ? 2 : 1));
  out.set(b.subarray(0, kept));
  for (let k = 0; k < tail.length; k++) {
    if (!wide) out[kept + k] = tail.charCodeAt(k);
    else out[kept + 2 * k + (b[0] === 0xff ? 0 : 1)] = tail.charCodeAt(k);
  }
  return out;
}

/** The highest number the library gives a row of the sheet (see `sheetRows`). */
export const highestRowNumber = (b: Uint8Array, cellStyles: boolean) => sheetRows(b, cellStyles).highest;

// ---- counting tags in XML as it streams by ----

/** The local names counted, as the codes of their characters (one byte each, the first highest) and their lengths. */
const COUNTED_ROW = (0x72 << 16) | (0x6f << 8) | 0x77;
const COUNTED_CELL = 0x63;
const COUNTED_STRING = (0x73 << 8) | 0x69;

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
            if (colon && localLength === 3 && local === COUNTED_ROW) this.rowEnds++;
          } else if (localLength === 3 && local === COUNTED_ROW) this.rowStarts++;
          else if (localLength === 1 && local === COUNTED_CELL) this.cells++;
          else if (localLength === 2 && local === COUNTED_STRING) this.strings++;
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

// ---- an .xlsx file checked, and the package the library is given ----

/** A part that may be larger than the bound of other parts: a sheet or the shared strings, by name. */
const isSheetsOrStrings = (key: string) => /^xl\/(worksheets\/[^/]+|sharedstrings)\.xml$/.test(sameNameKey(key));

/**
 * The package of an .xlsx file's parts that the pages read: a new archive holding, under names of
 * the reader's own, the workbook, relationships and content types the reader writes, and the first
 * sheet, the shared strings and the styles, empty there: their bytes, as they were unpacked and
 * checked (once: the library does not unpack them again), go with it.
 */
export interface XlsxParts {
  layout: XlsxLayout;
  archive: Uint8Array;
  /** The parts whose bytes go with the archive, by their names in it. */
  unpacked: Array<{ name: string; bytes: Uint8Array }>;
  /** The first sheet's part in the file, for messages (null: none read). */
  sheetName: string | null;
  /** What the library makes of the first sheet's rows (null: none read). */
  rows: SheetRows | null;
}

/**
 * Checks an .xlsx file against the bounds and makes the package that the library is given, throwing
 * the refusal: its directory and format, the stated sizes of every part, then the parts that tell
 * which parts the library would read (content types, workbook, its relationships: their texts
 * only), then the first sheet (its rows and cells counted), the shared strings (their texts
 * counted) and the styles, each unpacked as a stream and checked against its size, and kept; then
 * the first sheet's tags and rows (blanked and checked in place) and the shared strings as far as
 * it uses them. No other part is unpacked, and none of the file's own goes with the package but
 * these three.
 */
export async function checkXlsx(b: Uint8Array, limits: SpreadsheetLimits, csv: boolean): Promise<XlsxParts> {
  const parts = zipParts(b, limits);
  const keys = parts.map((part) => part.key);
  const verdict = zipFormat((name) => findPart(keys, name) >= 0);
  if ('refused' in verdict) throw refusal.format(verdict.refused, csv);
  checkStatedSizes(parts, limits);
  const layout = await partsRead(b, parts, limits, csv);
  const unpacked = await unpackRead(b, parts, layout, limits);
  const sheetName = layout.first?.part != null ? parts[layout.first.part].name : null;
  const rows = sheetName !== null ? checkFirstSheet(sheetName, unpacked, limits) : null;
  return { layout, archive: archiveOf([...packageTexts(layout), ...unpacked.map(({ name }) => ({ name, text: '' }))]), unpacked, sheetName, rows };
}

/** The sizes the archive states: of all its parts together, and of each part other than sheets and shared strings. */
function checkStatedSizes(parts: readonly ZipPart[], limits: SpreadsheetLimits): void {
  const declared = parts.reduce((n, part) => n + part.size, 0);
  if (declared > limits.maxUnpackedBytes) throw refusal.unpacked(declared, limits.maxUnpackedBytes);
  for (const part of parts) {
    if (!isSheetsOrStrings(part.key) && part.size > limits.maxOtherPartBytes) throw refusal.part(part.name, part.size, limits.maxOtherPartBytes);
  }
}

/** Which parts the library would read (`xlsxLayout`), the texts it needs unpacked once each, within the bound of other parts. */
async function partsRead(b: Uint8Array, parts: readonly ZipPart[], limits: SpreadsheetLimits, csv: boolean): Promise<XlsxLayout> {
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
  return layout;
}

/** The first sheet, the shared strings and the styles, unpacked and kept under their names in the package, their tags counted against the bounds. */
async function unpackRead(b: Uint8Array, parts: readonly ZipPart[], layout: XlsxLayout, limits: SpreadsheetLimits): Promise<XlsxParts['unpacked']> {
  const unpacked: XlsxParts['unpacked'] = [];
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
  return unpacked;
}

/**
 * The first sheet's tags whose ranges the library would expand blanked, its rows checked (all
 * within the row limit, their cells in their own rows, counted as they are checked), and the shared
 * strings cut after the last it uses. A failure other than a refusal says the file is damaged.
 */
function checkFirstSheet(sheetName: string, unpacked: XlsxParts['unpacked'], limits: SpreadsheetLimits): SheetRows {
  try {
    const sheet = unpacked.find(({ name }) => name === PACKAGE.sheet)!.bytes;
    blankExpandedTags(sheetName, sheet);
    const rows = sheetRows(sheet, false);
    if (rows.highest > limits.maxRows) throw refusal.rows(rows.highest, limits.maxRows);
    const strings = unpacked.find(({ name }) => name === PACKAGE.strings);
    if (strings) strings.bytes = sharedStringsUpTo(strings.bytes, rows.sharedHighest);
    return rows;
  } catch (e) {
    throw libraryFailure(e);
  }
}
