// Actions that send a change run once, however they are triggered again while they run: a double
// click, Enter or Space pressed again on the focused button while the page's spinner shows, Enter
// again in a field that submits. One table of pages × actions × ways; the stand-in server holds
// the change's first request (a "hold" fault) until the second trigger has landed, then lets it
// go, and the test counts the requests the server received.
//
// Also a table of dialogs that change, then load their list again: when that reload fails, the
// change (saved) closes its dialog and says so, and the failed reload is reported on its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumStage, screenshot, until } from '../harness.mjs';
import { openErpPage, still } from '../erp-helpers.mjs';

const stage = chromiumStage();

const ERP = ['erp@brivane.test', 'Erp#2026pass'];
const SUPER = ['super@brivane.test', 'Super#2026pass'];
const USER = ['13800000001', 'User#2026pass'];

/** How many requests for the path (and method) the stand-in server has received so far. */
async function received(path, method) {
  const query = new URLSearchParams({ path, ...(method ? { method } : {}) });
  return (await stage.api.control('GET', `/__control/received?${query}`)).count;
}

const faults = (rules) => stage.api.control('POST', '/__control/faults', { rules });
const noFaults = () => stage.api.control('DELETE', '/__control/faults');
const message = (page, text) => page.waitForSelector(`.ant-message-notice:has-text("${text}")`);
/** A short message shown, then gone (the next run's message is its own). */
async function messageShown(page, text) {
  await message(page, text);
  await page.waitForSelector('.ant-message-notice', { state: 'detached' });
}
const notice = (page, text) => page.waitForSelector(`.ant-notification-notice:has-text("${text}")`);
const tabTitles = (page) => page.locator('.erp-result-tabs > .ant-tabs-nav .ant-tabs-tab').allTextContents();
const okOf = (dialog) => (page) => page.locator(`.${dialog} .ant-modal-footer .ant-btn-primary`);
const row = (page, text) => page.locator('.ant-table-row', { hasText: text }).first();
const legacyRow = (page, i) => page.locator('.legacy-invoice__data .ant-table-tbody tr.ant-table-row').nth(i);

const users = new Map();
async function signedIn([account, password]) {
  if (!users.has(account)) users.set(account, await stage.api.signIn(account, password));
  return users.get(account);
}

/** A page of the user at `hash`, once `ready` shows. */
async function openAs(credentials, hash, ready) {
  const opened = await stage.open({ user: await signedIn(credentials), hash });
  await opened.page.waitForSelector(ready);
  return opened;
}

/** A fresh code the server mailed the super administrator for a type. */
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

let serial = 0;
const unique = (text) => `${text}${++serial}`;

// ---- the ways a user triggers an action a second time ----
//
// Each way triggers the target twice; `held()` resolves once the first trigger's change has reached
// the server, which holds it meanwhile.

const ways = {
  'double click': async (page, target) => {
    await target.dblclick();
  },
  'Enter, then Enter again while it runs': async (page, target, held) => {
    await target.focus();
    await page.keyboard.press('Enter');
    await held();
    await page.keyboard.press('Enter');
  },
  'Space, then Space again while it runs': async (page, target, held) => {
    await target.focus();
    await page.keyboard.press(' ');
    await held();
    await page.keyboard.press(' ');
  },
  'Enter in the field, then Enter again while it runs': async (page, target, held) => {
    await target.focus();
    await page.keyboard.press('Enter');
    await held();
    await page.keyboard.press('Enter');
  },
  // A confirmation first: a double click opens one, whose 删除 is double-clicked in turn.
  'double click, then double click the confirmation': async (page, target) => {
    await target.dblclick();
    const confirm = page.locator('.ant-modal-confirm .ant-modal-content');
    await confirm.waitFor();
    assert.equal(await confirm.count(), 1, 'one confirmation');
    await confirm.locator('button.ant-btn-dangerous').dblclick();
  },
  // The spinner keeps the pointer off the page's other buttons; the keyboard still reaches them.
  'Enter, then Enter and Space on the other buttons while it runs': async (page, target, held, action) => {
    await target.focus();
    await page.keyboard.press('Enter');
    await held();
    for (const other of action.otherButtons) {
      await page.locator(other).focus();
      await page.keyboard.press('Enter');
      await page.keyboard.press(' ');
    }
  },
};

