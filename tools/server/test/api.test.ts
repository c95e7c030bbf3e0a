import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { apiCaller, startServer, type RunningServer } from './harness.js';

let server: RunningServer;
before(async () => {
  server = await startServer({ BRIVANE_SERVER_CONTROL: '1' });
});
after(async () => {
  await server.stop();
});

const api = (path: string) => `${server.origin}/api/brivane${path}`;
const call: ReturnType<typeof apiCaller>['call'] = (...a) => apiCaller(server.origin).call(...a);
const login = (account: string, password: string) => apiCaller(server.origin).login(account, password);

test('every path but the sign-in ones needs a valid bearer token', async () => {
  const cases: Array<[string, string, string | undefined, boolean]> = [
    ['GET', '/user/me', undefined, false],
    ['GET', '/user/me', 'forged', false],
    ['GET', '/enterpriseErpAccounts/current', '', false],
    ['POST', '/verifyCode/sendAdminVerifyCode?type=change_user_role', undefined, false],
    ['POST', '/verifyCode/sendVerifyCode?account=x%40y.z&type=create', undefined, true],
    ['POST', '/user/login?account=nobody&password=x', undefined, true],
  ];
  for (const [method, path, token, passes] of cases) {
    const r = await call(method, path, { token, body: method === 'GET' ? undefined : {} });
    assert.equal(r.body.code === 40001, !passes, `${method} ${path}`);
  }
});

test('sign-in: wrong password and disabled accounts are refused; the record carries no password', async () => {
  const bad = await call('POST', '/user/login?account=erp%40brivane.test&password=nope', { body: {} });
  assert.deepEqual([bad.body.ok, bad.body.msg], [false, '账号或密码错误']);
  const disabled = await call('POST', '/user/login?account=disabled%40brivane.test&password=Disabled%232026', { body: {} });
  assert.equal(disabled.body.ok, false);
  const token = await login('erp@brivane.test', 'Erp#2026pass');
  const me = await call('GET', '/user/me', { token });
  assert.equal(me.body.data.uniqueId, 'u-erp');
  assert.equal(me.body.data.password, '');
  assert.equal(me.body.data.enterpriseOrganization.uniqueId, 'ent-kx');
});

test("a seeded user's password: the fixture's until it is reset, the new one after, whichever comes first", async () => {
  const signIn = async (account: string, password: string) =>
    (await call('POST', `/user/login?account=${encodeURIComponent(account)}&password=${encodeURIComponent(password)}`, { body: {} })).body.ok;
  // Reset before any sign-in: the fixture's password no longer opens the account.
  const account = 'wu.system@brivane.test';
  await call('POST', `/verifyCode/sendVerifyCode?account=${account}&type=reset`, { body: {} });
  const { code } = await (await fetch(`${server.origin}/__control/verify-code?account=${account}&type=reset`)).json();
  assert.equal((await call('POST', `/user/resetUserPassword?account=${account}&password=Renewed%232026&code=${code}`, { body: {} })).body.ok, true);
  assert.deepEqual([await signIn(account, 'Member#2026pass'), await signIn(account, 'Renewed#2026')], [false, true]);
  // Another's fixture password holds from its first check on, a wrong one first.
  assert.deepEqual([await signIn('zheng.none@brivane.test', 'Member#2026pas'), await signIn('zheng.none@brivane.test', 'Member#2026pass')], [false, true]);
});

test('registration needs the code the server sent', async () => {
  const account = 'fresh@brivane.test';
  await call('POST', `/verifyCode/sendVerifyCode?account=${account}&type=create`, { body: {} });
  const { code } = await (await fetch(`${server.origin}/__control/verify-code?account=${account}&type=create`)).json();
  const form = { account, code: '000000', password: 'Fresh#2026', confirmPassword: 'Fresh#2026', nickname: 'n' };
  assert.equal((await call('POST', '/user/createUser', { body: { ...form, code: code === '000000' ? '111111' : '000000' } })).body.ok, false);
  assert.equal((await call('POST', '/user/createUser', { body: { ...form, code } })).body.ok, true);
  assert.equal((await call('POST', '/user/createUser', { body: { ...form, code } })).body.msg, '该账号已注册');
  await login(account, 'Fresh#2026');
});

test("CORS admits this client's own origins and loopback pages only", async () => {
  const cases: Array<[string, boolean]> = [
    ['http://127.0.0.1:5173', true],
    ['http://localhost:1420', true],
    ['brivane://localhost', true],
    ['http://brivane.localhost', true],
    ['http://other.localhost', false],
    ['other://localhost', false],
    ['https://evil.example', false],
  ];
  for (const [origin, allowed] of cases) {
    const r = await fetch(api('/user/me'), {
      method: 'OPTIONS',
      headers: { Origin: origin, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'authorization,dsid' },
    });
    assert.equal(r.status, 204);
    assert.equal(r.headers.get('access-control-allow-origin'), allowed ? origin : null, origin);
  }
});

