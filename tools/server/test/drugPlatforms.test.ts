// Drug-platform logins (personal and organisation), the 药师帮 back office and mall through them,
// against the server's own platform stand-ins.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { useSeededServer } from './harness.js';

const held = useSeededServer(before, after);
const tokens = held.tokens;

const me = async (token: string) => (await held.api.call('GET', '/user/me', { token })).body.data;
const drugLogin = (token: string, platform: string, account: string, password: string) =>
  held.api.call('POST', '/drugAccount/createDrugAccount', { token, body: { account, password, platform } });

test('a login is kept for the enterprise when the user has one, else for the user alone', async () => {
  // Seeded: the enterprise of erp@ and super@ holds a 药师帮后台 login; the others hold none.
  assert.deepEqual((await me(tokens.erp)).activeDrugPlatforms, ['ysb_back']);
  assert.deepEqual((await me(tokens.super)).activeDrugPlatforms, ['ysb_back']);
  assert.deepEqual((await me(tokens.user)).activeDrugPlatforms, []);

  const org = await drugLogin(tokens.erp, '药帮忙后台', 'kx-ybm', 'YbmBack#2026');
  assert.equal(org.body.ok, true, org.body.msg);
  assert.equal(org.body.data.scope, 'enterprise');
  // Every member of the enterprise sees it; nobody else does.
  assert.deepEqual((await me(tokens.super)).activeDrugPlatforms, ['ysb_back', 'ybm_back']);
  assert.deepEqual((await me(tokens.admin)).activeDrugPlatforms, []);

  const personal = await drugLogin(tokens.user, '药师帮后台', 'ysb-13800000001', 'YsbUser#2026');
  assert.equal(personal.body.data.scope, 'personal');
  assert.deepEqual((await me(tokens.user)).activeDrugPlatforms, ['ysb_back']);
  assert.deepEqual((await me(tokens.admin)).activeDrugPlatforms, []);
  // The password travels in no reply.
  for (const r of [org, personal]) assert.doesNotMatch(r.text, /YbmBack#2026|YsbUser#2026/);
  assert.doesNotMatch(JSON.stringify(await me(tokens.super)), /Ysb|Ybm/);
});

test('refused logins: wrong password, unknown platform, empty fields, no token', async () => {
  const cases: Array<[string, string, string, string | undefined, RegExp]> = [
    ['药九九后台', 'kx-yjj', 'wrong', tokens.admin, /^药九九后台登录失败：账号或密码错误$/],
    ['某某平台', 'a', 'b', tokens.admin, /^不支持的平台：某某平台$/],
    ['药九九后台', '   ', 'x', tokens.admin, /^账号或密码不能为空$/],
    ['药九九后台', 'kx-yjj', 'YjjBack#2026', undefined, /登录已失效/],
  ];
  for (const [platform, account, password, token, msg] of cases) {
    const r = await held.api.call('POST', '/drugAccount/createDrugAccount', { token, body: { account, password, platform } });
    assert.equal(r.body.ok, false, platform);
    assert.match(r.body.msg, msg);
  }
  assert.deepEqual((await me(tokens.admin)).activeDrugPlatforms, []);
});

test('every /ysbBack and /ysbMall call needs the matching login', async () => {
  const calls: Array<[string, string, unknown]> = [
    ['GET', '/ysbBack/getGroupThemes', undefined],
    ['GET', '/ysbBack/getAllGroupTheme', undefined],
    ['POST', '/ysbBack/getWholesaleByStatus', { wholesaleType: [8], keyword: '', searchType: 1 }],
    ['POST', '/ysbBack/startGroupBuy', { themeId: 3101, wholesaleDrug: { wholesaleId: 880001 }, lowestPrice: 1 }],
    ['POST', '/ysbMall/search', { keyword: '阿莫西林胶囊0.25g*24粒', page: 1, buttons: [], buttonList: [] }],
    ['GET', '/ysbMall/getMoreRecordsForActivityDetail?wholesaleId=123', undefined],
  ];
  for (const [method, path, body] of calls) {
    const r = await held.api.call(method, path, { token: tokens.admin, body });
    assert.equal(r.body.ok, false, path);
    assert.match(r.body.msg, path.startsWith('/ysbMall') ? /未登录药师帮商城/ : /未登录药师帮后台/, path);
  }
});

test('the wholesale list answers both query forms and refuses others', async () => {
  const list = async (body: unknown) => held.api.call('POST', '/ysbBack/getWholesaleByStatus', { token: tokens.super, body });
  const groupBuy = await list({ wholesaleType: [8], keyword: '', searchType: 1 });
  const rows = groupBuy.body.data.results;
  assert.ok(rows.length >= 40);
  assert.ok(rows.some((w: { status: number }) => w.status === 0) && rows.some((w: { status: number }) => w.status === 1));
  const keyword = await list({ wholesaleType: [8], keyword: '拜耳', searchType: 1 });
  assert.ok(keyword.body.data.results.length > 0);
  assert.ok(keyword.body.data.results.every((w: { factoryName: string }) => w.factoryName.includes('拜耳')));

  const pending = await list({ status: 1, drugName: '', searchType: 2, promotionTypeId: [] });
  assert.ok(pending.body.data.results.every((w: { status: number }) => w.status === 1));
  const themed = await list({ status: 0, drugName: '胶囊', searchType: 2, promotionTypeId: [3101] });
  assert.ok(themed.body.data.results.length > 0);
  assert.ok(themed.body.data.results.every((w: { drugName: string }) => w.drugName.includes('胶囊')));

  for (const bad of [{ searchType: 3 }, { searchType: 2, status: 5 }, { searchType: 1, wholesaleType: ['x'] }, [1, 2]]) {
    assert.equal((await list(bad)).body.ok, false, JSON.stringify(bad));
  }
});

test('sign-ups: success, the platform check, a busy import once per theme, refusals', async () => {
  const signUp = async (themeId: number, wholesaleId: number, lowestPrice: unknown = 2.5) =>
    (await held.api.call('POST', '/ysbBack/startGroupBuy', { token: tokens.super, body: { themeId, wholesaleDrug: { wholesaleId, drugName: 'x' }, lowestPrice } })).body;
  const ok = await signUp(3102, 880001);
  assert.deepEqual([ok.ok, ok.code], [true, 200]);
  const check = await signUp(3102, 880004);
  assert.equal(check.ok, false);
  assert.match(check.msg, /检测不通过/);
  // The busy product is refused once per theme, then accepted.
  assert.match((await signUp(3102, 880002)).msg, /上一次导入尚未结束/);
  assert.match((await signUp(3106, 880002)).msg, /上一次导入尚未结束/);
  assert.equal((await signUp(3102, 880002)).ok, true);
  assert.deepEqual([(await signUp(3102, 880006)).ok, (await signUp(3105, 880001)).msg], [false, '该主题已停止报名']);
  for (const [theme, price, msg] of [
    [3102, -1, /最低价/],
    [3102, 'abc', /最低价/],
    [Number.NaN, 1, /报团主题/],
  ] as Array<[number, unknown, RegExp]>) {
    assert.match((await signUp(theme, 880001, price)).msg, msg);
  }
});

test('a session the platform forgot is renewed with the stored login', async () => {
  await fetch(`${held.server.origin}/__control/platform-sessions`, { method: 'DELETE' });
  const r = await held.api.call('GET', '/ysbBack/getGroupThemes', { token: tokens.super });
  assert.equal(r.body.ok, true, r.body.msg);
  const states = r.body.data.map((t: { disabled: boolean }) => t.disabled);
  assert.ok(states.includes(true) && states.includes(false));
});

test('the mall: paging data per search name and group-buy records per listing', async () => {
  const search = async (keyword: string, page: number) =>
    (await held.api.call('POST', '/ysbMall/search', { token: tokens.super, body: { keyword, page, buttons: [], buttonList: [] } })).body.data;
  const withOrders = (d: { wholesales: Array<{ order_amount: number }> }) => d.wholesales.filter((w) => w.order_amount).length;
  const eight = await search('阿莫西林胶囊0.25g*24粒', 1);
  assert.deepEqual([withOrders(eight), eight.totalPage], [8, 1]);
  const two = await search('布洛芬缓释胶囊0.3g*20粒', 2);
  assert.deepEqual([withOrders(two), two.totalPage], [2, 4]);
  const empty = await search('蒙脱石散3g*10袋', 1);
  assert.deepEqual(empty.wholesales, []);
  const detail = await held.api.call('GET', `/ysbMall/getMoreRecordsForActivityDetail?wholesaleId=${eight.wholesales[0].wholesaleid}`, { token: tokens.super });
  assert.ok(detail.body.data.alreadyWholesaleListForDetailList.results.length > 0);
  assert.equal((await held.api.call('GET', '/ysbMall/getMoreRecordsForActivityDetail?wholesaleId=1%20OR%201', { token: tokens.super })).body.ok, false);
});
