// What a spreadsheet file is, told by its content (never by its name), and what the spreadsheet
// library would take it for: the pages read Excel workbooks (.xlsx, .xls) and, where a page offers
// them, CSV texts; every other format the library knows (OpenDocument, SYLK, HTML, XML 2003, DIF,
// dBASE, Lotus, ...) is refused with its name, before the library parses it. The tests on the first
// bytes follow the order in which the library's reader tries them.

/** The formats a page reads: the two Excel formats always, CSV texts where the page offers them. */
export type ReadFormat = 'xlsx' | 'xls' | 'csv';

/** How a file is to be read, or the name of the format it is in (it is refused). */
export type Verdict = { read: ReadFormat } | { refused: string };

export const formatNames = {
  ods: 'OpenDocument 电子表格（.ods）',
  fods: 'OpenDocument 平面 XML 电子表格（.fods）',
  odf: 'OpenDocument 文档',
  uof: 'UOF（标文通）文档',
  numbers: 'Apple Numbers 表格',
  xlsb: 'Excel 二进制工作簿（.xlsb）',
  docx: 'Word 文档（.docx）',
  pptx: 'PowerPoint 演示文稿（.pptx）',
  office: '不含工作簿的 Office 文档',
  zip: 'ZIP 压缩包',
  compound: '不含 Excel 工作簿的复合文档（如 Word 97-2003 文档）',
  quattro: 'Quattro Pro 表格',
  works: 'Microsoft Works 文件',
  lotus: 'Lotus 1-2-3 表格',
  dbf: 'dBASE 表格（.dbf）',
  sylk: 'SYLK 表格（.slk）',
  dif: 'DIF 表格（.dif）',
  rtf: 'RTF 文档',
  socialcalc: 'SocialCalc 表格',
  xml2003: 'Excel 2003 XML 表格',
  html: '网页（HTML）表格',
  xml: 'XML 文本',
  csv: 'CSV 文本',
  biffText: '无法识别的文本',
  multiplan: 'Multiplan 表格',
  pdf: 'PDF 文档',
  image: '图片',
  unknown: '无法识别的二进制文件',
} as const;

const startsWith = (b: ArrayLike<number>, ...bytes: number[]) => bytes.every((x, i) => b[i] === x);
const ascii = (s: string) => Array.from(s, (c) => c.charCodeAt(0));

/** An .xls file of Excel 2.x to 4.x: a BIFF stream with no compound file around it. */
export const isBareBiff = (b: ArrayLike<number>) => b.length >= 2 && b[0] === 0x09 && b[1] <= 0x08;

/** The library's dBASE test on the first bytes (a text beginning with "0" or "1" can pass it). */
const DBF_VERSIONS = [0x02, 0x03, 0x30, 0x31, 0x83, 0x8b, 0x8c, 0xf5];
const looksDbf = (n: ArrayLike<number>) => DBF_VERSIONS.includes(n[0]) && n[2] <= 12 && n[3] <= 31;

/**
 * A file without NUL bytes at its start that is neither a ZIP archive nor a compound file: what the
 * library makes of it. It reads a text given as a string by the first bytes of its UTF-8, and goes
 * to its delimited-text (CSV) reader only when none of its other formats claims them.
 */
export function textVerdict(text: string): Verdict {
  if (text.length === 0) return { read: 'csv' };
  const n = new TextEncoder().encode(text.slice(0, 8));
  switch (n[0]) {
    case 0x09:
      if (n[1] <= 0x08) return { refused: formatNames.biffText };
      break;
    case 0x3c:
      return { refused: markupName(text) };
    case 0x49:
      if (startsWith(n, 0x49, 0x49, 0x2a, 0x00)) return { refused: formatNames.image };
      if (n[1] === 0x44 && sylkFirstRecord(text) === 'ID') return { refused: formatNames.sylk };
      break;
    case 0x54:
      if (startsWith(n, ...ascii('TABL'))) return { refused: formatNames.dif };
      break;
    case 0x50:
      if (n[1] === 0x4b && n[2] < 0x09 && n[3] < 0x09) return { refused: formatNames.zip };
      return { read: 'csv' };
    case 0xef:
      if (n[3] === 0x3c) return { refused: markupName(text) };
      break;
    case 0x7b:
      if (startsWith(n, ...ascii('{\\rt'))) return { refused: formatNames.rtf };
      break;
    case 0x03:
    case 0x83:
    case 0x8b:
    case 0x8c:
      return { refused: formatNames.dbf };
    case 0x0a:
    case 0x0d:
    case 0x20:
      // Blank lines and spaces are passed over before a '<'.
      if (/^[\n\r ]*</.test(text)) return { refused: markupName(text) };
      return { read: 'csv' };
    case 0x08:
      if (n[1] === 0xe7) return { refused: formatNames.multiplan };
      break;
    case 0x0c:
      if (n[1] === 0xec || n[1] === 0xed) return { refused: formatNames.multiplan };
      break;
  }
  if (looksDbf(n)) return { refused: formatNames.dbf };
  if (text.startsWith('socialcalc:version:')) return { refused: formatNames.socialcalc };
  return { read: 'csv' };
}

/**
 * The type of the first SYLK record: a text beginning with "ID" goes to the library's SYLK reader,
 * which falls back to CSV at once when that record is not the SYLK header "ID" (a first cell such as
 * "ID,名称" or "IDC药房"). A header record (even of a semicolon text that would fall back later) is
 * SYLK here: its reader makes rows before it finds out.
 */
function sylkFirstRecord(text: string): string {
  const first = text.split(/[\n\r]+/)[0].trim();
  return first.replace(/;;/g, '\u0000').split(';')[0];
}

/** The markup the library's HTML and XML reader takes a text beginning with '<' for. */
function markupName(text: string): string {
  const head = text.slice(0, 64 * 1024).toLowerCase();
  if (head.includes('office:document') || head.includes('urn:oasis:names:tc:opendocument')) return formatNames.fods;
  if (head.includes('urn:schemas-microsoft-com:office:spreadsheet') || /<(?:\w+:)?workbook\b/.test(head)) return formatNames.xml2003;
  if (/<(?:!doctype\s+html|html|table|body|tr)\b/.test(head)) return formatNames.html;
  return formatNames.xml;
}

/** A file with NUL bytes at its start (neither ZIP nor compound file nor bare BIFF): its format's name. */
export function binaryName(b: Uint8Array): string {
  if (startsWith(b, 0xff, 0x00, 0x02, 0x00)) return formatNames.quattro;
  if (startsWith(b, 0x00, 0x00) && ((b[2] >= 0x02 && b[3] === 0x00) || (b[2] === 0x00 && (b[3] === 0x08 || b[3] === 0x09)))) return formatNames.lotus;
  if ([0x03, 0x83, 0x8b, 0x8c].includes(b[0]) || looksDbf(b)) return formatNames.dbf;
  if (startsWith(b, ...ascii('%PDF'))) return formatNames.pdf;
  if (startsWith(b, 0x89, 0x50, 0x4e, 0x47) || startsWith(b, 0xff, 0xd8, 0xff) || startsWith(b, ...ascii('GIF8')) || startsWith(b, 0x49, 0x49, 0x2a, 0x00) || startsWith(b, 0x4d, 0x4d, 0x00, 0x2a) || startsWith(b, ...ascii('BM')))
    return formatNames.image;
  if (startsWith(b, 0x08, 0xe7) || startsWith(b, 0x0c, 0xec) || startsWith(b, 0x0c, 0xed)) return formatNames.multiplan;
  return formatNames.unknown;
}
