// What a page shows follows the reads it comes from, in Chromium against the stand-in server: 供货
// after a reload waits for the saved ERP accounts' automatic sign-in before it says one is missing,
// and takes a 采购部 account that signs in later at ERP登录; 自动开单 and 销售对账, whose read of the
// enterprise's ERP accounts failed, take the list from ERP登录's next good read of it. When the
// automatic sign-in after a reload fails for every account, its warning names them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumStage, until } from '../harness.mjs';
import { noticesShown } from '../notice-checks.mjs';
import { erpLoggedIn, still } from '../erp-helpers.mjs';

const stage = chromiumStage();

const faults = (rules) => stage.api.control('POST', '/__control/faults', { rules });
const clearFaults = () => stage.api.control('DELETE', '/__control/faults');
const said = async (page) => (await page.evaluate(noticesShown)).map((n) => [n.titles.join('、'), n.text]);

// Every load of the page: whether 供货 ever said its 采购部 account was missing (on the page or in a notice).
const watchMissing = `
  window.__missingSaid = false;
  new MutationObserver(() => {
    if (document.querySelector('.supply-page__account-error') || [...document.querySelectorAll('.ant-notification-notice')].some((n) => n.textContent.includes('账号配置缺失'))) {
      window.__missingSaid = true;
    }
  }).observe(document, { childList: true, subtree: true });`;

/**
 * A signed-in page at the home page, once the enterprise's `accounts` saved ERP accounts are logged
 * in (each login saves its account: a fault on the list's path set earlier would meet that save).
 */
async function signedIn(account, password, accounts, options = {}) {
  const user = await stage.api.signIn(account, password);
  const opened = await stage.open({ user, ...options });
  await opened.page.goto(stage.url('#/layout/home'));
  await opened.page.waitForSelector('.home-page');
  await erpLoggedIn((fn) => opened.page.evaluate(fn), accounts);
  return opened;
}

const go = (page, hash) => page.evaluate((h) => (location.hash = h), hash);

async function erpLogin(page, account, password) {
  await go(page, '#/layout/integration/erpLogin');
  await page.fill('[data-field="erp-account"]', account);
  await page.fill('[data-field="erp-password"]', password);
  await page.press('[data-field="erp-password"]', 'Enter');
  await page.waitForSelector('.ant-message-notice:has-text("ERP登录成功")');
}

test('自动开单: the enterprise\'s ERP accounts that failed to load are taken from ERP登录\'s good read (the saved account chosen, the start enabled, the notices gone)', async () => {
  const user = await stage.api.signIn('kz.erp@brivane.test', 'KzErp#2026pass');
  const headers = { 'Content-Type': 'application/json', Authorization: `Bearer ${user.accessToken}` };
  await fetch(`${stage.api.origin}/api/brivane/user/timeConfig`, { method: 'POST', headers, body: JSON.stringify({ autoBill: { startTime: '00:00:00', endTime: '23:59:59' } }) });
  const { page, context } = await signedIn('kz.erp@brivane.test', 'KzErp#2026pass', 3);
  try {
    await faults([{ path: '/enterpriseErpAccounts/current', kind: 'status', status: 500, times: 1 }]);
    await go(page, '#/layout/autoBill');
    await page.waitForSelector('[data-field="account-alert"]:has-text("尚未添加可用的 ERP 账号")');
    await until('the failure said', async () => (await said(page)).some(([title]) => title.includes('获取企业 ERP 账号异常')));

    await go(page, '#/layout/integration/erpLogin');
    await page.waitForSelector('.erp-login__item');
    await go(page, '#/layout/autoBill');
    await page.waitForSelector('[data-field="billing-account"] .ant-select-selection-item:has-text("周采购（kzcg01 / 采购部）")');
    await page.waitForSelector('[data-field="account-alert"]:has-text("请选择开单账号和审核账号")');
    await until('the notices gone', async () => (await said(page)).length === 0, 15000);
    assert.equal(await page.locator('[data-field="account-alert"]:has-text("尚未添加可用的 ERP 账号")').count(), 0);
    assert.equal(await page.locator('[data-action="start"]').isDisabled(), false);
    await page.click('[data-field="review-account"]');
    const options = page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option');
    assert.deepEqual(await options.allTextContents(), ['周采购（kzcg01 / 采购部）', '吴销售（kzxs01 / 销售部）']);
    await page.keyboard.press('Escape');
    await still(page, 'page-state-auto-bill-after-erp-login-read');
  } finally {
    await clearFaults();
    await context.close();
  }
});

