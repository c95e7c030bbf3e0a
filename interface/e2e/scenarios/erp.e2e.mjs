// The ERP tool pages in Chromium with the host fake, against the stand-in server: ERP account
// login, bill of lading, billing, sales reconciliation, sales flow direction. Each page's job and
// its main error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import * as XLSX from '@e965/xlsx';
import { chromiumStage, repoDir, screenshot, until } from '../harness.mjs';
import { openErpPage as openPage } from '../erp-helpers.mjs';
import { refusalUnder, typeFullWidth, typeRefused } from '../number-typings.mjs';

const stage = chromiumStage();
const desktop = '/home/tester/Desktop';

let user;
/** A page of the ERP user, opened once every saved ERP account is logged in (the login test adds one). */
async function openErpPage(hash, options = {}) {
  user ??= await stage.api.signIn('erp@brivane.test', 'Erp#2026pass');
  return openPage(stage, user, hash, options);
}

const message = (page, text) => page.waitForSelector(`.ant-message-notice:has-text("${text}")`);
const notice = (page, text) => page.waitForSelector(`.ant-notification-notice:has-text("${text}")`);
const option = (page, text) => page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option', { hasText: text }).first();
const tabTitles = (page) => page.locator('.erp-result-tabs > .ant-tabs-nav .ant-tabs-tab').allTextContents();

async function choose(page, field, text) {
  await page.click(`[data-field="${field}"]`);
  await option(page, text).click();
}

test('ERP login: saved accounts with their names, a refused login, a new account', async () => {
  const { context, page } = await openErpPage('#/layout/integration/erpLogin');
  await page.waitForSelector('.erp-login__item');
  const entries = async () =>
    page.locator('.erp-login__item').evaluateAll((items) => items.map((li) => [li.querySelector('.erp-login__name').textContent, li.querySelector('.erp-login__department').textContent]));
  assert.deepEqual(await entries(), [
    ['采购一', '采购部'],
    ['销售一', '销售部'],
    ['KF003', '未登录'],
  ]);
  await page.fill('[data-field="erp-account"]', 'cg02');
  await page.fill('[data-field="erp-password"]', 'wrong');
  await page.press('[data-field="erp-password"]', 'Enter');
  await notice(page, 'ERP登录失败');
  assert.match(await page.textContent('.ant-notification'), /ERP用户名或密码错误/);
  assert.equal(await page.inputValue('[data-field="erp-password"]'), 'wrong');
  await page.fill('[data-field="erp-password"]', 'cg02-pass');
  await page.click('.erp-login__form button.ant-btn-primary');
  await message(page, 'ERP登录成功');
  await until('the new account listed', async () => (await entries()).length === 4);
  assert.deepEqual((await entries())[3], ['采购二', '采购部']);
  assert.equal(await page.inputValue('[data-field="erp-account"]'), '');
  await screenshot(page, 'erp-login');
  await context.close();
});

test('bill of lading: 25 complete customers sent as 10, 10 and 5; the refused group stays pending', async () => {
  const { context, page } = await openErpPage('#/layout/billOfLading');
  const groups = [];
  page.on('request', (r) => {
    if (r.url().includes('/httperp/billOfLading') && r.method() === 'POST') groups.push(JSON.parse(r.postData()).billList);
  });
  await page.click('button:has-text("获取提单数据")');
  await until('the customers listed', async () => (await tabTitles(page))[0] === '待提单(30)');
  // Customers missing a field come first.
  const firstNames = await page.locator('.erp-table .ant-table-tbody tr.ant-table-row td:first-child').allTextContents();
  assert.equal(firstNames.length, 30);
  const withoutDate = await page.locator('.erp-table .ant-table-tbody tr.ant-table-row').evaluateAll((trs) => trs.findIndex((tr) => tr.querySelector('.erp-table__add-years')));
  assert.ok(withoutDate >= 0 && withoutDate < 5, `row ${withoutDate}`);

  await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/httperp/billOfLading', kind: 'notOk', msg: 'ERP 繁忙，请稍后再试', after: 1, times: 1 }] });
  await page.click('button:has-text("立即提单")');
  await notice(page, '【药师帮客户引入】提交提单数据失败');
  await until('the results', async () => (await tabTitles(page))[0] === '待提单(15)');
  assert.deepEqual(await tabTitles(page), ['待提单(15)', '成功(14)', '失败(1)']);
  assert.deepEqual(groups.map((g) => g.length), [10, 10, 5]);
  assert.ok(groups.flat().every((row) => !('DIANSKH1' in row) && !('YEWYID' in row)));

  // A pending customer without a mandate date gets today plus 20 years.
  const addYears = page.locator('.erp-table__add-years');
  assert.equal(await addYears.count(), 1);
  const pendingRows = page.locator('.erp-table .ant-table-tbody tr.ant-table-row');
  const row = await pendingRows.evaluateAll((trs) => trs.findIndex((tr) => tr.querySelector('.erp-table__add-years')));
  await addYears.click();
  const expected = new Date();
  expected.setFullYear(expected.getFullYear() + 20);
  const day = `${expected.getFullYear()}-${String(expected.getMonth() + 1).padStart(2, '0')}-${String(expected.getDate()).padStart(2, '0')}`;
  assert.equal(await pendingRows.nth(row).locator('[data-field="KEHWTXQ"] input').inputValue(), day);
  await screenshot(page, 'bill-of-lading');
  await page.click('.erp-result-tabs .ant-tabs-tab:has-text("失败")');
  await page.waitForSelector('.ant-tabs-tabpane-active :text("营业执照已过期，无法建档")');
  await screenshot(page, 'bill-of-lading-failures');
  await stage.api.control('DELETE', '/__control/faults');
  await context.close();
});