// ---- the table: pages × actions ----
//
// A page is opened once for its actions. An action: ready(page) puts the page where the user
// triggers it; target(page) is what the user triggers; path/method its change; sent how many such
// requests one run sends; done(page) the run over as the user sees it; outcome(page) what it shows
// then; others: further requests and how many of them the run may send.

const billOfLadingReady = async (page) => {
  await stage.api.control('DELETE', '/__control/erp-data');
  await page.click('button:has-text("获取提单数据")');
  await until('the customers listed', async () => (await tabTitles(page))[0] === '待提单(30)');
};
const billOfLadingDone = async (page) => {
  await page.waitForSelector('.ant-spin-nested-loading:has(.bill-of-lading) .ant-spin-spinning', { state: 'detached' });
  await until('the results', async () => (await tabTitles(page))[0] !== '待提单(30)');
};
// 25 customers are complete; the ERP refuses two of them.
const billOfLadingOutcome = async (page) => assert.deepEqual(await tabTitles(page), ['待提单(5)', '成功(23)', '失败(2)']);

const pages = [
  {
    page: '提单',
    open: async () => openErpPage(stage, await signedIn(ERP), '#/layout/billOfLading'),
    actions: [
      {
        action: '立即提单',
        ready: billOfLadingReady,
        target: (page) => page.locator('button:has-text("立即提单")'),
        path: '/httperp/billOfLading',
        method: 'POST',
        sent: 3,
        ways: ['double click', 'Enter, then Enter again while it runs', 'Space, then Space again while it runs', 'Enter, then Enter and Space on the other buttons while it runs'],
        otherButtons: ['button:has-text("获取提单数据")', 'button:has-text("更新证件")'],
        others: { 'GET /httperp/getBillOfLadingList': 0, 'POST /httperp/updateCertificate': 0 },
        // The page while the first group is held and Enter has been pressed again.
        shot: { way: 'Enter, then Enter again while it runs', name: 'once-bill-of-lading-running' },
        done: billOfLadingDone,
        outcome: billOfLadingOutcome,
      },
      {
        action: '更新证件',
        target: (page) => page.locator('button:has-text("更新证件")'),
        path: '/httperp/updateCertificate',
        method: 'POST',
        sent: 1,
        ways: ['double click', 'Enter, then Enter and Space on the other buttons while it runs'],
        otherButtons: ['button:has-text("获取提单数据")'],
        others: { 'GET /httperp/getBillOfLadingList': 0 },
        done: (page) => page.waitForSelector('.ant-spin-nested-loading:has(.bill-of-lading) .ant-spin-spinning', { state: 'detached' }),
      },
    ],
  },
  {
    page: '开单',
    open: async () => openErpPage(stage, await signedIn(ERP), '#/layout/billing'),
    actions: [
      {
        action: '立即开单',
        async ready(page) {
          await stage.api.control('DELETE', '/__control/erp-data');
          await page.click('.billing-page button:has-text("获取数据")');
          await until('the orders listed', async () => (await tabTitles(page))[0] === '待开单(12)');
          await page.locator('.billing-table .ant-table-tbody tr.ant-table-row').nth(0).locator('.ant-checkbox-input').check();
        },
        target: (page) => page.locator('button:has-text("立即开单")'),
        path: '/httperp/billing',
        method: 'POST',
        sent: 1,
        ways: ['double click', 'Enter, then Enter again while it runs'],
        done: (page) => until('the billed order gone', async () => (await tabTitles(page))[0] === '待开单(11)'),
      },
    ],
  },
  {
    page: 'ERP账号登录',
    open: async () => openErpPage(stage, await signedIn(ERP), '#/layout/integration/erpLogin'),
    actions: [
      {
        action: '登录',
        async ready(page) {
          await page.fill('[data-field="erp-account"]', 'cg02');
          await page.fill('[data-field="erp-password"] input, input[data-field="erp-password"]', 'cg02-pass');
        },
        target: (page) => page.locator('.erp-login__form button.ant-btn-primary'),
        path: '/httperp/erpLogin',
        method: 'POST',
        sent: 1,
        ways: ['double click'],
        done: (page) => message(page, 'ERP登录成功'),
      },
      {
        action: '密码框回车',
        async ready(page) {
          await page.waitForSelector('.ant-message-notice', { state: 'detached' });
          await page.fill('[data-field="erp-account"]', 'cg02');
          await page.fill('[data-field="erp-password"] input, input[data-field="erp-password"]', 'cg02-pass');
        },
        target: (page) => page.locator('[data-field="erp-password"] input, input[data-field="erp-password"]').first(),
        path: '/httperp/erpLogin',
        method: 'POST',
        sent: 1,
        ways: ['Enter in the field, then Enter again while it runs'],
        done: (page) => message(page, 'ERP登录成功'),
      },
    ],
  },
  {
    page: '用户管理',
    open: () => openAs(SUPER, '#/layout/admin/user', '.admin-user-page .ant-table-row'),
    actions: [
      {
        action: '会员管理 确定',
        async ready(page) {
          await row(page, 'admin@brivane.test').locator('.admin-user__member').click();
          await page.waitForSelector('.user-membership-dialog .ant-select-selection-item');
          await page.fill('.user-membership-dialog [data-field="verifyCode"]', await adminCode(page, 'recharge_member'));
        },
        target: okOf('user-membership-dialog'),
        path: '/user/membership/extend',
        method: 'POST',
        sent: 1,
        ways: ['double click', 'Enter, then Enter again while it runs'],
        done: async (page) => {
          await message(page, '会员开通/延期成功');
          await page.locator('.user-membership-dialog .ant-modal').waitFor({ state: 'hidden' });
        },
      },
      {
        action: '修改昵称 确定',
        async ready(page) {
          await row(page, 'admin@brivane.test').locator('.admin-user__nickname').click();
          await page.fill('.user-nickname-dialog [data-field="nickname"]', unique('管理员'));
        },
        target: okOf('user-nickname-dialog'),
        path: '/user/updateUserNickname',
        method: 'POST',
        sent: 1,
        ways: ['double click'],
        done: async (page) => {
          await message(page, '昵称修改成功');
          await page.locator('.user-nickname-dialog .ant-modal').waitFor({ state: 'hidden' });
        },
      },
    ],
  },
  {
    page: '企业机构',
    open: () => openAs(SUPER, '#/layout/admin/enterprise-organization', '.enterprise-organization-page .ant-table-row'),
    actions: [
      {
        action: '新增企业机构 确定',
        async ready(page) {
          await page.click('button:has-text("新增企业机构")');
          await page.fill('.org-dialog [data-field="organizationName"]', unique('一次机构'));
        },
        target: okOf('org-dialog'),
        path: '/enterpriseOrganizations',
        method: 'POST',
        sent: 1,
        ways: ['double click', 'Enter, then Enter again while it runs'],
        done: async (page) => {
          await message(page, '企业机构已保存');
          await page.locator('.org-dialog .ant-modal').waitFor({ state: 'hidden' });
        },
      },
    ],
  },
  {
    page: '会员套餐',
    open: () => openAs(SUPER, '#/layout/admin/membershipPlan', '.membership-plan-admin .ant-table-row'),
    actions: [
      {
        action: '上架/停用 确定',
        async ready(page) {
          await row(page, 'pro_month').locator('.ant-switch').click();
          await page.waitForSelector('.plan-status-dialog .ant-modal-title');
          await page.fill('.plan-status-dialog [data-field="verifyCode"]', await adminCode(page, 'manage_membership_plan'));
        },
        target: okOf('plan-status-dialog'),
        path: '/user/membership/plans/pro_month/active',
        method: 'POST',
        sent: 1,
        ways: ['double click', 'Enter, then Enter again while it runs'],
        done: async (page) => {
          await page.waitForSelector('.ant-message-notice:has-text("会员套餐已")');
          await page.locator('.plan-status-dialog .ant-modal').waitFor({ state: 'hidden' });
          await page.waitForSelector('.ant-message-notice', { state: 'detached' });
        },
      },
    ],
  },
  {
    page: '外部资源',
    open: () => openAs(SUPER, '#/layout/admin/external-resource', '.external-resource-page .ant-table-row'),
    actions: [
      {
        action: '编辑连接 确定',
        async ready(page) {
          await row(page, '杭州库存库').locator('a:has-text("编辑")').click();
          await page.fill('.data-source-dialog [data-field="sourceName"]', unique('杭州库存库'));
        },
        target: okOf('data-source-dialog'),
        path: '/externalResource/dataSources/2',
        method: 'PUT',
        sent: 1,
        ways: ['double click', 'Enter, then Enter again while it runs'],
        done: async (page) => {
          await message(page, '连接保存成功');
          await page.locator('.data-source-dialog .ant-modal').waitFor({ state: 'hidden' });
          await page.waitForSelector('.ant-message-notice', { state: 'detached' });
        },
      },
    ],
  },
  {
    page: '发送记录（管理）',
    open: () => openAs(SUPER, '#/layout/admin/record', '.send-records td:has-text("13800000001")'),
    actions: [
      {
        action: '清理 仅统计',
        async ready(page) {
          await page.click('.send-records [data-action="cleanup"]');
          await page.waitForSelector('.ant-modal-title:has-text("清理过期发送记录")');
        },
        target: (page) => page.locator('.ant-modal [data-action="dry-run"]'),
        path: '/message_send_record/cleanup',
        method: 'POST',
        sent: 1,
        ways: ['double click', 'Enter, then Enter again while it runs'],
        done: async (page) => {
          await page.waitForSelector('.ant-message-notice:has-text("匹配")');
          await page.waitForSelector('.ant-modal-wrap', { state: 'hidden' });
          await page.waitForSelector('.ant-message-notice', { state: 'detached' });
        },
      },
    ],
  },
  {
    page: '企业微信通知',
    open: () => openAs(USER, '#/layout/wecomNotification', '.wecom-notification .ant-alert'),
    actions: [
      {
        action: '创建通知群',
        async ready(page) {
          await page.click('.wecom-notification .ant-tabs-tab:has-text("通知群")');
          await page.click('.group-selector .ant-tabs-tab:has-text("创建通知群")');
          await page.fill('.group-selector [data-field="group-name"]', unique('一次通知群'));
          await page.click('.group-selector button:has-text("使用当前已选成员")');
        },
        target: (page) => page.locator('.group-selector button:has-text("创建通知群")'),
        path: '/qiye_weixin_api/member_group/create',
        method: 'POST',
        sent: 1,
        ways: ['double click', 'Enter, then Enter again while it runs'],
        others: { 'POST /wecom_group/group_data_source': 1 },
        done: (page) => messageShown(page, '创建通知群成功'),
      },
    ],
  },
  {
    page: '医药登录',
    open: () => openAs(USER, '#/layout/integration/drugLogin', '.drug-login .ant-alert'),
    actions: [
      {
        action: '药师帮后台-登录',
        async ready(page) {
          const form = page.locator('.drug-login__form[data-platform="ysb"]');
          await form.locator('[data-field="account"]').fill('ysb-13800000001');
          await form.locator('[data-field="password"]').fill('YsbUser#2026');
        },
        target: (page) => page.locator('.drug-login__form[data-platform="ysb"] button'),
        path: '/drugAccount/createDrugAccount',
        method: 'POST',
        sent: 1,
        ways: ['double click', 'Enter, then Enter again while it runs'],
        done: async (page) => {
          await message(page, '药师帮后台登录成功');
          await until('the fields emptied', async () => (await page.locator('.drug-login__form[data-platform="ysb"] [data-field="account"]').inputValue()) === '');
          await page.waitForSelector('.ant-message-notice', { state: 'detached' });
        },
      },
    ],
  },
  {
    page: '线下发票 批次汇总',
    open: async () => {
      const opened = await openAs(ERP, '#/layout/invoicesClient', '.offline-invoice-page, .layout-page');
      await opened.page.click('.ant-tabs-tab:has-text("批次汇总")');
      const search = opened.page.locator('input[placeholder="批次号/企业单据号/客商/购方/税号"]');
      await search.fill('OB/2026-11#03');
      await search.press('Enter');
      await opened.page.waitForSelector('.ant-pagination-total-text:has-text("共 1 个批次")');
      return opened;
    },
    actions: [
      {
        action: '修改购方 保存修改',
        async ready(page) {
          await row(page, 'OB/2026-11#03').locator('button:has-text("修改购方")').click();
          const edit = page.locator('.offline-invoice-batches__edit .ant-modal-content');
          await edit.locator('input').nth(0).fill(unique('新购方医药有限公司'));
          await edit.locator('input').nth(1).fill('914403000ab');
        },
        target: (page) => page.locator('.offline-invoice-batches__edit button.ant-btn-primary'),
        path: '/offlineInvoice/batches/OB%2F2026-11%2303/buyer',
        method: 'PATCH',
        sent: 1,
        ways: ['double click', 'Enter, then Enter again while it runs'],
        done: async (page) => {
          await message(page, '已修改');
          await page.locator('.offline-invoice-batches__edit .ant-modal-content').waitFor({ state: 'hidden' });
          await page.waitForSelector('.ant-message-notice', { state: 'detached' });
        },
      },
    ],
  },
  {
    page: '线下发票（旧版）',
    open: async () => {
      const opened = await openAs(ERP, '#/layout/invoicesClientLegacy', '.legacy-invoice');
      await opened.page.click('.legacy-invoice button:has-text("切换到展示数据")');
      await opened.page.waitForSelector('.legacy-invoice .ant-card-head-title:has-text("展示数据(60)")');
      return opened;
    },
    actions: [
      {
        action: '更新',
        async ready(page) {
          const first = legacyRow(page, 0);
          await first.locator('button:has-text("修改")').click();
          await first.locator('input').fill(unique('N-'));
        },
        target: (page) => legacyRow(page, 0).locator('button.ant-btn-primary'),
        path: '/api/pur-sales-inv/updateMerchantNo/1',
        method: 'POST',
        sent: 1,
        ways: ['double click'],
        done: (page) => messageShown(page, '更新成功'),
      },
      {
        action: '删除',
        target: (page) => legacyRow(page, 0).locator('button.ant-btn-dangerous'),
        path: '/api/pur-sales-inv/delInvoices/1',
        method: 'POST',
        sent: 1,
        ways: ['double click, then double click the confirmation'],
        done: async (page) => {
          await message(page, '删除成功');
          await page.waitForSelector('.legacy-invoice .ant-card-head-title:has-text("展示数据(59)")');
          assert.equal(await page.locator('.ant-modal-confirm').count(), 0, 'no second confirmation left open');
        },
      },
    ],
  },
];

