import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { apiCaller, startServer, until, type RunningServer } from './harness.js';

let server: RunningServer;
before(async () => {
  server = await startServer({ BRIVANE_SERVER_CONTROL: '1', BRIVANE_OFFLINE_STEP_MS: '10' });
  api = apiCaller(server.origin);
});
after(async () => {
  await server.stop();
});

let api: ReturnType<typeof apiCaller>;
const call = (...args: Parameters<ReturnType<typeof apiCaller>['call']>) => api.call(...args);

/** A request outside the API face (the older invoice service); a body that is not JSON reads undefined. */
async function raw(method: string, path: string, opts: { token?: string; body?: unknown; headers?: Record<string, string> } = {}) {
  const r = await fetch(`${server.origin}${path}`, {
    method,
    headers: {
      'Content-Type': 'application/json',
      ...(opts.token !== undefined ? { Authorization: `Bearer ${opts.token}` } : {}),
      ...(opts.headers ?? {}),
    },
    body: opts.body === undefined ? undefined : JSON.stringify(opts.body),
  });
  const text = await r.text();
  let body: any;
  try {
    body = text ? JSON.parse(text) : null;
  } catch {
    body = undefined;
  }
  return { status: r.status, body, text, headers: r.headers };
}

const tokens: Record<string, string> = {};
async function login(account: string, password: string): Promise<string> {
  return (tokens[account] ??= await api.login(account, password));
}
const erp = () => login('erp@brivane.test', 'Erp#2026pass');
const erp2 = () => login('erp2@brivane.test', 'Erp2#2026pass');
const superAdmin = () => login('super@brivane.test', 'Super#2026pass');
const noOffline = () => login('erp-nooffline@brivane.test', 'NoOffline#2026');
const plainUser = () => login('13800000001', 'User#2026pass');

test('offline routes admit erp_internal users and super administrators of an enterprise with offline invoicing', async () => {
  const cases: Array<[string, () => Promise<string>, boolean, string]> = [
    ['erp', erp, true, ''],
    ['super', superAdmin, true, ''],
    ['plain user', plainUser, false, '当前账号不能使用线下开票'],
    ['enterprise without offline invoicing', noOffline, false, '企业机构未开通线下开票'],
  ];
  for (const [label, who, allowed, msg] of cases) {
    const token = await who();
    const r = await call('GET', '/offlineInvoice/batches?page=1&pageSize=5', { token });
    assert.equal(r.body.ok, allowed, label);
    if (!allowed) assert.deepEqual([r.body.msg, r.body.code], [msg, 403], label);
  }
  const anonymous = await call('GET', '/offlineInvoice/tasks');
  assert.equal(anonymous.body.code, 40001);
  const records = await call('GET', '/invoiceIssueRecord/list?page=1&pageSize=5', { token: await noOffline() });
  assert.deepEqual([records.body.ok, records.body.data.total], [true, 0]);
});

