// Opening a checked spreadsheet file with the library: what the checks took from the file (./inspect)
// is parsed with no more than the pages use (no formulas, no styles, no text made for a cell while it
// parses); the first sheet it made is then held to what the reader counted (./agreement).
import * as XLSX from '@e965/xlsx';
import type { ReadPlan } from './inspect';
import { PACKAGE, type XlsxParts, type ZipContainer } from './containers';
import { checkAgreement, type SheetCounts } from './agreement';
import { libraryFailure, SpreadsheetReadError, type SpreadsheetLimits } from './limits';
import type { SheetReading, SheetRequest } from './table';
import { CHINESE_BUILT_IN_FORMATS } from './numberFormats';
import { storedDate, storedNumber } from './storedValues';

/** An opened workbook, with the rows of its first sheet that are hidden where the library was not asked for them. */
export interface OpenedWorkbook {
  workbook: XLSX.WorkBook;
  hidden?: ReadonlySet<number>;
}

// What the library offers beyond its typings: its workbook readers of an unpacked ZIP archive and
// of a BIFF stream (the workbook stream of an .xls file), the steps its `read` takes after telling
// the format.
const library = XLSX as unknown as {
  CFB: { read(data: Uint8Array, options: { type: 'buffer' }): ZipContainer };
  parse_zip(zip: ZipContainer, options: XLSX.ParsingOptions): XLSX.WorkBook;
  parse_xlscfb(stream: Uint8Array, options: XLSX.ParsingOptions): XLSX.WorkBook;
};

/**
 * The options the library reads with: no more than the pages use. No formulas, styles, rich text or
 * properties; no texts made for the cells while it parses (they are made for the cells read,
 * ./table), their number formats kept where a page reads those texts (a built-in format the file
 * names by number without stating its code, as the Chinese edition has it); an .xlsx cell's stored
 * number and date held to their grammar (./storedValues); each cell handed to the
 * reading as the library makes it, none kept (./table); empty cells with a
 * style of their own kept for 销售对账's reading of an .xlsx file (as its rows were always read).
 * The row limit (`sheetRows`, which counts a sheet's rows from its first, the title row included)
 * is one above the bound, so that a sheet one row over is seen and refused rather than cut.
 */
function readOptions(
  request: SheetRequest,
  limits: SpreadsheetLimits,
  xlsx: boolean,
  reading?: SheetReading,
): XLSX.ParsingOptions & { builtInFormats: Readonly<Record<number, string>>; storedNumber: typeof storedNumber; storedDate: typeof storedDate } {
  const shown = request.shape === 'visible' || !request.raw;
  return {
    ...(reading ? { cellSink: reading.cell } : {}),
    builtInFormats: CHINESE_BUILT_IN_FORMATS,
    storedNumber,
    storedDate,
    dense: true,
    sheets: 0,
    sheetRows: limits.maxRows + 1,
    cellText: false,
    cellNF: shown,
    cellFormula: false,
    cellHTML: false,
    cellStyles: false,
    cellDates: false,
    sheetStubs: request.shape === 'visible' && xlsx,
    bookVBA: false,
    bookDeps: false,
  };
}

/** Bytes as the library's ZIP reader gives a part's: a Node Buffer where there is one (not copied), else as they are. */
function libraryBytes(bytes: Uint8Array): Uint8Array {
  const buffer = (globalThis as { Buffer?: { from(b: ArrayBufferLike, offset: number, length: number): Uint8Array } }).Buffer;
  return buffer ? buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength) : bytes;
}

/**
 * Opens the package of an .xlsx file's parts that the pages read (./containers: checked, the first
 * sheet's rows counted) through the library's own steps: its ZIP reader reads the package, and its
 * parts the reader unpacked take their bytes; then its workbook reader parses.
 */
function openXlsx({ archive, unpacked, sheetName, rows }: XlsxParts, options: XLSX.ParsingOptions): { opened: OpenedWorkbook; counts: SheetCounts | null } {
  const zip = library.CFB.read(archive, { type: 'buffer' });
  for (const { name, bytes } of unpacked) {
    const entry = zip.FileIndex[zip.FullPaths.indexOf(`Root Entry/${name}`)];
    entry.content = libraryBytes(bytes);
    entry.size = bytes.length;
  }
  const counts = rows && { cellsAtMost: rows.cells, cellsAtLeast: options.sheetStubs ? rows.cells : rows.valued, lastRow: rows.highest - 1, lastColumn: rows.lastColumn };
  const workbook = library.parse_zip(zip, options) as XLSX.WorkBook & { Styles?: unknown; SSF?: unknown };
  // (its styles and its table of number formats, which no page reads, let go before the rows are made:
  // a file may state hundreds of thousands of formats)
  delete workbook.Styles;
  delete workbook.SSF;
  // The library passes over a sheet it fails on (and reads it as none): the sheet is damaged.
  if (sheetName !== null && workbook.SheetNames.length > 0 && !workbook.Sheets[workbook.SheetNames[0]]) throw new SpreadsheetReadError(`Excel 文件中的工作表“${sheetName}”已损坏，无法读取`);
  return { opened: { workbook, hidden: rows?.hidden }, counts };
}

/**
 * Opens what the checks took from a file (`plan`) with the library, as its format is read, and holds
 * the first sheet it made to what the reader counted (./agreement); its failure is a
 * SpreadsheetReadError that says the file is damaged.
 */
export function openWorkbook(plan: ReadPlan, request: SheetRequest, limits: SpreadsheetLimits, reading?: SheetReading): OpenedWorkbook {
  const options = readOptions(request, limits, plan.format === 'xlsx', reading);
  let opened: OpenedWorkbook;
  let counts: SheetCounts | null;
  try {
    switch (plan.format) {
      case 'xlsx':
        ({ opened, counts } = openXlsx(plan.xlsx, options));
        break;
      case 'biff':
        opened = { workbook: library.parse_xlscfb(plan.stream, { ...options, type: 'buffer' }) };
        counts = plan.first;
        break;
      case 'csv':
        opened = { workbook: XLSX.read(plan.text, { ...options, type: 'string', raw: true }) };
        counts = plan.counts;
        break;
    }
  } catch (e) {
    throw libraryFailure(e);
  }
  const { workbook } = opened;
  const first = workbook.SheetNames.length > 0 ? workbook.Sheets[workbook.SheetNames[0]] : undefined;
  checkAgreement(reading ? reading.made(first) : first, counts);
  return opened;
}
