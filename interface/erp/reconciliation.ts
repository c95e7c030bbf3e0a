// Reconciliation of a platform's settlement spreadsheet with the ERP's unsettled sales documents:
// reading and checking the spreadsheet, matching its orders to the documents by order id and
// amount, the totals of the matched orders and the sum of their unsettled amounts. Money is held
// in whole cents throughout. No page state: the reconciliation page calls these.
import * as XLSX from '@e965/xlsx';
import { oncePerText, readSpreadsheet, type SheetTable, type SpreadsheetSource } from '../frame/sheets/reader';
import { runWithTurns, type Steps } from '../frame/sheets/turns';

export const reconciliationRequiredHeaders = ['接单时间', '订单ID', '药店名', '订单总额(不含运费)', '收支(元)', '交易费'] as const;

export class ReconciliationExcelError extends Error {
  readonly issues: string[];
  constructor(message: string, issues: string[] = []) {
    super(message);
    this.name = 'ReconciliationExcelError';
    this.issues = issues;
  }
}

export interface ReconciliationExcelRow {
  rowKey: string;
  /** The row's number in the sheet (from 1). */
  excelRow: number;
  orderTime: string;
  orderDate: string;
  orderId: string;
  pharmacyName: string;
  orderAmountCents: number | null;
  incomeCents: number;
  transactionFeeCents: number;
}

export interface ReconciliationExcel {
  fileName: string;
  startDate: string;
  endDate: string;
  skippedInvalidDateRowCount: number;
  rows: ReconciliationExcelRow[];
}

/** An unsettled ERP sales document as the document search returns it. */
export interface ErpReconciliationDocument {
  orderId?: string | null;
  documentId?: string | null;
  documentDate?: string | null;
  /** 原应收金额 (YUANDJE). */
  originalAmount?: string | number | null;
  /** 当前未结算金额. */
  settleableAmount?: string | number | null;
  note?: string | null;
}

export type ReconciliationStatus = 'matched' | 'difference';

export interface ReconciliationRow {
  rowKey: string;
  status: ReconciliationStatus;
  reason: string;
  excelRow: number;
  orderTime: string;
  orderId: string;
  pharmacyName: string;
  orderAmountCents: number | null;
  incomeCents: number;
  transactionFeeCents: number;
  documentIds: string;
  documentDate: string;
  originalAmountCents: number | null;
  settleableAmountCents: number | null;
  note: string;
}

export interface ReconciliationTotals {
  includedExcelRowCount: number;
  orderAmountCents: number;
  incomeCents: number;
  transactionFeeCents: number;
}

export interface ReconciliationResult {
  rows: ReconciliationRow[];
  totals: ReconciliationTotals;
  matchedCount: number;
  differenceCount: number;
}

export const matchedReason = '一致';

// ---- reading ----

const [TIME, ORDER_ID, PHARMACY, ORDER_AMOUNT, INCOME, FEE] = reconciliationRequiredHeaders;

const datePattern = /^(\d{4})[-/.年](\d{1,2})[-/.月](\d{1,2})/;
const serialPattern = /^\d+(\.\d+)?$/;
const decimalPattern = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

const daysInMonth = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