test('the ERP check answers from the source orders: equal, unequal, missing, mixed and each recovery state', async () => {
  const token = await erp();
  const demand = (demandId: string, customerCode: string, drugType: string, excelAmount: string) => ({ demandId, excelRow: 2, name: 'x', customerCode, drugType, excelAmount });
  const r = await call('POST', '/offlineInvoice/demands/search', {
    token,
    body: {
      startDate: '2026-11-01',
      endDate: '2026-11-30',
      billLadingDate: '2026-12-01',
      demands: [
        demand('equal', 'k001', '基药', '1200.00'),
        demand('unequal', 'K004', '基药', '999.99'),
        demand('missing', 'K005', '基药', '10.00'),
        demand('thousandths', 'K006', '基药', '100.00'),
        demand('saved', 'K007', '集采', '520.00'),
        demand('reissue', 'K008', '基药', '230.00'),
        demand('exists', 'K009', '耗材', '45.00'),
        demand('mixed', 'K010', '基药', '90.00'),
        demand('unknown', 'NOPE', '基药', '1.00'),
      ],
    },
  });
  assert.equal(r.body.ok, true, r.body.msg);
  const byId = Object.fromEntries(r.body.data.items.map((i: any) => [i.demandId, i]));
  const view = (id: string) => [byId[id].selectable, byId[id].recoveryStatus, byId[id].disabledReason];
  assert.deepEqual(view('equal'), [true, 'none', '']);
  assert.deepEqual(byId.equal.sourceOrderIds.length, 2);
  assert.equal(byId.equal.erpAmount, 1200);
  assert.deepEqual(view('unequal'), [false, 'none', '']);
  assert.deepEqual(view('missing'), [false, 'none', '']);
  assert.deepEqual([byId.missing.erpAmount, byId.missing.sourceOrderIds], [10, []]);
  assert.deepEqual([byId.thousandths.erpAmount, byId.thousandths.selectable], [100.004, true]);
  assert.deepEqual(view('saved'), [true, 'saved_document', '']);
  assert.equal(byId.saved.existingDocumentId, 'W66202611070001');
  assert.deepEqual(view('reissue').slice(0, 2), [true, 'success_reissue']);
  assert.equal(byId.reissue.existingTaskUniqueId, 'task-reissue-k008');
  assert.deepEqual(view('exists').slice(0, 2), [false, 'task_exists']);
  assert.equal(byId.mixed.selectable, false);
  assert.match(byId.mixed.disabledReason, /多种药品类型/);
  assert.deepEqual(view('unknown'), [false, 'none', 'ERP 中未找到该客商']);

  // Outside the date range the orders are not counted.
  const later = await call('POST', '/offlineInvoice/demands/search', {
    token,
    body: { startDate: '2026-12-01', endDate: '2026-12-31', billLadingDate: '2026-12-01', demands: [demand('equal', 'K001', '基药', '1200.00')] },
  });
  assert.deepEqual([later.body.data.items[0].sourceOrderIds, later.body.data.items[0].selectable], [[], false]);
});

test('buyer profiles: search by name and tax number, inspection, one tax number bound to one name', async () => {
  const token = await erp();
  const byName = await call('GET', `/offlineInvoice/buyers?field=name&keyword=${encodeURIComponent('康源')}&limit=5`, { token });
  assert.equal(byName.body.data.items.length, 5);
  const byTax = await call('GET', '/offlineInvoice/buyers?field=taxNo&keyword=440300ab&limit=20', { token });
  assert.deepEqual(byTax.body.data.items.map((p: any) => p.buyerName), ['深圳南山医药有限公司']);

  const inspect = (buyerName: string, buyerTaxNo: string) => call('POST', '/offlineInvoice/buyers/inspect', { token, body: { buyerName, buyerTaxNo } });
  assert.equal((await inspect(' 深圳南山医药有限公司 ', '91 4403 00ab12345678')).body.data.status, 'matched');
  const conflict = (await inspect('另一个名字', '91440300AB12345678')).body.data;
  assert.deepEqual([conflict.status, conflict.profile.buyerName, conflict.input.buyerName], ['conflict', '深圳南山医药有限公司', '另一个名字']);
  const fresh = (await inspect('新客户医药有限公司', ' 91110000 new001 ')).body.data;
  assert.deepEqual([fresh.status, fresh.profile, fresh.input], ['not_found', null, { buyerName: '新客户医药有限公司', buyerTaxNo: '91110000NEW001' }]);
  assert.equal((await inspect('x', '91-1')).body.msg, '购方税号只能填写英文字母和数字');

  const saved = await call('POST', '/offlineInvoice/buyers', { token, body: fresh.input });
  assert.equal(saved.body.ok, true);
  assert.equal((await call('POST', '/offlineInvoice/buyers', { token, body: fresh.input })).body.data.buyerProfileId, saved.body.data.buyerProfileId);
  const clash = await call('POST', '/offlineInvoice/buyers', { token, body: { buyerName: '冒名公司', buyerTaxNo: '91110000NEW001' } });
  assert.equal(clash.body.ok, false);
  // Another enterprise never sees the profile (it has no offline invoicing at all here).
  assert.equal((await call('GET', '/offlineInvoice/buyers?field=taxNo&keyword=NEW001', { token: await noOffline() })).body.ok, false);
});