/** Page-level actions that need a page of their own each time (a sign-in leaves the sign-in page). */
const freshPages = [
  {
    page: '登录',
    action: '密码框回车',
    async open() {
      const opened = await stage.open({ hash: '#/login' });
      await opened.page.waitForSelector('.login-form');
      await opened.page.fill('[data-field="account"]', USER[0]);
      await opened.page.fill('[data-field="password"] input, input[data-field="password"]', USER[1]);
      return opened;
    },
    target: (page) => page.locator('[data-field="password"] input, input[data-field="password"]').first(),
    path: '/user/login',
    method: 'POST',
    sent: 1,
    ways: ['Enter in the field, then Enter again while it runs'],
    done: (page) => page.waitForSelector('.home-page'),
  },
  {
    page: '页头昵称',
    action: '昵称框回车',
    async open() {
      const opened = await openAs(USER, '#/layout/home', '.home-page');
      await opened.page.click('.nickname-edit');
      await opened.page.fill('.nickname-input input, input.nickname-input', unique('一次昵称'));
      return opened;
    },
    target: (page) => page.locator('.nickname-input input, input.nickname-input').first(),
    path: '/user/updateUserNickname',
    method: 'POST',
    sent: 1,
    ways: ['Enter in the field, then Enter again while it runs'],
    done: (page) => message(page, '昵称更新成功'),
  },
];

