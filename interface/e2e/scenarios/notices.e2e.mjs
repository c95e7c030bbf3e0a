// Notices that go as soon as what they say is no longer so, in Chromium against the stand-in server:
// a page's load that failed (the server answering 500) and then succeeded (刷新, 查询 again) takes
// its failure's notices away, whatever page gave them; while the load still fails they stay, also
// when the page's other loads and other pages' loads succeed. A load whose reply came but could not
// be used (自动开单's 编码配置 answered without its codes) goes the same way, as does one answered
// with no JSON at all (an HTML page, a text, an empty body). One failure gives one notice: a page
// says nothing more of a read whose failure the client has said. A change's failure (a sign-in the
// platform refused) goes with the same change's success.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumStage, pageExec, screenshot, until, untilStill } from '../harness.mjs';
import { noticesShown } from '../notice-checks.mjs';
import { openErpPage, still } from '../erp-helpers.mjs';
import { sendDrugLogin } from '../platform-helpers.mjs';

const stage = chromiumStage();

const SUPER = ['super@brivane.test', 'Super#2026pass'];
const SERVER_ERROR = 'Error: 服务器内部错误';

const clickButton = (scope, text) => (page) => page.locator(`${scope} button`, { hasText: text }).first().click();

/**
 * The pages, each with a load the server fails once: where it lies, the rows it shows, the read
 * that fails, what loads it again and the notices the failure gives ([title, text]).
 */
const pages = [
  {
    name: '企业机构',
    hash: '#/layout/admin/enterprise-organization',
    rows: '.enterprise-organization-page .ant-table-row',
    fails: '/enterpriseOrganizations',
    again: clickButton('.enterprise-organization-page', '刷新'),
    notices: [['获取企业机构异常', SERVER_ERROR]],
    shot: 'notices-enterprise-organization-after-refresh',
  },
  {
    name: '外部资源',
    hash: '#/layout/admin/external-resource',
    rows: '.external-resource-page .ant-table-row',
    fails: '/externalResource/sqlMappings',
    again: clickButton('.external-resource-page', '刷新'),
    // The call has said it: the page says nothing more.
    notices: [['获取SQL映射异常', SERVER_ERROR]],
  },
  {
    name: '系统日志',
    hash: '#/layout/admin/log',
    rows: '.log-file-table .ant-table-row',
    fails: '/systemLog/files',
    again: clickButton('.system-log-page', '查询'),
    notices: [['查询日志文件异常', SERVER_ERROR]],
  },
  {
    name: '发送记录',
    hash: '#/layout/admin/record',
    rows: '.send-records .ant-table-row',
    fails: '/message_send_record/list',
    again: (page) => page.click('.send-records [data-action="query"]'),
    notices: [['查询消息发送记录异常', SERVER_ERROR]],
  },
];

const shownNow = (page) => page.evaluate(noticesShown);
const said = (shown) => shown.map((n) => [n.titles.join('、'), n.text]).sort();
/** No spinner turns in the content: every load the page started has answered. */
const loaded = (page) => untilStill(pageExec(page), 'the page loaded', ['.layout-page__content'], { also: () => page.evaluate(() => !document.querySelector('.layout-page__content .ant-spin-spinning')) });

/** Closes what is left (a notice that stayed) by its ×, for the next step, and waits until every notice has left. */
async function closeNotices(page) {
  await page.evaluate(() => document.querySelectorAll('.ant-notification-notice:not([class*="-leave"]) .ant-notification-notice-close').forEach((b) => b.click()));
  await page.waitForSelector('.ant-notification-notice', { state: 'detached' });
}

/** Until no notice is shown: 'gone', or what is still said after 15 s. */
const goneOrSaid = async (page, what) =>
  (await until(`${what}: the notices gone`, async () => (await shownNow(page)).length === 0 && 'gone', 15000).catch(() => 'stayed')) === 'gone' ? [] : said(await shownNow(page));

/**
 * A load of `p` (shown, with its rows) failed once by the fault `rule`, then loaded again: what the
 * failure said (while the page's other loads and the home page's answered) and what stayed after.
 */
async function failThenLoad(page, p, rule) {
  await page.evaluate((h) => (location.hash = h), p.hash);
  await page.waitForSelector(p.rows);
  await loaded(page);
  await stage.api.control('POST', '/__control/faults', { rules: [{ path: p.fails, times: 1, ...rule }] });
  await p.again(page);
  await until(`${p.name}: the failure said`, async () => JSON.stringify(said(await shownNow(page))) === JSON.stringify([...p.notices].sort())).catch(() => {});
  // The page's other loads have answered, and the home page's as it is shown again: the notices stay.
  await loaded(page);
  await page.evaluate(() => (location.hash = '#/layout/home'));
  await page.waitForSelector('.home-page');
  await page.evaluate((h) => (location.hash = h), p.hash);
  await loaded(page);
  const failed = said(await shownNow(page));
  await p.again(page);
  await page.waitForSelector(p.rows);
  await loaded(page);
  const then = await goneOrSaid(page, p.name);
  if (p.shot) await screenshot(page, p.shot);
  await closeNotices(page);
  await stage.api.control('DELETE', '/__control/faults');
  return { failed, then };
}

