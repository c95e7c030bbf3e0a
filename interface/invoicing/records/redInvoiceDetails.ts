// Texts of the red-invoice details dialog.
import type { RedInvoiceOperation, RedInvoiceStatusSummary } from './invoiceIssueRecordsApi';

/** "{statusText} {count} 条" of one summary. */
export const summaryText = (s: RedInvoiceStatusSummary) => `${s.statusText ?? s.status} ${s.count ?? 0} 条`;

/** "共 3 条：待红冲 2 条、已完成 1 条". */
export function summaryLine(operationCount: number, summaries: RedInvoiceStatusSummary[]): string {
  const head = `共 ${operationCount} 条`;
  return summaries.length ? `${head}：${summaries.map(summaryText).join('、')}` : head;
}

export function alertTypeFor(summaries: RedInvoiceStatusSummary[]): 'error' | 'warning' | 'info' | 'success' {
  const has = (status: string) => summaries.some((s) => s.status === status);
  if (has('failed')) return 'error';
  if (has('pending')) return 'warning';
  if (has('processing')) return 'info';
  if (summaries.length && summaries.every((s) => s.status === 'completed')) return 'success';
  return 'info';
}

const quantityFormat = new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 6 });

/** A return's quantity without its sign, then its unit ("3.5 盒"); "-" for other operations. */
export function quantityText(op: RedInvoiceOperation): string {
  if (op.operationType !== 'current_return') return '-';
  const raw = op.item?.quantity ?? 0;
  const n = typeof raw === 'number' ? raw : raw === '' ? NaN : Number(raw);
  const shown = Number.isFinite(n) ? quantityFormat.format(Math.abs(n)) : String(raw);
  return `${shown} ${op.item?.unit ?? ''}`.trimEnd();
}
