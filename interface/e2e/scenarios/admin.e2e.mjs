// Membership and administration pages in Chromium against the stand-in server, with the host fake.
// Each page: its job and its main error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumStage, screenshot, until } from '../harness.mjs';
import { seededExpiry } from '../seed-dates.mjs';
import { freshAdminCode, sentAdminCode } from '../admin-codes.mjs';

const stage = chromiumStage();

const SUPER = ['super@brivane.test', 'Super#2026pass'];

/** A page of a user signed in through the server (the stored login the interface checks at start). */
async function openAs([account, password]) {
  return stage.open({ user: await stage.api.signIn(account, password) });
}

/** Loads the interface at a page of the layout (listeners set before, see every request). */
async function start(page, path, selector) {
  await page.goto(stage.url(`#/layout/${path}`));
  await page.waitForSelector(selector);
}

async function open(page, path, selector) {
  await page.evaluate((h) => (location.hash = h), `#/layout/${path}`);
  await page.waitForSelector(selector);
}

/** Requests to the API whose path (under /api/brivane) starts with the prefix. */
function recordRequests(page, prefix) {
  const seen = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    const path = u.pathname.replace(/^\/api\/brivane/, '');
    if (u.pathname.startsWith('/api/brivane') && path.startsWith(prefix) && r.method() !== 'OPTIONS') {
      seen.push({ method: r.method(), path, query: u.searchParams, body: r.postData() ? JSON.parse(r.postData()) : undefined });
    }
  });
  return seen;
}

const message = (page, text) => page.waitForSelector(`.ant-message-notice:has-text("${text}")`);
const notice = (page, text) => page.waitForSelector(`.ant-notification-notice:has-text("${text}")`);
const dialog = (page, cls) => page.locator(`.${cls} .ant-modal`);
const ok = (page, cls) => page.click(`.${cls} .ant-modal-footer .ant-btn-primary`);
const row = (page, text) => page.locator('.ant-table-row', { hasText: text });

/** The row with the text, turning the pages of the table in `scope` until it shows. */
async function rowOnSomePage(scope, text) {
  for (;;) {
    const found = scope.locator('.ant-table-row', { hasText: text }).first();
    if (await found.count()) return found;
    const next = scope.locator('.ant-pagination-next:not(.ant-pagination-disabled)').first();
    assert.equal(await next.count(), 1, `no row with ${text}`);
    const active = scope.locator('.ant-pagination-item-active').first();
    const before = await active.textContent();
    await next.click();
    await until(`the page after ${before}`, async () => (await active.textContent()) !== before);
  }
}

async function choose(page, trigger, option) {
  await trigger.click();
  await page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option', { hasText: option }).first().click();
}

/** The code the server mailed the super administrator for a type (the dialog's own button sent it). */
const sentCode = (type) => sentAdminCode(stage, type);

/** Has the server send a fresh code directly (a dialog's button is still counting down). */
const freshCode = (page, type) => freshAdminCode(stage, page, type);

async function codeFromButton(page, cls, type) {
  await page.click(`.${cls} .verify-code-button`);
  await page.waitForSelector(`.${cls} .verify-code-button:is(:has-text("60s"), :has-text("59s"), :has-text("58s"))`);
  return sentCode(type);
}

/** Clicks and waits for the API reply the click causes. */
async function clickFor(page, selector, pathPart) {
  await Promise.all([page.waitForResponse((r) => r.url().includes(pathPart) && r.request().method() !== 'OPTIONS'), page.click(selector)]);
}

/** A screenshot of the page itself: notifications closed, short messages gone. */
async function pageShot(page, name) {
  await page.locator('.ant-notification-notice-close').evaluateAll((buttons) => buttons.forEach((b) => b.click()));
  await page.waitForFunction(() => !document.querySelector('.ant-message-notice, .ant-notification-notice'));
  // Tables that a click scrolled sideways start at their first column again.
  await page.evaluate(() => document.querySelectorAll('.ant-table-content, .ant-table-body').forEach((t) => t.scrollTo({ left: 0 })));
  await screenshot(page, name);
}

const wrong = (code) => (code === '000000' ? '111111' : '000000');
const faults = (rules) => stage.api.control('POST', '/__control/faults', { rules });
const noFaults = () => stage.api.control('DELETE', '/__control/faults');

