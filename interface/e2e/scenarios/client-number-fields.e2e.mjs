// Number fields left empty in the real client's window (1200 × 900, WebKit), as the super
// administrator meets them: the field cleared with the keyboard, the action pressed, the refusal
// shown under the field with its bounds, nothing sent to the server, no "null" anywhere. Then a
// number typed goes out as the one request (the server's count proves the refusal sent nothing).
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { clientStage, until } from '../harness.mjs';

const stage = clientStage();

// The one client of this file, signed in as the super administrator by the first test that asks
// (the stage's display is up only once the tests run).
let started;
const superAdmin = () => (started ??= stage.launch().then((c) => c.signIn('super@brivane.test', 'Super#2026pass').then(() => c)));
after(async () => (await started)?.quit());

/** How many requests for the path and method the stand-in server has received so far. */
async function received(path, method) {
  return (await stage.api.control('GET', `/__control/received?${new URLSearchParams({ path, method })}`)).count;
}

/** Empties a field as a user does: everything selected, then deleted. */
async function clear(field) {
  await field.click();
  await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
}

/** Replaces what a field holds with the text typed. */
async function retype(field, text) {
  await clear(field);
  await field.sendKeys(text);
}

/** The refusal under the form item that holds the field (css), once it shows the text. */
const refusal = (client, scope, text) => client.waitFor(`${scope} .ant-form-item-has-error .ant-form-item-explain-error`, { text });
const refusalsShown = (client, scope) => client.exec((s) => document.querySelectorAll(`${s} .ant-form-item-explain-error`).length, scope);

/** The page's text holds no "null" (dialogs and confirmations included). */
async function noNull(client) {
  assert.doesNotMatch(await client.exec(() => document.body.innerText), /null/);
}

/** The window is the window's own size and does not scroll sideways. */
async function windowSize(client) {
  assert.deepEqual(await client.exec(() => [innerWidth, innerHeight, document.documentElement.scrollWidth <= innerWidth]), [1200, 900, true]);
}

/** The page at `hash`, loaded afresh (no dialog of an earlier test left open). */
async function go(client, hash, ready) {
  await client.exec((h) => {
    location.hash = h;
    location.reload();
  }, hash);
  await client.waitFor(ready);
}

/** The element in the row holding `text` that `css` names (a link or button of that row). */
function inRow(client, text, css) {
  return until(`${css} in the row of ${text}`, () =>
    client.exec(
      (t, c) => [...document.querySelectorAll('.ant-table-row')].find((r) => r.textContent.includes(t))?.querySelector(c) ?? null,
      text,
      css,
    ),
  );
}

const membershipDialogs = [
  {
    name: '用户管理 · 个人会员',
    hash: '#/layout/admin/user',
    ready: '.admin-user-page .ant-table-row',
    row: '13800000001',
    open: '.admin-user__member',
    box: '.user-membership-dialog',
    shot: 'forms-client-member-days-empty',
  },
  {
    name: '企业机构 · 续期/调整',
    hash: '#/layout/admin/enterprise-organization',
    ready: '.enterprise-organization-page .ant-table-row',
    row: '杭州康宁药业有限公司',
    open: '.org-membership__actions button',
    box: '.org-membership-dialog',
    shot: 'forms-client-org-days-empty',
  },
];

