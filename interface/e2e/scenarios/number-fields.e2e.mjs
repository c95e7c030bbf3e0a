// Number fields left empty or holding a text that is no number, in Chromium against the stand-in
// server: a field that must hold a number is refused under itself with its bounds and nothing
// reaches the server; a text that is no number ("0.00" + End + "7.5", "1..2", "12a", "1,200",
// "７.５元", "-3", "7.5 元" pasted) stays as typed, refused under the field with what the field wants
// and the characters no number has, also after a step (the arrow keys, ▲, ▼), and nothing is sent;
// full-width digits are the number they stand for, shown and sent half-width; a field whose empty
// value stands for a number shows that number once it is left; no text shows "null".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumStage, screenshot, until } from '../harness.mjs';
import { freshAdminCode } from '../admin-codes.mjs';
import { fieldAtRest, refusalFits, typeFullWidth, typeRefused } from '../number-typings.mjs';

const stage = chromiumStage();
const SUPER = ['super@brivane.test', 'Super#2026pass'];

async function openAs([account, password], hash, ready) {
  const opened = await stage.open({ user: await stage.api.signIn(account, password), hash });
  await opened.page.waitForSelector(ready);
  return opened;
}

/** How many requests for the path (and method) the stand-in server has received so far. */
async function received(path, method) {
  const query = new URLSearchParams({ path, ...(method ? { method } : {}) });
  return (await stage.api.control('GET', `/__control/received?${query}`)).count;
}

/** The number field named `field` (data-field) inside `scope`. */
const numberField = (page, scope, field) => page.locator(`${scope} input[data-field="${field}"], ${scope} [data-field="${field}"] input`).first();
/** The refusal the form shows under the field (empty while it accepts). */
const refusalUnder = (page, scope, field) =>
  page.locator(`${scope} .ant-form-item:has([data-field="${field}"]) .ant-form-item-explain-error, ${scope} .ant-form-item:has(input[data-field="${field}"]) .ant-form-item-explain-error`);
const noNull = async (page) => assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /null/);

/**
 * The 会员天数 of both membership dialogs: emptied, OK is refused under the field and sends nothing,
 * however often it is pressed; a number typed then goes out as it shows.
 */
const membershipDialogs = [
  {
    name: '用户管理 · 个人会员',
    hash: '#/layout/admin/user',
    ready: '.admin-user-page .ant-table-row',
    open: async (page) => page.locator('.ant-table-row', { hasText: '13800000001' }).locator('.admin-user__member').click(),
    box: '.user-membership-dialog',
  },
  {
    name: '企业机构 · 续期/调整',
    hash: '#/layout/admin/enterprise-organization',
    ready: '.enterprise-organization-page .ant-table-row',
    open: async (page) => page.locator('.ant-table-row', { hasText: '杭州康宁药业有限公司' }).locator('.org-membership__actions button', { hasText: '续期/调整' }).click(),
    box: '.org-membership-dialog',
  },
];