test('own membership, the plans on sale and the records page; a failed plan list shows its notification and no plans', async () => {
  const { context, page } = await openAs(['zhang.member@brivane.test', 'Member#2026pass']);
  await start(page, 'account/membership', '.membership-page');
  assert.equal(await page.textContent('.membership-page__status'), '生效中');
  const expiry = await seededExpiry(stage.api, '2027-06-30T23:59:59+08:00');
  assert.match(await page.textContent('.membership-page__card'), new RegExp(`入门版.*个人会员.*${expiry}.*微信支付`, 's'));
  assert.equal((await page.textContent('.membership-page__alert')).trim(), '会员有效，可以正常使用已开通等级内的功能。');
  await pageShot(page, 'membership');

  await open(page, 'account/membership/plans', '.membership-plan');
  const prices = await page.locator('.membership-plan__price').allTextContents();
  assert.deepEqual(prices, ['¥29.90', '¥299.00', '¥99.00', '¥999.00', '¥0.01']);
  await pageShot(page, 'membership-plans');

  await open(page, 'account/membership/records', '.membership-records-page');
  await pageShot(page, 'membership-records');
  await page.click('.membership-records-page button:has-text("会员中心")');
  await page.waitForURL(/#\/layout\/account\/membership$/);

  await faults([{ path: '/user/membership/plans', kind: 'notOk', msg: '套餐服务维护中', times: 1 }]);
  await page.evaluate(() => (location.hash = '#/layout/account/membership/plans'));
  await page.reload();
  await notice(page, '获取会员套餐异常');
  assert.match(await page.textContent('.ant-notification'), /套餐服务维护中/);
  await page.waitForSelector('.membership-plans-page .ant-empty:has-text("暂无可购买套餐")');
  await noFaults();
  await context.close();
});

test('plans: create with the code checks, switch off through its dialog, edit a key with "/" and a blank', async () => {
  const { context, page } = await openAs(SUPER);
  const sent = recordRequests(page, '/user/membership/plans');
  await start(page, 'admin/membershipPlan', '.membership-plan-admin .ant-table-row');
  assert.equal(await row(page, 'pro_quarter').locator('.ant-switch-checked').count(), 0);

  await page.click('button:has-text("新增套餐")');
  const d = dialog(page, 'plan-dialog');
  await d.locator('[data-field="name"]').fill('入门版45天');
  await choose(page, d.locator('.ant-form-item', { hasText: '套餐周期' }).locator('.ant-select-selector'), '自定义');
  await d.locator('[data-field="days"] input, input[data-field="days"]').first().fill('45');
  await d.locator('[data-field="priceYuan"] input, input[data-field="priceYuan"]').first().fill('19.9');
  await page.waitForFunction(() => document.querySelector('.plan-dialog [data-field="planKey"]')?.value === 'starter_45d');
  await ok(page, 'plan-dialog');
  await message(page, '请输入超管邮箱验证码');
  assert.equal(sent.filter((r) => r.method === 'POST').length, 0);

  const code = await codeFromButton(page, 'plan-dialog', 'manage_membership_plan');
  await d.locator('[data-field="verifyCode"]').fill(wrong(code));
  await ok(page, 'plan-dialog');
  await notice(page, '新增会员套餐异常');
  assert.equal(await d.isVisible(), true);
  await d.locator('[data-field="verifyCode"]').fill(code);
  await ok(page, 'plan-dialog');
  await message(page, '会员套餐已新增');
  await row(page, 'starter_45d').waitFor();
  assert.match(await row(page, 'starter_45d').textContent(), /入门版45天.* ￥19\.90.*45/);
  const created = sent.filter((r) => r.method === 'POST').at(-1).body;
  assert.deepEqual([created.planKey, created.priceCent, created.days, created.sortOrder], ['starter_45d', 1990, 45, 109]);

  // Moving a switch opens the status dialog; the switch keeps the stored state until the reload.
  await row(page, 'pro_month').locator('.ant-switch').click();
  await page.waitForSelector('.plan-status-dialog .ant-modal-title:has-text("停用会员套餐")');
  assert.equal(await row(page, 'pro_month').locator('.ant-switch-checked').count(), 1);
  await page.locator('.plan-status-dialog [data-field="verifyCode"]').fill(await freshCode(page, 'manage_membership_plan'));
  await ok(page, 'plan-status-dialog');
  await message(page, '会员套餐已停用');
  await page.waitForFunction(() => [...document.querySelectorAll('.ant-table-row')].some((r) => r.textContent.includes('pro_month') && !r.querySelector('.ant-switch-checked')));

  await row(page, 'flagship/旧 年卡').locator('a:has-text("编辑")').click();
  await page.waitForSelector('.plan-dialog .ant-modal-title:has-text("编辑会员套餐")');
  assert.equal(await d.locator('[data-field="planKey"]').inputValue(), 'flagship/旧 年卡');
  assert.equal(await d.locator('.ant-form-item', { hasText: '套餐周期' }).locator('.ant-select-disabled').count(), 1);
  await d.locator('[data-field="name"]').fill('旗舰版年卡');
  await d.locator('[data-field="verifyCode"]').fill(await freshCode(page, 'manage_membership_plan'));
  await ok(page, 'plan-dialog');
  await message(page, '会员套餐已更新');
  const put = sent.find((r) => r.method === 'PUT');
  assert.equal(put.path, '/user/membership/plans/flagship%2F%E6%97%A7%20%E5%B9%B4%E5%8D%A1');
  assert.equal('planKey' in put.body, false);
  await row(page, '旗舰版年卡').first().waitFor();
  await pageShot(page, 'admin-membership-plan');
  await context.close();
});

test('ledger: server paging keeps the page on 查询, a failed load keeps the rows, one user\'s records in user scope', async () => {
  const { context, page } = await openAs(SUPER);
  const sent = recordRequests(page, '/user/membership/rechargeRecords/admin');
  await start(page, 'admin/recharge-records', '.recharge-records .ant-table-row');
  assert.equal(await page.locator('.recharge-records .ant-table-row').count(), 20);
  assert.match(await page.textContent('.recharge-records .ant-pagination-total-text'), /^共 \d+ 条$/);
  await clickFor(page, '.recharge-records .ant-pagination-item-2', 'rechargeRecords');
  await page.waitForFunction(() => document.querySelector('.recharge-records .ant-pagination-item-active')?.textContent === '2');
  const firstOfPage2 = await page.locator('.recharge-records .ant-table-row').first().textContent();
  await clickFor(page, '.recharge-records button:has-text("查")', 'rechargeRecords');
  assert.deepEqual(sent.map((r) => r.query.get('page')), ['1', '2', '2']);
  assert.equal(sent[0].query.toString(), 'page=1&pageSize=20&keyword=');

  await faults([{ path: '/user/membership/rechargeRecords/admin', kind: 'notOk', msg: '账本维护中', times: 1 }]);
  await page.click('.recharge-records button:has-text("查")');
  await notice(page, '获取充值记录异常');
  assert.equal(await page.locator('.recharge-records .ant-table-row').first().textContent(), firstOfPage2);
  await pageShot(page, 'admin-recharge-records');

  await open(page, 'admin/user/u-m01/recharge-records', '.recharge-records__scope');
  await page.waitForFunction(() => document.querySelector('.recharge-records__subtitle')?.textContent === 'u-m01');
  await page.waitForFunction(() => document.querySelectorAll('.recharge-records .ant-table-row').length === 2);
  assert.match(await page.textContent('.recharge-records__scope'), /会员状态未知\s*到期时间：-/);
  const headers = await page.locator('.recharge-records .ant-table-thead th').allTextContents();
  assert.ok(!headers.includes('用户') && headers.includes('订单号'));
  assert.equal(await page.locator('.recharge-records [data-field="userKeyword"]').count(), 0);
  assert.equal(sent.at(-1).query.get('userKeyword'), 'u-m01');
  assert.equal(sent.at(-1).query.get('page'), '1');
  await pageShot(page, 'admin-user-recharge-records');

  await open(page, 'admin/membership-change-log', '.membership-change-log .ant-table-row');
  await choose(page, page.locator('.membership-change-log [data-field="action"]').locator('..'), '暂停');
  await page.click('.membership-change-log button:has-text("查")');
  await page.waitForFunction(() => {
    const tags = [...document.querySelectorAll('.membership-change-log .ant-table-row .ant-tag')].map((t) => t.textContent);
    return tags.length > 0 && tags.every((t) => t === '暂停');
  });
  await pageShot(page, 'admin-membership-change-log');
  await context.close();
});

test('users: role, nickname and membership changes; a wrong code keeps the dialog open; OK sends once', async () => {
  const { context, page } = await openAs(SUPER);
  const sent = recordRequests(page, '/user/');
  await start(page, 'admin/user', '.admin-user-page .ant-table-row');
  const superRow = row(page, 'super@brivane.test');
  assert.equal(await superRow.locator('.admin-user__role.ant-select-disabled').count(), 1);
  assert.equal(await superRow.locator('.admin-user__flag.ant-switch-disabled').count(), 1);
  const target = await rowOnSomePage(page.locator('.admin-user-page'), '13800000002');

  await choose(page, target.locator('.admin-user__role'), 'ERP内部用户');
  await page.waitForSelector('.user-role-dialog .ant-modal-title:has-text("修改用户角色")');
  assert.match(await target.locator('.admin-user__role').textContent(), /普通用户/);
  const code = await codeFromButton(page, 'user-role-dialog', 'change_user_role');
  await page.fill('.user-role-dialog [data-field="verifyCode"]', wrong(code));
  await ok(page, 'user-role-dialog');
  await notice(page, '更新用户角色异常');
  assert.equal(await dialog(page, 'user-role-dialog').isVisible(), true);
  await page.fill('.user-role-dialog [data-field="verifyCode"]', code);
  await ok(page, 'user-role-dialog');
  await message(page, '用户角色修改成功');
  await page.waitForFunction(() => [...document.querySelectorAll('.ant-table-row')].some((r) => r.textContent.includes('13800000002') && r.textContent.includes('ERP内部用户')));

  await target.locator('.admin-user__nickname').click();
  await page.fill('.user-nickname-dialog [data-field="nickname"]', '   ');
  await ok(page, 'user-nickname-dialog');
  await message(page, '请输入昵称');
  await page.fill('.user-nickname-dialog [data-field="nickname"]', ' 新同事 ');
  await ok(page, 'user-nickname-dialog');
  await message(page, '昵称修改成功');
  await row(page, '新同事').waitFor();

  await target.locator('.admin-user__member').click();
  await page.waitForSelector('.user-membership-dialog .ant-select-selection-item:has-text("入门版（1级）")');
  await page.fill('.user-membership-dialog [data-field="verifyCode"]', await freshCode(page, 'recharge_member'));
  await faults([{ path: '/user/membership/extend', kind: 'slow', delayMs: 1500, times: 1 }]);
  await page.dblclick('.user-membership-dialog .ant-modal-footer .ant-btn-primary');
  await message(page, '会员开通/延期成功');
  await noFaults();
  assert.equal(sent.filter((r) => r.path === '/user/membership/extend').length, 1);
  await page.waitForFunction(() => [...document.querySelectorAll('.ant-table-row')].some((r) => r.textContent.includes('13800000002') && r.textContent.includes('生效中')));
  await pageShot(page, 'admin-user');
  await context.close();
});

test('organisations: create, bind users across pages, a data source (others\' disabled, cleared unbinds), the WeCom pool in tick order', async () => {
  const { context, page } = await openAs(SUPER);
  const sent = recordRequests(page, '/enterpriseOrganizations');
  await start(page, 'admin/enterprise-organization', '.enterprise-organization-page .ant-table-row');

  await page.click('button:has-text("新增企业机构")');
  await page.waitForSelector('.org-dialog :text("机构编码将在保存后由系统自动生成")');
  await ok(page, 'org-dialog');
  await message(page, '机构名称不能为空');
  await page.fill('.org-dialog [data-field="organizationName"]', '  测试新机构 ');
  await ok(page, 'org-dialog');
  await message(page, '企业机构已保存');
  const org = await rowOnSomePage(page.locator('.enterprise-organization-page'), '测试新机构');
  assert.match(await org.textContent(), /ORG\d{4}/);

  await org.locator('a:has-text("绑定用户")').click();
  const users = page.locator('.org-users-dialog');
  await users.locator('.ant-table-row', { hasText: 'admin@brivane.test' }).first().locator('.ant-checkbox-input').check();
  await (await rowOnSomePage(users, 'zheng.none@brivane.test')).locator('.ant-checkbox-input').check();
  await users.locator('.ant-pagination-item-1').click();
  assert.equal(await users.locator('.ant-table-row', { hasText: 'admin@brivane.test' }).first().locator('.ant-checkbox-checked').count(), 1);
  await faults([{ path: '/enterpriseOrganizations/*', kind: 'notOk', msg: '机构服务维护中', times: 1 }]);
  await ok(page, 'org-users-dialog');
  await notice(page, '绑定企业机构用户异常');
  assert.equal(await dialog(page, 'org-users-dialog').isVisible(), true);
  await ok(page, 'org-users-dialog');
  await message(page, '机构用户绑定已更新');
  assert.deepEqual(sent.filter((r) => r.path.endsWith('/users')).at(-1).body, { userUniqueIds: ['u-admin', 'u-m10'] });
  await page.waitForFunction(() => [...document.querySelectorAll('.ant-table-row')].some((r) => r.textContent.includes('测试新机构') && r.textContent.includes('郑开单')));

  await org.locator('a:has-text("绑定数据源")').click();
  await page.click('.org-datasource-dialog .ant-select-selector');
  const disabled = page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option-disabled');
  assert.deepEqual(await disabled.allTextContents(), ['云枢ERP主库 / sqlserver / 德瑞ERP (de_rur)', '杭州库存库 / mysql / 未绑定适配器']);
  await page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option', { hasText: '上海ERP库' }).click();
  await ok(page, 'org-datasource-dialog');
  await message(page, '机构 ERP 数据源绑定已更新');
  await page.waitForFunction(() => [...document.querySelectorAll('.ant-table-row')].some((r) => r.textContent.includes('测试新机构') && r.textContent.includes('上海ERP库 / 未绑定适配器')));
  await org.locator('a:has-text("绑定数据源")').click();
  await page.hover('.org-datasource-dialog .ant-select');
  await page.click('.org-datasource-dialog .ant-select-clear');
  await ok(page, 'org-datasource-dialog');
  await message(page, '机构 ERP 数据源绑定已更新');
  assert.deepEqual(sent.filter((r) => r.path.endsWith('/data-source')).at(-1).body, { dataSourceUniqueId: null });

  await page.click('.enterprise-organization-page .ant-pagination-item-1');
  await row(page, '云枢医药有限公司').locator('a:has-text("企业微信成员")').click();
  const pool = page.locator('.org-wecom-dialog');
  // The saved members show at once; the WeCom list comes after them and moves them to later pages.
  await pool.locator('.ant-table-row', { hasText: 'ZhangWei' }).waitFor();
  await until('the WeCom member list', async () => (await pool.locator('.ant-spin-spinning').count()) === 0);
  assert.equal(await (await rowOnSomePage(pool, '已离职成员')).locator('.ant-checkbox-checked').count(), 1);
  await pool.locator('[data-field="memberSearch"] input, input[data-field="memberSearch"]').first().fill('wang');
  await pool.locator('.ant-table-row', { hasText: 'WangFang' }).locator('.ant-checkbox-input').check();
  await pool.locator('[data-field="memberSearch"] input, input[data-field="memberSearch"]').first().fill('');
  await ok(page, 'org-wecom-dialog');
  await message(page, '企业微信成员配置已更新');
  const members = sent.filter((r) => r.path.endsWith('/wecom-members')).at(-1).body.members;
  assert.deepEqual(members.map((m) => m.userid), ['ZhangWei', 'LiNa', 'departed.user', 'WangFang']);
  assert.deepEqual(members[3], { userid: 'WangFang', name: '王芳', departments: [{ id: 2, name: '运营部' }] });
  await page.waitForSelector('.enterprise-organization-page .ant-tag:has-text("已配置 4 人")');
  await pageShot(page, 'admin-enterprise-organization');
  await noFaults();
  await context.close();
});

test('external resources: a connection edit keeps the password, statements are checked by the server, field mappings update their own', async () => {
  const { context, page } = await openAs(SUPER);
  const sent = recordRequests(page, '/externalResource/');
  await start(page, 'admin/external-resource', '.external-resource-page .ant-table-row');

  await row(page, '杭州库存库').locator('a:has-text("编辑")').click();
  assert.equal(await page.inputValue('.data-source-dialog [data-field="password"] input, .data-source-dialog input[data-field="password"]'), '');
  await page.fill('.data-source-dialog [data-field="sourceName"]', '杭州库存库（新）');
  await ok(page, 'data-source-dialog');
  await message(page, '连接保存成功');
  const put = sent.find((r) => r.method === 'PUT' && r.path === '/externalResource/dataSources/2');
  assert.equal('password' in put.body, false);
  assert.equal('enterpriseOrganization' in put.body, false);
  await row(page, '报表只读库').locator('a:has-text("测试")').click();
  await page.waitForSelector('.ant-message-warning:has-text("连接失败：无法连接到 10.0.9.30:3307")');

  await page.click('.ant-tabs-tab:has-text("SQL映射")');
  await page.click('button:has-text("新增SQL映射")');
  const sqlDialog = page.locator('.sql-mapping-dialog');
  await sqlDialog.locator('[data-field="sqlMappingName"]').fill('queryStockSince');
  await sqlDialog.locator('[data-field="sql"]').fill('SELECT * FROM KC_SPKC WHERE RIQ >= :kaisrq');
  await sqlDialog.locator('button:has-text("添加参数")').click();
  await sqlDialog.locator('.param-entry__input').fill('kaisrq');
  await sqlDialog.locator('[data-param="kaisrq"]').fill('2026-01-01');
  await sqlDialog.locator('.param-entry__input').fill('startDate');
  assert.equal(await sqlDialog.locator('[data-param="startDate"]').inputValue(), '2026-01-01');
  await ok(page, 'sql-mapping-dialog');
  await notice(page, '保存SQL映射异常');
  assert.match(await page.textContent('.ant-notification'), /参数未声明：kaisrq/);
  await sqlDialog.locator('[data-field="sql"]').fill('SELECT * FROM KC_SPKC WHERE RIQ >= :startDate');
  await ok(page, 'sql-mapping-dialog');
  await message(page, 'SQL映射保存成功');
  await row(page, 'queryStockSince').waitFor();

  await row(page, 'queryDrugStock').locator('a:has-text("试运行")').click();
  await page.waitForSelector('.preview-dialog .ant-table-row');
  assert.equal(await page.locator('.preview-dialog .ant-table-row').count(), 3);
  assert.match(await page.textContent('.preview-dialog'), /<img src=x onerror=alert\(1\)>/);
  assert.equal(await page.locator('.preview-dialog img').count(), 0);
  // Earlier notifications (they stay 300 s) cover the dialog's corner.
  await page.locator('.ant-notification-notice-close').evaluateAll((buttons) => buttons.forEach((b) => b.click()));
  await page.click('.preview-dialog .ant-modal-close');
  await page.waitForSelector('.preview-dialog .ant-modal', { state: 'hidden' });
  await row(page, 'queryDrugStock').locator('a:has-text("校验")').click();
  await message(page, 'SQL校验通过');

  // The field-mapping tab filtered on another SQL mapping: the dialog still updates queryDrugStock's own mappings.
  await page.click('.ant-tabs-tab:has-text("字段映射")');
  await choose(page, page.locator('.ant-tabs-tabpane-active .admin-toolbar .ant-select'), 'queryCustomer');
  await page.waitForFunction(() => document.querySelectorAll('.ant-tabs-tabpane-active .ant-table-row').length === 2);
  await page.click('button:has-text("新增映射")');
  const fields = page.locator('.field-mapping-dialog');
  await fields.locator('[data-standard-field="drugCode"]').waitFor();
  assert.equal(await fields.locator('[data-standard-field="drugCode"] input, input[data-standard-field="drugCode"]').first().inputValue(), 'drugCode');
  await fields.locator('[data-standard-field="spec"] input, input[data-standard-field="spec"]').first().fill('GUIG');
  await fields.locator('[data-standard-field="updatedAt"] input, input[data-standard-field="updatedAt"]').first().fill('RIQ');
  // One of the two new mappings fails: the other is saved; the second OK must not create it again.
  await faults([{ path: '/externalResource/fieldMappings', kind: 'notOk', msg: '映射服务繁忙', times: 1 }]);
  await ok(page, 'field-mapping-dialog');
  await notice(page, '保存字段映射异常');
  await page.waitForFunction(() => !document.querySelector('.field-mapping-dialog .ant-btn-loading'));
  assert.equal(await dialog(page, 'field-mapping-dialog').isVisible(), true);
  await ok(page, 'field-mapping-dialog');
  await message(page, '字段映射保存成功');
  await noFaults();
  const writes = sent.filter((r) => r.path.startsWith('/externalResource/fieldMappings') && r.method !== 'GET');
  // The existing mappings were updated, each new field created once (one of them on the second OK).
  const posts = writes.filter((r) => r.method === 'POST').map((r) => r.body.standardField);
  assert.deepEqual([...new Set(posts)].sort(), ['spec', 'updatedAt']);
  assert.equal(posts.length, 3);
  const puts = writes.filter((r) => r.method === 'PUT').map((r) => r.body.standardField);
  assert.deepEqual([...new Set(puts)].sort(), ['drugCode', 'drugName', 'spec', 'stock', 'updatedAt'].filter((f) => !posts.slice(2).includes(f)));
  await page.click('.ant-tabs-tab:has-text("数据库连接")');
  await pageShot(page, 'admin-external-resource');
  await context.close();
});

test('system logs: view a file\'s tail, reload with more lines, server text as text, copy; a failed list keeps its rows', async () => {
  const { context, page } = await openAs(SUPER);
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const sent = recordRequests(page, '/systemLog/');
  await start(page, 'admin/log', '.log-file-table .ant-table-row');
  assert.equal(await page.textContent('.log-file-table .ant-pagination-total-text'), '共 15 个文件');
  assert.ok(sent.every((r) => r.query.get('userUniqueId') === 'u-super'));

  await row(page, 'global-2026-12-04.log').locator('a:has-text("查看")').click();
  await page.waitForFunction(() => document.querySelector('.log-content__meta')?.textContent.includes('500'));
  assert.match(await page.textContent('.log-content__meta'), /21\.\d\d MB.*500.*是/);
  await page.fill('.log-content__lines input', '5000');
  await page.click('.log-content button:has-text("重新加载")');
  await page.waitForFunction(() => document.querySelector('.log-content__meta')?.textContent.includes('5000'));
  assert.match(await page.textContent('.log-content__text'), /line=200000$/);
  await row(page, 'global-2026-12-03.log').locator('a:has-text("查看")').click();
  await page.waitForFunction(() => document.querySelector('.log-content__meta')?.textContent.includes('global-2026-12-03.log'));
  assert.equal(sent.filter((r) => r.path === '/systemLog/content').at(-1).query.get('tailLines'), '5000');

  await choose(page, page.locator('.log-filter [data-field="logType"]').locator('..'), '错误日志');
  await page.waitForFunction(() => document.querySelector('.log-file-table .ant-table-row')?.textContent.includes('error-'));
  await page.fill('.log-filter [data-field="keyword"] input, .log-filter input[data-field="keyword"]', '<script>');
  await page.press('.log-filter [data-field="keyword"] input, .log-filter input[data-field="keyword"]', 'Enter');
  await page.waitForFunction(() => !document.querySelector('.log-content__meta'));
  await page.locator('.log-file-table .ant-table-row a:has-text("查看")').first().click();
  await page.waitForFunction(() => document.querySelector('.log-content__text')?.textContent.includes('<script>alert("log")</script>'));
  assert.equal(await page.locator('.log-content__text script').count(), 0);

  await page.click('.log-content button:has-text("复")');
  await message(page, '日志内容已复制');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), await page.textContent('.log-content__text'));
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
  });
  await page.click('.log-content button:has-text("复")');
  await page.waitForSelector('.ant-message-error:has-text("复制失败（可能浏览器权限限制）")');

  const before = await page.locator('.log-file-table .ant-table-row').allTextContents();
  await faults([{ path: '/systemLog/files', kind: 'notOk', msg: '日志服务维护中', times: 1 }]);
  await page.click('.log-filter button:has-text("查")');
  await notice(page, '查询日志文件异常');
  await page.waitForFunction(() => !document.querySelector('.log-file-table .ant-spin-spinning'));
  assert.deepEqual(await page.locator('.log-file-table .ant-table-row').allTextContents(), before);
  await noFaults();
  await row(page, 'error-2026-12-04.log').locator('a:has-text("查看")').click();
  await page.waitForSelector('.log-content__text');
  await pageShot(page, 'admin-system-log');
  await context.close();
});