test('billing: 药师帮 orders with their notes; a remark left empty is refused, then the order is billed', async () => {
  const { context, page } = await openErpPage('#/layout/billing');
  await page.click('.billing-page button:has-text("获取数据")');
  await until('the orders listed', async () => (await tabTitles(page))[0] === '待开单(12)');
  // One order's notes call failed: that order simply has none.
  await message(page, '订单备注获取失败：平台接口超时');
  const rows = page.locator('.billing-table .ant-table-tbody tr.ant-table-row');
  assert.equal(await page.locator('.billing-table .billing-table__demands').count(), 3);
  // The demands are text: markup in them is shown, never run.
  await rows.nth(3).locator('.billing-table__demands').click();
  await page.waitForSelector('.ant-modal:has-text("资质需求")');
  assert.match(await page.textContent('.ant-modal-body'), /商品首营资料<b>首营资料<\/b>：生产企业资质<script>alert\(1\)<\/script>/);
  assert.equal(await page.locator('.ant-modal-body b, .ant-modal-body script').count(), 0);
  await screenshot(page, 'billing-demands');
  await page.click('.ant-modal-close');
  // The kit gives the focus back to 查看 when the dialog has finished closing: type after that.
  await page.waitForSelector('.ant-modal:has-text("资质需求")', { state: 'hidden' });

  await rows.nth(0).locator('.ant-checkbox-input').check();
  await rows.nth(1).locator('.ant-checkbox-input').check();
  await rows.nth(1).locator('[data-field="NOTES"]').fill('');
  await page.click('button:has-text("立即开单")');
  await notice(page, '备注不能为空');
  assert.match(await page.textContent('.ant-notification'), /订单编号: \d+ 的备注不能为空，请填写后再试/);
  await rows.nth(1).locator('[data-field="NOTES"]').fill('药师帮 加急');
  await screenshot(page, 'billing');
  await page.click('button:has-text("立即开单")');
  await message(page, '成功');
  await until('the billed orders gone', async () => (await tabTitles(page))[0] === '待开单(10)');
  assert.deepEqual(await tabTitles(page), ['待开单(10)', '成功(2)', '失败(0)']);
  await context.close();
});

const sample = readFileSync(join(repoDir, 'tools', 'server', 'fixtures', 'reconciliation-sample.xlsx'));

/** Drops files on the window at the centre of `selector` (physical pixels, as the host sends them). */
async function dropOn(page, selector, paths) {
  const box = await page.locator(selector).boundingBox();
  const position = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
  await page.evaluate(([p, pos]) => window.__BRIVANE_HOST__.dropFiles(p, pos), [paths, position]);
}

