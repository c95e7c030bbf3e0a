// The administration paths: who may call them, verification codes by type, the membership ledger,
// organisations, external resources (no statement is ever run) and the system log files.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, type RunningServer } from './harness.js';

let server: RunningServer;
before(async () => {
  server = await startServer({ BRIVANE_SERVER_CONTROL: '1' });
});
after(async () => {
  await server.stop();
});

const api = (path: string) => `${server.origin}/api/brivane${path}`;

interface Reply {
  ok: boolean;
  msg: string;
  data: any;
  code: number;
}

async function call(method: string, path: string, token: string, body?: unknown): Promise<Reply> {
  const r = await fetch(api(path), {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return (await r.json()) as Reply;
}

const tokens = new Map<string, string>();
async function login(account: string, password = 'Member#2026pass'): Promise<string> {
  const key = `${account}|${password}`;
  const known = tokens.get(key);
  if (known && (await call('GET', '/user/me', known)).ok) return known;
  const r = await fetch(api(`/user/login?account=${encodeURIComponent(account)}&password=${encodeURIComponent(password)}`), { method: 'POST', body: '{}' });
  const body = (await r.json()) as Reply;
  assert.equal(body.ok, true, `${account}: ${body.msg}`);
  tokens.set(key, body.data.accessToken);
  return body.data.accessToken;
}

const superToken = () => login('super@brivane.test', 'Super#2026pass');

/** Has the server send the administrator a code of the type and reads it back. */
async function adminCode(token: string, account: string, type: string): Promise<string> {
  const sent = await call('POST', `/verifyCode/sendAdminVerifyCode?type=${type}`, token, {});
  assert.equal(sent.ok, true, sent.msg);
  const r = await fetch(`${server.origin}/__control/verify-code?account=${encodeURIComponent(account)}&type=${type}`);
  return ((await r.json()) as { code: string }).code;
}
const superCode = async (type: string) => adminCode(await superToken(), 'super@brivane.test', type);

test('administration paths serve the super administrator only; levels and plans on sale serve every user', async () => {
  const paths: Array<[string, string, unknown?]> = [
    ['GET', '/user/getUserList'],
    ['GET', '/user/roleAllType'],
    ['POST', '/user/updateUserRole', { targetUserUniqueId: 'u-user', targetRoleKey: 'erp_internal', verifyCode: '1' }],
    ['POST', '/user/updateUserActive', { targetUserUniqueId: 'u-user', isActive: false, verifyCode: '1' }],
    ['POST', '/user/updateUserNickname', { targetUserUniqueId: 'u-user', nickname: '改名' }],
    ['POST', '/verifyCode/sendAdminVerifyCode?type=change_user_role', {}],
    ['GET', '/user/membership/plans/admin'],
    ['POST', '/user/membership/plans', {}],
    ['PUT', '/user/membership/plans/starter_month', {}],
    ['POST', '/user/membership/plans/starter_month/active', { isActive: false, verifyCode: '1' }],
    ['POST', '/user/membership/extend', { targetUserUniqueId: 'u-user', days: 30, level: 'starter', verifyCode: '1' }],
    ['POST', '/user/membership/active', { targetUserUniqueId: 'u-m01', isActive: false, verifyCode: '1' }],
    ['GET', '/user/membership/changeLogs/admin'],
    ['GET', '/user/membership/rechargeRecords/admin'],
    ['GET', '/enterpriseOrganizations'],
    ['POST', '/enterpriseOrganizations', { organizationName: '越权机构', isActive: true }],
    ['PUT', '/enterpriseOrganizations/ent-hz/users', { userUniqueIds: [] }],
    ['PUT', '/enterpriseOrganizations/ent-hz/data-source', { dataSourceUniqueId: null }],
    ['PUT', '/enterpriseOrganizations/ent-hz/wecom-members', { members: [] }],
    ['GET', '/externalResource/dataSources'],
    ['DELETE', '/externalResource/dataSources/3'],
    ['POST', '/externalResource/sqlMappings/preview', { sqlMappingId: 1, params: {} }],
    ['GET', '/systemLog/types'],
    ['GET', '/systemLog/content?fileKey=global-2026-12-04.log&userUniqueId=u-super'],
  ];
  // "admin" is an administrator by name only: it passes none of these, as an ordinary user does not.
  for (const account of ['admin@brivane.test', 'qian.admin@brivane.test', '13800000002']) {
    const token = account === 'admin@brivane.test' ? await login(account, 'Admin#2026pass') : await login(account);
    for (const [method, path, body] of paths) {
      const r = await call(method, path, token, body);
      assert.deepEqual([r.ok, r.msg, r.data], [false, '没有权限执行该操作', null], `${account} ${method} ${path}`);
    }
    for (const path of ['/user/membership/levels', '/user/membership/plans']) assert.equal((await call('GET', path, token)).ok, true, path);
  }
  // Nothing changed: the ordinary user's nickname and the connection are still there.
  const users = (await call('GET', '/user/getUserList', await superToken())).data as Array<Record<string, any>>;
  assert.equal(users.find((u) => u.userUniqueId === 'u-user')?.nickname, '');
  assert.equal((await call('GET', '/externalResource/dataSources', await superToken())).data.length, 4);
});

test('role and account changes: codes are checked by type and used once; super administrators and the own account are refused', async () => {
  const token = await superToken();
  const wrongType = await superCode('enable_user');
  const refusedCode = await call('POST', '/user/updateUserRole', token, { targetUserUniqueId: 'u-m05', targetRoleKey: 'erp_internal', verifyCode: wrongType });
  assert.deepEqual([refusedCode.ok, refusedCode.msg], [false, '验证码错误或已过期']);

  const cases: Array<[string, Record<string, unknown>, string]> = [
    ['/user/updateUserRole', { targetUserUniqueId: 'u-super', targetRoleKey: 'user' }, '不能修改超级管理员的角色'],
    ['/user/updateUserRole', { targetUserUniqueId: 'u-super2', targetRoleKey: 'user' }, '不能修改超级管理员的角色'],
    ['/user/updateUserActive', { targetUserUniqueId: 'u-super', isActive: false }, '不能修改自己的账号状态'],
  ];
  for (const [path, body, msg] of cases) {
    const type = path.endsWith('Role') ? 'change_user_role' : 'disable_user';
    const r = await call('POST', path, token, { ...body, verifyCode: await superCode(type) });
    assert.deepEqual([r.ok, r.msg], [false, msg], `${path} ${JSON.stringify(body)}`);
  }

  const code = await superCode('change_user_role');
  const changed = await call('POST', '/user/updateUserRole', token, { targetUserUniqueId: 'u-m05', targetRoleKey: 'erp_internal', verifyCode: code });
  assert.deepEqual([changed.ok, changed.data.role], [true, 'erp_internal']);
  const again = await call('POST', '/user/updateUserRole', token, { targetUserUniqueId: 'u-m05', targetRoleKey: 'user', verifyCode: code });
  assert.equal(again.msg, '验证码错误或已过期');

  const disabled = await call('POST', '/user/updateUserActive', token, { targetUserUniqueId: 'u-m10', isActive: false, verifyCode: await superCode('disable_user') });
  assert.deepEqual([disabled.ok, disabled.data.isActive], [true, false]);
  const nick = await call('POST', '/user/updateUserNickname', token, { targetUserUniqueId: 'u-m05', nickname: '  新昵称  ' });
  assert.deepEqual([nick.ok, nick.data.nickname], [true, '新昵称']);
  const list = (await call('GET', '/user/getUserList', token)).data as Array<Record<string, any>>;
  const row = list.find((u) => u.userUniqueId === 'u-m05')!;
  assert.deepEqual([row.role, row.nickname, row.isActive], ['erp_internal', '新昵称', true]);
  assert.match(row.createdAt, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
});

test('memberships: grant, extend from the expiry, pause and resume, each with its code type and a ledger row the user sees', async () => {
  const token = await superToken();
  const extend = async (body: Record<string, unknown>, type = 'recharge_member') =>
    call('POST', '/user/membership/extend', token, { days: 30, level: 'pro', source: 'manual', remark: '', ...body, verifyCode: await superCode(type) });

  assert.equal((await extend({ targetUserUniqueId: 'u-user' }, 'pause_member')).msg, '验证码错误或已过期');
  assert.equal((await extend({ targetUserUniqueId: 'u-user', days: 0 })).ok, false);
  const granted = await extend({ targetUserUniqueId: 'u-user', remark: '试用' });
  assert.deepEqual([granted.ok, granted.data.status, granted.data.level], [true, 'active', 'pro']);
  const extended = await extend({ targetUserUniqueId: 'u-user', days: 10 });
  const gap = (Date.parse(extended.data.expiresAt) - Date.parse(granted.data.expiresAt)) / 86400000;
  assert.equal(gap, 10);

  const pauseWithRechargeCode = await call('POST', '/user/membership/active', token, { targetUserUniqueId: 'u-user', isActive: false, remark: 'x', verifyCode: await superCode('recharge_member') });
  assert.equal(pauseWithRechargeCode.msg, '验证码错误或已过期');
  const paused = await call('POST', '/user/membership/active', token, { targetUserUniqueId: 'u-user', isActive: false, remark: '管理员暂停会员', verifyCode: await superCode('pause_member') });
  assert.equal(paused.data.status, 'disabled');
  const me = (await call('GET', '/user/me', await login('13800000001', 'User#2026pass'))).data.membership;
  assert.deepEqual([me.status, me.isMember, me.ownerType, me.levelText], ['disabled', false, 'user', '专业版']);
  const noMembership = await call('POST', '/user/membership/active', token, { targetUserUniqueId: 'u-m05', isActive: true, remark: '', verifyCode: await superCode('recharge_member') });
  assert.deepEqual([noMembership.ok, noMembership.msg], [false, '尚未开通会员']);

  // The user's ledger: two recharge rows (grant, then extend) and three changes, newest first.
  const recharge = (await call('GET', '/user/membership/rechargeRecords/admin?page=1&pageSize=20&userKeyword=u-user', token)).data;
  assert.deepEqual(recharge.items.map((r: any) => [r.action, r.days, r.operatorAccount, r.userAccount]), [
    ['extend', 10, 'super@brivane.test', '13800000001'],
    ['grant', 30, 'super@brivane.test', '13800000001'],
  ]);
  const changes = (await call('GET', '/user/membership/changeLogs/admin?page=1&pageSize=20&keyword=13800000001', token)).data;
  assert.deepEqual(changes.items.map((r: any) => r.actionText), ['暂停', '延期', '开通']);

  // An organisation's membership is what its users see.
  await extend({ targetEnterpriseUniqueId: 'ent-cd', level: 'starter', days: 7 });
  const orgs = (await call('GET', '/enterpriseOrganizations', token)).data as Array<Record<string, any>>;
  assert.equal(orgs.find((o) => o.uniqueId === 'ent-cd')?.membership.levelText, '入门版');
});

test('the ledger lists: paging, filters and an empty page that still carries data', async () => {
  const token = await superToken();
  const get = async (path: string) => (await call('GET', path, token)).data;
  const all = await get('/user/membership/changeLogs/admin?page=1&pageSize=100');
  const allRecharge = await get('/user/membership/rechargeRecords/admin?page=1&pageSize=100');
  assert.ok(all.total >= 60);
  assert.ok(allRecharge.items.every((r: any) => r.action === 'grant' || r.action === 'extend'));
  const last = Math.ceil(allRecharge.total / 20);
  const lastPage = await get(`/user/membership/rechargeRecords/admin?page=${last}&pageSize=20`);
  assert.equal(lastPage.items.length, allRecharge.total - (last - 1) * 20);
  // The month of the first seeded row, whole (the seeded dates follow the calendar: seedDates.ts).
  const month: string = all.items.find((r: any) => r.uniqueId === 'log-001').createdAt.slice(0, 7);
  const monthEnd = new Date(Date.UTC(Number(month.slice(0, 4)), Number(month.slice(5, 7)), 0)).toISOString().slice(0, 10);
  const cases: Array<[string, (r: any) => boolean]> = [
    ['source=system', (r) => r.source === 'system'],
    ['action=disable', (r) => r.action === 'disable'],
    [`createdAtStart=${month}-01&createdAtEnd=${monthEnd}`, (r) => r.createdAt.startsWith(month)],
  ];
  for (const [query, holds] of cases) {
    const page = await get(`/user/membership/changeLogs/admin?page=1&pageSize=100&${query}`);
    assert.ok(page.items.length > 0 && page.items.every(holds), query);
    assert.equal(page.total, all.items.filter(holds).length, query);
  }
  const gone = all.items.find((r: any) => r.enterpriseUniqueId === 'ent-retired-07');
  assert.deepEqual([gone.organizationName, gone.organizationCode], ['', '']);
  const empty = await call('GET', '/user/membership/changeLogs/admin?page=1&pageSize=20&keyword=nothing-matches', token);
  assert.deepEqual(empty.data, { items: [], total: 0, page: 1, pageSize: 20 });
});

test('plans: a key with "/" and a blank travels as one segment; withdrawn plans leave the list on sale', async () => {
  const token = await superToken();
  const key = 'flagship/旧 年卡';
  const path = `/user/membership/plans/${encodeURIComponent(key)}`;
  const body = { name: '旗舰版年卡', level: 'flagship', priceCent: 88800, days: 365, isActive: true, sortOrder: 303, remark: null };
  assert.equal((await call('PUT', path, token, { ...body, verifyCode: await superCode('recharge_member') })).msg, '验证码错误或已过期');
  const updated = await call('PUT', path, token, { ...body, verifyCode: await superCode('manage_membership_plan') });
  assert.deepEqual([updated.ok, updated.data.planKey, updated.data.priceCent], [true, key, 88800]);
  const off = await call('POST', `${path}/active`, token, { isActive: false, verifyCode: await superCode('manage_membership_plan') });
  assert.equal(off.ok, true);
  const onSale = (await call('GET', '/user/membership/plans', token)).data.map((p: any) => p.planKey);
  assert.ok(!onSale.includes(key) && !onSale.includes('pro_quarter') && onSale.includes('starter_month'));

  const created = await call('POST', '/user/membership/plans', token, { planKey: 'starter_45d', name: '入门版45天', level: 'starter', priceCent: 1990, days: 45, isActive: true, sortOrder: 109, remark: null, verifyCode: await superCode('manage_membership_plan') });
  assert.equal(created.ok, true, created.msg);
  const dup = await call('POST', '/user/membership/plans', token, { planKey: 'starter_45d', name: 'x', level: 'starter', priceCent: 1, days: 45, verifyCode: await superCode('manage_membership_plan') });
  assert.equal(dup.msg, '套餐标识已存在');
});

test('organisations: created with a code, users move between organisations, a data source belongs to one organisation', async () => {
  const token = await superToken();
  const created = await call('POST', '/enterpriseOrganizations', token, { organizationName: '  新建医药公司  ', isActive: true });
  assert.deepEqual([created.ok, created.data.organizationName, created.data.membership], [true, '新建医药公司', {}]);
  const id = created.data.uniqueId;
  const codes = ((await call('GET', '/enterpriseOrganizations', token)).data as Array<Record<string, any>>).map((o) => o.organizationCode);
  assert.match(created.data.organizationCode, /^ORG\d{4}$/);
  assert.equal(new Set(codes).size, codes.length);
  assert.equal((await call('POST', '/enterpriseOrganizations', token, { organizationName: '新建医药公司', isActive: true })).msg, '机构名称已存在');

  const bound = await call('PUT', `/enterpriseOrganizations/${id}/users`, token, { userUniqueIds: ['u-sh1', 'u-m02'] });
  assert.deepEqual(bound.data.users.map((u: any) => u.userUniqueId).sort(), ['u-m02', 'u-sh1']);
  const orgs = (await call('GET', '/enterpriseOrganizations', token)).data as Array<Record<string, any>>;
  assert.deepEqual(orgs.find((o) => o.uniqueId === 'ent-sh')?.users.map((u: any) => u.userUniqueId), ['u-sh2']);
  await call('PUT', `/enterpriseOrganizations/${id}/users`, token, { userUniqueIds: ['u-sh1'] });
  const released = (await call('GET', '/user/getUserList', token)).data.find((u: any) => u.userUniqueId === 'u-m02');
  assert.deepEqual([released.enterpriseOrganization, released.membership.ownerType], [null, 'user']);

  const taken = await call('PUT', `/enterpriseOrganizations/${id}/data-source`, token, { dataSourceUniqueId: 'ds-kx-erp' });
  assert.deepEqual([taken.ok, taken.msg], [false, '该数据源已绑定其他企业机构']);
  const own = await call('PUT', `/enterpriseOrganizations/${id}/data-source`, token, { dataSourceUniqueId: 'ds-sh-erp' });
  assert.equal(own.data.dataSource.sourceName, '上海ERP库');
  const unbound = await call('PUT', `/enterpriseOrganizations/${id}/data-source`, token, { dataSourceUniqueId: null });
  assert.equal(unbound.data.dataSource, null);

  const members = [{ userid: 'LiNa', name: '李娜', departments: [{ id: 3, name: '销售部' }] }, { userid: 'gone', name: '离职', departments: [] }];
  const pool = await call('PUT', `/enterpriseOrganizations/${id}/wecom-members`, token, { members });
  assert.deepEqual(pool.data.wecomMemberDataSource, members);
  const list = await call('GET', '/qiye_weixin_api/member/list', token);
  assert.ok(list.data.members.length > 0);
});

test('external resources: no password leaves the server, adapters bind once, and statements are only looked at, never run', async () => {
  const token = await superToken();
  const base = { sourceCode: 'NEW_DB', sourceName: '新库', dbType: 'mysql', host: '10.1.1.1', port: 3306, databaseName: 'd', username: 'u', password: 'S3cret!', connectConfig: {}, isActive: true, validateConnection: false };
  const taken = await call('POST', '/externalResource/dataSources', token, { ...base, invoiceErpProvider: 'de_rur' });
  assert.equal(taken.msg, '该适配器已绑定其他数据库连接');
  const saved = await call('POST', '/externalResource/dataSources', token, { ...base, invoiceErpProvider: 'kingdee_k3' });
  assert.equal(saved.ok, true, saved.msg);
  const unreachable = await call('POST', '/externalResource/dataSources', token, { ...base, sourceCode: 'BAD', host: 'db.invalid', validateConnection: true, invoiceErpProvider: null });
  assert.match(unreachable.msg, /^连接测试失败：/);
  const list = (await call('GET', '/externalResource/dataSources', token)).data as Array<Record<string, unknown>>;
  assert.ok(list.every((d) => !('password' in d)));
  assert.ok(!JSON.stringify(list).includes('S3cret!') && !JSON.stringify(list).includes('Kx#Db2026'));
  const providers = (await call('GET', '/externalResource/invoiceErpProviders', token)).data as Array<Record<string, any>>;
  assert.equal(providers.find((p) => p.code === 'kingdee_k3')?.boundDataSource.sourceName, '新库');
  const test3 = await call('POST', '/externalResource/dataSources/3/test', token, {});
  assert.deepEqual([test3.ok, test3.data.ok], [true, false]);

  const mapping = { dataSourceUniqueId: 'ds-report', sqlMappingName: 'dropAll', displayName: '危险', paramNames: [], testParams: {}, isActive: true };
  const statements: Array<[string, RegExp]> = [
    ['DROP TABLE INFOWLDW', /只允许查询语句/],
    ['SELECT 1; DELETE FROM users', /只允许一条语句/],
    ['SELECT * FROM t WHERE a = :missing', /参数未声明：missing/],
  ];
  for (const [sql, error] of statements) {
    const v = await call('POST', '/externalResource/sqlMappings/validate', token, { ...mapping, sql });
    assert.equal(v.data.valid, false, sql);
    assert.match(v.data.errors.join('；'), error, sql);
    const s = await call('POST', '/externalResource/sqlMappings', token, { ...mapping, sql });
    assert.match(s.msg, error, sql);
  }
  assert.equal((await call('GET', '/externalResource/sqlMappings', token)).data.length, 3);
  const quoted = await call('POST', '/externalResource/sqlMappings/validate', token, { ...mapping, sql: "SELECT * FROM t WHERE t0 > '08:00:00' AND a = :a", paramNames: [' a ', 'a', ''], testParams: { a: '1' } });
  assert.deepEqual(quoted.data, { valid: true, errors: [] });
  const preview = await call('POST', '/externalResource/sqlMappings/preview', token, { sqlMappingId: 1, params: { kaisrq: '2026-01-01' } });
  assert.equal(preview.data.length, 3);
  const noRows = await call('POST', '/externalResource/sqlMappings/preview', token, { sqlMappingId: 3, params: { danjbh: 'x', riq: 'y' } });
  assert.deepEqual(noRows.data, []);

  const field = { sqlMappingId: 1, standardField: 'drugCode', sourceField: 'X', fieldType: 'string', isRequired: false, defaultValue: '', transformRule: {} };
  assert.equal((await call('POST', '/externalResource/fieldMappings', token, field)).msg, '该标准字段已有映射：drugCode');
  assert.equal((await call('DELETE', '/externalResource/dataSources/1', token)).ok, false);
});

test('system logs: files by key from the list only, line counts capped, the token decides who reads', async () => {
  const token = await superToken();
  const types = (await call('GET', '/systemLog/types?userUniqueId=u-super', token)).data.map((t: any) => t.value);
  assert.deepEqual(types, ['global', 'error', 'access']);
  const files = (await call('GET', '/systemLog/files?userUniqueId=u-super&logType=error&page=2&pageSize=10', token)).data;
  assert.deepEqual([files.total, files.items.length], [15, 5]);
  const dated = (await call('GET', '/systemLog/files?logType=global&page=1&pageSize=20&startDate=2026-12-01&endDate=2026-12-02', token)).data;
  assert.deepEqual(dated.items.map((f: any) => f.fileKey), ['global-2026-12-02.log', 'global-2026-12-01.log']);

  const content = (q: string) => call('GET', `/systemLog/content?userUniqueId=u-super&${q}`, token);
  const refused: string[] = ['fileKey=..%2F..%2Fetc%2Fpasswd', 'fileKey=%2Fetc%2Fpasswd', 'fileKey=global-2026-12-04.log&logType=error', 'fileKey=0.log', 'fileKey='];
  for (const q of refused) assert.deepEqual([(await content(q)).ok, (await content(q)).msg], [false, '日志文件不存在'], q);
  const capped = (await content('logType=global&fileKey=global-2026-12-04.log&tailLines=999999')).data;
  assert.deepEqual([capped.lineCount, capped.truncated, capped.content.split('\n').length], [5000, true, 5000]);
  assert.match(capped.content.split('\n').at(-1), /line=200000$/);
  const one = (await content('fileKey=global-2026-12-04.log&tailLines=0')).data;
  assert.equal(one.lineCount, 1);
  const filtered = (await content('fileKey=error-2026-11-20.log&keyword=%3Cscript%3E&tailLines=500')).data;
  assert.ok(filtered.lineCount > 0 && filtered.content.split('\n').every((l: string) => l.includes('<script>')));
  const whole = (await content('fileKey=access-2026-11-20.log')).data;
  assert.equal(whole.truncated, false);
});
