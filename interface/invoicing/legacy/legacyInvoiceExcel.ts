// The legacy page's spreadsheet: rows read with their stored values (numbers as numbers), cleaned,
// and turned into one invoice row per customer and non-zero category amount.
import { readSpreadsheet, type ReadOptions, type SheetRows, type SpreadsheetSource } from '../../frame/sheets/reader';
import { SpreadsheetRefusedError } from '../../frame/sheets/limits';
import { runWithTurns, type Steps } from '../../frame/sheets/turns';
import { randomUuid } from '../offline/offlineInvoiceExcel';
import { removeWhiteSpace } from '../offline/amounts';

export const LEGACY_CATEGORIES = ['基药', '集采', '耗材', '急救药品', '二类精神', '非基药'] as const;
const REQUIRED = ['名称', '客商编码'];

export type LegacyCell = string | number | boolean | Date;
export type LegacyRow = Record<string, LegacyCell>;

export interface LegacySheet {
  header: string[];
  rows: LegacyRow[];
}

export class LegacyExcelError extends Error {}

/**
 * A number rounded to two decimals from the exact value of its double, ties away from zero:
 * 1.005 (stored just below) gives 1.00, 0.125 (stored exactly) gives 0.13, 12.345 gives 12.35.
 */
export function roundToCentsExact(x: number): number {
  if (!Number.isFinite(x) || x === 0) return x;
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, Math.abs(x));
  const hi = view.getUint32(0);
  const lo = view.getUint32(4);
  const exponentBits = (hi >>> 20) & 0x7ff;
  let mantissa = (BigInt(hi & 0xfffff) << 32n) | BigInt(lo);
  let exponent = -1074;
  if (exponentBits !== 0) {
    mantissa |= 1n << 52n;
    exponent = exponentBits - 1075;
  }
  const hundredfold = mantissa * 100n;
  let cents: bigint;
  if (exponent >= 0) {
    cents = hundredfold << BigInt(exponent);
  } else {
    const divisor = 1n << BigInt(-exponent);
    cents = hundredfold / divisor;
    if ((hundredfold % divisor) * 2n >= divisor) cents += 1n;
  }
  return (x < 0 ? -1 : 1) * (Number(cents) / 100);
}

const isCategory = (name: string) => (LEGACY_CATEGORIES as readonly string[]).includes(name);

function cleanCell(name: string, value: LegacyCell): LegacyCell {
  if (typeof value === 'string' && name !== '名称') return removeWhiteSpace(value);
  if (typeof value === 'number' && isCategory(name)) return roundToCentsExact(value);
  return value;
}

const filled = (cell: unknown) => cell !== 0 && String(cell ?? '').trim() !== '';

/** Reads the first sheet; throws LegacyExcelError with the page's message (a file beyond the reader's bounds: why). */
export async function readLegacyInvoiceExcel(file: SpreadsheetSource, options: ReadOptions = {}): Promise<LegacySheet> {
  let sheetRows: SheetRows;
  try {
    sheetRows = (await readSpreadsheet(file, { shape: 'table', raw: true, blankRows: false }, options)).rows;
  } catch (e) {
    if (e instanceof DOMException && e.name === 'AbortError') throw e;
    throw new LegacyExcelError(e instanceof SpreadsheetRefusedError ? e.message : '无法读取 Excel 文件');
  }
  return runWithTurns(legacySheetSteps(sheetRows));
}

/** The header and the cleaned rows below it, in steps (a large sheet is worked through between the page's turns). */
function* legacySheetSteps(sheetRows: SheetRows): Steps<LegacySheet> {
  let headerIndex = 0;
  while (headerIndex < sheetRows.length && !sheetRows.row(headerIndex).some(filled)) headerIndex++;
  const header = headerIndex === sheetRows.length ? [] : Array.from(sheetRows.row(headerIndex), (cell) => String(cell ?? '').trim());
  if (!REQUIRED.every((name) => header.includes(name))) throw new LegacyExcelError(`表头缺少字段，应包含：${REQUIRED.join(' - ')}`);
  const rows: LegacyRow[] = [];
  for (let r = headerIndex + 1; r < sheetRows.length; r++) {
    if (r % 500 === 0) yield;
    const row: LegacyRow = {};
    header.forEach((name, i) => {
      if (name !== '') row[name] = cleanCell(name, sheetRows.cell(r, i) ?? '');
    });
    rows.push(row);
  }
  return { header: header.filter((name) => name !== ''), rows };
}

/** Empty, or zero as a number or as a text such as "0.00". */
function emptyOrZero(value: LegacyCell | undefined): boolean {
  if (value === undefined || value === '') return true;
  if (typeof value === 'number') return value === 0;
  if (typeof value === 'string') return Number(value) === 0;
  return false;
}

export interface LegacyUploadFields {
  taxNo: string;
  customerName: string;
  invoiceType: string;
  startDate: string;
  endDate: string;
}

export function buildLegacyInvoiceRows(rows: LegacyRow[], f: LegacyUploadFields, now = new Date()) {
  const createTime = now.toLocaleString();
  const out = [];
  for (const row of rows) {
    if (emptyOrZero(row['客商编码'])) continue;
    for (const category of LEGACY_CATEGORIES) {
      const amount = row[category];
      if (emptyOrZero(amount)) continue;
      out.push({
        orderId: randomUuid(),
        tax_no: f.taxNo,
        storeName: f.customerName,
        amount,
        merchant_no: String(row['客商编码']),
        notes: row['名称'],
        category,
        invoice_type: f.invoiceType,
        create_time: createTime,
        platform_type: 3,
        is_handle: 0,
        start_time: f.startDate,
        end_time: f.endDate,
        is_error: 0,
      });
    }
  }
  return out;
}