test('reconciliation: a dropped spreadsheet is queried at once, filtered, back-filled (an amount that is no number refused) and saved', async () => {
  const { context, page } = await openErpPage('#/layout/reconciliation');
  const searches = [];
  page.on('request', (r) => {
    if (r.url().includes('/erpReconciliation/documents/search')) searches.push(JSON.parse(r.postData()));
  });
  await page.evaluate(([path, bytes]) => window.__BRIVANE_HOST__.putFile(path, bytes), [`${desktop}/结算明细.xlsx`, [...sample]]);
  await page.evaluate(([path, bytes]) => window.__BRIVANE_HOST__.putFile(path, bytes), [`${desktop}/坏文件.xlsx`, [0x50, 0x4b, 0x03, 0x04, 9, 9]]);
  await page.waitForSelector('.excel-drop');
  await choose(page, 'account', '销售一');
  await message(page, '对账 ERP 账号选择已保存');
  await choose(page, 'salesperson', '王建国');

  // A file that is no spreadsheet: the read fails and nothing is queried.
  await dropOn(page, '.excel-drop', [`${desktop}/坏文件.xlsx`]);
  await notice(page, 'Excel 读取失败');
  assert.equal(searches.length, 0);

  await dropOn(page, '.excel-drop', [`${desktop}/结算明细.xlsx`]);
  await message(page, '查询到 108 条 ERP 单据');
  assert.deepEqual(searches, [{ startDate: '2025-11-02', endDate: '2025-11-30', salespersonId: 'YWY001', settlementMethod: 'YJ' }]);
  await page.waitForSelector('.ant-alert:has-text("存在对账差异")');
  assert.match(await page.textContent('.ant-alert'), /4 条差异仅供核对，不计入汇总和保存；可保存 104 条一致明细。/);
  assert.equal(await page.locator('.difference-row').count(), 4);
  await screenshot(page, 'reconciliation');
  await page.locator('.difference-row').first().scrollIntoViewIfNeeded();
  await screenshot(page, 'reconciliation-table');

  // The platform filter matches the stored documents again, without a request.
  await choose(page, 'platform', '药帮忙');
  await page.waitForSelector('.reconciliation__stat-note:has-text("可保存 35 条")');
  await page.click('[data-field="platform"] .ant-select-clear');
  await page.waitForSelector('.reconciliation__stat-note:has-text("可保存 104 条")');
  assert.equal(searches.length, 1);

  await page.click('.reconciliation__fill:has-text("回填当前未结算金额")');
  await page.waitForSelector('.ant-modal-confirm:has-text("有效明细中有 1 条“当前未结算金额”无法解析")');
  await page.click('.ant-modal-confirm .ant-btn-primary');
  await page.click('.reconciliation__fill:has-text("回填收支(元)总和")');
  await until('the amount filled', async () => (await page.inputValue('.reconciliation__save-row .ant-input-number-input')) !== '');
  // An amount that is no number is refused under the field and cannot be saved; filled again, it can.
  const amount = page.locator('.reconciliation__save-row .ant-input-number-input');
  const filled = await amount.inputValue();
  await typeRefused(amount, { wants: '实收金额须为 -9999999999999.99 到 9999999999999.99 之间的数', negatives: true });
  await screenshot(page, 'reconciliation-amount-refused');
  assert.equal(await page.locator('.reconciliation__save-row button.ant-btn-primary').isDisabled(), true);
  // Full-width digits, points and minus signs are the amount they stand for.
  await typeFullWidth(amount, [['－３.５', '-3.50'], ['７。５', '7.50']]);
  assert.equal(await page.locator('.reconciliation__save-row button.ant-btn-primary').isDisabled(), false);
  await page.click('.reconciliation__fill:has-text("回填收支(元)总和")');
  await until('the amount filled again', async () => (await amount.inputValue()) === filled && (await refusalUnder(amount)) === '');
  const saves = [];
  page.on('request', (r) => {
    if (r.url().includes('/erpReconciliation/save')) saves.push({ body: JSON.parse(r.postData()), headers: r.headers() });
  });
  await page.click('.reconciliation__save-row button.ant-btn-primary');
  await page.click('.ant-popover .ant-btn-primary');
  await message(page, 'ERP W23 保存成功，共 104 条明细');
  assert.equal(saves[0].body.items.length, 104);
  assert.ok(saves[0].body.items.every((i) => /^\d+\.\d\d$/.test(i.originalAmount)));
  assert.equal('platformFilter' in saves[0].body, false);
  assert.equal(saves[0].body.erpAccountUniqueId, 'erpacc-xs');
  assert.equal(await page.locator('.reconciliation__stats').count(), 0);
  await context.close();
});

/** The input of a flow-direction field (the data-field attribute lands on the input itself or around it). */
const flowField = (name) => `.flow-direction input[data-field="${name}"], .flow-direction [data-field="${name}"] input`;

