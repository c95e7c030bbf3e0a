// Offline invoicing, the batches and records tabs, in Chromium against the stand-in server: a
// batch's buyer changed, its tasks in the details dialog, a batch deleted, a failed list; a task's
// red-invoice details, its pending red-invoice operations cancelled, tasks deleted (also when the
// server answers without data).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumStage, screenshot, until } from '../harness.mjs';
import { dialogOpened, message, notification, openAs } from '../invoicing-helpers.mjs';

const stage = chromiumStage();
const PAGE = '.offline-invoice-page';
const BATCHES = `${PAGE} .offline-invoice-batches`;
const RECORDS = `${PAGE} .offline-invoice-records`;

/** The body row of a table holding this text (the fixed columns repeat a row; the main one is first). */
const rowWith = (page, table, text) => page.locator(`${table} .ant-table-tbody tr.ant-table-row`, { hasText: text }).first();

async function openTab(page, title) {
  await page.click(`${PAGE} .ant-tabs-tab:has-text("${title}")`);
}

test('batches: the buyer of the waiting tasks, the batch details, a deletion and a failed list', async () => {
  const { page } = await openAs(stage, 'erp', '#/layout/invoicesClient');
  await page.waitForSelector(PAGE);
  await openTab(page, '批次汇总');
  await page.waitForSelector(`${BATCHES} .ant-pagination-total-text:has-text("共 26 个批次")`);
  await screenshot(page, 'offline-batches');

  // The batch whose number holds "/" and "#": 2 tasks, 1 waiting.
  await page.fill(`${BATCHES} input[placeholder="批次号/企业单据号/客商/购方/税号"]`, 'OB/2026-11#03');
  await page.press(`${BATCHES} input[placeholder="批次号/企业单据号/客商/购方/税号"]`, 'Enter');
  await page.waitForSelector(`${BATCHES} .ant-pagination-total-text:has-text("共 1 个批次")`);
  const batch = rowWith(page, BATCHES, 'OB/2026-11#03');
  await batch.locator('button:has-text("修改购方")').click();
  const edit = page.locator('.offline-invoice-batches__edit .ant-modal-content');
  await edit.waitFor();
  assert.match(await edit.textContent(), /将修改 1 张待开票记录，另外 1 张已处理记录保持不变。/);
  await edit.locator('input').nth(0).fill('  新购方医药有限公司 ');
  await edit.locator('input').nth(1).fill('91-4403');
  await edit.locator('button.ant-btn-primary').click();
  await message(page, '购方税号只能填写英文字母和数字');
  await edit.locator('input').nth(1).fill('91 4403 00ab');
  await dialogOpened(page, '.offline-invoice-batches__edit .ant-modal-content');
  await screenshot(page, 'offline-dialog-batch-buyer');
  await edit.locator('button.ant-btn-primary').click();
  await message(page, '已修改 1 张待开票记录，1 张已处理记录保持不变');
  await edit.waitFor({ state: 'hidden' });

  // The batch's tasks: only the red-invoice filter; the changed buyer, case kept.
  await batch.locator('button:has-text("查看明细")').click();
  const details = page.locator('.offline-invoice-batches__details .ant-modal-content');
  await details.waitFor();
  assert.match(await details.locator('.ant-modal-title').textContent(), /^批次明细：OB\/2026-11#03$/);
  await details.locator('.ant-pagination-total-text:has-text("共 2 条")').waitFor();
  assert.equal(await details.locator('.ant-form-item-label:has-text("关键字")').count(), 0);
  assert.match(await details.locator('.ant-table-tbody').first().textContent(), /91440300ab/);
  await dialogOpened(page, '.offline-invoice-batches__details .ant-modal-content');
  await screenshot(page, 'offline-dialog-batch-details');
  // Deleting a task inside reloads the batch list behind.
  const pendingRow = details.locator('.ant-table-tbody tr.ant-table-row', { hasText: '待开票' }).first();
  await pendingRow.locator('button:has-text("删")').click();
  const confirm = page.locator('.offline-invoice-records__delete .ant-modal-content');
  assert.match(await confirm.textContent(), /确认删除 W662026110049\/急救药品？删除后该任务不会再进入线下开票或等待重试。/);
  await confirm.locator('button.ant-btn-dangerous').click();
  await message(page, 'W662026110049/急救药品 已删除');
  await details.locator('.ant-pagination-total-text:has-text("共 1 条")').waitFor();
  await page.click('.offline-invoice-batches__details .ant-modal-close');
  // When a dialog has finished closing the kit gives the focus back to the button that opened it
  // (查看明细): a key pressed in the search field before then can land on that button instead.
  await details.waitFor({ state: 'hidden' });
  await until('the batch list to be reloaded', async () => !/修改购方/.test(await batch.textContent()));

  // Deleting a batch: the waiting tasks go, the invoiced ones stay.
  await page.fill(`${BATCHES} input[placeholder="批次号/企业单据号/客商/购方/税号"]`, 'OB20261101-001');
  await page.press(`${BATCHES} input[placeholder="批次号/企业单据号/客商/购方/税号"]`, 'Enter');
  await page.waitForSelector(`${BATCHES} .ant-table-tbody tr.ant-table-row:has-text("OB20261101-001")`);
  const first = rowWith(page, BATCHES, 'OB20261101-001');
  await first.locator('button:has-text("删除批次")').click();
  const del = page.locator('.offline-invoice-batches__delete .ant-modal-content');
  assert.match(await del.textContent(), /确认删除批次 OB20261101-001 中未开票记录？将删除 2 张待处理记录，另有 1 张已开票记录会保留。/);
  await dialogOpened(page, '.offline-invoice-batches__delete .ant-modal-content');
  await screenshot(page, 'offline-dialog-batch-delete');
  await del.locator('button.ant-btn-dangerous').click();
  await message(page, '已删除 2 张记录，1 张已开票记录已保留');

  // A failed list empties the table after its notification.
  await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/offlineInvoice/batches', kind: 'notOk', msg: '批次服务维护中', times: 1 }] });
  await page.click(`${BATCHES} button.ant-btn-primary`);
  assert.equal(await notification(page, '查询线下发票批次汇总异常'), 'Error: 批次服务维护中');
  await page.waitForSelector(`${BATCHES} .ant-table-placeholder`);
  assert.equal(await page.locator(`${BATCHES} .ant-pagination-total-text`).count(), 0);
});

test('records: red-invoice details, cancelling the pending red invoices, deleting tasks', async () => {
  const { page } = await openAs(stage, 'erp', '#/layout/invoicesClient');
  await page.waitForSelector(PAGE);
  await openTab(page, '上传记录');
  await page.waitForSelector(`${RECORDS} .ant-pagination-total-text`);
  await page.locator(`${RECORDS} .red-status-tag`).first().scrollIntoViewIfNeeded();
  await screenshot(page, 'offline-records');

  // Narrow to one invoice with two pending red-invoice operations and a completed one.
  await page.fill(`${RECORDS} input[placeholder="批次号/企业单据号/客商/税号/药品类型"]`, ' W662026110021 ');
  await page.press(`${RECORDS} input[placeholder="批次号/企业单据号/客商/税号/药品类型"]`, 'Enter');
  await page.waitForSelector(`${RECORDS} .ant-pagination-total-text:has-text("共 1 条")`);
  await page.locator(`${RECORDS} .red-status-tag`).first().click();
  const details = page.locator('.red-invoice-details .ant-modal-content');
  await details.waitFor();
  assert.equal(await details.locator('.ant-modal-title').textContent(), '红冲明细：W662026110021');
  assert.match(await details.locator('.ant-alert-message').textContent(), /^共 3 条：待红冲 2 条、已完成 1 条$/);
  assert.equal(await details.locator('.ant-alert-warning').count(), 1);
  await dialogOpened(page, '.red-invoice-details .ant-modal-content');
  await screenshot(page, 'offline-dialog-red-details');
  await page.click('.red-invoice-details .ant-modal-close');
  await details.waitFor({ state: 'hidden' });
  // Keyboard: Enter on a focused tag opens the details too.
  await page.locator(`${RECORDS} .red-status-tag`).first().focus();
  await page.keyboard.press('Enter');
  await details.waitFor();
  await page.click('.red-invoice-details .ant-modal-close');
  await details.waitFor({ state: 'hidden' });

  await page.click(`${RECORDS} button:has-text("取消红冲")`);
  const cancel = page.locator('.offline-invoice-records__cancel .ant-modal-content');
  await cancel.waitFor();
  assert.match(await cancel.textContent(), /确认取消发票 W662026110021 的全部 2 条待红冲明细？/);
  await cancel.locator('button.ant-btn-dangerous').click();
  await message(page, '请填写取消原因');
  await cancel.locator('textarea').fill('客户撤回退货申请');
  await dialogOpened(page, '.offline-invoice-records__cancel .ant-modal-content');
  await screenshot(page, 'offline-dialog-cancel-red');
  await cancel.locator('button.ant-btn-dangerous').click();
  await message(page, '已取消发票 W662026110021 的 2 条红冲明细');
  await cancel.waitFor({ state: 'hidden' });
  await until('the row to show no pending red invoice', async () => !/取消红冲/.test(await page.textContent(`${RECORDS} .ant-table-tbody`)));

  // Deleting a waiting task: a reply without data fails and keeps the confirmation; then it goes.
  await page.fill(`${RECORDS} input[placeholder="批次号/企业单据号/客商/税号/药品类型"]`, 'OB20261102-002');
  await page.press(`${RECORDS} input[placeholder="批次号/企业单据号/客商/税号/药品类型"]`, 'Enter');
  await page.waitForSelector(`${RECORDS} .ant-pagination-total-text:has-text("共 2 条")`);
  const waiting = page.locator(`${RECORDS} .ant-table-tbody tr.ant-table-row`, { hasText: '开票中' }).first();
  const orderId = (await waiting.locator('td').nth(2).textContent()).trim();
  await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/offlineInvoice/tasks/*', kind: 'nullData', times: 1 }] });
  await waiting.locator('button:has-text("删")').click();
  const confirm = page.locator('.offline-invoice-records__delete .ant-modal-content');
  assert.match(await confirm.textContent(), /该任务当前为开票中。删除后后端不会再领取、重试或接受任务状态回写/);
  await confirm.locator('button.ant-btn-dangerous').click();
  assert.equal(await notification(page, '删除线下开票记录异常'), 'Error: 删除线下开票记录失败');
  assert.equal(await confirm.isVisible(), true);
  // The server did delete it; the list shows that after the next query.
  await confirm.locator('button.ant-btn-default').click();
  await page.click(`${RECORDS} button.ant-btn-primary`);
  await page.waitForSelector(`${RECORDS} .ant-pagination-total-text:has-text("共 1 条")`);
  assert.doesNotMatch(await page.textContent(`${RECORDS} .ant-table-tbody`), new RegExp(orderId));
});

test('an account whose enterprise has no offline invoicing sees the entry disabled and is sent home', async () => {
  const { page } = await openAs(stage, 'noOffline', '#/layout/home');
  await page.click('.layout-page .ant-menu-submenu-title:has-text("ERP工具")');
  // The submenu opens with an animation; a hover before it has ended opens no tooltip.
  await page.waitForSelector('.layout-page .ant-menu-submenu-open:has(> .ant-menu-submenu-title:has-text("ERP工具")) > .ant-menu-sub:not(.ant-motion-collapse)');
  const entry = page.locator('.layout-page .sidebar-menu-node__disabled:text-is("线下发票")');
  await entry.hover();
  await page.waitForSelector('.ant-tooltip:visible:has-text("企业机构未开通线下开票")');
  await page.evaluate(() => (location.hash = '#/layout/invoicesClient'));
  await message(page, '企业机构未开通线下开票');
  await page.waitForURL(/#\/layout\/home$/);
  // The older page stays open to the role.
  await page.evaluate(() => (location.hash = '#/layout/invoicesClientLegacy'));
  await page.waitForSelector('.legacy-invoice');
});
