// What the send-record pages show: status labels and colours, the sending user, the delivery
// error text, and the list query built from the filters.
import type { SendRecordQuery, SendRecordSummary } from './messageRecordsApi';

export const statusOptions: Array<{ value: string; label: string; color: string }> = [
  { value: 'success', label: '成功', color: 'green' },
  { value: 'partial_success', label: '部分成功', color: 'orange' },
  { value: 'failed', label: '失败', color: 'red' },
  { value: 'pending', label: '待发送', color: 'blue' },
  { value: 'canceled', label: '已取消', color: 'default' },
];

export const contentTypeOptions = ['text', 'image', 'file', 'excel', 'mixed'].map((v) => ({ value: v, label: v }));

export function statusTag(status: string | null | undefined): { label: string; color: string } {
  const known = statusOptions.find((s) => s.value === status);
  return known ? { label: known.label, color: known.color } : { label: String(status ?? ''), color: 'default' };
}

export function bizTypeLabel(types: ReadonlyArray<{ value: string; label: string }>, value: string): string {
  return types.find((t) => t.value === value)?.label ?? value;
}

export function userText(r: Pick<SendRecordSummary, 'userNickname' | 'userAccount' | 'userUniqueId'>): string {
  if (r.userNickname && r.userAccount) return `${r.userNickname} / ${r.userAccount}`;
  return r.userNickname || r.userAccount || r.userUniqueId || '-';
}

/** The text of a delivery error: "[code] message" unless the message already starts with it. */
export function sendErrorText(code: string | null | undefined, message: string | null | undefined): string {
  const c = (code ?? '').trim();
  const m = (message ?? '').trim();
  if (c && m) return m.startsWith(`[${c}]`) ? m : `[${c}] ${m}`;
  if (c) return `[${c}]`;
  return m;
}

export interface RecordFilters {
  dates: [string, string] | null;
  bizType?: string;
  contentType?: string;
  status?: string;
  userKeyword: string;
  keyword: string;
}

/** The list query: an empty select or date range is left out, the text fields always go. */
export function buildListQuery(filters: RecordFilters, page: number, pageSize: number, admin: { uniqueId: string } | null): SendRecordQuery {
  const q: SendRecordQuery = { page, pageSize, sendChannel: 'wecom', keyword: filters.keyword.trim() };
  if (admin) {
    q.userUniqueId = admin.uniqueId;
    q.userKeyword = filters.userKeyword.trim();
  }
  if (filters.dates && filters.dates[0] && filters.dates[1]) {
    q.bizDateStart = filters.dates[0];
    q.bizDateEnd = filters.dates[1];
  }
  if (filters.bizType) q.bizType = filters.bizType;
  if (filters.contentType) q.contentType = filters.contentType;
  if (filters.status) q.status = filters.status;
  return q;
}