function customersSheet() {
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([['客商名称'], ['仁心大药房'], ['康泰药店'], ['益民药店']]), '客商');
  return [...XLSX.write(book, { type: 'buffer', bookType: 'xlsx' })];
}

test('flow direction: a picked spreadsheet\'s customers exported as 销量表.xlsx (not while 销售总量 holds no number); a stored path the host refuses', async () => {
  const path = '/home/tester/Documents/客商.xlsx';
  const { context, page } = await openErpPage('#/layout/flowDirection');
  await page.evaluate(([p, bytes]) => {
    window.__BRIVANE_HOST__.putFile(p, bytes);
    window.__BRIVANE_HOST__.dialogAnswer = p;
  }, [path, customersSheet()]);
  await page.click('[data-field="excelPath"]');
  await page.waitForSelector(`.flow-direction__path:has-text("${path}")`);
  await page.click('button:has-text("导出Excel表")');
  await message(page, '请选择日期');
  // Typing the start day brings its month into view; then the two days are clicked.
  await page.click('.flow-direction .ant-picker-range');
  await page.keyboard.type('2025-01-01');
  const day = (d) => page.locator(`.ant-picker-dropdown:not(.ant-picker-dropdown-hidden) td[title="${d}"]`).first();
  await day('2025-01-01').click();
  await day('2025-01-10').click();
  assert.deepEqual(await page.locator('.flow-direction .ant-picker-range input').evaluateAll((inputs) => inputs.map((i) => i.value)), ['2025-01-01', '2025-01-10']);
  await page.click('button:has-text("导出Excel表")');
  await message(page, '销售总量:  不能为空');
  // A total that is no whole number stays as typed, refused under the field; nothing is exported.
  const sales = page.locator(flowField('sales'));
  await typeRefused(sales, { wants: '销售总量须为 0 到 9007199254740991 之间的整数' });
  let downloads = 0;
  page.on('download', () => downloads++);
  await page.click('button:has-text("导出Excel表")');
  await message(page, '销售总量须为 0 到 9007199254740991 之间的整数');
  assert.equal(downloads, 0);
  await screenshot(page, 'flow-direction-total-refused');
  // A whole number of more digits than a number holds is refused as typed, never shown as the
  // number it would be read as (100000000000000000000).
  await sales.fill('99999999999999999999');
  await sales.press('Tab');
  await until('the total refused', async () => (await refusalUnder(sales)) === '销售总量须为 0 到 9007199254740991 之间的整数');
  assert.equal(await sales.inputValue(), '99999999999999999999');
  await page.click('button:has-text("导出Excel表")');
  await message(page, '销售总量须为 0 到 9007199254740991 之间的整数');
  assert.equal(downloads, 0);
  // Full-width digits are the total they stand for; it is what the sheet holds.
  await typeFullWidth(sales, [['１２０', '120']]);
  await page.fill(flowField('batchNumber'), 'B2501');
  await page.fill(flowField('productName'), '阿莫西林胶囊');
  await page.fill(flowField('supplyNumber'), 'GH-01');
  await page.fill(flowField('outboundNumber'), 'CK-01');
  await screenshot(page, 'flow-direction');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('button:has-text("导出Excel表")')]);
  await message(page, '导出成功');
  assert.equal(download.suggestedFilename(), '销量表.xlsx');
  const book = XLSX.read(readFileSync(await download.path()), { type: 'buffer' });
  const [head, ...rows] = XLSX.utils.sheet_to_json(book.Sheets.data, { header: 1 });
  assert.deepEqual(head, ['日期', '客商', '商品名称', '批号', '销量', '供货单号', '出库单号']);
  assert.equal(rows.reduce((s, r) => s + r[4], 0), 120);
  // The first row of the customers' sheet counts as a customer too.
  assert.ok(rows.every((r) => ['客商名称', '仁心大药房', '康泰药店', '益民药店'].includes(r[1]) && r[2] === '阿莫西林胶囊' && r[6] === 'CK-01'));
  await context.close();

  // Another run: the stored path was never picked in it, so the host refuses to read it.
  const stored = `localStorage.setItem('userConfigStore', ${JSON.stringify(JSON.stringify({ userConfig: { excelPath: path, browserPath: '' } }))});`;
  const again = await openErpPage('#/layout/flowDirection', { init: stored, allowRefusals: true });
  await message(again.page, 'Excel表读取错误');
  assert.deepEqual((await again.host.refused()).map((r) => r.error), [`不允许访问该路径：${path}`]);
  await again.context.close();
});