test('a submission runs item by item; a repeated request id returns it (per user); a foreign or unknown id is 404', async () => {
  const token = await erp();
  const check = await call('POST', '/offlineInvoice/demands/search', {
    token,
    body: {
      startDate: '2026-11-01',
      endDate: '2026-11-30',
      billLadingDate: '2026-12-01',
      demands: [
        { demandId: 'd1', excelRow: 2, name: '东风村卫生室', customerCode: 'K002', drugType: '基药', excelAmount: '88.88' },
        { demandId: 'd2', excelRow: 3, name: '资质过期药房', customerCode: 'K013', drugType: '基药', excelAmount: '120.00' },
        { demandId: 'd3', excelRow: 4, name: '慢网络诊所', customerCode: 'K014', drugType: '集采', excelAmount: '77.70' },
      ],
    },
  });
  const items = check.body.data.items.map((i: any, n: number) => ({
    demandId: i.demandId,
    excelRow: n + 2,
    name: ['东风村卫生室', '资质过期药房', '慢网络诊所'][n],
    customerCode: ['K002', 'K013', 'K014'][n],
    drugType: ['基药', '基药', '集采'][n],
    excelAmount: ['88.88', '120.00', '77.70'][n],
    sourceOrderIds: i.sourceOrderIds,
  }));
  const payload = {
    clientRequestId: 'req-1',
    startDate: '2026-11-01',
    endDate: '2026-11-30',
    billLadingDate: '2026-12-01',
    buyerProfileId: 'bp-004',
    buyerName: '深圳南山医药有限公司',
    buyerTaxNo: '91440300AB12345678',
    invoiceType: '02',
    items,
  };
  const first = await call('POST', '/offlineInvoice/demands/submit', { token, body: payload });
  assert.equal(first.body.ok, true, first.body.msg);
  assert.deepEqual([first.body.data.reused, first.body.data.totalCount, first.body.data.isCreatedByCurrentUser], [false, 3, true]);
  const again = await call('POST', '/offlineInvoice/demands/submit', { token, body: payload });
  assert.deepEqual([again.body.data.reused, again.body.data.submissionId], [true, first.body.data.submissionId]);
  // The same request id of another user is another request: a new one, refused here because the
  // first submission already holds its source orders.
  const other = await call('POST', '/offlineInvoice/demands/submit', { token: await erp2(), body: payload });
  assert.equal(other.body.ok, false);
  assert.match(other.body.msg, /^来源订单已进入开票任务，不能重复提交：第 2 行 K002\/基药：来源订单 SO20261105-0004 已在/);

  const id = first.body.data.submissionId;
  const done = await until('the submission to end', async () => {
    const r = await call('GET', `/offlineInvoice/submissions/${encodeURIComponent(id)}`, { token });
    return ['completed', 'completed_with_errors', 'failed'].includes(r.body.data.status) && r.body.data;
  });
  assert.deepEqual(
    [done.status, done.processedCount, done.successCount, done.failedCount],
    ['completed_with_errors', 3, 2, 1],
  );
  assert.deepEqual(done.items.map((i: any) => i.status), ['success', 'failed', 'success']);
  assert.equal(done.items[1].message, 'ERP 保存单据失败：客户资质已过期');
  assert.match(done.items[0].documentId, /^W66/);

  // The saved documents became tasks of one new batch; checking the same demand again says so.
  const tasks = await call('GET', `/offlineInvoice/tasks?page=1&pageSize=50&keyword=K002`, { token });
  assert.equal(tasks.body.data.items.filter((t: any) => t.orderId === done.items[0].documentId).length, 1);
  const recheck = await call('POST', '/offlineInvoice/demands/search', {
    token,
    body: { startDate: '2026-11-01', endDate: '2026-11-30', billLadingDate: '2026-12-01', demands: [{ demandId: 'd1', customerCode: 'K002', drugType: '基药', excelAmount: '88.88' }] },
  });
  assert.equal(recheck.body.data.items[0].recoveryStatus, 'task_exists');

  // Listing: the second user's seeded running submission is not the caller's.
  const active = await call('GET', '/offlineInvoice/submissions?page=1&pageSize=20&activeOnly=true', { token });
  const seeded = active.body.data.items.find((s: any) => s.submissionId === 'sub-erp2-running');
  assert.equal(seeded.isCreatedByCurrentUser, false);
  const unknown = await call('GET', '/offlineInvoice/submissions/nope', { token });
  assert.deepEqual([unknown.body.ok, unknown.body.code], [false, 404]);
});

