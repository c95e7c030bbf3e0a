import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { useSeededServer, type CallOptions } from './harness.js';

const held = useSeededServer(before, after);
const call = (method: string, path: string, opts?: CallOptions) => held.api.call(method, path, opts);

const staff: Record<string, string> = { cg01: 'cg01-pass', xs01: 'xs01-pass', cg02: 'cg02-pass' };

/** An ERP session logged in as `username`: its headers and the login reply's account information. */
async function erpSession(token: string, username: string) {
  const dsid = randomUUID().toUpperCase();
  const s = await call('GET', `/httperp/session?dsid=${dsid}`, { token, headers: { 'SKIP-AUTH': 'true' } });
  const headers = { dsid, JSESSIONID: s.body.data.JSESSIONID as string };
  const reply = await call('POST', `/httperp/erpLogin?username=${username}&password=${staff[username]}&captcha=${s.body.data.captcha}`, { token, headers, body: {} });
  assert.equal(reply.body.ok, true, reply.body.msg);
  return { headers, accountInfo: reply.body.data as Record<string, unknown> };
}

test('ERP tools are for erp_internal and super_admin_permission: others get ok false, never 40001', async () => {
  const user = held.tokens.user;
  const admin = held.tokens.admin;
  const cases: Array<[string, string]> = [
    ['GET', '/httperp/getBillOfLadingList?notes=药师帮客户引入'],
    ['POST', '/httperp/departmentExec'],
    ['POST', '/httperp/billing'],
    ['GET', '/erpReconciliation/options'],
    ['PUT', '/erpReconciliation/account-selection'],
    ['DELETE', '/enterpriseErpAccounts/current/erpacc-cg'],
  ];
  for (const token of [user, admin]) {
    for (const [method, path] of cases) {
      const r = await call(method, path, { token, body: method === 'GET' || method === 'DELETE' ? undefined : {} });
      assert.deepEqual([r.body.ok, r.body.msg, r.body.code], [false, '当前账号没有 ERP 工具权限', 403], `${method} ${path}`);
    }
    // Opening a session stays open to every signed-in user.
    const s = await call('GET', `/httperp/session?dsid=${randomUUID().toUpperCase()}`, { token });
    assert.equal(s.body.ok, true);
  }
});

test('bill of lading: the 采购部 session of the body, at most 10 rows, imported customers leave the list, refused ones stay', async () => {
  const token = held.tokens.erp;
  const cg = await erpSession(token, 'cg01');
  const xs = await erpSession(token, 'xs01');
  const list = async () => (await call('GET', `/httperp/getBillOfLadingList?notes=${encodeURIComponent('药师帮客户引入')}`, { token, headers: cg.headers })).body.data.rows as Array<Record<string, string>>;
  const rows = await list();
  assert.equal(rows.length, 30);
  const complete = rows.filter((r) => ['WANGLDWMC', 'FENQ', 'FENL', 'KEHSX', 'KEHWTXQ', 'SHOUHDH'].every((f) => r[f]));
  assert.equal(complete.length, 25);
  assert.ok(rows.some((r) => r.PINYM === '') && rows.some((r) => r.LIANXDH === ''));
  assert.ok(rows.every((r) => 'DIANSKH1' in r && 'YEWYID' in r));
  assert.equal((await call('GET', '/httperp/getBillOfLadingList?notes=x', { token, headers: cg.headers })).body.msg, '不支持的提单来源');
  assert.equal((await call('GET', '/httperp/getBillOfLadingList?notes=x', { token })).body.msg, 'ERP会话无效，请重新登录ERP账号');

  const send = (billList: unknown[], session = cg, accountInfo = cg.accountInfo) =>
    call('POST', '/httperp/billOfLading', { token, headers: session.headers, body: { billList, erpAccountInfo: accountInfo } });
  assert.equal((await send(complete.slice(0, 2), xs, xs.accountInfo)).body.msg, '需要采购部ERP账号');
  assert.equal((await send(complete.slice(0, 2), cg, xs.accountInfo)).body.msg, 'ERP账号信息与会话不一致');
  assert.equal((await send(complete.slice(0, 11))).body.msg, '单次提单不能超过10条');

  const group = complete.slice(0, 10);
  const bad = { ...group[1], FENQ: '海外' };
  const reply = await send([group[0], bad, ...group.slice(2)]);
  const info = reply.body.data.info as Array<{ ok: boolean; msg: string; WANGLDWMC: string }>;
  assert.deepEqual(info.map((e) => e.WANGLDWMC), group.map((r) => r.WANGLDWMC));
  assert.equal(info[1].msg, 'FENQ 取值无效：海外');
  const refused = info.filter((e) => !e.ok && e !== info[1]).map((e) => e.msg);
  assert.deepEqual(refused, ['营业执照已过期，无法建档']);
  const left = (await list()).map((r) => r.WANGLDWMC);
  assert.equal(left.length, 30 - 8);
  for (const e of info) assert.equal(left.includes(e.WANGLDWMC), !e.ok, e.WANGLDWMC);

  const certificates = await call('POST', '/httperp/updateCertificate', { token, headers: cg.headers, body: {} });
  assert.deepEqual(certificates.body.data.info.map((e: { ok: boolean }) => e.ok), [true, true, false, true]);
});

