// A lost session said once, in Chromium with the host fake, against the stand-in server: each row
// is a request of a page that shows its failures itself (销售对账, 自动开单, 供货开单, 开单 with the
// 药师帮 notes, 外部资源, ERP账号, 企业微信通知, 一键拼团). The server answers that one request with
// code 40001; the page shows nothing of its own, neither for that reply nor for what it leads to
// (a look-up that found nothing, the requests refused after it): "登录已失效" is the only notice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromiumStage, pageExec, repoDir, until, untilStill } from '../harness.mjs';
import { erpLoggedIn, openErpPage } from '../erp-helpers.mjs';

const stage = chromiumStage();
const desktop = '/home/tester/Desktop';
const sample = [...readFileSync(join(repoDir, 'tools', 'server', 'fixtures', 'reconciliation-sample.xlsx'))];

// Every notification and message the page shows (a message goes after 3 s): kept from the start.
const noticeRecorder = `
  window.__notices = [];
  const seen = new Set();
  new MutationObserver(() => {
    for (const el of document.querySelectorAll('.ant-notification-notice, .ant-message-notice')) {
      if (!seen.has(el)) {
        seen.add(el);
        window.__notices.push(el);
      }
    }
  }).observe(document, { childList: true, subtree: true });`;

const ERP = ['erp@brivane.test', 'Erp#2026pass'];
const KZ = ['kz.erp@brivane.test', 'KzErp#2026pass'];
const SUPER = ['super@brivane.test', 'Super#2026pass'];
const USER = ['13800000001', 'User#2026pass'];
const wholeDay = { startTime: '00:00:00', endTime: '23:59:59' };

const option = (page, text) => page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option', { hasText: text }).first();
async function choose(page, field, text) {
  // A select still loading its choice is disabled and does not open: a user waits for it.
  await page.click(`[data-field="${field}"]:not(.ant-select-disabled)`);
  await option(page, text).click();
}
const message = (page, text) => page.waitForSelector(`.ant-message-notice:has-text("${text}")`);

// ---- the pages' steps ----

/** 销售对账: the spreadsheet on the desktop, the salesperson chosen; its drop queries at once. */
async function reconciliationReady(page) {
  await page.evaluate(([path, bytes]) => window.__BRIVANE_HOST__.putFile(path, bytes), [`${desktop}/结算明细.xlsx`, sample]);
  await page.waitForSelector('.excel-drop');
  await choose(page, 'salesperson', '王建国');
}
async function dropSpreadsheet(page) {
  const box = await page.locator('.excel-drop').boundingBox();
  const position = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
  await page.evaluate(([p, pos]) => window.__BRIVANE_HOST__.dropFiles(p, pos), [[`${desktop}/结算明细.xlsx`], position]);
}
async function reconciliationFilled(page) {
  await choose(page, 'account', '销售一');
  await message(page, '对账 ERP 账号选择已保存');
  await reconciliationReady(page);
  await dropSpreadsheet(page);
  await message(page, '查询到 108 条 ERP 单据');
  await page.click('.reconciliation__fill:has-text("回填收支(元)总和")');
  await page.waitForSelector('.reconciliation__save-row button.ant-btn-primary:not([disabled])');
}
async function saveReconciliation(page) {
  await page.click('.reconciliation__save-row button.ant-btn-primary');
  await page.click('.ant-popover .ant-btn-primary');
}

const autoBillReady = (page) => page.waitForSelector('.auto-bill-page [data-field="billing-account"] .ant-select-selection-item');
async function chooseReviewAccount(page) {
  await choose(page, 'review-account', '吴销售');
}

const supplyReady = (page) => page.waitForSelector('.supply-page [data-field="warehouse"] .ant-select-selection-item');
/** 供货开单: the form filled and searched; with `item`, that stock row chosen in the picker. */
function supplySearch({ product, item }) {
  return async (page) => {
    await page.fill('[data-field="supplyName"]', '康泽大药房');
    await page.fill('[data-field="productName"]', product);
    await page.fill('input[data-field="count"]', '2');
    await page.fill('input[data-field="untiPrice"]', '12.5');
    await page.click('[data-action="search"]');
    if (!item) return;
    const picker = page.locator('.confirm-radio-modal__wrap .ant-modal:visible');
    await page.waitForSelector('.confirm-radio-modal__wrap .ant-modal-title:has-text("请选择库存/单据")');
    await picker.locator('.confirm-radio-modal__option', { hasText: item }).first().click();
    await picker.locator('.ant-btn-primary').click();
  };
}

async function fetchBillingOrders(page) {
  await page.click('.billing-page button:has-text("获取数据")');
}