test('source orders held by a task or a running submission are refused, a re-issue of its own task excepted; a lost reply is found by its request id', async () => {
  const token = await erp();
  const demands = [
    { demandId: 'h1', excelRow: 2, name: '万家药房', customerCode: 'K024', drugType: '基药', excelAmount: '672.02' },
    { demandId: 'h2', excelRow: 3, name: '惠民社区卫生服务站', customerCode: 'K030', drugType: '耗材', excelAmount: '199.95' },
    { demandId: 'h3', excelRow: 4, name: '永安药房', customerCode: 'K032', drugType: '基药', excelAmount: '314.99' },
    // Held by the second user's seeded submission, which never moves on.
    { demandId: 'h4', excelRow: 5, name: '海王星辰', customerCode: 'K022', drugType: '耗材', excelAmount: '632.12' },
  ];
  const range = { startDate: '2026-11-01', endDate: '2026-11-30', billLadingDate: '2026-12-01' };
  const check = await call('POST', '/offlineInvoice/demands/search', { token, body: { ...range, demands } });
  const [k024, k030, k032, k022] = demands.map((d, i) => ({ ...d, sourceOrderIds: check.body.data.items[i].sourceOrderIds as string[] }));
  assert.deepEqual([k024, k030, k032, k022].map((i) => i.sourceOrderIds), [['SO20261109-0031'], ['SO20261115-0039'], ['SO20261117-0042'], ['SO20261107-0028']]);
  const buyer = { buyerProfileId: 'bp-004', buyerName: '深圳南山医药有限公司', buyerTaxNo: '91440300AB12345678' };
  const submit = (clientRequestId: string, items: object[], invoiceType = '02') =>
    call('POST', '/offlineInvoice/demands/submit', { token, body: { clientRequestId, ...range, ...buyer, invoiceType, items } });
  const finished = (id: string) =>
    until('the submission to end', async () => {
      const r = await call('GET', `/offlineInvoice/submissions/${encodeURIComponent(id)}`, { token });
      return ['completed', 'completed_with_errors', 'failed'].includes(r.body.data.status) && r.body.data;
    });
  /** The tasks holding the demand's source orders. */
  const tasksOf = async (demand: { customerCode: string; sourceOrderIds: string[] }) =>
    (await call('GET', `/offlineInvoice/tasks?page=1&pageSize=50&keyword=${demand.customerCode}`, { token })).body.data.items.filter((t: any) =>
      t.sourceOrderIds.some((o: string) => demand.sourceOrderIds.includes(o)),
    );

  // The reply of a submission is lost; the server took it and says so when asked (only its sender).
  await api.faults([{ path: '/offlineInvoice/demands/submit', kind: 'dropAfter', times: 1 }]);
  await assert.rejects(submit('held-1', [k024, k030]));
  const asked = await call('GET', '/offlineInvoice/submissions/byRequest/held-1', { token });
  assert.deepEqual([asked.body.ok, asked.body.data.submission.totalCount, asked.body.data.submission.isCreatedByCurrentUser], [true, 2, true]);
  for (const [who, id] of [[token, 'never-sent'], [await erp2(), 'held-1']] as const) {
    const none = await call('GET', `/offlineInvoice/submissions/byRequest/${id}`, { token: who });
    assert.deepEqual([none.body.ok, none.body.data.submission], [true, null]);
  }
  assert.equal((await finished(asked.body.data.submission.submissionId)).successCount, 2);

  // The same source orders again, as 专票: refused with the task or submission that holds them.
  const refused = await submit('held-2', [k032, k030, k022], '01');
  assert.equal(refused.body.ok, false);
  assert.match(
    refused.body.msg,
    /^来源订单已进入开票任务，不能重复提交：第 3 行 K030\/耗材：来源订单 SO20261115-0039 已在开票任务 W66\d+（待开票）中；第 5 行 K022\/耗材：来源订单 SO20261107-0028 已在正在后台处理的提交中$/,
  );
  const twice = await submit('held-3', [k032, { ...k032, demandId: 'h3-again', excelRow: 6 }]);
  assert.equal(twice.body.msg, '来源订单已进入开票任务，不能重复提交：第 6 行 K032/基药：来源订单 SO20261117-0042 已在本次提交的其他需求中');
  assert.deepEqual((await tasksOf(k030)).length, 1, 'nothing of a refused submission was saved');

  // A re-issue naming the task that holds the orders goes through and changes that task.
  const [held] = await tasksOf(k024);
  const reissue = await submit('held-4', [{ ...k024, reissueTaskUniqueId: held.uniqueId, originalInvoiceVoided: true }], '01');
  assert.equal(reissue.body.ok, true, reissue.body.msg);
  await finished(reissue.body.data.submissionId);
  assert.deepEqual((await tasksOf(k024)).map((t: any) => [t.uniqueId, t.invoiceType]), [[held.uniqueId, '01']]);
  // A deleted task holds nothing.
  const [k030Task] = await tasksOf(k030);
  assert.equal((await call('DELETE', `/offlineInvoice/tasks/${encodeURIComponent(k030Task.uniqueId)}`, { token })).body.ok, true);
  assert.equal((await submit('held-5', [k030])).body.ok, true);
});