test('billing: pending orders by platform; an order is billed with its remark and its detail row, then leaves the list', async () => {
  const token = held.tokens.erp;
  const cg = await erpSession(token, 'cg02');
  const list = async (platform: string) =>
    (await call('POST', `/httperp/getBillingList?platform=${encodeURIComponent(platform)}`, { token, headers: cg.headers, body: cg.accountInfo })).body.data.rows as Array<Record<string, string>>;
  const ysb = await list('药师帮');
  assert.deepEqual([ysb.length, (await list('药帮忙')).length], [12, 4]);
  const details = ysb.map(({ DANJBH, WANGLDWMC, ORDER_ID }) => ({ DANJBH, WANGLDWMC, ORDER_ID }));
  const bill = (notesDict: Record<string, string>, billingDetailsRows: unknown[]) =>
    call('POST', '/httperp/billing', { token, headers: cg.headers, body: { data: { platform: '药师帮', notesDict, billingDetailsRows }, erpAccountInfo: cg.accountInfo } });
  const [a, b, refusedOrder] = [ysb[0].ORDER_ID, ysb[1].ORDER_ID, ysb[9].ORDER_ID];
  const first = (await bill({ [a]: '药师帮', [b]: '', [refusedOrder]: '药师帮' }, details)).body.data.billList;
  assert.deepEqual(
    first.map((e: { ok: boolean; msg: string }) => [e.ok, e.msg]),
    [[true, `开单成功：${ysb[0].DANJBH}`], [false, '备注不能为空'], [false, '客户资质已过期，不能开单']],
  );
  // Without its detail row an order is not billed.
  const second = (await bill({ [b]: '药师帮' }, details.filter((d) => d.ORDER_ID !== b))).body.data.billList;
  assert.deepEqual(second.map((e: { msg: string }) => e.msg), ['开单明细缺少该订单']);
  assert.equal((await bill({ [b]: '药师帮' }, details)).body.data.billList[0].ok, true);
  const left = (await list('药师帮')).map((r) => r.ORDER_ID);
  assert.equal(left.length, 10);
  assert.ok(!left.includes(a) && !left.includes(b) && left.includes(refusedOrder));
  assert.equal((await bill({ [a]: '药师帮' }, details)).body.data.billList[0].msg, `订单 ${a} 不在待开单列表中`);
});

