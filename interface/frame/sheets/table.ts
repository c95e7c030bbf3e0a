// Reading a spreadsheet file into the rows of its first sheet, within the bounds: the file is
// checked before the library sees it (./inspect), an .xlsx file's parts once more after the
// library's ZIP reader has unpacked them and before they are parsed (./containers), and the sheet
// the library made is checked again before its rows are gone through (its rows up to the last that
// holds a cell, and its used range as far as cells really are there).
import * as XLSX from '@e965/xlsx';
import { checkBiff, checkSpreadsheet } from './inspect';
import { blankExpandedTags, highestRowNumber, xmlWorkbook, zipEntry, type ZipContainer } from './containers';
import { formatNames } from './formats';
import { refusal, SpreadsheetReadError, SpreadsheetRefusedError, type SpreadsheetLimits } from './limits';

export type SheetCell = string | number | boolean;

/** What a page wants of the first sheet. */
export type SheetRequest =
  | {
      /** The used range's rows (header: 1 rows of the library); empty cells as the empty text. */
      shape: 'table';
      /** Stored values (numbers as numbers) instead of the texts the cells show. */
      raw: boolean;
      /** Keep rows without any value (as empty lists). */
      blankRows: boolean;
      /** The page reads CSV texts too (UTF-8 when it decodes so, else GB18030; cells keep their text); without it a text is refused. */
      csv?: boolean;
    }
  | {
      /** The visible rows that hold a text, as the texts their cells show, each with its row number. */
      shape: 'visible';
    };

export interface SheetTable {
  /** The workbook's sheet names, in workbook order (none: the workbook has no sheet). */
  sheetNames: string[];
  /** The sheet row number (from 1) of the used range's first row. */
  firstRow: number;
  rows: SheetCell[][];
  /** For 'visible': the sheet row number (from 1) of each row. */
  rowNumbers?: number[];
}

type DenseSheet = XLSX.WorkSheet & { '!data'?: Array<Array<XLSX.CellObject | undefined> | undefined> };

/**
 * The range the sheet's rows are read in: its used range as the file states it, with its end
 * brought in to the last row and column that really hold a cell (a file may state a range far
 * larger than its cells). Refuses a sheet whose last row holding a cell lies beyond the row bound
 * (its rows counted from the first, as the library's row limit counts them: the title row and any
 * empty rows above it count), or one whose rows that hold cells span more cells than the range bound.
 */
export function boundedRange(sheet: XLSX.WorkSheet, limits: SpreadsheetLimits): XLSX.Range | null {
  const ref = sheet['!ref'];
  if (!ref) return null;
  const range = XLSX.utils.decode_range(ref);
  const data = (sheet as DenseSheet)['!data'];
  let lastRow = -1;
  let lastColumn = -1;
  let rowsWithCells = 0;
  if (data) {
    for (let r = range.s.r; r < data.length && r <= range.e.r; r++) {
      const row = data[r];
      if (!row || row.length === 0) continue;
      lastRow = r;
      rowsWithCells++;
      if (row.length - 1 > lastColumn) lastColumn = row.length - 1;
    }
  } else {
    for (const key of Object.keys(sheet)) {
      if (key.startsWith('!')) continue;
      const { r, c } = XLSX.utils.decode_cell(key);
      if (r > lastRow) lastRow = r;
      if (c > lastColumn) lastColumn = c;
    }
    rowsWithCells = Math.max(0, lastRow - range.s.r + 1);
  }
  const bounded = { s: { ...range.s }, e: { r: Math.min(range.e.r, lastRow), c: Math.min(range.e.c, lastColumn) } };
  if (bounded.e.r < bounded.s.r || bounded.e.c < bounded.s.c) return null;
  const rows = bounded.e.r - bounded.s.r + 1;
  if (bounded.e.r + 1 > limits.maxRows) throw refusal.rows(bounded.e.r + 1, limits.maxRows);
  const columns = bounded.e.c - bounded.s.c + 1;
  if (rowsWithCells * columns > limits.maxRangeCells) throw refusal.range(rows, columns, limits.maxRangeCells);
  return bounded;
}

/** The visible rows of a sheet that hold a text, as formatted cell texts, with their row numbers. */
function visibleRows(sheet: XLSX.WorkSheet, range: XLSX.Range): { rows: string[][]; rowNumbers: number[] } {
  const rowInfo = sheet['!rows'] ?? [];
  const dense = (sheet as DenseSheet)['!data'];
  const rows: string[][] = [];
  const rowNumbers: number[] = [];
  for (let r = range.s.r; r <= range.e.r; r++) {
    if (rowInfo[r]?.hidden) continue;
    const row = dense ? dense[r] : undefined;
    if (dense && !row) continue;
    const cells: string[] = [];
    let blank = true;
    for (let c = range.s.c; c <= range.e.c; c++) {
      const cell = dense ? row![c] : sheet[XLSX.utils.encode_cell({ r, c })];
      const text = cell && cell.t !== 'z' ? XLSX.utils.format_cell(cell) : '';
      if (text.trim() !== '') blank = false;
      cells.push(text);
    }
    if (!blank) {
      rows.push(cells);
      rowNumbers.push(r + 1);
    }
  }
  return { rows, rowNumbers };
}

