// The WeCom pages in Chromium with the host fake, against the stand-in server and its WeCom face:
// 企业微信通知 (auto-save, a new group, a failed save restored) and both 发送记录 pages (paging,
// details, a dry-run cleanup, a failed detail, a plain user refused).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumStage, screenshot, until } from '../harness.mjs';

const stage = chromiumStage();

/** A page signed in as the account; with `onPage` (set-up before the page loads, e.g. listeners) it then goes to `hash`. */
async function openAs(account, password, hash, onPage) {
  const user = await stage.api.signIn(account, password);
  if (!onPage) return stage.open({ user, hash });
  const opened = await stage.open({ user });
  onPage(opened.page);
  await opened.page.goto(stage.url(hash));
  return opened;
}

const notice = (page, title) => page.waitForSelector(`.ant-notification-notice:has-text("${title}")`);

test('企业微信通知: ticks saved (hidden ones kept), a new group ticked and saved, a failed save restored, another subscription', async () => {
  const { page } = await openAs('13800000001', 'User#2026pass', '#/layout/wecomNotification');
  const saves = [];
  page.on('request', (r) => {
    if (r.method() === 'PUT' && r.url().includes('/wecom_notifications/subscriptions/')) saves.push({ url: r.url(), body: JSON.parse(r.postData()) });
  });
  await page.waitForSelector('.wecom-notification .ant-alert:has-text("自动开单件装量报告")');
  await page.waitForSelector('.member-selector tr[data-row-key="ZhangWei"] .ant-checkbox-checked');
  await page.waitForSelector('.wecom-notification__status:has-text("已自动保存")');
  assert.equal(saves.length, 0, 'loading a subscription saves nothing');

  // Ticks are saved (the quiet-time batching of quick ticks is a unit test: a loaded machine may
  // stretch clicks apart).
  for (const id of ['WangFang', 'LiuYang', 'WuTing']) await page.locator(`.member-selector tr[data-row-key="${id}"] .ant-checkbox-input`).check();
  const lastSave = () => saves.at(-1)?.body;
  await until('the ticks saved', () => lastSave()?.selectedMemberIds.join() === 'ZhangWei,LiNa,WangFang,LiuYang,WuTing');
  await page.waitForSelector('.wecom-notification__status:has-text("已自动保存")');
  assert.ok(saves.length <= 3);
  await page.waitForSelector('.sender-panel [data-block="members"] .ant-tag:has-text("吴婷")');

  // A search hides rows but keeps their ticks.
  await page.fill('.member-selector input[placeholder="按姓名 / userid 搜索成员"]', '周');
  await page.locator('.member-selector tr[data-row-key="ZhouJie"] .ant-checkbox-input').check();
  await until('the save with the hidden ticks', () => lastSave()?.selectedMemberIds.join() === 'ZhangWei,LiNa,WangFang,LiuYang,WuTing,ZhouJie');
  await page.waitForSelector('.wecom-notification__status:has-text("已自动保存")');

  // Groups load when 通知群 first opens; a new group is created, ticked and saved.
  await page.click('.wecom-notification .ant-tabs-tab:has-text("通知群")');
  await page.waitForSelector('.group-selector tr[data-row-key="wrOgAAA006"] .ant-checkbox-checked');
  await page.click('.group-selector .ant-tabs-tab:has-text("创建通知群")');
  await page.fill('.group-selector [data-field="group-name"]', '周报通知群');
  await page.click('.group-selector button:has-text("使用当前已选成员")');
  await page.waitForSelector('.ant-message:has-text("已带入当前已选成员")');
  await page.click('.group-selector button:has-text("创建通知群")');
  await page.waitForSelector('.ant-message:has-text("创建通知群成功")');
  await until('the save with the new group', () => lastSave()?.selectedGroupIds.length === 2);
  const chatid = lastSave().selectedGroupIds[0];
  assert.match(chatid, /^wrOg/);
  assert.deepEqual(lastSave().selectedGroupIds.slice(1), ['wrOgAAA006']);
  await page.waitForSelector('.sender-panel [data-block="groups"] .ant-tag:has-text("周报通知群")');
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('userInfoStore')));
  assert.ok(stored.userInfo.groupDataSource.includes(chatid));
  await page.waitForSelector('.wecom-notification__status:has-text("已自动保存")');
  await screenshot(page, 'wecom-notification');

  // A failed save restores the last saved receivers.
  const before = saves.length;
  await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/wecom_notifications/subscriptions/*', kind: 'notOk', msg: '企业微信维护中', times: 1 }] });
  await page.click('.sender-panel [data-block="groups"] .ant-tag:has-text("周报通知群") .ant-tag-close-icon');
  await notice(page, '企业微信通知自动保存失败');
  await page.waitForSelector('.wecom-notification__status:has-text("自动保存失败，已恢复")');
  await page.waitForSelector('.sender-panel [data-block="groups"] .ant-tag:has-text("周报通知群")');
  assert.equal(saves.length, before + 1);

  // Another subscription, with a "/" and a blank in its code: its own selection, saved under its encoded code.
  // (The failure's notice lies over the choice at the right end of the page's first row: closed as the user closes it.)
  await page.click('.ant-notification-notice-close');
  await page.waitForSelector('.ant-notification-notice', { state: 'detached' });
  await page.click('.wecom-notification [data-field="subscription"]');
  await page.click('.ant-select-item-option:has-text("线下开票结果日报")');
  await page.waitForSelector('.sender-panel [data-block="members"] :text("暂无已选成员")');
  await page.click('.wecom-notification .ant-tabs-tab:has-text("通知成员")');
  await page.fill('.member-selector input[placeholder="按姓名 / userid 搜索成员"]', '');
  await page.locator('.member-selector tr[data-row-key="ZhangWei"] .ant-checkbox-input').check();
  await until('the save of the other subscription', () => saves.length === before + 2);
  assert.match(saves.at(-1).url, /subscriptions\/invoice%2Foffline%20result%20daily$/);
  await page.waitForSelector('.wecom-notification__status:has-text("已自动保存")');
});

test('我的发送记录: paging, details before the drawer, a failed detail keeps it closed', async () => {
  const queries = [];
  const { page } = await openAs('13800000001', 'User#2026pass', '#/layout/account/message-send-records', (p) =>
    p.on('request', (r) => {
      if (r.url().includes('/message_send_record/my/list')) queries.push(Object.fromEntries(new URL(r.url()).searchParams));
    }),
  );
  await page.waitForSelector('.send-records .ant-pagination-total-text:has-text("共 46 条")');
  await page.click('.send-records .ant-pagination-item-3');
  await until('page 3', () => queries.some((q) => q.page === '3'));
  await page.waitForSelector('.send-records .ant-pagination-item-3.ant-pagination-item-active');
  // "查询" keeps the page; the text fields always go, empty selects do not.
  await page.click('.send-records [data-action="query"]');
  await until('the query', () => queries.length === 3);
  assert.deepEqual(queries[0], { page: '1', pageSize: '20', sendChannel: 'wecom', keyword: '' });
  assert.deepEqual(queries[2], { page: '3', pageSize: '20', sendChannel: 'wecom', keyword: '' });
  await page.click('.send-records [data-action="reset"]');
  await until('the reset', () => queries.length === 4);
  assert.deepEqual([queries[3].page, queries[3].pageSize], ['1', '20']);
  await page.waitForSelector('.send-records .ant-pagination-item-1.ant-pagination-item-active');
  await screenshot(page, 'account-send-records');

  await page.locator('.send-records__detail-link').first().click();
  await page.waitForSelector('.ant-drawer-title:has-text("发送记录详情")');
  await page.waitForSelector('.ant-drawer .ant-divider:has-text("返回快照")');
  await screenshot(page, 'account-send-record-detail');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.ant-drawer-open', { state: 'detached' });

  await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/message_send_record/my/detail', kind: 'notOk', msg: '记录已被清理', times: 1 }] });
  await page.locator('.send-records__detail-link').nth(1).click();
  const n = await notice(page, '查询消息发送记录详情异常');
  assert.match(await n.textContent(), /记录已被清理/);
  assert.equal(await page.locator('.ant-drawer-open').count(), 0);
});

test('发送记录 (administrators): every user, a failed record shows its error, a dry-run cleanup; a plain user is refused the page', async () => {
  const { page } = await openAs('super@brivane.test', 'Super#2026pass', '#/layout/admin/record');
  await page.waitForSelector('.send-records th:has-text("绑定用户")');
  await page.waitForSelector('.send-records td:has-text("13800000001")');
  // A failed record: its error alert and the targets' errors as plain text.
  await page.fill('.send-records input[placeholder="标题/摘要/业务唯一键"]', '第8期');
  await page.press('.send-records input[placeholder="标题/摘要/业务唯一键"]', 'Enter');
  await page.waitForSelector('.send-records .ant-pagination-total-text:has-text("共 1 条")');
  await page.locator('.send-records__detail-link').first().click();
  await page.waitForSelector('.ant-drawer .ant-alert-error:has-text("发送失败原因")');
  const errorText = await page.locator('.ant-drawer .ant-alert-error .message-send-error').textContent();
  assert.equal(errorText, '[60020] not allow to access from your ip');
  await screenshot(page, 'admin-send-record-detail');
  await page.keyboard.press('Escape');

  await page.click('.send-records [data-action="reset"]');
  await page.waitForSelector('.send-records .ant-pagination-total-text:has-text("共 64 条")');
  await screenshot(page, 'admin-send-records');
  await page.click('.send-records [data-action="cleanup"]');
  await page.waitForSelector('.ant-modal-title:has-text("清理过期发送记录")');
  await page.click('.ant-modal [data-action="dry-run"]');
  // The message's text is taken as it shows: the message goes after 3 s, which a busy machine can
  // pass before a second look at it.
  const shown = await page.waitForFunction(() =>
    [...document.querySelectorAll('.ant-message-notice')].map((n) => n.textContent).find((t) => t.includes('匹配')));
  assert.match(await shown.jsonValue(), /^匹配 \d+ 条记录，\d+ 个文件$/);
  await page.waitForSelector('.ant-modal-wrap', { state: 'hidden' });
  await page.waitForSelector('.send-records .ant-pagination-total-text:has-text("共 64 条")');

  // The refusal shows for 3 s from the first navigation, possibly before the page has loaded: its
  // wait starts before the page loads.
  let refused;
  const plain = await openAs('13800000001', 'User#2026pass', '#/layout/admin/record', (p) => {
    refused = p.waitForSelector('.ant-message:has-text("没有权限访问该页面")');
  });
  await refused;
  await plain.page.waitForURL(/#\/layout\/home$/);
});