test('销售对账: the account choice that failed to load offers the accounts of ERP登录\'s good read', async () => {
  const { page, context } = await signedIn('kz.erp@brivane.test', 'KzErp#2026pass', 3);
  try {
    await faults([{ path: '/enterpriseErpAccounts/current', kind: 'status', status: 500, times: 1 }]);
    await go(page, '#/layout/reconciliation');
    await until('the failure said', async () => (await said(page)).some(([title]) => title.includes('获取企业 ERP 账号异常')));
    await page.click('.reconciliation [data-field="account"]');
    await page.waitForSelector('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-empty');
    await page.keyboard.press('Escape');

    await go(page, '#/layout/integration/erpLogin');
    await page.waitForSelector('.erp-login__item');
    await go(page, '#/layout/reconciliation');
    await page.click('.reconciliation [data-field="account"]');
    const options = page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option');
    await options.first().waitFor();
    assert.deepEqual(await options.allTextContents(), ['周采购（kzcg01 / 采购部）', '吴销售（kzxs01 / 销售部）']);
    await until('the notices gone', async () => (await said(page)).length === 0, 15000);
  } finally {
    await clearFaults();
    await context.close();
  }
});

test('供货 after a reload: it waits for the automatic ERP sign-in, never saying the 采购部 account is missing; when every account fails the warning names them, and a 采购部 sign-in at ERP登录 unblocks the page', async () => {
  const { page, context } = await signedIn('super@brivane.test', 'Super#2026pass', 3, { init: watchMissing });
  try {
    await go(page, '#/layout/zqSupply');
    await page.waitForSelector('.supply-page [data-field="staff-name"]:has-text("采购一")');

    // Reloaded while the gateway answers slowly: the page comes back on 供货 and waits.
    await faults([{ path: '/httperp/session', kind: 'slow', delayMs: 1000 }]);
    await page.reload();
    await page.waitForSelector('.supply-page');
    await page.waitForSelector('.supply-page [data-field="staff-name"]:has-text("采购一")');
    await page.waitForSelector('.supply-page [data-field="warehouse"] .ant-select-selection-item:has-text("苏州中心仓")');
    await erpLoggedIn((fn) => page.evaluate(fn), 3);
    assert.equal(await page.evaluate(() => window.__missingSaid), false, '供货 said the 采购部 account was missing');
    assert.deepEqual(await said(page), []);

    // Reloaded while the gateway refuses every session: said as it is, for every account.
    await faults([{ path: '/httperp/session', kind: 'notOk', msg: 'ERP 网关维护中' }]);
    await page.reload();
    await page.waitForSelector('.supply-page [data-field="account-error"]:has-text("未添加ERP, 采购部账号")');
    await until('the warning and the missing account said', async () =>
      JSON.stringify((await said(page)).sort()) ===
      JSON.stringify([['部分 ERP 账号自动登录失败', 'cg01、xs01、kf01'], ['账号配置缺失', '未添加ERP, 采购部账号']].sort()),
    );
    assert.equal(await page.locator('.supply-page [data-action="search"]').isDisabled(), true);
    await still(page, 'page-state-supply-gateway-down');

    // The gateway back, a 采购部 account signs in at ERP登录: 供货 takes it without a reload.
    await clearFaults();
    await erpLogin(page, 'cg02', 'cg02-pass');
    await go(page, '#/layout/zqSupply');
    await page.waitForSelector('.supply-page [data-field="staff-name"]:has-text("采购二")');
    await page.waitForSelector('.supply-page [data-field="warehouse"] .ant-select-selection-item:has-text("苏州中心仓")');
    assert.equal(await page.locator('.supply-page [data-field="account-error"]').count(), 0);
    await page.fill('.supply-page [data-field="supplyName"]', '仁心大药房');
    await page.fill('.supply-page [data-field="productName"]', '阿莫西林');
    await page.fill('.supply-page input[data-field="count"]', '2');
    await page.fill('.supply-page input[data-field="untiPrice"]', '12.5');
    await page.waitForSelector('.supply-page [data-action="search"]:not([disabled])');
    // The missing account's notice went with the login; the accounts still not logged in are named.
    await until('only the warning left', async () =>
      JSON.stringify(await said(page)) === JSON.stringify([['部分 ERP 账号自动登录失败', 'cg01、xs01、kf01']]),
    );
    await still(page, 'page-state-supply-after-erp-login');
  } finally {
    await clearFaults();
    await context.close();
  }
});