/** One action triggered twice in one way on an opened page: the change reaches the server once. */
async function sentOnce(page, action, way) {
  await action.ready?.(page);
  const before = await received(action.path, action.method);
  const othersBefore = {};
  for (const key of Object.keys(action.others ?? {})) othersBefore[key] = await received(key.split(' ')[1], key.split(' ')[0]);
  await faults([{ path: action.path, kind: 'hold', times: 1 }]);
  try {
    const held = () => until(`${action.path} to reach the server`, async () => (await received(action.path, action.method)) > before);
    await ways[way](page, action.target(page), held, action);
    await held();
    if (action.shot?.way === way) await screenshot(page, action.shot.name);
  } finally {
    await noFaults();
  }
  await action.done(page);
  assert.equal((await received(action.path, action.method)) - before, action.sent, `${action.method} ${action.path}`);
  for (const [key, expected] of Object.entries(action.others ?? {})) {
    const [method, path] = key.split(' ');
    assert.equal((await received(path, method)) - othersBefore[key], expected, key);
  }
  await action.outcome?.(page);
}

for (const p of pages) {
  let opened;
  const runs = p.actions.flatMap((action) => action.ways.map((way) => ({ action, way })));
  runs.forEach(({ action, way }, i) => {
    test(`${p.page} · ${action.action} · ${way}: sent once`, async () => {
      opened ??= await p.open();
      try {
        await sentOnce(opened.page, action, way);
      } finally {
        if (i === runs.length - 1) await opened.context.close();
      }
    });
  });
}