async function erpAccountLogin(page) {
  await page.fill('[data-field="erp-account"]', 'cg02');
  await page.fill('[data-field="erp-password"]', 'cg02-pass');
  await page.press('[data-field="erp-password"]', 'Enter');
}

const wecomReady = (page) => page.waitForSelector('.wecom-notification__status:has-text("已自动保存")');
async function tickMember(page) {
  await page.locator('.member-selector tr[data-row-key="WangFang"] .ant-checkbox-input').check();
}

async function groupBuyDrawer(page) {
  await page.waitForSelector('.activity-card[data-theme-id="3101"]');
  await page.click('.activity-card[data-theme-id="3101"]');
  await page.click('.group-buy__pick');
  await page.locator('.ant-drawer-content tr[data-row-key="880001"]').waitFor();
}
async function searchProducts(page) {
  await page.fill('.group-buy__search input', '阿莫西林');
  await page.press('.group-buy__search input', 'Enter');
}

// ---- the rows ----

// The pages: whose, where, opened how.
const reconciliation = { page: '销售对账', account: ERP, erp: true, hash: 'reconciliation' };
const autoBill = { page: '自动开单', account: KZ, erp: true, hash: 'autoBill' };
const supply = { page: '供货开单', account: KZ, erp: true, hash: 'zqSupply' };
const billing = { page: '开单', account: ERP, erp: true, hash: 'billing', ready: (page) => page.waitForSelector('.billing-page'), act: fetchBillingOrders };
/** The bill saved, then its cart: the request that loses the session comes after the bill's notice. */
const cart = (request, path, product, item) => ({
  ...supply,
  request,
  fault: { path },
  ready: supplyReady,
  act: supplySearch({ product, item }),
  before: [/^成功销售开票单已保存：/],
});

/**
 * page, request: the row's names; account, hash: whose page; erp: opened once the saved ERP accounts
 * are logged in; fault: the request answered with 40001 (`after`: the matching requests that pass
 * first); ready: the page before it (none: the fault is set before the page opens, for a request of
 * its start); act: what sends it; before: the notices of the steps that succeed before it.
 */
const rows = [
  { ...reconciliation, request: '对账选项', fault: { path: '/erpReconciliation/options' } },
  { ...reconciliation, request: '对账 ERP 账号选择', fault: { path: '/erpReconciliation/account-selection' } },
  {
    ...reconciliation,
    request: '保存对账 ERP 账号选择',
    fault: { path: '/erpReconciliation/account-selection' },
    // The choice loading slowly, as on a busy machine: the select is disabled until it has come.
    opening: { path: '/erpReconciliation/account-selection', kind: 'slow', delayMs: 2000 },
    ready: (page) => page.waitForSelector('.excel-drop'),
    act: (page) => choose(page, 'account', '销售一'),
  },
  {
    ...reconciliation,
    request: '查询 ERP 待对账单据',
    fault: { path: '/erpReconciliation/documents/search' },
    ready: reconciliationReady,
    act: dropSpreadsheet,
    before: [/^已读取 108 条 Excel 数据$/],
  },
  { ...reconciliation, request: '保存 ERP W23 对账单', fault: { path: '/erpReconciliation/save' }, ready: reconciliationFilled, act: saveReconciliation },
  { ...autoBill, request: 'ERP 账号配置', fault: { path: '/autoBillConfig/erpAccountConfig' } },
  { ...autoBill, request: '保存 ERP 账号配置', fault: { path: '/autoBillConfig/erpAccountConfig' }, ready: autoBillReady, act: chooseReviewAccount },
  {
    ...autoBill,
    request: '启动时的 ERP 账号配置',
    fault: { path: '/autoBillConfig/erpAccountConfig' },
    ready: async (page) => {
      await autoBillReady(page);
      await chooseReviewAccount(page);
      await message(page, '自动开单 ERP 账号选择已更新');
    },
    act: (page) => page.click('[data-action="start"]'),
  },
  { ...autoBill, request: '编码配置', fault: { path: '/autoBillConfig/codeConfig' }, ready: autoBillReady, act: (page) => page.click('[data-action="code-config"]') },
  {
    ...autoBill,
    request: '保存编码配置',
    fault: { path: '/autoBillConfig/codeConfig' },
    ready: async (page) => {
      await autoBillReady(page);
      await page.click('[data-action="code-config"]');
      await page.waitForSelector('.code-config-modal textarea');
    },
    act: (page) => page.click('.code-config-modal .ant-btn-primary'),
  },
  { ...supply, request: '药仓', fault: { path: '/yycBack/getAllWarehouseId' } },
  { ...supply, request: '切换药仓', fault: { path: '/yycBack/switchWarehouse' }, ready: supplyReady, act: (page) => choose(page, 'warehouse', '南京冷链仓') },
  { ...supply, request: '核对药仓', fault: { path: '/yycBack/checkDrugWarehouse' }, ready: supplyReady, act: supplySearch({ product: '阿莫西林' }) },
  { ...supply, request: 'ERP 微特信息', fault: { path: '/httperp/getSalesBillData', after: 1 }, ready: supplyReady, act: supplySearch({ product: '阿莫西林' }) },
  { ...supply, request: '保存销售开单', fault: { path: '/httperp/zqSavaSalesBilling' }, ready: supplyReady, act: supplySearch({ product: '阿莫西林', item: 'SP0001' }) },
  cart('一药城商品', '/yycBack/getProductDetails', '阿莫西林', 'SP0001'),
  cart('对码关联', '/yycBack/searchNoManageProduct', '维生素C', 'SP0004'),
  { ...billing, request: '药师帮订单', fault: { path: '/ysbBack/getOrders' } },
  { ...billing, request: '药师帮订单备注', fault: { path: '/ysbBack/getNotes' } },
  { page: '外部资源', request: '外部数据库连接', account: SUPER, hash: 'admin/external-resource', fault: { path: '/externalResource/dataSources' } },
  {
    page: 'ERP账号',
    request: '保存企业 ERP 账号',
    account: ERP,
    erp: true,
    hash: 'integration/erpLogin',
    fault: { path: '/enterpriseErpAccounts/current' },
    ready: (page) => page.waitForSelector('.erp-login__item'),
    act: erpAccountLogin,
  },
  { page: '企业微信通知', request: '自动保存', account: USER, hash: 'wecomNotification', fault: { path: '/wecom_notifications/subscriptions/*' }, ready: wecomReady, act: tickMember },
  { page: '一键拼团', request: '选品搜索', account: SUPER, hash: 'groupBuy', fault: { path: '/ysbBack/getWholesaleByStatus' }, ready: groupBuyDrawer, act: searchProducts },
];