test('药师帮 orders and their notes come from the fixture; one order\'s notes call fails', async () => {
  const token = held.tokens.erp;
  const orders = (await call('GET', '/ysbBack/getOrders?status=2', { token })).body.data.results as Array<Record<string, unknown>>;
  assert.equal(orders.length, 12);
  assert.ok(orders.some((o) => !('hasAfterSale' in o)));
  const demanding = orders.filter((o) => o.drugDemand);
  const replies = await Promise.all(demanding.map((o) => call('GET', `/ysbBack/getNotes?orderId=${o.orderId}`, { token })));
  assert.deepEqual(replies.map((r) => r.body.ok).filter((x) => !x).length, 1);
  assert.equal(replies.find((r) => !r.body.ok)!.body.msg, '订单备注获取失败：平台接口超时');
});

test('reconciliation: options, the account choice, the search and a save with the chosen account\'s session', async () => {
  const token = held.tokens.erp;
  const options = (await call('GET', '/erpReconciliation/options', { token })).body.data;
  assert.equal(options.settlementMethods.length, 1);
  assert.equal((await call('GET', '/erpReconciliation/account-selection', { token })).body.data.accountUniqueId, null);
  assert.equal((await call('PUT', '/erpReconciliation/account-selection', { token, body: { accountUniqueId: 'erpacc-kf' } })).body.msg, 'ERP账号不存在或已停用');
  const put = await call('PUT', '/erpReconciliation/account-selection', { token, body: { accountUniqueId: 'erpacc-xs' } });
  assert.equal(put.body.data.accountUniqueId, 'erpacc-xs');
  assert.equal((await call('GET', '/erpReconciliation/account-selection', { token })).body.data.accountUniqueId, 'erpacc-xs');

  const filter = { startDate: '2025-11-01', endDate: '2025-11-30', salespersonId: 'YWY001', settlementMethod: options.settlementMethods[0].value };
  const search = async () => (await call('POST', '/erpReconciliation/documents/search', { token, body: filter })).body.data as Array<Record<string, string>>;
  const documents = await search();
  assert.equal(documents.length, 108);
  assert.ok(documents.some((d) => d.note.includes('药师帮')) && documents.some((d) => d.note.includes('药帮忙')));
  assert.equal((await call('POST', '/erpReconciliation/documents/search', { token, body: { ...filter, startDate: '2025-11-31' } })).body.msg, '单据日期范围无效');

  const ysbDocs = documents.filter((d) => d.note.includes('药师帮') && /^\d+\.\d\d$/.test(d.originalAmount)).slice(0, 3);
  const items = ysbDocs.map((d) => ({ orderId: d.orderId, originalAmount: d.originalAmount }));
  const save = (headers: Record<string, string>, extra: Record<string, unknown> = {}) =>
    call('POST', '/erpReconciliation/save', { token, headers, body: { ...filter, platformFilter: '药师帮', actualReceiptAmount: 12.5, items, erpAccountUniqueId: 'erpacc-xs', ...extra } });
  const cg = await erpSession(token, 'cg01');
  const xs = await erpSession(token, 'xs01');
  assert.equal((await save(cg.headers)).body.msg, 'ERP会话与所选账号不一致');
  assert.equal((await save(xs.headers, { erpAccountUniqueId: 'erpacc-cg' })).body.msg, '请先保存对账 ERP 账号选择');
  assert.equal((await save(xs.headers, { platformFilter: '药帮忙' })).body.msg, `订单 ${items[0].orderId} 没有唯一的待结算单据`);
  assert.equal((await save(xs.headers, { items: [{ ...items[0], originalAmount: '1' }] })).body.msg, `订单 ${items[0].orderId} 的原应收金额格式错误：1`);
  const saved = await save(xs.headers);
  assert.equal(saved.body.ok, true, saved.body.msg);
  assert.equal(saved.body.data.detailCount, 3);
  const after = (await search()).map((d) => d.orderId);
  assert.equal(after.length, 105);
  assert.ok(items.every((i) => !after.includes(i.orderId)));
});
