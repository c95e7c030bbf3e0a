import { beforeEach, describe, expect, it } from 'vitest';
import { useUserInfoStore } from '../../frame/stores/user';
import {
  cancelTaskRedInvoice,
  deleteOfflineInvoiceBatch,
  deleteOfflineInvoiceTask,
  findOfflineInvoiceSubmissionByRequest,
  getOfflineInvoiceSubmission,
  inspectBuyerProfile,
  listOfflineInvoiceBatches,
  listOfflineInvoiceSubmissions,
  listOfflineInvoiceTasks,
  saveBuyerProfile,
  searchBuyerProfiles,
  searchOfflineInvoiceDemands,
  submitOfflineInvoiceDemands,
  updateBatchBuyer,
} from '../../invoicing/offline/offlineInvoiceApi';
import { getInvoiceIssueRecordEnums, listInvoiceIssueRecords } from '../../invoicing/records/invoiceIssueRecordsApi';
import { DemandTable, submissionItems } from '../../invoicing/offline/demandRows';
import type { OfflineInvoiceDemand } from '../../invoicing/offline/offlineInvoiceExcel';
import { envelope, failure, feedbackSpies, freshPinia, scriptServer } from '../helpers';

beforeEach(() => {
  localStorage.clear();
  freshPinia();
  useUserInfoStore().applyUserRecord({ accessToken: 'tok', uniqueId: 'u1', role: 'erp_internal' });
});

const demand = (id: string, extra: Partial<OfflineInvoiceDemand> = {}): OfflineInvoiceDemand => ({
  demandId: id,
  excelRow: 2,
  name: '甲',
  customerCode: 'K1',
  drugType: '基药',
  excelAmount: '1.00',
  ...extra,
});

describe('offline invoice requests', () => {
  it('each operation sends its method, path (identifiers as one encoded segment) and body', async () => {
    const sent = scriptServer(() => envelope({}));
    const id = 'OB/2026#3 x';
    await searchBuyerProfiles('taxNo', '9144');
    await inspectBuyerProfile({ buyerName: 'n', buyerTaxNo: 't' });
    await saveBuyerProfile({ buyerName: 'n', buyerTaxNo: 't' });
    await getOfflineInvoiceSubmission(id);
    await findOfflineInvoiceSubmissionByRequest(id);
    await listOfflineInvoiceSubmissions({ page: 1, pageSize: 20, activeOnly: true });
    await cancelTaskRedInvoice(id, '原因');
    await updateBatchBuyer(id, { buyerName: 'n', buyerTaxNo: 't' });
    await deleteOfflineInvoiceTask(id);
    await deleteOfflineInvoiceBatch(id);
    expect(sent.map((r) => [r.method, r.url, r.params ?? null, r.data ?? null])).toEqual([
      ['GET', '/offlineInvoice/buyers', { field: 'taxNo', keyword: '9144', limit: 20 }, null],
      ['POST', '/offlineInvoice/buyers/inspect', null, { buyerName: 'n', buyerTaxNo: 't' }],
      ['POST', '/offlineInvoice/buyers', null, { buyerName: 'n', buyerTaxNo: 't' }],
      ['GET', '/offlineInvoice/submissions/OB%2F2026%233%20x', null, null],
      ['GET', '/offlineInvoice/submissions/byRequest/OB%2F2026%233%20x', null, null],
      ['GET', '/offlineInvoice/submissions', { page: 1, pageSize: 20, activeOnly: true }, null],
      ['POST', '/offlineInvoice/tasks/OB%2F2026%233%20x/red-invoice/cancel', null, { reason: '原因' }],
      ['PATCH', '/offlineInvoice/batches/OB%2F2026%233%20x/buyer', null, { buyerName: 'n', buyerTaxNo: 't' }],
      ['DELETE', '/offlineInvoice/tasks/OB%2F2026%233%20x', null, null],
      ['DELETE', '/offlineInvoice/batches/OB%2F2026%233%20x', null, null],
    ]);
  });

  it('the ERP check sends the valid demands as read, without validationError, keys in order', async () => {
    const sent = scriptServer(() => envelope({ items: [] }));
    await searchOfflineInvoiceDemands({
      startDate: '2026-11-01',
      endDate: '2026-11-30',
      billLadingDate: '2026-12-01',
      demands: [demand('a'), demand('b', { name: '', validationError: '第 2 行…' })],
    });
    expect(JSON.stringify(sent[0].data)).toBe(
      '{"startDate":"2026-11-01","endDate":"2026-11-30","billLadingDate":"2026-12-01","demands":[{"demandId":"a","excelRow":2,"name":"甲","customerCode":"K1","drugType":"基药","excelAmount":"1.00"}]}',
    );
  });

  it('the submission payload keeps its key order; only success_reissue items carry the reissue fields', async () => {
    const sent = scriptServer(() => envelope({ submissionId: 's' }));
    const demands = [demand('a'), demand('b', { drugType: '集采' })];
    const rows = new DemandTable(
      demands,
      [
        { demandId: 'a', erpAmount: 1, sourceOrderIds: ['SO1'], selectable: true, recoveryStatus: 'success_reissue', existingTaskUniqueId: 't-9' },
        { demandId: 'b', erpAmount: 1, sourceOrderIds: ['SO2'], selectable: true, recoveryStatus: 'saved_document', existingTaskUniqueId: 't-8' },
      ],
      true,
    );
    const payload = {
      startDate: '2026-11-01',
      endDate: '2026-11-30',
      billLadingDate: '2026-12-01',
      buyerProfileId: 'bp',
      buyerName: '名',
      buyerTaxNo: 'TAX',
      invoiceType: '01',
      items: submissionItems(rows.rowsOf(['b', 'a']), ['b', 'a']),
    };
    await submitOfflineInvoiceDemands('req-1', payload);
    const body = sent[0].data as Record<string, unknown> & { items: Array<Record<string, unknown>> };
    expect(Object.keys(body)).toEqual(['clientRequestId', 'startDate', 'endDate', 'billLadingDate', 'buyerProfileId', 'buyerName', 'buyerTaxNo', 'invoiceType', 'items']);
    // Items in table order, whatever the order of selection.
    expect(body.items.map((i) => Object.keys(i))).toEqual([
      ['demandId', 'excelRow', 'name', 'customerCode', 'drugType', 'excelAmount', 'sourceOrderIds', 'reissueTaskUniqueId', 'originalInvoiceVoided'],
      ['demandId', 'excelRow', 'name', 'customerCode', 'drugType', 'excelAmount', 'sourceOrderIds'],
    ]);
    expect(body.items[0]).toMatchObject({ reissueTaskUniqueId: 't-9', originalInvoiceVoided: true });
  });

  it('list queries leave out blank filters and a blank keyword, and trim a keyword', async () => {
    const sent = scriptServer(() => envelope({ items: [], total: 0 }));
    await listOfflineInvoiceTasks({ page: 1, pageSize: 20, status: undefined, redStatus: '', keyword: ' \u3000 ', batchNo: undefined });
    await listOfflineInvoiceTasks({ page: 2, pageSize: 50, status: 'pending', redStatus: 'failed', keyword: ' K1 ', batchNo: 'B/1' });
    await listOfflineInvoiceBatches({ page: 1, pageSize: 20, keyword: '  ' });
    const defined = (p: Record<string, unknown> | undefined) => Object.fromEntries(Object.entries(p ?? {}).filter(([, v]) => v !== undefined));
    expect(sent.map((r) => defined(r.params))).toEqual([
      { page: 1, pageSize: 20 },
      { page: 2, pageSize: 50, status: 'pending', redStatus: 'failed', keyword: 'K1', batchNo: 'B/1' },
      { page: 1, pageSize: 20 },
    ]);
  });

  it.each([
    ['ok true with data null', envelope(null), '删除线下开票记录失败'],
    ['ok false with a message', failure('该任务正在开票'), '该任务正在开票'],
    ['ok false without a message', failure(''), '删除线下开票记录失败'],
  ])('%s fails with its text and the "异常" notification', async (_label, reply, text) => {
    const spies = feedbackSpies();
    scriptServer(() => reply);
    await expect(deleteOfflineInvoiceTask('t')).rejects.toThrow(text);
    expect(spies.error).toHaveBeenCalledWith({ message: '删除线下开票记录异常', description: `Error: ${text}`, conditions: [expect.any(String)] });
  });

  it('a failed progress query carries the server code (404 ends following)', async () => {
    feedbackSpies();
    scriptServer(() => failure('提交任务不存在', 404));
    await expect(getOfflineInvoiceSubmission('x')).rejects.toMatchObject({ message: '提交任务不存在', code: 404 });
    scriptServer(() => 'network-error');
    const err = await getOfflineInvoiceSubmission('x').catch((e: unknown) => e);
    expect((err as { code?: unknown }).code).not.toBe(404);
  });
});

