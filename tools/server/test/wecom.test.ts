// WeCom notifications and message send records against the server's own WeCom stand-in: who may
// read and change what, subscriptions, notification events and their records, cleanup.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { useSeededServer } from './harness.js';

const held = useSeededServer(before, after);
const tokens = held.tokens;

const sent = async () => (await (await fetch(`${held.server.origin}/__control/wecom-messages`)).json()).messages as Array<{ to: Record<string, string>; msgtype: string }>;

test('the member directory is for super administrators; the member data source is scoped per user', async () => {
  const all = await held.api.call('GET', '/qiye_weixin_api/member/list', { token: tokens.super });
  assert.ok(all.body.data.members.length >= 20);
  assert.deepEqual(all.body.data.members[1], { userid: 'ZhangWei', name: '张伟', departments: [{ id: 2, name: '运营部' }] });
  for (const who of ['admin', 'user'] as const) {
    const r = await held.api.call('GET', '/qiye_weixin_api/member/list', { token: tokens[who] });
    assert.deepEqual([r.body.ok, r.body.code], [false, 403], who);
  }
  const scoped = (await held.api.call('GET', '/wecom_group/member_data_source', { token: tokens.user })).body.data.memberDataSource;
  assert.ok(scoped.length > 0 && scoped.length < all.body.data.members.length);
  assert.ok(scoped.every((m: { departments: Array<{ id: number }> }) => m.departments.some((d) => d.id === 2 || d.id === 4)));
});

test("groups: only the caller's are answered; another user's id is refused in every body", async () => {
  // wrOgAAA002 belongs to erp@, not to 13800000001.
  const got = await held.api.call('POST', '/qiye_weixin_api/member_group/get', { token: tokens.user, body: { chatids: ['wrOgAAA001', 'wrOgAAA002', 'nope'] } });
  assert.deepEqual(got.body.data.groups.map((g: { chatid: string }) => g.chatid), ['wrOgAAA001']);
  assert.deepEqual(got.body.data.groups[0].members[0], { userid: 'YunShuNotify', name: '云枢通知' });
  const foreign: Array<[string, unknown]> = [
    ['/qiye_weixin_api/member_group/get', { userUniqueId: 'u-erp', chatids: ['wrOgAAA002'] }],
    ['/qiye_weixin_api/member_group/create', { userUniqueId: 'u-erp', name: '越权群', owner: 'YunShuNotify', userlist: ['YunShuNotify', 'ZhangWei'] }],
    ['/wecom_group/group_data_source', { userUniqueId: 'u-erp', chatid: 'wrOgAAA001' }],
  ];
  for (const [path, body] of foreign) {
    const r = await held.api.call('POST', path, { token: tokens.user, body });
    assert.deepEqual([r.body.ok, r.body.code], [false, 403], path);
  }
  const me = async (token: string) => (await held.api.call('GET', '/user/me', { token })).body.data.groupDataSource;
  assert.ok(!(await me(tokens.erp)).includes('wrOgAAA001'));
});

