// The server calls of the sales reconciliation page (all under "/erpReconciliation").
import { apiClient, unwrapApiResult, type ApiEnvelope } from '../frame/api/client';
import type { ErpReconciliationDocument, ReconciliationRow } from './reconciliation';

export interface ReconciliationOption {
  label: string;
  value: string;
}

export interface ReconciliationOptions {
  salespeople?: ReconciliationOption[];
  settlementMethods?: ReconciliationOption[];
}

export interface ReconciliationFilter {
  startDate: string;
  endDate: string;
  salespersonId: string;
  settlementMethod: string;
}

export interface ReconciliationSaveItem {
  orderId: string;
  originalAmount: string;
}

export interface ReconciliationSaveBody extends ReconciliationFilter {
  platformFilter?: string;
  actualReceiptAmount: number;
  items: ReconciliationSaveItem[];
  erpAccountUniqueId: string;
}

type Selection = { accountUniqueId?: string | null };

export async function getReconciliationAccountSelection(): Promise<string | undefined> {
  const data = await unwrapApiResult('获取对账 ERP 账号选择', apiClient.get<Selection>('/erpReconciliation/account-selection'));
  return data.accountUniqueId || undefined;
}

export async function saveReconciliationAccountSelection(accountUniqueId: string): Promise<string | undefined> {
  const data = await unwrapApiResult('保存对账 ERP 账号选择', apiClient.put<Selection>('/erpReconciliation/account-selection', { accountUniqueId }));
  return data.accountUniqueId || undefined;
}

export const getReconciliationOptions = () => apiClient.get<ReconciliationOptions>('/erpReconciliation/options');

export const searchReconciliationDocuments = (filter: ReconciliationFilter) =>
  apiClient.post<ErpReconciliationDocument[]>('/erpReconciliation/documents/search', filter, { reads: true });

export const saveReconciliation = (body: ReconciliationSaveBody, headers: { dsid: string; JSESSIONID: string }): Promise<ApiEnvelope<{ detailCount?: number }>> =>
  apiClient.post<{ detailCount?: number }>('/erpReconciliation/save', body, { headers: { dsid: headers.dsid, JSESSIONID: headers.JSESSIONID }, retry: true });

/** Yuan with exactly two decimals from whole cents ("-12.05"). */
export function centsToYuanText(cents: number): string {
  const abs = Math.abs(cents);
  return `${cents < 0 ? '-' : ''}${Math.floor(abs / 100)}.${String(abs % 100).padStart(2, '0')}`;
}

/** One item per matched row: the order id and the ERP amount. */
export function reconciliationSaveItems(rows: readonly ReconciliationRow[]): ReconciliationSaveItem[] {
  return rows
    .filter((r) => r.status === 'matched' && r.originalAmountCents !== null)
    .map((r) => ({ orderId: r.orderId, originalAmount: centsToYuanText(r.originalAmountCents as number) }));
}