test('a page\'s load that failed and then succeeded closes its notices at once; while it fails they stay, whatever else loads', async () => {
  const user = await stage.api.signIn(...SUPER);
  const { page, context } = await stage.open({ user, hash: '#/layout/home' });
  await page.waitForSelector('.home-page');
  const results = {};
  for (const p of pages) results[p.name] = await failThenLoad(page, p, { kind: 'status', status: 500 });
  assert.deepEqual(results, Object.fromEntries(pages.map((p) => [p.name, { failed: [...p.notices].sort(), then: [] }])));
  await context.close();
});

/** The replies that are no JSON: an HTML page (with a good status and with 502), a text, an empty body. */
const noJson = [
  ['an HTML page', { kind: 'notJson' }],
  ['an HTML page with 502', { kind: 'notJson', status: 502 }],
  ['a text', { kind: 'notJson', text: '服务暂不可用' }],
  ['an empty body', { kind: 'status', status: 200, empty: true }],
];

test('a load answered with no JSON (an HTML page, a text, an empty body): its notice goes with the load\'s next good reply (开票记录, 企业微信通知)', async () => {
  const loads = [
    {
      who: SUPER,
      name: '开票记录',
      hash: '#/layout/auto-playwright/invoice/records',
      rows: '.invoice-issue-records__table .ant-table-row',
      fails: '/invoiceIssueRecord/list',
      again: clickButton('.invoice-issue-records', '查询'),
      notices: [['查询开票记录异常', 'Error: 查询开票记录失败']],
    },
    {
      who: ['13800000001', 'User#2026pass'],
      name: '企业微信通知',
      hash: '#/layout/wecomNotification',
      rows: '.member-selector .ant-table-row',
      fails: '/wecom_group/member_data_source',
      again: clickButton('.member-selector', '刷新成员列表'),
      notices: [['获取企业微信成员数据源异常', 'Error: 获取企业微信成员数据源失败']],
    },
  ];
  const results = {};
  const expected = {};
  for (const p of loads) {
    const user = await stage.api.signIn(...p.who);
    const { page, context } = await stage.open({ user, hash: '#/layout/home' });
    await page.waitForSelector('.home-page');
    for (const [reply, rule] of noJson) {
      results[`${p.name}: ${reply}`] = await failThenLoad(page, p, rule);
      expected[`${p.name}: ${reply}`] = { failed: [...p.notices].sort(), then: [] };
    }
    await context.close();
  }
  assert.deepEqual(results, expected);
});

test('a load answered with a reply it cannot use: its notice goes with the load\'s next good reply (自动开单, 编码配置)', async () => {
  const user = await stage.api.signIn('kz.erp@brivane.test', 'KzErp#2026pass');
  const { page, context } = await openErpPage(stage, user, '#/layout/autoBill');
  await page.waitForSelector('.auto-bill-page [data-field="billing-account"] .ant-select-selection-item');
  await loaded(page);
  assert.deepEqual(said(await shownNow(page)), []);
  // The server answers 编码配置 once with `ok` and no data.
  await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/autoBillConfig/codeConfig', kind: 'nullData', times: 1 }] });
  await page.click('[data-action="code-config"]');
  const failed = await until('the unusable reply said', async () => {
    const shown = said(await shownNow(page));
    return shown.length > 0 && shown;
  });
  await still(page, 'notices-auto-bill-code-config-unusable');
  // 编码配置 again, answered with the codes: the dialog shows them and the notice goes.
  await page.click('[data-action="code-config"]');
  await page.waitForSelector('.code-config-modal textarea');
  const codes = await page.inputValue('.code-config-modal textarea');
  const gone = await until('the notice gone', async () => (await shownNow(page)).length === 0 && 'gone', 15000).catch(() => 'stayed');
  await still(page, 'notices-auto-bill-code-config-after-good-reply');
  assert.deepEqual(
    { failed, codes, then: gone === 'gone' ? [] : said(await shownNow(page)) },
    { failed: [['获取编码配置失败', '获取编码配置响应格式错误']], codes: 'YSB2002，YSB9009', then: [] },
  );
  await context.close();
});

const ERP = ['erp@brivane.test', 'Erp#2026pass'];

/** What is said once something has been said and the page has settled (every notice in). */
async function saidOnceSettled(page, what) {
  await until(`${what}: something said`, async () => (await shownNow(page)).length > 0);
  await loaded(page);
  await untilStill(pageExec(page), `${what}: the page settled`, [], { everywhere: true });
  return said(await shownNow(page));
}