test('the ERP gateway answers known statements only and never runs the text it gets', async () => {
  const token = await login('erp@brivane.test', 'Erp#2026pass');
  const dsid = '0F8FAD5B-D9CB-469F-A165-70867728950E';
  const s = await call('GET', `/httperp/session?dsid=${dsid}`, { token, headers: { 'SKIP-AUTH': 'true' } });
  const jsid = s.body.data.JSESSIONID;
  const headers = { dsid, JSESSIONID: jsid };
  const loginReply = await call('POST', `/httperp/erpLogin?username=cg01&password=cg01-pass&captcha=${s.body.data.captcha}`, { token, headers, body: {} });
  assert.equal(loginReply.body.data.buMMc, '采购部');
  const exec = (body: unknown, h = headers) => call('POST', '/httperp/departmentExec', { token, headers: h, body });
  assert.equal((await exec(['DROP TABLE INFOWLDW', {}])).body.msg, '不支持的语句');
  assert.equal((await exec('SELECT 1')).body.ok, false);
  assert.equal((await exec(['KHZZ_XSJL', { SHID: 'KHZZ_XSJL' }])).body.msg, '缺少参数：USERNAME,ZHIYID,JIGID');
  const list = await exec(['KHZZ_XSJL', { SHID: 'KHZZ_XSJL', USERNAME: 'a', ZHIYID: 'b', JIGID: 'c' }]);
  assert.equal(list.body.ok, true);
  assert.ok(Array.isArray(list.body.data) && list.body.data.length > 0);
  assert.equal((await exec(['KHZZ_XSJL', {}], { dsid, JSESSIONID: 'wrong' })).body.ok, false);
});

test('fault rules: ok false, 40001, empty 500, dropped connection, each for the set number of requests, after the set number passed', async () => {
  const token = await login('super@brivane.test', 'Super#2026pass');
  const set = (rules: unknown[]) =>
    fetch(`${server.origin}/__control/faults`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ rules }) });
  await set([{ path: '/user/me', kind: 'sessionInvalid', times: 1 }]);
  assert.equal((await call('GET', '/user/me', { token })).body.code, 40001);
  assert.equal((await call('GET', '/user/me', { token })).body.ok, true);
  await set([{ path: '/user/*', kind: 'notOk', msg: '维护中' }]);
  assert.deepEqual([(await call('GET', '/user/me', { token })).body.msg, (await call('GET', '/user/roleAllType', { token })).body.msg], ['维护中', '维护中']);
  await set([{ path: '/user/me', kind: 'status', status: 500, empty: true }]);
  const empty = await call('GET', '/user/me', { token });
  assert.deepEqual([empty.status, empty.body], [500, null]);
  await set([{ path: '/user/me', kind: 'notOk', msg: '第二次失败', after: 1, times: 1 }]);
  const msgs = [];
  for (let i = 0; i < 3; i++) msgs.push((await call('GET', '/user/me', { token })).body.msg);
  assert.deepEqual(msgs, ['success', '第二次失败', 'success']);
  await set([{ path: '/user/me', kind: 'drop' }]);
  await assert.rejects(call('GET', '/user/me', { token }));
  await fetch(`${server.origin}/__control/faults`, { method: 'DELETE' });
  assert.equal((await call('GET', '/user/me', { token })).body.ok, true);
});

test('a held request waits until the rules are cleared; every request is counted as it arrives', async () => {
  const token = await login('super@brivane.test', 'Super#2026pass');
  const received = async (path: string, method?: string) =>
    ((await (await fetch(`${server.origin}/__control/received?path=${encodeURIComponent(path)}${method ? `&method=${method}` : ''}`)).json()) as { count: number }).count;
  const before = await received('/user/roleAllType', 'GET');
  await fetch(`${server.origin}/__control/faults`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ rules: [{ path: '/user/roleAllType', kind: 'hold', times: 1 }] }),
  });
  let answered = false;
  const held = call('GET', '/user/roleAllType', { token }).then((r) => ((answered = true), r));
  while ((await received('/user/roleAllType', 'GET')) === before) await new Promise((r) => setTimeout(r, 20));
  // Counted on arrival, still unanswered; the next one (the rule used up) goes through.
  assert.equal((await call('GET', '/user/roleAllType', { token })).body.ok, true);
  assert.equal(answered, false);
  await fetch(`${server.origin}/__control/faults`, { method: 'DELETE' });
  assert.equal((await held).body.ok, true);
  assert.equal(await received('/user/roleAllType', 'GET'), before + 2);
  assert.equal(await received('/user/roleAllType', 'POST'), 0);
  assert.equal(await received('/user/roleAllType'), before + 2);
});
