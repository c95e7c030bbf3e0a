// Invoice issue records in Chromium against the stand-in server: a super administrator sees every
// user's records and filters by user; an ERP user sees their own, without the user column, and
// keeps working when the filter enumerations fail.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumStage, screenshot, until } from '../harness.mjs';
import { columnTexts, dialogClosed, dialogOpened, notification, openAs } from '../invoicing-helpers.mjs';

const stage = chromiumStage();
const PAGE = '.invoice-issue-records';
const TABLE = `${PAGE} .invoice-issue-records__table`;
const HASH = '#/layout/auto-playwright/invoice/records';

const headers = (page) => page.$$eval(`${TABLE} .ant-table-thead th`, (ths) => ths.map((th) => th.textContent.trim()).filter(Boolean));

test('a super administrator sees whose records they are, filters by user and opens red-invoice details', async () => {
  const { page } = await openAs(stage, 'super', HASH);
  await page.waitForSelector(`${PAGE} .ant-pagination-total-text:has-text("共 48 条")`);
  assert.deepEqual((await headers(page)).slice(0, 3), ['创建时间', '用户', '外部订单号']);
  await screenshot(page, 'issue-records-super');

  await page.fill(`${PAGE} input[placeholder="账号/昵称"]`, '开票员二');
  await page.press(`${PAGE} input[placeholder="账号/昵称"]`, 'Enter');
  await page.waitForSelector(`${PAGE} .ant-pagination-total-text:has-text("共 16 条")`);
  const users = await columnTexts(page, TABLE, 1);
  assert.ok(users.length > 0 && users.every((u) => u === '开票员二 / erp2@brivane.test'), users.join());

  // Source "offline" disables the platform; "online" clears and disables the red status.
  const select = (label) => page.locator(`${PAGE} .ant-form-item:has(label[title="${label}"]) .ant-select`);
  await select('来源').click();
  await page.click('.ant-select-dropdown:visible .ant-select-item-option:has-text("线下")');
  await until('the platform to be disabled', () => select('平台').evaluate((e) => e.classList.contains('ant-select-disabled')));
  await page.click(`${PAGE} button.ant-btn-primary`);
  await until('offline records only', async () => (await columnTexts(page, TABLE, 9)).every((s) => s === '线下'));

  const tag = page.locator(`${TABLE} .red-status-tag`).first();
  await tag.click();
  const details = page.locator('.red-invoice-details .ant-modal-content');
  await details.waitFor();
  assert.match(await details.locator('.ant-modal-title').textContent(), /^红冲明细：EXT\d+/);
  await dialogOpened(page, '.red-invoice-details .ant-modal-content');
  await screenshot(page, 'issue-records-red-details');
  await page.keyboard.press('Escape');
  await dialogClosed(page, '.red-invoice-details .ant-modal-content');

  // Nothing found: the kit draws no pager, the page still says how many.
  await page.fill(`${PAGE} input[placeholder="订单号/购买方/税号/药品类型/发票号/备注"]`, '没有这样的记录');
  await page.press(`${PAGE} input[placeholder="订单号/购买方/税号/药品类型/发票号/备注"]`, 'Enter');
  await page.waitForSelector(`${PAGE} .table-zero-total:text-is("共 0 条")`);
  assert.equal(await page.locator(`${TABLE} .ant-table-tbody tr.ant-table-row`).count(), 0);
  await page.fill(`${PAGE} input[placeholder="订单号/购买方/税号/药品类型/发票号/备注"]`, '');
  await page.press(`${PAGE} input[placeholder="订单号/购买方/税号/药品类型/发票号/备注"]`, 'Enter');
  await page.waitForSelector(`${PAGE} .ant-pagination-total-text`);
  assert.equal(await page.locator(`${PAGE} .table-zero-total`).count(), 0);
});

test('an ERP user sees their own records without the user column; failed enumerations leave the filters empty', async () => {
  await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/invoiceIssueRecord/enums', kind: 'notOk', msg: '枚举服务不可用', times: 1 }] });
  const { page } = await openAs(stage, 'erp', HASH);
  assert.equal(await notification(page, '查询开票记录枚举异常'), 'Error: 枚举服务不可用');
  await page.waitForSelector(`${PAGE} .ant-pagination-total-text:has-text("共 16 条")`);
  assert.equal((await headers(page)).includes('用户'), false);
  assert.equal(await page.locator(`${PAGE} input[placeholder="账号/昵称"]`).count(), 0);
  await page.locator(`${PAGE} .ant-form-item:has(label[title="开票状态"]) .ant-select`).click();
  await page.waitForSelector('.ant-select-dropdown:visible .ant-empty');
  await page.keyboard.press('Escape');
  await screenshot(page, 'issue-records-erp');

  // A failed list keeps the rows shown.
  const before = await columnTexts(page, TABLE, 1);
  await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/invoiceIssueRecord/list', kind: 'notOk', msg: '查询太频繁', times: 1 }] });
  await page.click(`${PAGE} button.ant-btn-primary`);
  assert.equal(await notification(page, '查询开票记录异常'), 'Error: 查询太频繁');
  assert.deepEqual(await columnTexts(page, TABLE, 1), before);
});
