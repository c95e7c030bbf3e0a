// Spreadsheets written by the reader itself, for tests that need a file's bytes; what each page
// asks of the spreadsheet reader, and its reading on a page.
import * as XLSX from '@e965/xlsx';
import { expect } from 'vitest';
import { readSpreadsheet, SpreadsheetRefusedError, type RowCell, type SheetRequest, type SheetTable } from '../frame/sheets/reader';

export type Cell = string | number | XLSX.CellObject | undefined;

/** An .xlsx file of one sheet; `hidden` lists hidden rows (from 0). */
export function xlsxOf(rows: Cell[][], hidden: number[] = []): Uint8Array {
  const sheet = XLSX.utils.aoa_to_sheet(rows);
  sheet['!rows'] = [];
  for (const r of hidden) sheet['!rows'][r] = { hidden: true };
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, sheet, '订单');
  return new Uint8Array(XLSX.write(book, { type: 'array', bookType: 'xlsx' }) as ArrayBuffer);
}

/** What each page asks of the reader. */
export const pages: Record<string, SheetRequest> = {
  线下发票: { shape: 'table', raw: false, blankRows: true },
  '线下开票（旧版）': { shape: 'table', raw: true, blankRows: false },
  销售对账: { shape: 'visible' },
  流向: { shape: 'table', raw: false, blankRows: true, csv: true },
};

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
/** The refusal of a format on a page: named, and the formats the page reads named after it. */
export const formatRefusal = (name: string, page: string) =>
  new RegExp(
    `^文件内容是 ?${escapeRe(name)}，不是 ${page === '流向' ? escapeRe('Excel 或 CSV 文件（.xlsx/.xls/.csv）') : escapeRe('Excel 文件（.xlsx/.xls）')}，已拒绝读取；`,
  );

/** A table as a reading gives it, its rows as arrays (with their sheet row numbers where it reads them so). */
export interface ReadTable {
  sheetNames: string[];
  firstRow: number;
  rows: RowCell[][];
  rowNumbers?: number[];
}

/** A reading's table with its rows as arrays. */
export function rowsOf(table: SheetTable): ReadTable {
  const { rows, ...rest } = table;
  return {
    ...rest,
    rows: rows.toArray(),
    ...(rows.numbered ? { rowNumbers: Array.from({ length: rows.length }, (_, r) => rows.rowNumber(r) as number) } : {}),
  };
}

/** A file read as `page` reads it. */
export const read = async (bytes: Uint8Array | Buffer, page: string) => rowsOf(await readSpreadsheet(new Uint8Array(bytes), pages[page]));

/** The rows a page reads of a file, or the message of its refusal. */
export const outcome = (bytes: Uint8Array | Buffer, page: string) =>
  read(bytes, page).then(
    (t: ReadTable) => t,
    (e: unknown) => {
      expect(e).toBeInstanceOf(SpreadsheetRefusedError);
      return (e as Error).message;
    },
  );
