// Sales flow direction: spreads a total sold quantity of one batch over customers and days, in
// rows of random size, and writes the rows as a spreadsheet download. The customers come from the
// first column of a spreadsheet the user picks in the host's file dialog.
import * as XLSX from '@e965/xlsx';
import { hostDialog, hostFs } from '../frame/host';
import { readSpreadsheet, type SpreadsheetSource } from '../frame/sheets/reader';

export type SalesFlowRow = Record<string, string | number>;

export interface SalesFlowExtraFieldsInput {
  date: string;
  merchant: string;
  batchNo: string;
  rowQty: number;
  rowIndex: number;
  remainingAfterThisRow: number;
}

export interface SalesFlowOptions {
  merchants: unknown;
  totalQty: number;
  batchNo: string;
  dateStart: string;
  dateEnd: string;
  maxPerRow?: number;
  minPerRow?: number;
  seed?: number;
  extraFieldsBuilder?: (row: SalesFlowExtraFieldsInput) => Record<string, string | number>;
}

export interface SalesFlowExportOptions extends SalesFlowOptions {
  headers?: string[];
  fileName?: string;
}

export interface SalesFlowResult<T = SalesFlowRow[]> {
  code: number;
  msg: string;
  ok: boolean;
  data: T | null;
}

export const salesFlowColumns = { date: '日期', merchant: '客商', batch: '批号', qty: '销量' } as const;
const baseColumns = [salesFlowColumns.date, salesFlowColumns.merchant, salesFlowColumns.batch, salesFlowColumns.qty];
export const xlsxMimeType = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';

const TWO_POW_32 = 4294967296;

/** Numbers in [0, 1): a linear congruential generator for a numeric seed, else Math.random. */
export function createSeededRandom(seed?: number | null): () => number {
  if (typeof seed !== 'number' || !Number.isFinite(seed)) return Math.random;
  let state = ((Math.trunc(seed) % TWO_POW_32) + TWO_POW_32) % TWO_POW_32;
  if (state === 0) state = 123456789;
  return () => {
    state = (Math.imul(1664525, state) + 1013904223) >>> 0;
    return state / TWO_POW_32;
  };
}

const randomInt = (random: () => number, low: number, high: number) => Math.floor(random() * (high - low + 1)) + low;