for (const d of membershipDialogs) {
  test(`${d.name}: 会员天数 emptied or holding no number is refused under the field and nothing is sent; the days typed then are sent`, async () => {
    const { page, context } = await openAs(SUPER, d.hash, d.ready);
    const sent = [];
    page.on('request', (r) => r.url().includes('/user/membership/extend') && r.method() === 'POST' && sent.push(JSON.parse(r.postData())));
    await d.open(page);
    const days = numberField(page, d.box, 'days');
    await days.waitFor();
    assert.equal(await days.inputValue(), '30');
    await page.fill(`${d.box} [data-field="verifyCode"]`, await freshAdminCode(stage, page, 'recharge_member'));
    const before = await received('/user/membership/extend', 'POST');

    await typeRefused(days, { wants: '会员天数须为 1 到 9007199254740991 之间的整数' });
    await page.click(`${d.box} .ant-modal-footer .ant-btn-primary`);
    await days.fill('9007199254740992');
    await refusalUnder(page, d.box, 'days').filter({ hasText: '会员天数须为 1 到 9007199254740991 之间的整数' }).waitFor();
    await page.click(`${d.box} .ant-modal-footer .ant-btn-primary`);
    assert.equal(await days.inputValue(), '9007199254740992');
    assert.equal(await page.locator(`${d.box} .ant-modal`).isVisible(), true);

    await days.fill('');
    await refusalUnder(page, d.box, 'days').filter({ hasText: '请输入会员天数（1 到 9007199254740991 之间的整数）' }).waitFor();
    for (let i = 0; i < 2; i++) await page.click(`${d.box} .ant-modal-footer .ant-btn-primary`);
    assert.equal(await page.locator(`${d.box} .ant-modal`).isVisible(), true);
    assert.equal(await days.inputValue(), '');
    assert.equal(await refusalUnder(page, d.box, 'days').count(), 1);
    await noNull(page);

    // The days typed then (in full-width digits) are the only request: the refused OKs sent nothing
    // before it.
    await typeFullWidth(days, [['４５', '45']]);
    await refusalUnder(page, d.box, 'days').waitFor({ state: 'detached' });
    await page.click(`${d.box} .ant-modal-footer .ant-btn-primary`);
    await page.waitForSelector('.ant-message-notice-content:has-text("成功")');
    assert.deepEqual(
      sent.map((b) => b.days),
      [45],
    );
    assert.equal(await received('/user/membership/extend', 'POST'), before + 1);

    // Opened again, the dialog shows its days and no earlier refusal; typing replaces the days
    // shown (the user did not type them).
    await d.open(page);
    await until('the dialog opened afresh', async () => (await days.inputValue()) === '30');
    assert.equal(await refusalUnder(page, d.box, 'days').count(), 0);
    await days.click();
    await days.pressSequentially('60');
    assert.equal(await days.inputValue(), '60');
    await context.close();
  });
}

test('发送记录 · 清理: 保留天数 emptied or holding no number, 仅统计 and 删除 are refused under the field: nothing sent, no confirmation, no "null"', async () => {
  const { page, context } = await openAs(SUPER, '#/layout/admin/record', '.send-records td:has-text("13800000001")');
  await page.click('.send-records [data-action="cleanup"]');
  const box = '.ant-modal:has(.ant-modal-title:has-text("清理过期发送记录"))';
  const days = numberField(page, box, 'retention-days');
  await days.waitFor();
  const before = await received('/message_send_record/cleanup', 'POST');
  const sent = [];
  page.on('request', (r) => r.url().includes('/message_send_record/cleanup') && sent.push(JSON.parse(r.postData())));

  await typeRefused(days, { wants: '保留天数须为 1 到 3650 之间的整数' });
  await page.click(`${box} [data-action="dry-run"]`);
  await page.click(`${box} [data-action="delete"]`);
  assert.equal(await page.locator('.ant-modal-confirm').count(), 0, 'no confirmation');

  await days.fill('');
  await days.press('Tab');
  await refusalUnder(page, box, 'retention-days').filter({ hasText: '请输入保留天数（1 到 3650 之间的整数）' }).waitFor();
  await page.click(`${box} [data-action="dry-run"]`);
  await page.click(`${box} [data-action="delete"]`);
  assert.equal(await days.inputValue(), '');
  assert.equal(await refusalUnder(page, box, 'retention-days').count(), 1);
  await noNull(page);

  // A number typed: the one confirmation names it, and 确认删除 sends it, the only request.
  await typeFullWidth(days, [['３０', '30']]);
  await refusalUnder(page, box, 'retention-days').waitFor({ state: 'detached' });
  await page.click(`${box} [data-action="delete"]`);
  await page.waitForSelector('.ant-modal-confirm:has-text("将删除 30 天以前的成功/失败/取消记录和磁盘附件。")');
  assert.equal(await page.locator('.ant-modal-confirm').count(), 1, 'one confirmation');
  await page.click('.ant-modal-confirm button:has-text("确认删除")');
  await page.waitForSelector('.ant-message:has-text("已删除")');
  assert.deepEqual(sent, [{ retentionDays: 30, dryRun: false }]);
  assert.equal(await received('/message_send_record/cleanup', 'POST'), before + 1);
  await context.close();
});