test('tasks and batches: filters, identifiers with "/" and "#", cancel, buyer change and deletion rules', async () => {
  const token = await erp();
  const list = await call('GET', '/offlineInvoice/tasks?page=1&pageSize=200', { token });
  assert.ok(list.body.data.total >= 45);
  const slashed = list.body.data.items.find((t: any) => t.uniqueId === 'task/2026#007');
  assert.ok(slashed);
  const pendingRed = await call('GET', '/offlineInvoice/tasks?page=1&pageSize=200&redStatus=pending', { token });
  assert.ok(pendingRed.body.data.items.length > 0);
  assert.ok(pendingRed.body.data.items.every((t: any) => t.canCancelRedInvoice && t.totalRedInvoiceOperationCount > 0));

  const target = pendingRed.body.data.items[0];
  const noReason = await call('POST', `/offlineInvoice/tasks/${encodeURIComponent(target.uniqueId)}/red-invoice/cancel`, { token, body: { reason: '  ' } });
  assert.equal(noReason.body.msg, '请填写取消原因');
  const cancelled = await call('POST', `/offlineInvoice/tasks/${encodeURIComponent(target.uniqueId)}/red-invoice/cancel`, { token, body: { reason: '客户撤回' } });
  assert.equal(cancelled.body.data.cancelledOperationCount, target.totalRedInvoiceOperationCount);

  const success = list.body.data.items.find((t: any) => t.status === 'success');
  assert.equal((await call('DELETE', `/offlineInvoice/tasks/${encodeURIComponent(success.uniqueId)}`, { token })).body.ok, false);
  const del = await call('DELETE', `/offlineInvoice/tasks/${encodeURIComponent('task/2026#007')}`, { token });
  assert.equal(del.body.ok, slashed.canDelete);

  const batches = await call('GET', '/offlineInvoice/batches?page=1&pageSize=100', { token });
  assert.ok(batches.body.data.total >= 25);
  const b = batches.body.data.items.find((x: any) => x.batchNo === 'OB/2026-11#03');
  assert.ok(b, 'the batch whose number holds "/" and "#"');
  const path = `/offlineInvoice/batches/${encodeURIComponent(b.batchNo)}`;
  assert.equal((await call('PATCH', `${path}/buyer`, { token, body: { buyerName: '新购方', buyerTaxNo: '91-1' } })).body.msg, '购方税号只能填写英文字母和数字');
  if (b.canEditBuyer) {
    const changed = await call('PATCH', `${path}/buyer`, { token, body: { buyerName: ' 新购方 ', buyerTaxNo: '91 4403 00ab' } });
    assert.deepEqual(changed.body.data, { updatedCount: b.pendingCount, skippedCount: b.totalCount - b.pendingCount });
    const tasksOfBatch = await call('GET', `/offlineInvoice/tasks?page=1&pageSize=50&batchNo=${encodeURIComponent(b.batchNo)}`, { token });
    assert.ok(tasksOfBatch.body.data.items.filter((t: any) => t.status === 'pending').every((t: any) => t.buyerTaxNo === '91440300ab'));
  }
  const removed = await call('DELETE', path, { token });
  assert.deepEqual(removed.body.data, { deletedCount: b.deletableCount, skippedSuccessCount: b.successCount });
});

