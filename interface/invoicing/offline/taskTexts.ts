// Cell texts of the offline invoice task and batch tables.
import { centsOf, formatAmount } from './amounts';
import type { OfflineInvoiceTask } from './offlineInvoiceApi';

export const TASK_STATUS_OPTIONS = [
  { value: 'pending', label: '待开票' },
  { value: 'processing', label: '开票中' },
  { value: 'retry_wait', label: '等待重试' },
  { value: 'skipped', label: '已跳过' },
  { value: 'success', label: '已开票' },
];

export function taskStatusColor(status: string | undefined): string {
  return { success: 'green', processing: 'blue', retry_wait: 'orange', skipped: 'default', pending: 'cyan' }[status ?? ''] ?? 'default';
}

/** "01" 专票, "02" 普票, another value as it is, "-" when empty. */
export function invoiceTypeText(type: string | null | undefined): string {
  if (!type) return '-';
  return { '01': '专票', '02': '普票' }[type] ?? type;
}

/** The amount to invoice now: `currentIssueAmount`, or `amount` when that is missing or zero. */
export function issueAmountText(task: OfflineInvoiceTask): string {
  const current = centsOf(task.currentIssueAmount);
  return formatAmount(current === undefined || current === 0 ? task.amount : task.currentIssueAmount);
}

/** "确认删除 {orderId}/{drugType}？" dialog content by the task's state. */
export function taskDeleteContent(task: OfflineInvoiceTask): string {
  return task.status === 'processing'
    ? '该任务当前为开票中。删除后后端不会再领取、重试或接受任务状态回写；请确认税局端或其他开票程序不会继续开具，避免重复开票。'
    : '删除后该任务不会再进入线下开票或等待重试。';
}
