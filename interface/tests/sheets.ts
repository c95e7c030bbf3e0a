// Spreadsheets written by the reader itself, for tests that need a file's bytes.
import * as XLSX from '@e965/xlsx';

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