test('a created group joins the caller’s data source and is then answered', async () => {
  const created = await held.api.call('POST', '/qiye_weixin_api/member_group/create', {
    token: tokens.user,
    body: { userUniqueId: 'u-user', name: ' 新建通知群 ', owner: 'YunShuNotify', userlist: ['YunShuNotify', 'ZhangWei', 'LiNa'] },
  });
  assert.equal(created.body.ok, true, created.body.msg);
  const chatid = created.body.data.chatid;
  assert.match(chatid, /^wrOg/);
  // Not answered until recorded in the user's groups.
  const before = await held.api.call('POST', '/qiye_weixin_api/member_group/get', { token: tokens.user, body: { chatids: [chatid] } });
  assert.deepEqual(before.body.data.groups, []);
  const appended = await held.api.call('POST', '/wecom_group/group_data_source', { token: tokens.user, body: { userUniqueId: 'u-user', chatid } });
  assert.ok(appended.body.data.groupDataSource.includes(chatid));
  const after = await held.api.call('POST', '/qiye_weixin_api/member_group/get', { token: tokens.user, body: { chatids: [chatid] } });
  assert.deepEqual(after.body.data.groups[0], {
    chatid,
    name: '新建通知群',
    ownerUserid: 'YunShuNotify',
    ownerName: '云枢通知',
    memberCount: 3,
    members: [
      { userid: 'YunShuNotify', name: '云枢通知' },
      { userid: 'ZhangWei', name: '张伟' },
      { userid: 'LiNa', name: '李娜' },
    ],
  });
  const bad: Array<[unknown, RegExp]> = [
    [{ name: '  ', owner: 'YunShuNotify', userlist: ['ZhangWei'] }, /群名称不能为空/],
    [{ name: 'x'.repeat(51), owner: 'YunShuNotify', userlist: ['ZhangWei'] }, /不能超过50/],
    [{ name: '单人群', owner: 'YunShuNotify', userlist: ['YunShuNotify'] }, /less than 2/],
    [{ name: '未知成员', owner: 'YunShuNotify', userlist: ['YunShuNotify', 'Ghost'] }, /userid not found/],
  ];
  for (const [body, msg] of bad) assert.match((await held.api.call('POST', '/qiye_weixin_api/member_group/create', { token: tokens.user, body })).body.msg, msg);
  assert.equal((await held.api.call('POST', '/wecom_group/group_data_source', { token: tokens.user, body: { chatid: 'wrOgMissing' } })).body.ok, false);
});

test('subscriptions: per user, saved by their URL-encoded code, receivers checked', async () => {
  const list = (await held.api.call('GET', '/wecom_notifications/subscriptions', { token: tokens.user })).body.data.items;
  assert.ok(list.length >= 3);
  assert.ok(list.some((s: { sensitive: boolean }) => s.sensitive));
  const code = 'invoice/offline result daily';
  assert.ok(list.some((s: { subscriptionCode: string }) => s.subscriptionCode === code));
  const path = `/wecom_notifications/subscriptions/${encodeURIComponent(code)}`;
  const saved = await held.api.call('PUT', path, { token: tokens.user, body: { selectedMemberIds: ['ZhangWei', 'ZhangWei'], selectedGroupIds: ['wrOgAAA007'] } });
  assert.equal(saved.body.ok, true, saved.body.msg);
  assert.deepEqual([saved.body.data.subscriptionCode, saved.body.data.enabled, saved.body.data.selectedMemberIds], [code, true, ['ZhangWei']]);
  // Another user's settings are untouched.
  const theirs = (await held.api.call('GET', '/wecom_notifications/subscriptions', { token: tokens.erp })).body.data.items;
  assert.deepEqual(theirs.find((s: { subscriptionCode: string }) => s.subscriptionCode === code).selectedGroupIds, []);
  const refused: Array<[string, unknown, RegExp]> = [
    [path, { selectedMemberIds: [], selectedGroupIds: ['wrOgAAA002'] }, /群聊不属于当前用户/],
    [path, { selectedMemberIds: ['ChenJing'], selectedGroupIds: [] }, /成员不在可通知范围内/],
    [path, { selectedMemberIds: 'ZhangWei', selectedGroupIds: [] }, /文本列表/],
    ['/wecom_notifications/subscriptions/unknown.code', { selectedMemberIds: [], selectedGroupIds: [] }, /通知订阅不存在/],
  ];
  for (const [p, body, msg] of refused) assert.match((await held.api.call('PUT', p, { token: tokens.user, body })).body.msg, msg, JSON.stringify(body));
});