test('one failure, one notice: a page says nothing more of a read or save whose failure the client has said (自动开单, 销售对账, ERP登录)', async () => {
  const user = await stage.api.signIn(...ERP);
  /** The pages, each opened (or its form sent) with one read or save failing as `rules` say. */
  const cases = [
    {
      name: '自动开单: the enterprise\'s accounts',
      hash: '#/layout/autoBill',
      rules: [{ path: '/enterpriseErpAccounts/current', kind: 'status', status: 500, times: 1 }],
      notices: [['获取企业 ERP 账号异常', SERVER_ERROR]],
    },
    {
      name: '销售对账: the saved choice without data',
      hash: '#/layout/reconciliation',
      rules: [{ path: '/erpReconciliation/account-selection', kind: 'nullData', times: 1 }],
      notices: [['获取对账 ERP 账号选择异常', 'Error: 获取对账 ERP 账号选择失败']],
    },
    {
      name: '销售对账: the enterprise\'s accounts',
      hash: '#/layout/reconciliation',
      rules: [{ path: '/enterpriseErpAccounts/current', kind: 'status', status: 500, times: 1 }],
      notices: [['获取企业 ERP 账号异常', SERVER_ERROR]],
    },
    {
      name: 'ERP登录: the account logged in, its save failed',
      hash: '#/layout/integration/erpLogin',
      rules: [{ path: '/enterpriseErpAccounts/current', kind: 'status', status: 500, after: 1, times: 1 }],
      notices: [['保存企业 ERP 账号异常', SERVER_ERROR]],
      async send(page) {
        await page.fill('[data-field="erp-account"]', 'cg02');
        await page.fill('[data-field="erp-password"]', 'cg02-pass');
        await page.click('.erp-login__form button.ant-btn-primary');
      },
    },
  ];
  const results = {};
  for (const c of cases) {
    // Each page afresh (the layout keeps the pages it showed), once the saved accounts are logged in.
    const { page, context } = await openErpPage(stage, user, '#/layout/home');
    await loaded(page);
    await stage.api.control('POST', '/__control/faults', { rules: c.rules });
    await page.evaluate((h) => (location.hash = h), c.hash);
    if (c.send) {
      await page.waitForSelector('.erp-login__item');
      await loaded(page);
      await c.send(page);
    }
    results[c.name] = await saidOnceSettled(page, c.name);
    await stage.api.control('DELETE', '/__control/faults');
    await context.close();
  }
  assert.deepEqual(results, Object.fromEntries(cases.map((c) => [c.name, c.notices])));
});

test('a change\'s failure goes with the same change\'s success; another change leaves it (医药登录, ERP登录)', async () => {
  const results = {};
  // 医药登录: a 药师帮后台 password refused; 药九九后台 signed in (its notice stays); 药师帮后台 signed in.
  {
    const user = await stage.api.signIn('13800000001', 'User#2026pass');
    const { page, context } = await stage.open({ user, hash: '#/layout/integration/drugLogin' });
    await page.waitForSelector('.drug-login .ant-alert');
    const signIn = (...form) => sendDrugLogin(page, ...form);
    await signIn('ysb', '药师帮后台', 'ysb-13800000001', 'not-the-password');
    const failed = await saidOnceSettled(page, '医药登录: the refused sign-in');
    await signIn('y99', '药九九后台', 'kx-yjj', 'YjjBack#2026');
    await page.waitForSelector('.ant-message:has-text("药九九后台登录成功")');
    await untilStill(pageExec(page), 'the page settled', [], { everywhere: true });
    const otherSignedIn = said(await shownNow(page));
    await signIn('ysb', '药师帮后台', 'ysb-13800000001', 'YsbUser#2026');
    await page.waitForSelector('.ant-message:has-text("药师帮后台登录成功")');
    results['医药登录'] = { failed, otherSignedIn, then: await goneOrSaid(page, '医药登录') };
    await still(page, 'notices-drug-login-after-good-password');
    await context.close();
  }
  // ERP登录: a password the ERP refused, then the right one.
  {
    const user = await stage.api.signIn(...ERP);
    const { page, context } = await openErpPage(stage, user, '#/layout/integration/erpLogin');
    await page.waitForSelector('.erp-login__item');
    await loaded(page);
    await page.fill('[data-field="erp-account"]', 'cg02');
    await page.fill('[data-field="erp-password"]', 'wrong');
    await page.click('.erp-login__form button.ant-btn-primary');
    const failed = await saidOnceSettled(page, 'ERP登录: the refused login');
    await page.fill('[data-field="erp-password"]', 'cg02-pass');
    await page.click('.erp-login__form button.ant-btn-primary');
    await page.waitForSelector('.ant-message:has-text("ERP登录成功")');
    results['ERP登录'] = { failed, then: await goneOrSaid(page, 'ERP登录') };
    await context.close();
  }
  assert.deepEqual(results, {
    医药登录: {
      failed: [['drug账户注册错误', '药师帮后台登录失败：账号或密码错误']],
      otherSignedIn: [['drug账户注册错误', '药师帮后台登录失败：账号或密码错误']],
      then: [],
    },
    ERP登录: { failed: [['ERP登录失败', 'ERP用户名或密码错误']], then: [] },
  });
});
