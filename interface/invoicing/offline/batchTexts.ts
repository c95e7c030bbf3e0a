// Texts of the batches table and its dialogs.
import type { OfflineInvoiceBatch } from './offlineInvoiceApi';

const n = (v: number | undefined) => Number(v) || 0;

/** The status tags of a batch, each only when its count is above 0. */
export function batchStatusTags(b: OfflineInvoiceBatch): Array<{ color: string; text: string }> {
  const tags: Array<[number, string, string]> = [
    [n(b.pendingCount), 'cyan', ' 待开票 '],
    [n(b.processingCount), 'blue', ' 开票中 '],
    [n(b.retryWaitCount), 'orange', ' 等待重试 '],
    [n(b.skippedCount), 'default', ' 已跳过 '],
    [n(b.successCount), 'green', ' 已开票 '],
  ];
  return tags.filter(([count]) => count > 0).map(([count, color, label]) => ({ color, text: `${label}${count}` }));
}

/** The note above the buyer-edit form. */
export function batchBuyerEditNote(b: OfflineInvoiceBatch | null): string {
  if (!b) return '只修改尚未领取的待开票记录。';
  const handled = n(b.totalCount) - n(b.pendingCount);
  return handled > 0
    ? `将修改 ${n(b.pendingCount)} 张待开票记录，另外 ${handled} 张已处理记录保持不变。`
    : `将修改本批全部 ${n(b.pendingCount)} 张待开票记录。`;
}

export function batchDeleteContent(b: OfflineInvoiceBatch): string {
  const kept = n(b.successCount) > 0 ? `，另有 ${n(b.successCount)} 张已开票记录会保留` : '';
  const processing = n(b.processingCount) > 0 ? `其中 ${n(b.processingCount)} 张处于开票中，请确认税局端或其他开票程序不会继续开具。` : '';
  return `将删除 ${n(b.deletableCount)} 张待处理记录${kept}。${processing}`;
}