test('系统日志: 行 emptied or holding no number and left is refused under the field; 重新加载 reads nothing until a count is typed, then reads that many', async () => {
  const { page, context } = await openAs(SUPER, '#/layout/admin/log', '.log-file-table .ant-table-row');
  const asked = [];
  page.on('request', (r) => r.url().includes('/systemLog/content') && asked.push(new URL(r.url()).searchParams.get('tailLines')));
  await page.locator('.log-file-table .ant-table-row', { hasText: 'global-2026-12-04.log' }).locator('a:has-text("查看")').click();
  await page.waitForFunction(() => document.querySelector('.log-content__meta')?.textContent.includes('500'));
  const lines = page.locator('.log-content__lines input');
  const before = await received('/systemLog/content', 'GET');

  await typeRefused(lines, { wants: '行数须为 1 到 5000 之间的整数' });
  await page.click('.log-content button:has-text("重新加载")');

  await lines.fill('');
  await lines.press('Tab');
  await page.waitForSelector('.log-content .ant-form-item-explain-error:has-text("请输入行数（1 到 5000 之间的整数）")');
  await page.click('.log-content button:has-text("重新加载")');
  assert.equal(await lines.inputValue(), '');
  assert.match(await page.textContent('.log-content__meta'), /500/);
  await noNull(page);

  // The count typed then is the only read: the refused reload read nothing before it.
  await typeFullWidth(lines, [['２０', '20']]);
  await page.waitForSelector('.log-content .ant-form-item-explain-error', { state: 'detached' });
  await page.click('.log-content button:has-text("重新加载")');
  await page.waitForFunction(() => /行数\s*20/.test(document.querySelector('.log-content__meta')?.textContent ?? ''));
  assert.deepEqual(asked, ['500', '20']);
  assert.equal(await received('/systemLog/content', 'GET'), before + 1);
  await context.close();
});

test('会员套餐 and 外部资源: 价格, custom 开通天数 and 端口 holding no number, and the last two emptied, are refused under the field; 价格 emptied stands for 0 and shows it', async () => {
  const { page, context } = await openAs(SUPER, '#/layout/admin/membershipPlan', '.membership-plan-admin .ant-table-row');
  await page.click('.membership-plan-admin button:has-text("新增套餐")');
  const box = '.plan-dialog';
  await page.fill(`${box} [data-field="name"]`, '空天数套餐');
  await page.click(`${box} [data-field="period"]`);
  await page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option', { hasText: '自定义' }).click();
  const price = numberField(page, box, 'priceYuan');
  const days = numberField(page, box, 'days');
  await page.fill(`${box} [data-field="verifyCode"]`, await freshAdminCode(stage, page, 'manage_membership_plan'));
  const refusedBefore = await received('/user/membership/plans', 'POST');
  await typeRefused(price, { wants: '价格须为 0 到 9999999999999.99 之间的数' });
  await typeRefused(days, { wants: '开通天数须为 1 到 9007199254740991 之间的整数', belowLeast: '开通天数必须大于 0' });
  await screenshot(page, 'forms-plan-price-days-refused');
  await page.click(`${box} .ant-modal-footer .ant-btn-primary`);
  await page.waitForSelector('.ant-message-notice:has-text("开通天数必须大于 0")');
  await typeFullWidth(price, [['．５', '0.50'], ['１２', '12.00']]);
  await until('the price accepted', async () => (await refusalUnder(page, box, 'priceYuan').count()) === 0);
  await page.click(`${box} .ant-modal-footer .ant-btn-primary`);
  assert.equal(await refusalUnder(page, box, 'days').count(), 1);
  assert.equal(await received('/user/membership/plans', 'POST'), refusedBefore);

  await price.fill('');
  await price.press('Tab');
  await until('the price the empty field stands for', async () => (await price.inputValue()) === '0.00');
  await days.fill('');
  await days.press('Tab');
  const plansBefore = await received('/user/membership/plans', 'POST');
  await page.click(`${box} .ant-modal-footer .ant-btn-primary`);
  await refusalUnder(page, box, 'days').filter({ hasText: '开通天数必须大于 0' }).waitFor();
  await page.waitForSelector('.ant-message-notice:has-text("开通天数必须大于 0")');
  // Another period fixes the days: no refusal stays under them, and the plan saved is the only
  // request, with the price the field shows.
  await page.click(`${box} [data-field="period"]`);
  await page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option', { hasText: '季卡（90天）' }).click();
  await refusalUnder(page, box, 'days').waitFor({ state: 'detached' });
  assert.equal(await days.inputValue(), '90');
  const saved = page.waitForRequest((r) => r.url().includes('/user/membership/plans') && r.method() === 'POST');
  await page.click(`${box} .ant-modal-footer .ant-btn-primary`);
  assert.deepEqual((({ days: d, priceCent }) => ({ days: d, priceCent }))(JSON.parse((await saved).postData())), { days: 90, priceCent: 0 });
  await page.waitForSelector('.ant-message-notice:has-text("会员套餐已新增")');
  assert.equal(await received('/user/membership/plans', 'POST'), plansBefore + 1);

  await page.evaluate(() => (location.hash = '#/layout/admin/external-resource'));
  await page.waitForSelector('.external-resource-page .ant-table-row');
  await page.click('.external-resource-page button:has-text("新增连接")');
  const conn = '.data-source-dialog';
  const port = numberField(page, conn, 'port');
  assert.equal(await port.inputValue(), '3306');
  await page.fill(`${conn} [data-field="sourceCode"]`, 'empty-port');
  await page.fill(`${conn} [data-field="sourceName"]`, '空端口');
  await page.fill(`${conn} [data-field="host"]`, '10.0.0.9');
  const connBefore = await received('/externalResource/dataSources', 'POST');
  await typeRefused(port, { wants: '端口须为 1 到 65535 之间的整数' });
  await screenshot(page, 'forms-port-refused');
  await page.click(`${conn} .ant-modal-footer .ant-btn-primary`);
  await port.fill('');
  await page.click(`${conn} .ant-modal-footer .ant-btn-primary`);
  await refusalUnder(page, conn, 'port').filter({ hasText: '请输入端口（1 到 65535 之间的整数）' }).waitFor();
  await noNull(page);
  // The port typed then: the connection saved is the only request.
  await typeFullWidth(port, [['３３０７', '3307']]);
  await refusalUnder(page, conn, 'port').waitFor({ state: 'detached' });
  await page.click(`${conn} .ant-modal-footer .ant-btn-primary`);
  await page.waitForSelector('.ant-message-notice:has-text("连接保存成功")');
  assert.equal(await received('/externalResource/dataSources', 'POST'), connBefore + 1);
  await context.close();
});

