// Bill of lading: the customers that ordered on a platform but are missing in the ERP, completed
// by the user and imported as ERP customer records, ten at a time.
import { apiClient, type ApiEnvelope } from '../frame/api/client';
import { messageFailure, notifyFailure } from '../frame/api/operations';
import { chunkArray, errorText } from '../frame/format';
import { erpApi } from './erpApi';

export interface PlatformOption {
  value: string;
  label: string;
}

/** The platform choice; its value travels as `notes`. */
export const billOfLadingPlatforms: PlatformOption[] = [
  { value: '药师帮客户引入', label: '药师帮' },
  { value: '药帮忙客户引入', label: '药帮忙' },
];

export const customerChoices: Record<'FENQ' | 'FENL' | 'KEHSX', string[]> = {
  FENQ: ['省外', '省内'],
  FENL: ['经营企业', '零售药店', '批发企业', '生产企业', '医疗机构'],
  KEHSX: ['村卫生站', '公立医院', '零售药店', '私立医院', '药品经营企业', '医疗机构'],
};

/** The fields the table shows; a customer is complete when none of them is empty. */
export const shownCustomerFields = ['WANGLDWMC', 'FENQ', 'FENL', 'KEHSX', 'KEHWTXQ', 'SHOUHDH'] as const;

/** Fields of the fetched rows that are not sent back with the import. */
export const listOnlyCustomerFields = ['DIANSKH1', 'CREATE_TIME', 'FAPDH', 'FAPLX', 'KAIPDH', 'YAOSBYPXKXQ', 'YEWYID'] as const;

export type CustomerRow = Record<string, unknown> & { WANGLDWMC?: string };

export interface ErpResultEntry {
  ok: boolean;
  msg: string;
  WANGLDWMC: string;
}

const isEmpty = (v: unknown) => v === undefined || v === null || v === '';

export function isCompleteCustomer(row: CustomerRow): boolean {
  return shownCustomerFields.every((f) => !isEmpty(row[f]));
}

/** Fills an empty PINYM with "1" and an empty LIANXDH with SHOUHDH; incomplete rows first, each part in fetched order. */
export function prepareCustomers(rows: readonly CustomerRow[]): CustomerRow[] {
  const prepared = rows.map((row) => {
    const out: CustomerRow = { ...row };
    if (isEmpty(out.PINYM)) out.PINYM = '1';
    if (isEmpty(out.LIANXDH)) out.LIANXDH = out.SHOUHDH;
    return out;
  });
  return [...prepared.filter((r) => !isCompleteCustomer(r)), ...prepared.filter(isCompleteCustomer)];
}

/** The record sent for a customer: a copy without the list-only fields. */
export function customerForImport(row: CustomerRow): CustomerRow {
  const out: CustomerRow = { ...row };
  for (const f of listOnlyCustomerFields) delete out[f];
  return out;
}

export interface ResultLists {
  success: ErpResultEntry[];
  failure: ErpResultEntry[];
}

export function splitResults(entries: readonly ErpResultEntry[]): ResultLists {
  return { success: entries.filter((e) => e.ok), failure: entries.filter((e) => !e.ok) };
}

export type ImportGroup = (notes: string, billList: CustomerRow[]) => Promise<ErpResultEntry[] | undefined>;

/**
 * Sends the complete customers in groups of ten, one group after another. Rows whose group got
 * no answer (refused, failed, no 采购部 session) stay pending with their edits; null when no row
 * is complete.
 */
export async function submitCustomers(
  rows: readonly CustomerRow[],
  notes: string,
  send: ImportGroup = (n, list) => erpApi.billOfLading(n, list) as Promise<ErpResultEntry[] | undefined>,
): Promise<(ResultLists & { pending: CustomerRow[] }) | null> {
  const complete = rows.filter(isCompleteCustomer);
  if (complete.length === 0) return null;
  const unanswered = new Set<CustomerRow>();
  const entries: ErpResultEntry[] = [];
  for (const group of chunkArray(complete, 10)) {
    const result = await send(notes, group.map(customerForImport));
    if (Array.isArray(result)) entries.push(...result);
    else for (const row of group) unanswered.add(row);
  }
  return { pending: rows.filter((r) => !isCompleteCustomer(r) || unanswered.has(r)), ...splitResults(entries) };
}

/**
 * A direct gateway call of the page: a refusal shows the reply's message (or "<operation>失败"),
 * an exception the notification "<operation>异常"; both give undefined.
 */
async function pageCall<T, R>(operation: string, request: () => Promise<ApiEnvelope<T>>, result: (data: T | null | undefined) => R): Promise<R | undefined> {
  try {
    const reply = await request();
    if (!reply?.ok) {
      messageFailure(reply, reply?.msg || `${operation}失败`);
      return undefined;
    }
    return result(reply.data);
  } catch (e) {
    notifyFailure(e, { message: `${operation}异常`, description: errorText(e) });
    return undefined;
  }
}

/** The missing customers of a platform, prepared. */
export function fetchBillOfLadingList(notes: string): Promise<CustomerRow[] | undefined> {
  return pageCall(
    '获取提单数据',
    () => apiClient.get<{ rows?: CustomerRow[] }>('/httperp/getBillOfLadingList', { params: { notes } }),
    (data) => prepareCustomers(Array.isArray(data?.rows) ? data.rows : []),
  );
}

/** Asks the gateway to update the customers' certificates. */
export function updateCertificates(): Promise<ResultLists | undefined> {
  return pageCall(
    '更新证件',
    () => apiClient.post<{ info?: ErpResultEntry[] }>('/httperp/updateCertificate', {}),
    (data) => splitResults(Array.isArray(data?.info) ? data.info : []),
  );
}
