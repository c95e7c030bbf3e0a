// autoBillErpGateway: the ERP side of every auto billing step, each call under the ERP login of
// one of the two accounts the user chose (the billing account 开单账号 for lists, submissions,
// certificates, billing and the procurement review; the review account 审核账号 for the
// customer-qualification review), never the default session pair. List and submission errors are
// thrown (they end the run); row-level refusals come back as failure records.
import { apiClient, type ApiEnvelope } from '../../frame/api/client';
import { erpApi, getERPAccountRequestContext, type ErpAccountRequestContext } from '../erpApi';
import { listOnlyCustomerFields } from '../billOfLading';
import type {
  AutoBillAccountSelection,
  AutoBillErpGateway,
  BillingCandidate,
  CustomerCandidate,
  CustomerPreparation,
  FailureRecord,
  OrderNoteTable,
  ProcurementReviewResult,
} from './types';

/** Fields of the listed customers that are not sent back with the import. */
export const omittedCustomerFields = listOnlyCustomerFields;

const trimmed = (v: unknown) => (v === undefined || v === null ? '' : String(v).trim());
const isEmpty = (v: unknown) => trimmed(v) === '';
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const joined = (parts: string[]) => parts.filter((p) => p !== '').join('-');

const billingContext = (a: AutoBillAccountSelection) => getERPAccountRequestContext(a.billingAccountUniqueId, '开单账号');
const reviewContext = (a: AutoBillAccountSelection) => getERPAccountRequestContext(a.reviewAccountUniqueId, '审核账号');

/**
 * A customer of the bill-of-lading list. The key is the customer's name and telephone; the row's
 * position joins them only when both are empty, so that a customer keeps its key from one list to
 * the next.
 */
export function toCustomerCandidate(row: Record<string, unknown>, position: number): CustomerCandidate {
  const name = trimmed(row.WANGLDWMC);
  const phone = trimmed(row.SHOUHDH);
  return {
    key: joined([name, phone]) || String(position),
    name,
    phone,
    category: trimmed(row.FENL),
    customerAttribute: trimmed(row.KEHSX),
    raw: { ...row },
  };
}

export function toBillingCandidate(row: Record<string, unknown>, position: number, platformName: string): BillingCandidate {
  const documentNumber = trimmed(row.DANJBH);
  const customerName = trimmed(row.WANGLDWMC);
  const orderId = trimmed(row.ORDER_ID);
  return {
    key: joined([customerName, orderId, documentNumber]) || joined([platformName, String(position)]),
    documentNumber,
    customerName,
    orderId,
    raw: row,
  };
}

export function toFailureRecord(row: Record<string, unknown>, fallbackName: string): FailureRecord {
  const name = trimmed(row.WANGLDWMC) || fallbackName;
  return { key: name, displayName: name, message: trimmed(row.msg) || '操作失败' };
}

const two = (n: number) => String(n).padStart(2, '0');