for (const action of freshPages) {
  for (const way of action.ways) {
    test(`${action.page} · ${action.action} · ${way}: sent once`, async () => {
      const { context, page } = await action.open();
      try {
        await sentOnce(page, action, way);
      } finally {
        await context.close();
      }
    });
  }
}

// ---- a change, then its list again: the reload fails ----

const reloads = [
  {
    page: '用户管理',
    dialog: '会员管理',
    open: () => openAs(SUPER, '#/layout/admin/user', '.admin-user-page .ant-table-row'),
    async ready(page) {
      await row(page, '13800000001').locator('.admin-user__member').click();
      await page.waitForSelector('.user-membership-dialog .ant-select-selection-item');
      await page.fill('.user-membership-dialog [data-field="verifyCode"]', await adminCode(page, 'recharge_member'));
    },
    box: 'user-membership-dialog',
    change: ['POST', '/user/membership/extend'],
    list: { path: '/user/getUserList', kind: 'notOk', msg: '用户服务维护中', times: 1 },
    done: '会员开通/延期成功',
    failedList: '获取用户列表异常',
    shot: 'once-membership-reload-failed',
  },
  {
    page: '用户管理',
    dialog: '暂停会员权益',
    open: () => openAs(SUPER, '#/layout/admin/user', '.admin-user-page .ant-table-row'),
    async ready(page) {
      await row(page, '13800000001').locator('.admin-user__member-switch').click();
      await page.waitForSelector('.user-member-switch-dialog .ant-modal-title');
      await page.fill('.user-member-switch-dialog [data-field="verifyCode"]', await adminCode(page, 'pause_member'));
    },
    box: 'user-member-switch-dialog',
    change: ['POST', '/user/membership/active'],
    list: { path: '/user/getUserList', kind: 'notOk', msg: '用户服务维护中', times: 1 },
    done: '会员状态更新成功',
    failedList: '获取用户列表异常',
  },
  {
    page: '会员套餐',
    dialog: '停用会员套餐',
    open: () => openAs(SUPER, '#/layout/admin/membershipPlan', '.membership-plan-admin .ant-table-row'),
    async ready(page) {
      await row(page, 'starter_year').locator('.ant-switch').click();
      await page.waitForSelector('.plan-status-dialog .ant-modal-title');
      await page.fill('.plan-status-dialog [data-field="verifyCode"]', await adminCode(page, 'manage_membership_plan'));
    },
    box: 'plan-status-dialog',
    change: ['POST', '/user/membership/plans/starter_year/active'],
    list: { path: '/user/membership/plans/admin', kind: 'notOk', msg: '套餐服务维护中', times: 1 },
    done: '会员套餐已',
    failedList: '获取会员套餐管理列表异常',
  },
  {
    page: '企业机构',
    dialog: '新增企业机构',
    open: () => openAs(SUPER, '#/layout/admin/enterprise-organization', '.enterprise-organization-page .ant-table-row'),
    async ready(page) {
      await page.click('button:has-text("新增企业机构")');
      await page.fill('.org-dialog [data-field="organizationName"]', unique('刷新失败机构'));
    },
    box: 'org-dialog',
    change: ['POST', '/enterpriseOrganizations'],
    // The create passes; the list after it fails.
    list: { path: '/enterpriseOrganizations', kind: 'notOk', msg: '机构服务维护中', after: 1, times: 1 },
    done: '企业机构已保存',
    failedList: '获取企业机构异常',
  },
  {
    page: '外部资源',
    dialog: '数据库连接',
    open: () => openAs(SUPER, '#/layout/admin/external-resource', '.external-resource-page .ant-table-row'),
    async ready(page) {
      await row(page, '杭州库存库').locator('a:has-text("编辑")').click();
      await page.fill('.data-source-dialog [data-field="sourceName"]', unique('杭州库存库'));
    },
    box: 'data-source-dialog',
    change: ['PUT', '/externalResource/dataSources/2'],
    list: { path: '/externalResource/dataSources', kind: 'notOk', msg: '连接服务维护中', times: 1 },
    done: '连接保存成功',
    failedList: '外部数据库配置加载失败',
  },
];

for (const r of reloads) {
  test(`${r.page} · ${r.dialog}: the change saved and its list reload failing, the dialog closes and says so; a second OK sends nothing`, async () => {
    const { context, page } = await r.open();
    await r.ready(page);
    const [method, path] = r.change;
    const before = await received(path, method);
    await faults([r.list]);
    try {
      await okOf(r.box)(page).click();
      await message(page, r.done);
      await notice(page, r.failedList);
    } finally {
      await noFaults();
    }
    await page.locator(`.${r.box} .ant-modal`).waitFor({ state: 'hidden' });
    if (r.shot) await still(page, r.shot);
    // Its OK is gone with it: the Enter of a user who thinks nothing happened sends nothing again.
    await page.keyboard.press('Enter');
    assert.equal((await received(path, method)) - before, 1, `${method} ${path}`);
    await context.close();
  });
}