describe('issue record requests', () => {
  const query = { page: 3, pageSize: 50, keyword: '  单号 ' };

  it('userKeyword only when given (even empty); keyword untrimmed and sent empty; unchosen filters left out', async () => {
    const sent = scriptServer(() => envelope({ items: [], total: 0 }));
    await listInvoiceIssueRecords({ ...query, userKeyword: '' });
    await listInvoiceIssueRecords({ ...query, keyword: '', status: 'success', source: '', createdAtStart: '2026-11-01', createdAtEnd: '2026-11-30' });
    const defined = (p: Record<string, unknown> | undefined) => Object.fromEntries(Object.entries(p ?? {}).filter(([, v]) => v !== undefined));
    expect(sent.map((r) => defined(r.params))).toEqual([
      { page: 3, pageSize: 50, userKeyword: '', keyword: '  单号 ' },
      { page: 3, pageSize: 50, keyword: '', status: 'success', createdAtStart: '2026-11-01', createdAtEnd: '2026-11-30' },
    ]);
  });

  it('ok true without data is an empty page and empty filter choices; ok false fails with its notification', async () => {
    const spies = feedbackSpies();
    scriptServer(() => envelope(null));
    expect(await listInvoiceIssueRecords(query)).toEqual({ items: [], total: 0, page: 3, pageSize: 50 });
    expect(await getInvoiceIssueRecordEnums()).toEqual({ status: [], redStatus: [], source: [], platform: [] });
    scriptServer(() => envelope({ status: [{ value: 's', label: 'S' }] }));
    expect(await getInvoiceIssueRecordEnums()).toEqual({ status: [{ value: 's', label: 'S' }], redStatus: [], source: [], platform: [] });
    scriptServer(() => failure(''));
    await expect(getInvoiceIssueRecordEnums()).rejects.toThrow('查询开票记录枚举失败');
    expect(spies.error).toHaveBeenLastCalledWith({ message: '查询开票记录枚举异常', description: 'Error: 查询开票记录枚举失败', conditions: [expect.any(String)] });
    scriptServer(() => 'network-error');
    await expect(listInvoiceIssueRecords(query)).rejects.toThrow('Network Error');
    expect(spies.error).toHaveBeenLastCalledWith({ message: '查询开票记录异常', description: 'AxiosError: Network Error', conditions: [expect.any(String)] });
  });
});
