// What a spreadsheet file is, told by its content before the library parses it, and the way its
// bytes go from there: the refusal of one that is not a format the page reads (./formats), then the
// checks of its container against the bounds, which take from it what the library is given (only
// what the pages read), each kind by its own stage:
//   - an .xlsx file (a ZIP archive, ./zip): its parts' sizes, the parts that tell which parts the
//     library would read, and the parts the pages read unpacked once, checked and made the package
//     the library is given (./containers);
//   - an .xls file (a compound file, nothing compressed, ./compound; or a bare BIFF stream of Excel
//     2.x to 4.x): its size; its workbook stream, the only one read, its records checked and
//     rewritten to what the pages read (./biff);
//   - a CSV text, where the page reads them: its size, its encoding (by its byte-order mark), its
//     rows and cells counted in its text (here).
// The library then parses what the stage made (./open), and the rows are made of it (./table).
import { refusal, type SpreadsheetLimits } from './limits';
import { binaryName, formatNames, isBareBiff, textVerdict } from './formats';
import { checkXlsx, type XlsxParts } from './containers';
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
    case 'zip':
      return { format: 'xlsx', xlsx: await checkXlsx(b, limits, csv) };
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