/** The rows of an opened workbook's first sheet, as `request` asks (the bounds of its used range apply). */
export function sheetTable(workbook: XLSX.WorkBook, request: SheetRequest, limits: SpreadsheetLimits): SheetTable {
  const sheetNames = workbook.SheetNames.slice();
  const sheet = sheetNames.length > 0 ? workbook.Sheets[sheetNames[0]] : undefined;
  const range = sheet ? boundedRange(sheet, limits) : null;
  if (!sheet || !range) return { sheetNames, firstRow: 1, rows: [], ...(request.shape === 'visible' ? { rowNumbers: [] } : {}) };
  const firstRow = range.s.r + 1;
  if (request.shape === 'visible') return { sheetNames, firstRow, ...visibleRows(sheet, range) };
  const rows = XLSX.utils.sheet_to_json<SheetCell[]>(sheet, { header: 1, raw: request.raw, defval: '', blankrows: request.blankRows, range });
  return { sheetNames, firstRow, rows };
}

// What the library offers beyond its typings: its readers of an unpacked ZIP archive and of a
// compound file (or bare BIFF stream), the steps its `read` takes after telling the format.
const library = XLSX as unknown as {
  CFB: { read(data: Uint8Array, options: { type: 'buffer' }): ZipContainer; find(container: unknown, path: string): { content?: Uint8Array } | null };
  parse_zip(zip: ZipContainer, options: XLSX.ParsingOptions): XLSX.WorkBook;
  parse_xlscfb(container: unknown, options: XLSX.ParsingOptions): XLSX.WorkBook;
};

/** The workbook stream of a compound file, as the library looks for it; a compound file without one is refused by its format. */
function compoundWorkbook(container: unknown, csv: boolean): Uint8Array {
  const find = (path: string) => library.CFB.find(container, path);
  if (find('EncryptedPackage') || find('/encryption')) throw new SpreadsheetReadError('不支持加密的 Excel 文件');
  const stream = find('/Workbook') ?? find('/Book');
  if (stream?.content) return stream.content;
  if (find('PerfectOffice_MAIN') || find('NativeContent_MAIN')) throw refusal.format(formatNames.quattro, csv);
  if (find('MN0')) throw refusal.format(formatNames.works, csv);
  throw refusal.format(formatNames.compound, csv);
}

/**
 * Opens an .xlsx file through the library's own steps: its ZIP reader unpacks the checked parts; the
 * archive must be one it reads as an XML workbook; the tags whose ranges it would expand are blanked;
 * the first sheet's rows must all fall within the row limit; then its workbook reader parses.
 */
function openXlsx(bytes: Uint8Array, options: XLSX.ParsingOptions, csv: boolean, limits: SpreadsheetLimits): XLSX.WorkBook {
  const zip = library.CFB.read(bytes, { type: 'buffer' });
  const workbook = xmlWorkbook(zip);
  if ('refused' in workbook) throw refusal.format(workbook.refused, csv);
  zip.FileIndex.forEach((entry, i) => {
    if (entry.content && entry.content.length > 0) blankExpandedTags(zip.FullPaths[i].replace(/^Root Entry[/]/, ''), entry.content);
  });
  const sheet = workbook.sheet;
  const content = sheet?.worksheet ? zipEntry(zip, sheet.path)?.content : undefined;
  if (content) {
    const rows = highestRowNumber(content, !!options.cellStyles);
    if (rows > limits.maxRows) throw refusal.rows(rows, limits.maxRows);
  }
  return library.parse_zip(zip, options);
}

/**
 * Opens checked bytes with the library, as their format is read; its failure is a
 * SpreadsheetReadError with its cause. The library's row limit (`sheetRows`, which counts a sheet's
 * rows from its first, the title row included) is set one above the bound, so that a sheet one row
 * over is seen and refused rather than cut.
 */
async function openWorkbook(bytes: Uint8Array, request: SheetRequest, limits: SpreadsheetLimits): Promise<XLSX.WorkBook> {
  const csv = request.shape === 'table' && !!request.csv;
  const plan = await checkSpreadsheet(bytes, limits, { csv });
  const options: XLSX.ParsingOptions = { dense: true, sheets: 0, cellHTML: false, sheetRows: limits.maxRows + 1 };
  try {
    switch (plan.format) {
      case 'xlsx':
        // The hidden rows of an .xlsx sheet come with its styles only.
        return openXlsx(bytes, request.shape === 'visible' ? { ...options, cellStyles: true, cellNF: true, sheetStubs: true } : options, csv, limits);
      case 'xls': {
        const container = library.CFB.read(bytes, { type: 'buffer' });
        checkBiff(compoundWorkbook(container, csv), limits);
        return library.parse_xlscfb(container, options);
      }
      case 'biff':
        return library.parse_xlscfb(bytes, { ...options, type: 'buffer' });
      case 'csv':
        return XLSX.read(plan.text, { ...options, type: 'string', raw: true });
    }
  } catch (e) {
    if (e instanceof SpreadsheetRefusedError || e instanceof SpreadsheetReadError) throw e;
    throw new SpreadsheetReadError(e instanceof Error ? e.message : String(e));
  }
}

/**
 * Reads a spreadsheet file's first sheet within the bounds. The bytes are the reader's from now on
 * (a checked size may be written into them, ranges no page reads made empty). Throws
 * SpreadsheetRefusedError or SpreadsheetReadError.
 */
export async function readSheetTable(bytes: Uint8Array, request: SheetRequest, limits: SpreadsheetLimits): Promise<SheetTable> {
  return sheetTable(await openWorkbook(bytes, request, limits), request, limits);
}