function shuffled<T>(items: readonly T[], random: () => number): T[] {
  const out = items.slice();
  for (let i = out.length - 1; i >= 1; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

const dayPattern = /^(\d{4})-(\d{2})-(\d{2})$/;

function dayNumber(text: unknown): number | null {
  const m = typeof text === 'string' ? dayPattern.exec(text) : null;
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(2000, mo - 1, d));
  date.setUTCFullYear(y);
  if (date.getUTCFullYear() !== y || date.getUTCMonth() !== mo - 1 || date.getUTCDate() !== d) return null;
  return date.getTime() / 86400000;
}

/** Every day from start to end inclusive, or null for a bad day or a start after the end. */
export function daysBetween(dateStart: unknown, dateEnd: unknown): string[] | null {
  const start = dayNumber(dateStart);
  const end = dayNumber(dateEnd);
  if (start === null || end === null || start > end) return null;
  const days: string[] = [];
  for (let n = start; n <= end; n++) days.push(new Date(n * 86400000).toISOString().slice(0, 10));
  return days;
}

const isPositiveInteger = (n: unknown): n is number => typeof n === 'number' && Number.isInteger(n) && n > 0;
const nameText = (v: unknown) => (v === null || v === undefined ? '' : String(v)).trim();

/** Customer names trimmed, empty ones dropped, duplicates removed (first occurrence kept). */
export function uniqueNames(names: readonly unknown[]): string[] {
  return [...new Set(names.map(nameText).filter((n) => n !== ''))];
}

const failure = (code: number, msg: string): SalesFlowResult => ({ code, msg, ok: false, data: null });

/** Spreads `totalQty` over the customers and the days; the draws follow a fixed order, so a seed fixes the rows. */
export function allocateSalesFlow(options: SalesFlowOptions): SalesFlowResult {
  const { merchants, totalQty, batchNo, dateStart, dateEnd, maxPerRow = 30, minPerRow = 1, seed, extraFieldsBuilder } = options;
  if (!Array.isArray(merchants) || merchants.length === 0) return failure(400, '客商数组为空');
  const customers = uniqueNames(merchants);
  if (customers.length === 0) return failure(400, '客商数组全为空字符串/无效值');
  if (!isPositiveInteger(totalQty)) return failure(400, 'totalQty 必须是正整数');
  if (!isPositiveInteger(maxPerRow) || !isPositiveInteger(minPerRow) || minPerRow > maxPerRow) {
    return failure(400, 'minPerRow/maxPerRow 参数不合法');
  }
  if (nameText(batchNo) === '') return failure(400, '批号 batchNo 不能为空');
  const days = daysBetween(dateStart, dateEnd);
  if (!days) return failure(400, '日期范围不合法（格式应为 YYYY-MM-DD 且 start<=end）');
  const capacity = days.length * customers.length * maxPerRow;
  if (totalQty > capacity) {
    return failure(
      422,
      `无法分摊：总销量 ${totalQty} 超过最大可承载 ${capacity}（日期数${days.length}×客商数${customers.length}×单行最大${maxPerRow}）`,
    );
  }

  const random = createSeededRandom(seed);
  const rows: SalesFlowRow[] = [];
  let remaining = totalQty;
  let rowIndex = 0;
  for (const date of days) {
    for (const merchant of shuffled(customers, random)) {
      if (remaining <= 0) break;
      const cap = Math.min(maxPerRow, remaining);
      let qty = randomInt(random, minPerRow, cap);
      if (qty === cap && cap > minPerRow && random() < 0.55) qty = randomInt(random, minPerRow, cap - 1);
      if (qty > remaining) qty = remaining;
      remaining -= qty;
      const row: SalesFlowRow = { [salesFlowColumns.date]: date, [salesFlowColumns.merchant]: merchant, [salesFlowColumns.batch]: batchNo, [salesFlowColumns.qty]: qty };
      if (extraFieldsBuilder) {
        Object.assign(row, extraFieldsBuilder({ date, merchant, batchNo, rowQty: qty, rowIndex, remainingAfterThisRow: remaining }));
      }
      rows.push(row);
      rowIndex++;
    }
    if (remaining <= 0) break;
  }

  let sum = 0;
  for (const row of rows) sum += Number(row[salesFlowColumns.qty]);
  if (sum !== totalQty || remaining !== 0) {
    return { code: 500, msg: `分摊异常：期望总量=${totalQty}，实际合计=${sum}，remaining=${remaining}`, ok: false, data: rows };
  }
  return { code: 0, msg: 'ok', ok: true, data: rows };
}

/** The export's columns: the given ones, else the four base columns the rows have, then the rows' other keys. */
export function salesFlowHeaders(rows: readonly SalesFlowRow[], headers?: readonly string[]): string[] {
  if (headers && headers.length > 0) return [...headers];
  if (rows.length === 0) return [...baseColumns];
  const keys = new Set<string>();
  for (const row of rows) for (const k of Object.keys(row)) keys.add(k);
  return [...baseColumns.filter((c) => keys.has(c)), ...[...keys].filter((k) => !(baseColumns as string[]).includes(k))];
}

export const salesFlowWriteOptions: XLSX.WritingOptions = { type: 'array', bookType: 'xlsx', compression: true };

/** One sheet "data": a title row, then each row's values in column order; written as xlsx. */
export function buildSalesFlowWorkbook(rows: readonly SalesFlowRow[], headers: readonly string[]): Uint8Array {
  const aoa: Array<Array<string | number | undefined>> = [headers.slice()];
  for (const row of rows) aoa.push(headers.map((h) => row[h]));
  const workbook = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(workbook, XLSX.utils.aoa_to_sheet(aoa), 'data');
  return new Uint8Array(XLSX.write(workbook, salesFlowWriteOptions) as ArrayBuffer);
}

/** Offers bytes to the user as a file download (the web view saves it). */
export function offerDownload(bytes: Uint8Array, fileName: string, type: string): void {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

/** Where the export goes; tests and benchmarks replace it. */
export const salesFlowDownload = { offer: offerDownload };

export function exportSalesFlowWorkbook(options: SalesFlowExportOptions): SalesFlowResult<{ rows: SalesFlowRow[]; headers: string[] }> {
  const allocation = allocateSalesFlow(options);
  if (!allocation.ok || !allocation.data) return allocation as SalesFlowResult<never>;
  const rows = allocation.data;
  const headers = salesFlowHeaders(rows, options.headers);
  const fileName = options.fileName?.trim() || `销量_${options.dateStart}_${options.dateEnd}.xlsx`;
  salesFlowDownload.offer(buildSalesFlowWorkbook(rows, headers), fileName, xlsxMimeType);
  return { code: 0, msg: 'ok', ok: true, data: { rows, headers } };
}

// ---- the customers' spreadsheet ----

export const excelDialogOptions = {
  title: '选择 Excel 文件',
  multiple: false,
  directory: false,
  filters: [{ name: 'Excel', extensions: ['xlsx', 'xls', 'csv'] }],
};

/** The path the user chose in the host's file dialog, or null. */
export async function pickExcelFile(): Promise<string | null> {
  const chosen = await hostDialog.open(excelDialogOptions);
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  return typeof path === 'string' && path !== '' ? path : null;
}

/** The first column's texts of the first sheet (.xlsx, .xls or .csv), trimmed, without empty ones, in sheet order. */
export async function merchantNamesOf(bytes: SpreadsheetSource, skipHeader = false): Promise<string[]> {
  // Plain text: the cells keep their text as written (no number or date guessing).
  const { rows } = await readSpreadsheet(bytes, { shape: 'table', raw: false, blankRows: true, csv: true });
  const names: string[] = [];
  for (let r = skipHeader ? 1 : 0; r < rows.length; r++) {
    const name = String(rows.cell(r, 0) ?? '').trim();
    if (name !== '') names.push(name);
  }
  return names;
}

/** Reads the customers' spreadsheet at `path` through the host. */
export async function readMerchantNames(path: string, options: { skipHeader?: boolean } = {}): Promise<string[]> {
  return merchantNamesOf(await hostFs.readFile(path), options.skipHeader ?? false);
}