test('issue records: a user sees their own, a super administrator everyone\'s and may filter by user', async () => {
  const mine = await call('GET', '/invoiceIssueRecord/list?page=1&pageSize=200&userKeyword=super', { token: await erp() });
  assert.ok(mine.body.data.total > 0);
  assert.ok(mine.body.data.items.every((r: any) => r.userAccount === undefined && r.userUniqueId === undefined));
  const all = await call('GET', '/invoiceIssueRecord/list?page=1&pageSize=200&userKeyword=', { token: await superAdmin() });
  assert.ok(all.body.data.total >= 45);
  assert.ok(all.body.data.total > mine.body.data.total);
  assert.deepEqual(new Set(all.body.data.items.map((r: any) => r.userAccount)).size, 3);
  const erp2Only = await call('GET', `/invoiceIssueRecord/list?page=1&pageSize=200&userKeyword=${encodeURIComponent('开票员二')}`, { token: await superAdmin() });
  assert.ok(erp2Only.body.data.items.every((r: any) => r.userAccount === 'erp2@brivane.test'));
  const enums = await call('GET', '/invoiceIssueRecord/enums', { token: await erp() });
  assert.deepEqual(Object.keys(enums.body.data), ['status', 'redStatus', 'source', 'platform']);
});

test('faults: nullData answers data null after handling; dropAfter handles and loses the reply', async () => {
  const token = await erp();
  const list = await call('GET', '/offlineInvoice/tasks?page=1&pageSize=200&status=pending', { token });
  const [a, b] = list.body.data.items;
  await api.faults([{ path: '/offlineInvoice/tasks/*', kind: 'nullData', times: 1 }]);
  const nulled = await call('DELETE', `/offlineInvoice/tasks/${encodeURIComponent(a.uniqueId)}`, { token });
  assert.deepEqual([nulled.body.ok, nulled.body.data], [true, null]);
  await api.faults([{ path: '/offlineInvoice/tasks/*', kind: 'dropAfter', times: 1 }]);
  await assert.rejects(call('DELETE', `/offlineInvoice/tasks/${encodeURIComponent(b.uniqueId)}`, { token }));
  const after = await call('GET', '/offlineInvoice/tasks?page=1&pageSize=200&status=pending', { token });
  const ids = after.body.data.items.map((t: any) => t.uniqueId);
  assert.ok(!ids.includes(a.uniqueId) && !ids.includes(b.uniqueId), 'both deletions were carried out');
});