/** The page of the row's user at home, the saved ERP accounts logged in where the row needs them. */
async function openHome(row) {
  const user = await stage.api.signIn(...row.account);
  if (row.account === KZ) {
    // 自动开单 starts only with both time windows set.
    const headers = { 'Content-Type': 'application/json', Authorization: `Bearer ${user.accessToken}` };
    for (const key of ['autoBill', 'autoSendExcel']) {
      await fetch(`${stage.api.origin}/api/brivane/user/timeConfig`, { method: 'POST', headers, body: JSON.stringify({ [key]: wholeDay }) });
    }
    user.timeConfig = { autoBill: wholeDay, autoSendExcel: wholeDay };
  }
  if (row.erp) return openErpPage(stage, user, '#/layout/home', { init: noticeRecorder });
  const opened = await stage.open({ user, hash: '#/layout/home', init: noticeRecorder });
  await opened.page.waitForSelector('.home-page');
  return opened;
}

for (const row of rows) {
  test(`${row.page} · ${row.request}: a 40001 reply is said once, by 登录已失效`, async () => {
    // A slow request of the page's opening: the fault below is set only once it has arrived.
    const arrived = async () => row.opening && (await stage.api.control('GET', `/__control/received?${new URLSearchParams({ path: row.opening.path, method: 'GET' })}`)).count;
    const before = await arrived();
    if (row.opening) await stage.api.control('POST', '/__control/faults', { rules: [row.opening] });
    const { page, context } = await openHome(row);
    const goToPage = () => page.evaluate((h) => (location.hash = h), `#/layout/${row.hash}`);
    const inFlight = new Set();
    page.on('request', (r) => inFlight.add(r));
    page.on('requestfinished', (r) => inFlight.delete(r));
    page.on('requestfailed', (r) => inFlight.delete(r));
    try {
      if (row.ready) {
        await goToPage();
        await row.ready(page);
        if (row.opening) await until('the page\'s slow request to arrive', async () => (await arrived()) > before);
      }
      await stage.api.control('POST', '/__control/faults', { rules: [{ ...row.fault, kind: 'sessionInvalid', times: 1 }] });
      await page.evaluate(() => (window.__notices.length = 0));
      await (row.act ?? goToPage)(page);

      await page.waitForURL(/#\/login$/);
      await page.waitForSelector('.ant-notification-notice:has-text("登录已失效")');
      // Whatever the lost session leads to has come: no request under way, nothing moving.
      await untilStill(pageExec(page), 'the sign-in page settled', [], { everywhere: true, gap: 300, also: async () => inFlight.size === 0 });
      const shown = await page.evaluate(() => window.__notices.map((e) => e.textContent));
      const expected = [...(row.before ?? []), /^登录已失效登录已失效，请重新登录$/];
      assert.ok(shown.length === expected.length && expected.every((text, i) => text.test(shown[i])), `the notices shown: ${JSON.stringify(shown)}`);
    } finally {
      await stage.api.control('DELETE', '/__control/faults');
      await context.close();
    }
  });
}

/** Signs in on the sign-in page; resolves once the home page shows. */
async function signInOnForm(page, [account, password]) {
  await page.waitForSelector('.login-form');
  await page.fill('.login-form [data-field="account"]', account);
  await page.fill('.login-form [data-field="password"]', password);
  await page.click('.login-form button.ant-btn-primary');
  await page.waitForSelector('.home-page');
}

const noticeTexts = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.ant-notification-notice')].filter((n) => !/-leave/.test(n.className)).map((n) => n.textContent));

test('ERP 账号自动登录失败 names its accounts and why while they are not logged in: a login of one leaves the others (部分), a lost session takes it away, a sign-in whose logins succeed brings none', async () => {
  await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/httperp/erpLogin', kind: 'notOk', msg: 'ERP 维护中', times: 3 }] });
  const { page, context } = await stage.open({ hash: '#/login' });
  try {
    await signInOnForm(page, ERP);
    // None of the three logged in: the warning says so, not "部分".
    const all = '.ant-notification-notice:has-text("ERP 账号自动登录失败"):not(:has-text("部分")) .ant-notification-notice-description';
    assert.equal(await (await page.waitForSelector(all)).textContent(), 'cg01、xs01、kf01：ERP 维护中');
    const warning = '.ant-notification-notice:has-text("部分 ERP 账号自动登录失败") .ant-notification-notice-description';

    // cg01 logged in on the ERP account page: the warning names the two others.
    await page.evaluate(() => (location.hash = '#/layout/integration/erpLogin'));
    await page.waitForSelector('.erp-login__item');
    await page.fill('[data-field="erp-account"]', 'cg01');
    await page.fill('[data-field="erp-password"]', 'cg01-pass');
    await page.press('[data-field="erp-password"]', 'Enter');
    await message(page, 'ERP登录成功');
    await until('the warning naming the others', async () => (await page.locator(warning).textContent().catch(() => '')) === 'xs01、kf01：ERP 维护中', 15000);

    // The session lost on a page's call: on the sign-in page 登录已失效 alone.
    await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/erpReconciliation/options', kind: 'sessionInvalid', times: 1 }] });
    await page.evaluate(() => (location.hash = '#/layout/reconciliation'));
    await page.waitForURL(/#\/login$/);
    await until('登录已失效 alone', async () => JSON.stringify(await noticeTexts(page)) === JSON.stringify(['登录已失效登录已失效，请重新登录']), 15000);

    // Signed in again, every account logged in: no notice is left.
    await signInOnForm(page, ERP);
    await erpLoggedIn((fn) => page.evaluate(fn), 3);
    await until('no notice left', async () => (await noticeTexts(page)).length === 0, 15000);
  } finally {
    await stage.api.control('DELETE', '/__control/faults');
    await context.close();
  }
});

test('a tooltip of the page left never stands over the next: 用户管理 left for a lost session while the pointer rests on an account', async () => {
  // The saved ERP accounts are logged in again every 10 minutes: the clock runs them on at once,
  // and the server answers that refresh with 40001 while the pointer rests where it was.
  const user = await stage.api.signIn(...SUPER);
  const { page, context } = await stage.open({ user });
  try {
    await page.clock.install();
    await page.goto(stage.url('#/layout/home'));
    await page.waitForSelector('.home-page');
    await erpLoggedIn((fn) => page.evaluate(fn), 3);
    await page.evaluate(() => (location.hash = '#/layout/admin/user'));
    const cell = page.locator('.admin-user-page td.ant-table-cell-ellipsis', { hasText: 'disabled@brivane.test' });
    await cell.hover();
    // The page shows the tooltip of the cell's title itself: the engine has no title there to show.
    const tip = page.locator('.frame-title-tip:visible');
    await tip.filter({ hasText: 'disabled@brivane.test' }).waitFor();
    assert.equal(await cell.getAttribute('title'), null);

    await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/enterpriseErpAccounts/current', kind: 'sessionInvalid', times: 1 }] });
    await page.clock.fastForward('10:00');
    await page.waitForURL(/#\/login$/);
    await page.waitForSelector('.login-form');
    await page.waitForSelector('.ant-notification-notice:has-text("登录已失效")');
    await page.clock.runFor(1000);
    assert.equal(await tip.count(), 0);
    assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /disabled@brivane\.test/);
  } finally {
    await stage.api.control('DELETE', '/__control/faults');
    await context.close();
  }
});