function isRealDate(y: number, m: number, d: number): boolean {
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  const leap = (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
  return d <= daysInMonth[m - 1] + (m === 2 && leap ? 1 : 0);
}

const two = (n: number) => String(n).padStart(2, '0');

/** The date "YYYY-MM-DD" of a 接单时间 text, or null: a text that begins with a year, month and
 *  day, or a spreadsheet date serial number (1900 date system). */
export function parseOrderDate(text: string): string | null {
  const t = text.trim();
  let y: number, m: number, d: number;
  const match = datePattern.exec(t);
  if (match) {
    [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
  } else if (serialPattern.test(t)) {
    const code = XLSX.SSF.parse_date_code(Number(t));
    if (!code) return null;
    [y, m, d] = [code.y, code.m, code.d];
  } else {
    return null;
  }
  if (!isRealDate(y, m, d)) return null;
  return `${String(y).padStart(4, '0')}-${two(m)}-${two(d)}`;
}

/** Whole cents of an amount in yuan: the value nudged by 2^-52, times 100, halves rounded up. */
export function toCents(value: number): number {
  const cents = Math.round((value + 2 ** -52) * 100);
  return cents === 0 ? 0 : cents;
}

/** Cents of a spreadsheet amount cell; an empty cell gives `empty`. Throws on a text that is no number. */
export function parseExcelAmountCents(text: string, column: string, excelRow: number, empty: number | null): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return empty;
  let rest = trimmed.replace(/[¥￥,，\s]/g, '');
  let sign = 1;
  const paren = /^\((.*)\)$/.exec(rest);
  if (paren) {
    sign = -1;
    rest = paren[1];
  }
  const value = decimalPattern.test(rest) ? Number(rest) : NaN;
  if (!Number.isFinite(value)) {
    throw new ReconciliationExcelError('Excel 金额格式错误', [`第 ${excelRow} 行“${column}”不是有效数字：${trimmed}`]);
  }
  return toCents(sign * value);
}

/** Cents of an ERP amount field (text or number); null when empty or not a number. */
export function parseErpAmountCents(value: unknown): number | null {
  if (value === null || value === undefined) return null;
  const rest = String(value).replace(/[,，\s]/g, '');
  if (rest === '' || !decimalPattern.test(rest)) return null;
  const n = Number(rest);
  return Number.isFinite(n) ? toCents(n) : null;
}

const stripSpace = (s: string) => s.replace(/\s/g, '');

function isTotalLine(pharmacyName: string, bare: (text: string) => string = stripSpace): boolean {
  const name = bare(pharmacyName).replace(/[:：]+$/, '');
  return name === '合计' || name === '总计';
}

export interface ReconciliationFile {
  name: string;
  bytes: SpreadsheetSource;
}

function columnIndexes(header: string[]): number[] {
  const trimmed = header.map((h) => h.trim());
  const missing = reconciliationRequiredHeaders.filter((h) => !trimmed.includes(h));
  if (missing.length > 0) {
    throw new ReconciliationExcelError('Excel 表头不完整', [
      `缺少：${missing.join('、')}`,
      `必须包含：${reconciliationRequiredHeaders.join('、')}`,
    ]);
  }
  const seen = new Set<string>();
  const repeated: string[] = [];
  for (const h of trimmed) {
    if (h === '') continue;
    if (seen.has(h) && !repeated.includes(h)) repeated.push(h);
    seen.add(h);
  }
  if (repeated.length > 0) throw new ReconciliationExcelError('Excel 表头存在重复列', [`重复列：${repeated.join('、')}`]);
  return reconciliationRequiredHeaders.map((h) => trimmed.indexOf(h));
}

/** Reads and checks a platform's settlement spreadsheet; throws ReconciliationExcelError. */
export async function readReconciliationExcel(file: ReconciliationFile): Promise<ReconciliationExcel> {
  let table: SheetTable;
  try {
    // Visible rows only: the reader reports hidden rows of .xlsx files as well.
    table = await readSpreadsheet(file.bytes, { shape: 'visible' });
  } catch (e) {
    if (e instanceof DOMException && e.name === 'AbortError') throw e;
    throw new ReconciliationExcelError('无法读取 Excel 文件', [e instanceof Error ? e.message : String(e)]);
  }
  return runWithTurns(reconciliationSteps(file.name, table));
}

/** The checks and rows of a read sheet (its visible rows that hold a text, with their row numbers), in steps. */
function* reconciliationSteps(fileName: string, table: SheetTable): Steps<ReconciliationExcel> {
  if (table.sheetNames.length === 0) throw new ReconciliationExcelError('Excel 文件中没有工作表');
  const { rows } = table;
  if (rows.length === 0) throw new ReconciliationExcelError('Excel 工作表没有数据');
  const [iTime, iOrder, iPharmacy, iAmount, iIncome, iFee] = columnIndexes(Array.from(rows.row(0), (cell) => String(cell ?? '')));

  const accepted: ReconciliationExcelRow[] = [];
  let skippedInvalidDateRowCount = 0;
  let startDate = '';
  let endDate = '';
  // (a text many rows hold is cleaned once, its result shared by their records)
  const bare = oncePerText(stripSpace);
  for (let k = 1; k < rows.length; k++) {
    if (k % 500 === 0) yield;
    const excelRow = rows.rowNumber(k) as number;
    const cell = (i: number) => String(rows.cell(k, i) ?? '');
    const required = [iTime, iOrder, iPharmacy, iAmount, iIncome, iFee].map(cell);
    if (required.every((t) => t.trim() === '')) continue;
    const orderId = bare(cell(iOrder));
    if (orderId === '' && isTotalLine(cell(iPharmacy), bare)) continue;
    const orderDate = parseOrderDate(cell(iTime));
    if (orderDate === null) {
      skippedInvalidDateRowCount++;
      continue;
    }
    accepted.push({
      rowKey: `excel-${excelRow}`,
      excelRow,
      orderTime: cell(iTime).trim(),
      orderDate,
      orderId,
      pharmacyName: cell(iPharmacy).trim(),
      orderAmountCents: parseExcelAmountCents(cell(iAmount), ORDER_AMOUNT, excelRow, null),
      incomeCents: parseExcelAmountCents(cell(iIncome), INCOME, excelRow, 0) as number,
      transactionFeeCents: parseExcelAmountCents(cell(iFee), FEE, excelRow, 0) as number,
    });
    if (startDate === '' || orderDate < startDate) startDate = orderDate;
    if (endDate === '' || orderDate > endDate) endDate = orderDate;
  }
  if (accepted.length === 0) throw new ReconciliationExcelError('Excel 中没有可对账的数据行');
  return { fileName, startDate, endDate, skippedInvalidDateRowCount, rows: accepted };
}

// ---- matching ----

/** Order-id key: the text without any white space; empty keys are never grouped. */
export const orderKey = (orderId: unknown): string => stripSpace(orderId === null || orderId === undefined ? '' : String(orderId));

function groupBy<T>(items: readonly T[], key: (item: T) => string): Map<string, T[]> {
  const groups = new Map<string, T[]>();
  for (const item of items) {
    const k = key(item);
    if (k === '') continue;
    const group = groups.get(k);
    if (group) group.push(item);
    else groups.set(k, [item]);
  }
  return groups;
}

function resultRow(row: ReconciliationExcelRow, documents: readonly ErpReconciliationDocument[], reason: string): ReconciliationRow {
  const first = documents[0];
  return {
    rowKey: row.rowKey,
    status: reason === matchedReason ? 'matched' : 'difference',
    reason,
    excelRow: row.excelRow,
    orderTime: row.orderTime,
    orderId: row.orderId,
    pharmacyName: row.pharmacyName,
    orderAmountCents: row.orderAmountCents,
    incomeCents: row.incomeCents,
    transactionFeeCents: row.transactionFeeCents,
    documentIds: documents
      .map((d) => (d.documentId === null || d.documentId === undefined ? '' : String(d.documentId)))
      .filter((id) => id !== '')
      .join('、'),
    documentDate: first?.documentDate ? String(first.documentDate) : '',
    originalAmountCents: first ? parseErpAmountCents(first.originalAmount) : null,
    settleableAmountCents: first ? parseErpAmountCents(first.settleableAmount) : null,
    note: first?.note ? String(first.note) : '',
  };
}

function reasonFor(group: readonly ReconciliationExcelRow[], documents: readonly ErpReconciliationDocument[]): string {
  if (group.length > 1) return `Excel 中订单ID重复，共 ${group.length} 条`;
  if (documents.length === 0) return 'ERP 未找到该订单';
  if (documents.length > 1) return `ERP 中订单ID对应 ${documents.length} 张单据，无法唯一匹配`;
  const row = group[0];
  if (row.orderAmountCents === null) return 'Excel 订单总额(不含运费)为空';
  const erpCents = parseErpAmountCents(documents[0].originalAmount);
  if (erpCents === null) return 'ERP 原应收金额（YUANDJE）格式异常';
  if (erpCents !== row.orderAmountCents) return 'ERP 原应收金额（YUANDJE）与订单总额(不含运费)不一致';
  return matchedReason;
}

/** Matches each spreadsheet order to exactly one ERP document by order id and amount. */
export function reconcileOrders(
  excelRows: readonly ReconciliationExcelRow[],
  documents: readonly ErpReconciliationDocument[],
): ReconciliationResult {
  const rows: ReconciliationRow[] = [];
  for (const row of excelRows) if (orderKey(row.orderId) === '') rows.push(resultRow(row, [], 'Excel 订单ID为空'));
  const documentGroups = groupBy(documents, (d) => orderKey(d.orderId));
  for (const [key, group] of groupBy(excelRows, (r) => orderKey(r.orderId))) {
    const docs = documentGroups.get(key) ?? [];
    const reason = reasonFor(group, docs);
    for (const row of group) rows.push(resultRow(row, docs, reason));
  }
  const totals: ReconciliationTotals = { includedExcelRowCount: 0, orderAmountCents: 0, incomeCents: 0, transactionFeeCents: 0 };
  for (const row of rows) {
    if (row.status !== 'matched') continue;
    totals.includedExcelRowCount++;
    totals.orderAmountCents += row.orderAmountCents ?? 0;
    totals.incomeCents += row.incomeCents;
  }
  totals.transactionFeeCents = totals.orderAmountCents - totals.incomeCents;
  rows.sort((a, b) => (a.status === b.status ? 0 : a.status === 'difference' ? -1 : 1) || a.excelRow - b.excelRow);
  return {
    rows,
    totals,
    matchedCount: totals.includedExcelRowCount,
    differenceCount: rows.length - totals.includedExcelRowCount,
  };
}

/** The sum of the matched rows' unsettled amounts; none when any of them could not be read. */
export function sumSettleableCents(rows: readonly ReconciliationRow[]): { totalCents: number | null; invalidCount: number } {
  let total = 0;
  let invalidCount = 0;
  for (const row of rows) {
    if (row.status !== 'matched') continue;
    if (row.settleableAmountCents === null) invalidCount++;
    else total += row.settleableAmountCents;
  }
  return { totalCents: invalidCount > 0 ? null : total, invalidCount };
}
