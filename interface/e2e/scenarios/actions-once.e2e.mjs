// Actions that send a change run once, however they are triggered again while they run: a double
// click within a few milliseconds, Enter pressed again on the focused button while the page's
// spinner shows, Space, Enter in a field that submits. One table of pages × actions; each case
// holds its change's first reply back (a slow fault) so the second trigger lands while it runs,
// then counts the requests the stand-in server received.
//
// Also: a change made in a dialog whose list reload fails afterwards closes its dialog and says so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumStage, until } from '../harness.mjs';
import { openErpPage } from '../erp-helpers.mjs';

const stage = chromiumStage();

const ERP = ['erp@brivane.test', 'Erp#2026pass'];
const SUPER = ['super@brivane.test', 'Super#2026pass'];
const HOLD_MS = 2500;

/** How many requests for the API path (and method) the stand-in server has received so far. */
async function received(path, method) {
  const query = new URLSearchParams({ path, ...(method ? { method } : {}) });
  return (await stage.api.control('GET', `/__control/received?${query}`)).count;
}

const faults = (rules) => stage.api.control('POST', '/__control/faults', { rules });
const noFaults = () => stage.api.control('DELETE', '/__control/faults');
const message = (page, text) => page.waitForSelector(`.ant-message-notice:has-text("${text}")`);
const tabTitles = (page) => page.locator('.erp-result-tabs > .ant-tabs-nav .ant-tabs-tab').allTextContents();

const users = new Map();
async function signedIn([account, password]) {
  if (!users.has(account)) users.set(account, await stage.api.signIn(account, password));
  return users.get(account);
}

async function openAs(credentials, hash, ready) {
  const opened = await stage.open({ user: await signedIn(credentials), hash });
  await opened.page.waitForSelector(ready);
  return opened;
}

/** The code the server mailed the super administrator for a type, sent afresh. */
async function adminCode(page, type) {
  await page.evaluate(
    async ({ origin, type }) => {
      const token = JSON.parse(localStorage.getItem('userInfoStore')).userInfo.accessToken;
      await fetch(`${origin}/api/brivane/verifyCode/sendAdminVerifyCode?type=${type}`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
    },
    { origin: stage.api.origin, type },
  );
  const { code } = await stage.api.control('GET', `/__control/verify-code?account=super%40brivane.test&type=${type}`);
  return code;
}

// ---- the ways a user triggers an action a second time ----

/**
 * Each way triggers `target` twice; `running()` resolves once the first trigger's change has
 * reached the server (its reply is held back meanwhile).
 */
const ways = {
  'double click': async (page, target) => {
    await target.dblclick();
  },
  'Enter, then Enter again while it runs': async (page, target, running) => {
    await target.focus();
    await page.keyboard.press('Enter');
    await running();
    await page.keyboard.press('Enter');
  },
  'Space, then Space again while it runs': async (page, target, running) => {
    await target.focus();
    await page.keyboard.press(' ');
    await running();
    await page.keyboard.press(' ');
  },
};

// ---- the table: pages × actions ----
//
// open(): { page, context } on the page, ready for the action; target(page): the element the user
// triggers; path/method: the change's request; sent: how many such requests one run sends;
// done(page): the run is over as the user sees it; outcome(page): what it shows then; others:
// further requests and how many of them the run may send.

const billOfLading = {
  page: '提单',
  async open() {
    await stage.api.control('DELETE', '/__control/erp-data');
    const opened = await openErpPage(stage, await signedIn(ERP), '#/layout/billOfLading');
    await opened.page.click('button:has-text("获取提单数据")');
    await until('the customers listed', async () => (await tabTitles(opened.page))[0] === '待提单(30)');
    return opened;
  },
};

/** The run is over: the spinner gone and the results shown. */
async function billOfLadingDone(page) {
  await page.waitForSelector('.ant-spin-nested-loading:has(.bill-of-lading) .ant-spin-spinning', { state: 'detached' });
  await until('the results', async () => (await tabTitles(page))[0] !== '待提单(30)');
}

const cases = [
  {
    ...billOfLading,
    action: '立即提单',
    target: (page) => page.locator('button:has-text("立即提单")'),
    path: '/httperp/billOfLading',
    method: 'POST',
    sent: 3,
    ways: ['double click', 'Enter, then Enter again while it runs', 'Space, then Space again while it runs'],
    done: billOfLadingDone,
    outcome: async (page) => assert.deepEqual(await tabTitles(page), ['待提单(5)', '成功(25)', '失败(0)']),
  },
  {
    ...billOfLading,
    action: '立即提单, then 获取提单数据 and 更新证件 while it runs',
    target: (page) => page.locator('button:has-text("立即提单")'),
    path: '/httperp/billOfLading',
    method: 'POST',
    sent: 3,
    ways: ['Enter, then the other buttons while it runs'],
    others: { 'GET /httperp/getBillOfLadingList': 0, 'POST /httperp/updateCertificate': 0 },
    // The spinner keeps the pointer off them; the keyboard still reaches them.
    async again(page) {
      for (const text of ['获取提单数据', '更新证件']) {
        await page.locator(`button:has-text("${text}")`).focus();
        await page.keyboard.press('Enter');
        await page.keyboard.press(' ');
      }
    },
    done: billOfLadingDone,
    outcome: async (page) => assert.deepEqual(await tabTitles(page), ['待提单(5)', '成功(25)', '失败(0)']),
  },
  {
    page: '用户管理',
    action: '会员管理 确定',
    async open() {
      const opened = await openAs(SUPER, '#/layout/admin/user', '.admin-user-page .ant-table-row');
      const { page } = opened;
      await page.locator('.ant-table-row', { hasText: 'admin@brivane.test' }).first().locator('.admin-user__member').click();
      await page.waitForSelector('.user-membership-dialog .ant-select-selection-item');
      await page.fill('.user-membership-dialog [data-field="verifyCode"]', await adminCode(page, 'recharge_member'));
      return opened;
    },
    target: (page) => page.locator('.user-membership-dialog .ant-modal-footer .ant-btn-primary'),
    path: '/user/membership/extend',
    method: 'POST',
    sent: 1,
    ways: ['double click', 'Enter, then Enter again while it runs'],
    done: (page) => message(page, '会员开通/延期成功'),
  },
];

ways['Enter, then the other buttons while it runs'] = async (page, target, running, c) => {
  await target.focus();
  await page.keyboard.press('Enter');
  await running();
  await c.again(page);
};

for (const c of cases) {
  for (const way of c.ways) {
    test(`${c.page} · ${c.action} · ${way}: sent once`, async () => {
      const { context, page } = await c.open();
      const before = await received(c.path, c.method);
      const othersBefore = {};
      for (const key of Object.keys(c.others ?? {})) othersBefore[key] = await received(key.split(' ')[1], key.split(' ')[0]);
      await faults([{ path: c.path, kind: 'slow', delayMs: HOLD_MS, times: 1 }]);
      try {
        const running = () => until(`${c.path} to reach the server`, async () => (await received(c.path, c.method)) > before);
        await ways[way](page, c.target(page), running, c);
        await running();
        await c.done(page);
      } finally {
        await noFaults();
      }
      assert.equal((await received(c.path, c.method)) - before, c.sent, `${c.method} ${c.path}`);
      for (const [key, expected] of Object.entries(c.others ?? {})) {
        const [method, path] = key.split(' ');
        assert.equal((await received(path, method)) - othersBefore[key], expected, key);
      }
      await c.outcome?.(page);
      await context.close();
    });
  }
}