/** Today's local date with the year plus 50, "YYYY-MM-DD"; 29 February becomes 28 February in a common year. */
export function fiftyYearsAhead(today: Date = new Date()): string {
  const year = today.getFullYear() + 50;
  const month = today.getMonth() + 1;
  let day = today.getDate();
  const leap = (y: number) => (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
  if (month === 2 && day === 29 && !leap(year)) day = 28;
  return `${year}-${two(month)}-${two(day)}`;
}

/** The ERP customer record of a candidate: completed, classified and without the list-only fields. */
export function prepareCustomerForSubmission(candidate: CustomerCandidate, preparation: CustomerPreparation): Record<string, unknown> {
  const out: Record<string, unknown> = { ...candidate.raw };
  if (isEmpty(out.PINYM)) out.PINYM = '1';
  if (isEmpty(out.LIANXDH)) out.LIANXDH = out.SHOUHDH;
  if (isEmpty(out.KEHWTXQ)) out.KEHWTXQ = fiftyYearsAhead();
  const ready = preparation.kind === 'ready' ? preparation : undefined;
  const category = ready?.category || candidate.category;
  const attribute = ready?.customerAttribute || candidate.customerAttribute;
  if (category) out.FENL = category;
  if (attribute) out.KEHSX = attribute;
  if (isEmpty(out.FENL) && !isEmpty(out.KEHSX)) out.FENL = out.KEHSX;
  if (isEmpty(out.KEHSX) && !isEmpty(out.FENL)) out.KEHSX = out.FENL;
  for (const f of omittedCustomerFields) delete out[f];
  return out;
}

/** `notesDict` of a billing: "【platform】" and the order's note entries "name: value", joined with ", ". */
export function buildNotesDict(platformName: string, notes: OrderNoteTable, candidates: readonly BillingCandidate[]): Record<string, string> {
  const dict: Record<string, string> = {};
  for (const c of candidates) {
    const note = Object.prototype.hasOwnProperty.call(notes, c.orderId) ? notes[c.orderId] : undefined;
    const entries = Object.entries(note ?? {})
      .filter(([, v]) => v !== null && v !== undefined)
      .map(([k, v]) => `${k}: ${v}`);
    dict[c.orderId] = `【${platformName}】${entries.join(', ')}`;
  }
  return dict;
}

const erpHeaders = (ctx: ErpAccountRequestContext) => ({ dsid: ctx.headers.dsid, JSESSIONID: ctx.headers.JSESSIONID });

/** The reply's data, or the thrown error; a refusal whose `msg` holds "空" means an empty list when `emptyOnBlank`. */
function listData(reply: ApiEnvelope | undefined | null, fallback: string, emptyOnBlank: boolean): unknown {
  if (!reply || reply.ok !== true) {
    if (emptyOnBlank && (reply?.msg ?? '').includes('空')) return null;
    throw new Error(reply?.msg || fallback);
  }
  return reply.data;
}

function rowsOf(data: unknown, key: string, shapeError: string): Array<Record<string, unknown>> {
  const rows = isRecord(data) ? data[key] : undefined;
  if (!Array.isArray(rows)) throw new Error(shapeError);
  return rows as Array<Record<string, unknown>>;
}

const failuresOf = (rows: ReadonlyArray<Record<string, unknown>>, fallback: string) =>
  rows.filter((row) => isRecord(row) && row.ok === false).map((row) => toFailureRecord(row, fallback));

export const autoBillErpGateway: AutoBillErpGateway = {
  validateAccounts(accounts) {
    billingContext(accounts);
    reviewContext(accounts);
  },

  async listCustomerCandidates(note, accounts, signal) {
    const ctx = billingContext(accounts);
    const reply = await apiClient.get('/httperp/getBillOfLadingList', { params: { notes: note }, headers: erpHeaders(ctx), signal });
    const data = listData(reply, `${note}-获取提单数据失败`, true);
    if (data === null) return [];
    return rowsOf(data, 'rows', `${note}-提单数据响应格式错误`).map(toCustomerCandidate);
  },

  prepareCustomerForSubmission,

  async submitCustomers(note, customers, accounts, signal) {
    const ctx = billingContext(accounts);
    const reply = await apiClient.post('/httperp/billOfLading', { billList: customers, erpAccountInfo: ctx.accountInfo }, { headers: erpHeaders(ctx), signal });
    const info = rowsOf(listData(reply, `${note}-提单失败`, false), 'info', `${note}-提单接口未返回有效结果`);
    return failuresOf(info, note);
  },

  async updateCertificates(accounts, signal) {
    const ctx = billingContext(accounts);
    const reply = await apiClient.post('/httperp/updateCertificate', {}, { headers: erpHeaders(ctx), signal });
    const data = listData(reply, '更新提单数据证件失败', false);
    const info = isRecord(data) ? data.info : undefined;
    return Array.isArray(info) ? failuresOf(info as Array<Record<string, unknown>>, '更新证件') : [];
  },

  async reviewSalesCustomers(notes, accounts, signal) {
    if (signal?.aborted) return false;
    const ctx = reviewContext(accounts);
    const documents = (await erpApi.getCustoApproData(ctx)) as Array<Record<string, unknown>> | undefined;
    if (!documents || documents.length === 0) return false;
    let lastMatch: Record<string, unknown> | null = null;
    const numbers: string[] = [];
    for (const row of documents) {
      if (signal?.aborted) return false;
      const customerId = trimmed(row.WANGLDWID);
      if (!customerId) continue;
      const details = (await erpApi.getCustoApproDetails(customerId, ctx)) as Array<Record<string, unknown>> | undefined;
      if (signal?.aborted) return false;
      if (!details || details.length === 0) continue;
      if (!notes.includes(trimmed(details[0].BEIZ))) continue;
      lastMatch = { ...row };
      const number = trimmed(row.DANJBH);
      if (number) numbers.push(number);
    }
    if (!lastMatch || numbers.length === 0) return false;
    lastMatch.DANJBH = numbers.join(',');
    return (await erpApi.postSalesReview(lastMatch, ctx)) === true;
  },

  async listBillingCandidates(platformName, accounts, signal) {
    const ctx = billingContext(accounts);
    const reply = await apiClient.post('/httperp/getBillingList', ctx.accountInfo, { params: { platform: platformName }, headers: erpHeaders(ctx), signal });
    const data = listData(reply, `${platformName}-获取开单数据失败`, true);
    if (data === null) return [];
    return rowsOf(data, 'rows', `${platformName}-开单数据响应格式错误`).map((row, i) => toBillingCandidate(row, i, platformName));
  },

  async submitBills(platformName, notes, candidates, accounts, signal) {
    const ctx = billingContext(accounts);
    const data = {
      platform: platformName,
      notesDict: buildNotesDict(platformName, notes, candidates),
      billingDetailsRows: candidates.map((c) => ({ DANJBH: c.documentNumber, WANGLDWMC: c.customerName, ORDER_ID: c.orderId })),
    };
    const reply = await apiClient.post('/httperp/billing', { data, erpAccountInfo: ctx.accountInfo }, { headers: erpHeaders(ctx), signal });
    const billList = rowsOf(listData(reply, `${platformName}-开单失败`, false), 'billList', `${platformName}-开单接口未返回有效结果`);
    return failuresOf(billList, platformName);
  },

  async reviewProcurement(accounts, signal) {
    if (signal?.aborted) return [];
    const ctx = billingContext(accounts);
    const documents = (await erpApi.getProcReview(ctx)) as Array<Record<string, unknown>> | undefined;
    if (!Array.isArray(documents)) return [];
    const results: ProcurementReviewResult[] = [];
    for (const row of documents) {
      if (signal?.aborted) return results;
      const number = trimmed(row.DANJBH);
      const name = trimmed(row.WANGLDWMC);
      const ok = number !== '' && (await erpApi.postProcReview(number, ctx)) === true;
      results.push({ key: number || name, displayName: name || number, ok });
    }
    return results;
  },
};
