// Invoice issue records on the server: every issued invoice (online or offline) with its
// red-invoice (credit note) operations, and the enumerations of the records page's filters.
import { apiClient, replyError, type ApiEnvelope } from '../../frame/api/client';
import { notifyFailure } from '../../frame/api/operations';

export interface RedInvoiceStatusSummary {
  status: string;
  statusText?: string;
  count?: number;
}

export interface RedInvoiceOperation {
  uniqueId: string;
  operationType?: string;
  operationTypeText?: string;
  item?: { drugName?: string; spec?: string; quantity?: number | string | null; unit?: string };
  amounts?: { deferred?: number | string | null };
  statusGroup?: string;
  statusGroupText?: string;
  displayReason?: { message?: string };
}

export interface InvoiceIssueRecord {
  uniqueId: string;
  createdAt?: string;
  issuedAt?: string;
  userNickname?: string;
  userAccount?: string;
  userUniqueId?: string;
  externalOrderId?: string;
  buyerName?: string;
  buyerTaxNo?: string;
  invoiceType?: string;
  drugType?: string;
  remark?: string;
  amount?: number | string | null;
  source?: string;
  sourceText?: string;
  platform?: string;
  platformText?: string;
  status?: string;
  statusText?: string;
  redInvoiceStatuses?: RedInvoiceStatusSummary[];
  redInvoiceOperations?: RedInvoiceOperation[];
  redInvoiceDisplayMessage?: string;
  invoiceNo?: string;
  errorMessage?: string;
}

export interface SelectOption {
  value: string;
  label: string;
}

export interface InvoiceIssueRecordEnums {
  status: SelectOption[];
  redStatus: SelectOption[];
  source: SelectOption[];
  platform: SelectOption[];
}

export interface InvoiceIssueRecordQuery {
  page: number;
  pageSize: number;
  /** Only for a super administrator (sent even when empty); undefined leaves it out. */
  userKeyword?: string;
  status?: string;
  redStatus?: string;
  source?: string;
  platform?: string;
  keyword: string;
  createdAtStart?: string;
  createdAtEnd?: string;
}

export interface InvoiceIssueRecordPage {
  items: InvoiceIssueRecord[];
  total: number;
  page: number;
  pageSize: number;
}

/**
 * Awaits a request and unwraps its envelope: `ok` false fails with the server's message (else the
 * label and "失败"); a reply without `data` gives the fallback. Every failure shows the error
 * notification titled with the label and "异常" and is passed on.
 */
async function unwrapOrDefault<T>(label: string, request: Promise<ApiEnvelope<T>>, fallback: () => T): Promise<T> {
  try {
    const envelope = await request;
    if (!envelope || envelope.ok !== true) throw replyError(envelope, `${label}失败`);
    return envelope.data === undefined || envelope.data === null ? fallback() : envelope.data;
  } catch (e) {
    notifyFailure(e, { message: `${label}异常`, description: String(e) });
    throw e;
  }
}

const chosen = (v: string | undefined) => (v === undefined || v === null || v === '' ? undefined : v);

export function issueRecordQueryParams(q: InvoiceIssueRecordQuery): Record<string, unknown> {
  return {
    page: q.page,
    pageSize: q.pageSize,
    ...(q.userKeyword !== undefined ? { userKeyword: q.userKeyword } : {}),
    status: chosen(q.status),
    redStatus: chosen(q.redStatus),
    source: chosen(q.source),
    platform: chosen(q.platform),
    keyword: q.keyword ?? '',
    createdAtStart: chosen(q.createdAtStart),
    createdAtEnd: chosen(q.createdAtEnd),
  };
}

export async function listInvoiceIssueRecords(q: InvoiceIssueRecordQuery): Promise<InvoiceIssueRecordPage> {
  const empty = { items: [], total: 0, page: q.page, pageSize: q.pageSize };
  const data = await unwrapOrDefault<Partial<InvoiceIssueRecordPage>>(
    '查询开票记录',
    apiClient.get('/invoiceIssueRecord/list', { params: issueRecordQueryParams(q) }),
    () => empty,
  );
  return {
    items: Array.isArray(data.items) ? data.items : [],
    total: Number(data.total) || 0,
    page: data.page ?? q.page,
    pageSize: data.pageSize ?? q.pageSize,
  };
}

export async function getInvoiceIssueRecordEnums(): Promise<InvoiceIssueRecordEnums> {
  const data = await unwrapOrDefault<Partial<InvoiceIssueRecordEnums>>(
    '查询开票记录枚举',
    apiClient.get('/invoiceIssueRecord/enums'),
    () => ({}),
  );
  const list = (v: unknown) => (Array.isArray(v) ? (v as SelectOption[]) : []);
  return { status: list(data.status), redStatus: list(data.redStatus), source: list(data.source), platform: list(data.platform) };
}

const two = (n: number) => String(n).padStart(2, '0');

function parseTime(text: string): Date | undefined {
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? undefined : d;
}

/** "YYYY-MM-DD HH:mm:ss" in local time; "-" when empty; a text that is no time stays as it is. */
export function formatRecordTime(text: string | null | undefined): string {
  if (!text) return '-';
  const d = parseTime(text);
  if (!d) return text;
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/**
 * The Chinese locale's date and time on the 24-hour clock ("2024/3/1 14:05:09"); "-" when empty;
 * a text that is no time loses its first "T" and is cut to 19 characters.
 */
export function formatTaskTime(text: string | null | undefined): string {
  if (!text) return '-';
  const d = parseTime(text);
  if (!d) return text.replace('T', ' ').slice(0, 19);
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** Tag colours of red-invoice statuses (records page, offline tables, details dialog). */
export function redInvoiceStatusColor(status: string | undefined): string {
  return { completed: 'green', processing: 'blue', failed: 'red', pending: 'orange' }[status ?? ''] ?? 'default';
}