for (const d of membershipDialogs) {
  test(`${d.name}: 会员天数 cleared, code entered, 确定: refused under the field, nothing sent`, { timeout: 600000 }, async () => {
    const client = await superAdmin();
    await go(client, d.hash, d.ready);
    await (await inRow(client, d.row, d.open)).click();
    const days = await client.waitFor(`${d.box} [data-field="days"] input, ${d.box} input[data-field="days"]`);
    await until('the dialog to open on 30 days', async () => (await days.getAttribute('value')) === '30');
    await client.type(`${d.box} [data-field="verifyCode"]`, '000000');
    const before = await received('/user/membership/extend', 'POST');

    await clear(days);
    await client.click(`${d.box} .ant-modal-footer .ant-btn-primary`);
    await refusal(client, d.box, '请输入会员天数（1 到 9007199254740991 之间的整数）');
    assert.equal(await client.exec((s) => document.querySelector(`${s} [data-field="days"] input, ${s} input[data-field="days"]`).value, d.box), '');
    assert.equal(await client.exec((s) => Boolean(document.querySelector(`${s} .ant-modal`)?.offsetParent), d.box), true, 'the dialog stays open');
    await noNull(client);
    await windowSize(client);
    await client.screenshot(d.shot);

    // The days typed then go out (the server refuses the code): that request is the only one.
    await retype(days, '45');
    await until('the refusal to go', async () => (await refusalsShown(client, d.box)) === 0);
    await client.click(`${d.box} .ant-modal-footer .ant-btn-primary`);
    await until('the one request', async () => (await received('/user/membership/extend', 'POST')) === before + 1);
    await client.waitFor('.ant-notification-notice', { text: '异常' });
    await client.exec(() => document.querySelectorAll('.ant-notification-notice-close').forEach((b) => b.click()));
    await client.click(`${d.box} .ant-modal-footer button:not(.ant-btn-primary)`);
    assert.equal(await received('/user/membership/extend', 'POST'), before + 1);
  });
}

test('发送记录 · 清理: 保留天数 cleared: 仅统计 and 删除 refused under the field, nothing sent, no confirmation', { timeout: 600000 }, async () => {
  const client = await superAdmin();
  await go(client, '#/layout/admin/record', '.send-records .ant-table-row');
  await client.click('.send-records [data-action="cleanup"]');
  const box = '.ant-modal-wrap:not([style*="display: none"])';
  const days = await client.waitFor('[data-field="retention-days"] input, input[data-field="retention-days"]');
  const before = await received('/message_send_record/cleanup', 'POST');

  await clear(days);
  await client.click('.ant-modal [data-action="dry-run"]');
  await refusal(client, box, '请输入保留天数（1 到 3650 之间的整数）');
  await client.click('.ant-modal [data-action="delete"]');
  assert.equal(await client.exec(() => document.querySelectorAll('.ant-modal-confirm').length), 0, 'no confirmation');
  await noNull(client);
  await windowSize(client);
  await client.screenshot('forms-client-retention-days-empty');

  // A count of what 90 days would clean is then the only request.
  await retype(days, '90');
  await until('the refusal to go', async () => (await refusalsShown(client, box)) === 0);
  await client.click('.ant-modal [data-action="dry-run"]');
  await client.waitFor('.ant-message-notice', { text: '匹配' });
  assert.equal(await received('/message_send_record/cleanup', 'POST'), before + 1);
  assert.equal(await client.exec(() => document.querySelectorAll('.ant-modal-confirm').length), 0);
});

test('系统日志 · 查看: 行 cleared and Tab: refused under the field; 重新加载 reads nothing, the field stays blank', { timeout: 600000 }, async () => {
  const client = await superAdmin();
  await go(client, '#/layout/admin/log', '.log-file-table tbody tr.ant-table-row');
  await client.click('.log-file-table tbody tr.ant-table-row a', { text: '查看' });
  await client.waitFor('.log-content__meta', { text: '500' });
  await client.waitFor('.log-content__text');
  const lines = await client.waitFor('.log-content__lines input');
  const before = await received('/systemLog/content', 'GET');

  await clear(lines);
  await lines.sendKeys(Key.TAB);
  await refusal(client, '.log-content', '请输入行数（1 到 5000 之间的整数）');
  await client.click('.log-content button', { text: '重新加载' });
  assert.equal(await client.exec(() => document.querySelector('.log-content__lines input').value), '');
  assert.match(await client.text('.log-content__meta'), /500/);
  await noNull(client);
  await windowSize(client);
  await client.screenshot('forms-client-log-lines-empty');

  // 20 lines typed: the reload reads 20, the only read.
  await retype(lines, '20');
  await until('the refusal to go', async () => (await refusalsShown(client, '.log-content')) === 0);
  await client.click('.log-content button', { text: '重新加载' });
  await until('20 lines', async () => /行数\s*20\b/.test(await client.text('.log-content__meta')));
  assert.equal(await received('/systemLog/content', 'GET'), before + 1);
});