test('the older invoice service: identification headers, token and role; CORS admits the two headers', async () => {
  const token = await erp();
  const h = { userType: '36b59b096285f4f561814f7b27d81151a382f5c6c1aff2283c8acdf055685db1', 'x-user-id': 'DTy2JdZuHcygtJeZl/RC01qghy27clbtvlojVJCAxJxBtxUFfYu11aWrk7cT8BWg' };
  const legacy = (method: string, path: string, opts: { token?: string; headers?: Record<string, string>; body?: unknown } = {}) =>
    raw(method, `/api/pur-sales-inv${path}`, opts);

  const rows = await legacy('GET', '/getInvoiceData', { token, headers: h });
  assert.deepEqual([rows.body.ok, rows.body.data.length], [true, 60]);
  assert.equal((await legacy('GET', '/getInvoiceData', { token, headers: { ...h, userType: 'x' } })).status, 401);
  assert.equal((await legacy('GET', '/getInvoiceData', { headers: h })).status, 401);
  assert.equal((await legacy('GET', '/getInvoiceData', { token: await plainUser(), headers: h })).status, 403);

  const added = await legacy('POST', '/addInvoiceData', { token, headers: h, body: [{ merchant_no: 'N1', amount: 1.5, category: '基药' }] });
  assert.equal(added.body.ok, true);
  const all = (await legacy('GET', '/getInvoiceData', { token, headers: h })).body.data;
  const last = all[all.length - 1];
  const upd = await legacy('POST', `/updateMerchantNo/${last.id}?merchantNo=${encodeURIComponent('A&B 1')}&`, { token, headers: h });
  assert.equal(upd.body.ok, true);
  assert.equal((await legacy('GET', '/getInvoiceData', { token, headers: h })).body.data.at(-1).merchant_no, 'A&B 1');
  assert.equal((await legacy('POST', `/delInvoices/${last.id}`, { token, headers: h })).body.ok, true);
  assert.equal((await legacy('POST', `/delInvoices/${last.id}`, { token, headers: h })).body.ok, false);

  await api.faults([{ path: '/api/pur-sales-inv/getInvoiceData', kind: 'notJson', times: 1 }]);
  const page = await legacy('GET', '/getInvoiceData', { token, headers: h });
  assert.equal(page.body, undefined);
  assert.match(page.text, /^<html>/);

  const pre = await fetch(`${server.origin}/api/pur-sales-inv/getInvoiceData`, {
    method: 'OPTIONS',
    headers: { Origin: 'http://127.0.0.1:5173', 'Access-Control-Request-Headers': 'usertype,x-user-id,authorization' },
  });
  assert.equal(pre.status, 204);
  assert.match(pre.headers.get('access-control-allow-headers') ?? '', /userType, x-user-id/);
});

test('the older invoice service: a body nested deeper than 128 or over 8 MiB is refused, and the list keeps answering', async () => {
  const token = await erp();
  const headers = {
    'Content-Type': 'application/json',
    Authorization: `Bearer ${token}`,
    userType: '36b59b096285f4f561814f7b27d81151a382f5c6c1aff2283c8acdf055685db1',
    'x-user-id': 'DTy2JdZuHcygtJeZl/RC01qghy27clbtvlojVJCAxJxBtxUFfYu11aWrk7cT8BWg',
  };
  const send = async (body: string) => {
    const r = await fetch(`${server.origin}/api/pur-sales-inv/addInvoiceData`, { method: 'POST', headers, body });
    const text = await r.text();
    return { status: r.status, text };
  };
  const list = async () => {
    const r = await fetch(`${server.origin}/api/pur-sales-inv/getInvoiceData`, { headers });
    return { status: r.status, body: (await r.json()) as { ok: boolean; data: Array<Record<string, unknown>> } };
  };
  const nested = (depth: number) => `[{"merchant_no":"DEEP","notes":${'['.repeat(depth - 2)}${']'.repeat(depth - 2)}}]`;
  const before = (await list()).body.data.length;

  const deep = await send(nested(50000));
  assert.equal(deep.status, 400);
  assert.deepEqual(JSON.parse(deep.text), { ok: false, msg: '请求体嵌套过深' });
  assert.equal((await send(nested(129))).status, 400);
  const big = await send(`[{"merchant_no":"BIG","notes":"${'x'.repeat(9 * 1024 * 1024)}"}]`);
  assert.equal(big.status, 413);

  const deepest = await send(nested(128));
  assert.equal(deepest.status, 200, deepest.text);
  const after = await list();
  assert.equal(after.status, 200);
  assert.deepEqual(
    after.body.data.slice(before).map((r) => r.merchant_no),
    ['DEEP'],
    'only the row within the depth limit was stored',
  );
  assert.equal((await list()).status, 200);
});