test('an event is delivered to the receivers once and recorded; without receivers it is skipped', async () => {
  const code = 'erp.auto_bill.package_report_ready';
  await held.api.call('PUT', `/wecom_notifications/subscriptions/${encodeURIComponent(code)}`, {
    token: tokens.erp,
    body: { selectedMemberIds: ['ChenJing'], selectedGroupIds: ['wrOgAAA002'] },
  });
  const event = {
    eventId: `${code}:u-erp:2026-12-01`,
    eventCode: code,
    source: 'brivane-client',
    aggregateId: 'autoBillExcel:2026-12-01',
    occurredAt: '2026-12-01T10:00:00.000Z',
    payload: { bizDate: '2026-12-01', content: '药品件装量报告 2026-12-01，请查看附件。', fileName: '药品件装量报告_2026-12-01.xlsx', fileBase64: Buffer.from('xlsx').toString('base64'), title: '药品件装量报告', summary: '药品件装量报告 2026-12-01，请查看附件。', retentionDays: 90 },
  };
  const before = (await sent()).length;
  const first = await held.api.call('POST', '/wecom_notifications/events', { token: tokens.erp, body: event });
  assert.equal(first.body.data.status, 'success', first.text);
  const messages = (await sent()).slice(before);
  assert.deepEqual(messages.map((m) => [m.msgtype, m.to.touser ?? m.to.chatid]), [
    ['text', 'ChenJing'],
    ['file', 'ChenJing'],
    ['text', 'wrOgAAA002'],
    ['file', 'wrOgAAA002'],
  ]);
  const again = await held.api.call('POST', '/wecom_notifications/events', { token: tokens.erp, body: event });
  assert.deepEqual([again.body.data.status, again.body.data.recordId, again.body.data.duplicate], ['success', first.body.data.recordId, true]);
  assert.equal((await sent()).length, before + 4);

  const detail = (await held.api.call('GET', `/message_send_record/my/detail?uniqueId=${first.body.data.recordId}`, { token: tokens.erp })).body.data;
  assert.deepEqual([detail.bizDate, detail.bizType, detail.contentType, detail.status, detail.idempotencyKey, detail.sendChannel], ['2026-12-01', code, 'mixed', 'success', event.eventId, 'wecom']);
  assert.deepEqual(detail.targets.map((t: { targetType: string; targetId: string }) => `${t.targetType}:${t.targetId}`), ['user:ChenJing', 'group:wrOgAAA002']);
  assert.equal(detail.attachments[0].fileName, '药品件装量报告_2026-12-01.xlsx');
  assert.equal(detail.attachments[0].fileSize, 4);

  // Without receivers nothing is sent and the event is skipped.
  const alert = 'account.security_alert';
  await held.api.call('PUT', `/wecom_notifications/subscriptions/${alert}`, { token: tokens.user, body: { selectedMemberIds: [], selectedGroupIds: [] } });
  const skipped = await held.api.call('POST', '/wecom_notifications/events', { token: tokens.user, body: { ...event, eventId: 'alert-1', eventCode: alert, payload: { content: '异地登录' } } });
  assert.equal(skipped.body.data.status, 'skipped');
  const bad: Array<[Record<string, unknown>, RegExp]> = [
    [{ eventCode: 'no.such.event' }, /未知的通知事件/],
    [{ eventId: '' }, /eventId/],
    [{ occurredAt: 'yesterday' }, /occurredAt/],
    [{ payload: { content: 'x', fileName: 'a.xlsx' } }, /fileName 和 fileBase64/],
    [{ payload: { content: 'x', retentionDays: 0 } }, /retentionDays/],
  ];
  for (const [change, msg] of bad) {
    const r = await held.api.call('POST', '/wecom_notifications/events', { token: tokens.erp, body: { ...event, eventId: `bad-${Math.random()}`, ...change } });
    assert.match(r.body.msg, msg, JSON.stringify(change));
  }
});

