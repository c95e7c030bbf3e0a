// Page tabs in Chromium at 1200 × 900: a tab returns to the page it was left on, with the route's
// parameters and query: the per-user 充值记录 beside the administrators' one, switched, reloaded and
// closed to.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumStage, screenshot, until } from '../harness.mjs';

const stage = chromiumStage();

const USER_PAGE = '#/layout/admin/user/u-m01/recharge-records?account=zhang.member@brivane.test&nickname=%E5%BC%A0%E4%BC%9A%E5%91%98&membershipStatus=%E7%94%9F%E6%95%88%E4%B8%AD';
const TABS = '.layout-header__tabs .ant-tabs-tab';

const subtitle = (page) => page.textContent('.recharge-records__subtitle');
const tab = (page, i) => page.locator(TABS).nth(i);

async function showsUser(page) {
  await until('the user\'s recharge records', async () => (await subtitle(page)) === '张会员（zhang.member@brivane.test）');
  assert.equal(await page.textContent('.recharge-records__scope .ant-tag'), '生效中');
  assert.equal(new URL(page.url()).hash, USER_PAGE);
}

async function showsAll(page) {
  await until('all users\' recharge records', async () => (await subtitle(page)) === '全部用户');
  assert.equal(new URL(page.url()).hash, '#/layout/admin/recharge-records');
}

test('the per-user 充值记录 tab keeps its user when switched to, after a reload and when closed to', async () => {
  const user = await stage.api.signIn('super@brivane.test', 'Super#2026pass');
  const { page, context } = await stage.open({ user, viewport: { width: 1200, height: 900 } });
  await page.goto(stage.url('#/layout/admin/recharge-records'));
  await page.waitForSelector('.recharge-records .ant-table-row');
  await showsAll(page);
  await page.evaluate((h) => (location.hash = h), USER_PAGE);
  await showsUser(page);
  assert.deepEqual(await page.locator(TABS).allTextContents(), ['充值记录', '充值记录']);

  // First tab and back: the second tab is the user's again.
  await tab(page, 0).click();
  await showsAll(page);
  await tab(page, 1).click();
  await showsUser(page);
  await screenshot(page, 'truth-tabs-user-recharge-records');

  // The tabs outlive a reload of the page with their routes.
  await tab(page, 0).click();
  await showsAll(page);
  await page.reload();
  await page.waitForSelector('.recharge-records .ant-table-row');
  await tab(page, 1).click();
  await showsUser(page);

  // Closing the active first tab opens its right neighbour: the user's page.
  await tab(page, 0).click();
  await showsAll(page);
  await tab(page, 0).locator('.ant-tabs-tab-remove').click();
  await showsUser(page);
  assert.deepEqual(await page.locator(TABS).allTextContents(), ['充值记录']);
  const stored = JSON.parse(await page.evaluate(() => sessionStorage.getItem('pageTabsStore')));
  assert.deepEqual(stored.tabs, [
    {
      key: 'adminUserRechargeRecords',
      title: '充值记录',
      pathName: 'adminUserRechargeRecords',
      params: { userUniqueId: 'u-m01' },
      query: { account: 'zhang.member@brivane.test', nickname: '张会员', membershipStatus: '生效中' },
    },
  ]);
  await context.close();
});
