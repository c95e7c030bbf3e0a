import { describe, expect, it } from 'vitest';
import { formatRecordTime, formatTaskTime } from '../../invoicing/records/invoiceIssueRecordsApi';
import { alertTypeFor, quantityText, summaryLine } from '../../invoicing/records/redInvoiceDetails';
import { issueStatusColor, recordUserText } from '../../invoicing/records/issueRecordTexts';
import { invoiceTypeText, issueAmountText } from '../../invoicing/offline/taskTexts';
import { batchBuyerEditNote, batchDeleteContent, batchStatusTags } from '../../invoicing/offline/batchTexts';
import type { OfflineInvoiceBatch, OfflineInvoiceTask } from '../../invoicing/offline/offlineInvoiceApi';
import type { RedInvoiceOperation } from '../../invoicing/records/invoiceIssueRecordsApi';

describe('times', () => {
  // Local times, so that the expectations hold in any time zone.
  const local = new Date(2024, 2, 1, 4, 5, 9).toISOString();
  it.each([
    [local, '2024-03-01 04:05:09', '2024/3/1 04:05:09'],
    ['', '-', '-'],
    [null, '-', '-'],
    ['昨天下午', '昨天下午', '昨天下午'],
    ['2024-13-45T99:00:00.000000Z', '2024-13-45T99:00:00.000000Z', '2024-13-45 99:00:00'],
  ])('%j: records %j, tasks %j', (text, record, task) => {
    expect(formatRecordTime(text)).toBe(record);
    expect(formatTaskTime(text)).toBe(task);
  });
});

describe('red-invoice details', () => {
  const s = (status: string, count: number, statusText = status) => ({ status, statusText, count });
  it('the alert line and its kind', () => {
    expect(summaryLine(3, [s('pending', 2, '待红冲'), s('completed', 1, '已完成')])).toBe('共 3 条：待红冲 2 条、已完成 1 条');
    expect(summaryLine(0, [])).toBe('共 0 条');
    expect(
      [
        [s('completed', 1), s('failed', 1), s('pending', 1)],
        [s('processing', 1), s('pending', 1)],
        [s('processing', 1), s('completed', 1)],
        [s('completed', 2)],
        [s('cancelled', 1), s('completed', 1)],
        [],
      ].map(alertTypeFor),
    ).toEqual(['error', 'warning', 'info', 'success', 'info', 'info']);
  });

  it.each<[Partial<RedInvoiceOperation>, string]>([
    [{ operationType: 'current_return', item: { quantity: -3.5, unit: '盒' } }, '3.5 盒'],
    [{ operationType: 'current_return', item: { quantity: -12345.1234567, unit: '支' } }, '12,345.123457 支'],
    [{ operationType: 'current_return', item: { quantity: '-2', unit: '瓶' } }, '2 瓶'],
    [{ operationType: 'current_return', item: { quantity: '约三盒', unit: '盒' } }, '约三盒 盒'],
    [{ operationType: 'current_return', item: { unit: '盒' } }, '0 盒'],
    [{ operationType: 'current_adjustment', item: { quantity: -3, unit: '盒' } }, '-'],
  ])('quantity of %j is %j', (op, text) => expect(quantityText({ uniqueId: 'x', ...op })).toBe(text));
});

describe('record and task cells', () => {
  it('user, colours, invoice types and the amount to invoice', () => {
    expect([
      recordUserText({ uniqueId: '1', userNickname: '甲', userAccount: 'a@x' }),
      recordUserText({ uniqueId: '1', userAccount: 'a@x' }),
      recordUserText({ uniqueId: '1', userUniqueId: 'u-9' }),
      recordUserText({ uniqueId: '1' }),
    ]).toEqual(['甲 / a@x', 'a@x', 'u-9', '-']);
    expect(['processing', 'reissue_pending', 'reissue_processing', 'success', 'failed'].map(issueStatusColor)).toEqual(['blue', 'orange', 'purple', 'green', 'default']);
    expect(['01', '02', '03', '', undefined].map(invoiceTypeText)).toEqual(['专票', '普票', '03', '-', '-']);
    const task = (amount: unknown, currentIssueAmount: unknown) => ({ uniqueId: 't', amount, currentIssueAmount }) as OfflineInvoiceTask;
    expect([task(12.5, 0), task('12.5', '0.00'), task(12.5, null), task(12.5, '8'), task(undefined, undefined)].map(issueAmountText)).toEqual([
      '12.50',
      '12.50',
      '12.50',
      '8.00',
      '0.00',
    ]);
  });

  it('batch texts', () => {
    const b = (over: Partial<OfflineInvoiceBatch>) => ({ batchNo: 'B', ...over }) as OfflineInvoiceBatch;
    expect(batchStatusTags(b({ pendingCount: 4, successCount: 6 })).map((t) => t.text)).toEqual([' 待开票 4', ' 已开票 6']);
    expect(batchStatusTags(b({}))).toEqual([]);
    expect(batchBuyerEditNote(b({ totalCount: 10, pendingCount: 4 }))).toBe('将修改 4 张待开票记录，另外 6 张已处理记录保持不变。');
    expect(batchBuyerEditNote(b({ totalCount: 4, pendingCount: 4 }))).toBe('将修改本批全部 4 张待开票记录。');
    expect(batchBuyerEditNote(null)).toBe('只修改尚未领取的待开票记录。');
    expect(batchDeleteContent(b({ deletableCount: 3, successCount: 2, processingCount: 1 }))).toBe(
      '将删除 3 张待处理记录，另有 2 张已开票记录会保留。其中 1 张处于开票中，请确认税局端或其他开票程序不会继续开具。',
    );
    expect(batchDeleteContent(b({ deletableCount: 3 }))).toBe('将删除 3 张待处理记录。');
  });
});