test('send records: own records only on /my; list, detail and cleanup for super administrators only', async () => {
  const my = await held.api.call('GET', '/message_send_record/my/list?page=1&pageSize=20&sendChannel=wecom&keyword=', { token: tokens.user });
  assert.ok(my.body.data.total >= 45);
  assert.equal(my.body.data.items.length, 20);
  assert.equal('userUniqueId' in my.body.data.items[0], false);
  const all = await held.api.call('GET', '/message_send_record/list?userUniqueId=u-super&page=1&pageSize=100', { token: tokens.super });
  const owners = new Set(all.body.data.items.map((i: { userUniqueId: string }) => i.userUniqueId));
  assert.ok(owners.has('u-user') && owners.has('u-super'), 'the admin sees every user');
  const statuses = new Set(all.body.data.items.map((i: { status: string }) => i.status));
  for (const s of ['success', 'partial_success', 'failed', 'pending', 'canceled', 'retrying']) assert.ok(statuses.has(s), s);

  const superRecord = all.body.data.items.find((i: { userUniqueId: string }) => i.userUniqueId === 'u-super').uniqueId;
  const refusals: Array<[string, string, unknown]> = [
    ['GET', '/message_send_record/list', undefined],
    ['GET', `/message_send_record/detail?uniqueId=${superRecord}`, undefined],
    ['POST', '/message_send_record/cleanup', { retentionDays: 90, dryRun: true }],
  ];
  for (const [method, path, body] of refusals) {
    for (const who of ['user', 'admin'] as const) {
      assert.deepEqual((await held.api.call(method, path, { token: tokens[who], body })).body.code, 403, `${who} ${path}`);
    }
  }
  assert.equal((await held.api.call('GET', `/message_send_record/my/detail?uniqueId=${superRecord}`, { token: tokens.user })).body.msg, '发送记录不存在');
  assert.equal((await held.api.call('GET', `/message_send_record/detail?uniqueId=${superRecord}`, { token: tokens.super })).body.data.userAccount, 'super@brivane.test');
});

test('send record filters: dates, type, status, keyword, sending user', async () => {
  const q = async (query: string) => (await held.api.call('GET', `/message_send_record/list?page=1&pageSize=500&${query}`, { token: tokens.super })).body.data;
  const base = await q('');
  const cases: Array<[string, (i: Record<string, string>) => boolean]> = [
    ['status=failed', (i) => i.status === 'failed'],
    ['contentType=excel', (i) => i.contentType === 'excel'],
    ['bizType=membership.expiring', (i) => i.bizType === 'membership.expiring'],
    [`bizDateStart=${base.items[10].bizDate}&bizDateEnd=${base.items[3].bizDate}`, (i) => i.bizDate >= base.items[10].bizDate && i.bizDate <= base.items[3].bizDate],
    ['userKeyword=SUPER%40', (i) => i.userUniqueId === 'u-super'],
    ['keyword=%E7%AC%AC12%E6%9C%9F', (i) => /第12期/.test(i.summary)],
  ];
  for (const [query, keep] of cases) {
    const got = await q(query);
    const want = base.items.filter(keep);
    assert.ok(want.length > 0, query);
    assert.deepEqual(got.items.map((i: { uniqueId: string }) => i.uniqueId), want.map((i: { uniqueId: string }) => i.uniqueId), query);
  }
  assert.equal((await held.api.call('GET', '/message_send_record/list?bizDateStart=2026/01/01', { token: tokens.super })).body.ok, false);
});

test('cleanup: days outside 1–3650 refused; a dry run counts what the real run then deletes', async () => {
  for (const days of [0, 3651, 1.5, '90']) {
    const r = await held.api.call('POST', '/message_send_record/cleanup', { token: tokens.super, body: { retentionDays: days, dryRun: true } });
    assert.match(r.body.msg, /保留天数/, String(days));
  }
  const dry = (await held.api.call('POST', '/message_send_record/cleanup', { token: tokens.super, body: { retentionDays: 150, dryRun: true } })).body.data;
  assert.ok(dry.matchedRecords > 0 && dry.matchedFiles > 0);
  const before = (await held.api.call('GET', '/message_send_record/list?page=1&pageSize=1', { token: tokens.super })).body.data.total;
  const real = (await held.api.call('POST', '/message_send_record/cleanup', { token: tokens.super, body: { retentionDays: 150, dryRun: false } })).body.data;
  assert.deepEqual(real, { deletedRecords: dry.matchedRecords, deletedFiles: dry.matchedFiles });
  const after = (await held.api.call('GET', '/message_send_record/list?page=1&pageSize=1', { token: tokens.super })).body.data.total;
  assert.equal(after, before - real.deletedRecords);
});