// A refusal as a form shows it while it moves in: its box still at the height of a shorter message
// (its overflow hidden), its second line over the label of the field below, until its motion ends
// and the box takes its whole height. `refusal`: "moving in", its motion ending on the page's first
// look at what moves (as one that ends between a look at the places and a look at what moves);
// "lying over", the box at rest at that height; "none".
const refusalPage = (refusal) => `
<style>
  body { margin: 0; font: 14px/22px sans-serif; }
  .col { width: 200px; }
  input { display: block; width: 180px; height: 32px; box-sizing: border-box; }
  .ant-form-item-explain-error { overflow: hidden; color: #ff4d4f; }
</style>
<div class="col">
  <div class="ant-form-item"><label>端口</label><input data-field="port" value="７.５元">
    ${refusal === 'none' ? '' : `<div class="ant-form-item-explain-error${refusal === 'moving in' ? ' help-enter help-enter-active' : ''}" style="height: 22px">端口须为 1 到 65535 之间的整数，不能含“元”</div>`}
  </div>
  <div class="ant-form-item"><label>数据库密码</label><input></div>
</div>
<script>
  if (${JSON.stringify(refusal)} === 'moving in') {
    const own = document.getAnimations.bind(document);
    document.getAnimations = () => {
      const refusal = document.querySelector('.ant-form-item-explain-error');
      refusal.classList.remove('help-enter', 'help-enter-active');
      refusal.style.height = '';
      return own();
    };
  }
</script>`;

test('the refusal check judges a refusal where it comes to rest, also when its motion ends between two looks; one lying over the field below at rest is refused', async () => {
  const { context } = await stage.open({});
  for (const [refusal, fits] of [
    ['moving in', true],
    ['lying over', false],
  ]) {
    const page = await context.newPage();
    await page.setContent(refusalPage('none'));
    const input = page.locator('input[data-field="port"]');
    const before = await fieldAtRest(input);
    await page.setContent(refusalPage(refusal));
    const check = refusalFits(input, before, refusal);
    if (fits) await check;
    else await assert.rejects(check, new RegExp(`${refusal}: the refusal lies over label\\. "数据库密码"`));
  }
  await context.close();
});
