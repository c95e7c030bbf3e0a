// The ERP pages' host calls in the real client (build/bin/brivane under WebKitWebDriver, in Xvfb):
// the flow-direction page picks its customers' spreadsheet in the host's open dialog (a local
// build's seam answers it: client.answerOpenDialog), reads it through the file plug-in
// (bytes; a picked file only) and its export lands in the user's download folder, never over a file.
// 供货 refuses a price that is no number under its field, asks the host's question (its own button
// texts) before a bill under cost, with the price its field shows, and names a warehouse moved
// elsewhere in the host's message box.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import * as XLSX from '@e965/xlsx';
import { Key } from 'selenium-webdriver';
import { clientStage, until } from '../harness.mjs';
import { erpLoggedIn, records } from '../erp-helpers.mjs';

const stage = clientStage();

function customersSheet() {
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([['客商名称'], ['仁心大药房'], ['康泰药店']]), '客商');
  return XLSX.write(book, { type: 'buffer', bookType: 'xlsx' });
}

const field = (name) => `.flow-direction input[data-field="${name}"], .flow-direction [data-field="${name}"] input`;

test('flow direction: a picked spreadsheet read through the host, the export saved beside the file of its name; after a restart the path is refused', { timeout: 400000 }, async () => {
  const home = stage.newHome();
  const customers = join(home, 'Documents', '客商.xlsx');
  mkdirSync(join(home, 'Documents'));
  writeFileSync(customers, customersSheet());
  const downloads = join(home, 'Downloads');
  mkdirSync(downloads);
  writeFileSync(join(downloads, '销量表.xlsx'), 'old');

  const client = await stage.launch({ home });
  client.answerOpenDialog([customers]);
  await client.signIn('erp@brivane.test', 'Erp#2026pass');
  await client.exec(() => (location.hash = '#/layout/flowDirection'));
  await client.click('.flow-direction__path');
  await client.waitFor('.flow-direction__path', { text: customers });
  await client.type(field('sales'), '60');
  for (const [name, value] of [['batchNumber', 'B2501'], ['productName', '阿莫西林胶囊'], ['supplyNumber', 'GH-01'], ['outboundNumber', 'CK-01']]) {
    await client.type(field(name), value);
  }
  await client.click('.flow-direction .ant-picker-range');
  await client.type('.flow-direction .ant-picker-range input', '2025-01-01');
  await client.click('.ant-picker-dropdown td[title="2025-01-01"]');
  await client.click('.ant-picker-dropdown td[title="2025-01-05"]');
  await client.click('.flow-direction__export');
  await client.waitFor('.ant-message-notice', { text: '导出成功' });
  await client.screenshot('client-flow-direction');

  const saved = join(downloads, '销量表 (1).xlsx');
  await until('the export in the download folder', () => existsSync(saved) && statSync(saved).size > 0, 60000);
  assert.equal(readFileSync(join(downloads, '销量表.xlsx'), 'utf8'), 'old');
  const book = XLSX.read(readFileSync(saved), { type: 'buffer' });
  assert.deepEqual(book.SheetNames, ['data']);
  const [head, ...rows] = XLSX.utils.sheet_to_json(book.Sheets.data, { header: 1 });
  assert.deepEqual(head, ['日期', '客商', '商品名称', '批号', '销量', '供货单号', '出库单号']);
  assert.equal(rows.reduce((s, r) => s + r[4], 0), 60);
  assert.ok(rows.every((r) => ['客商名称', '仁心大药房', '康泰药店'].includes(r[1])));
  await client.quit();

  // The next start: the stored path was not picked in this run, so the host refuses to read it.
  const again = await stage.launch({ home });
  await again.waitFor('.home-page'); // still signed in
  await again.exec(() => (location.hash = '#/layout/flowDirection'));
  await again.waitFor('.ant-message-notice', { text: 'Excel表读取错误' });
  await again.waitForOutput(/不允许访问该路径/);
  await again.quit();
});

test('supply billing through the host: a price under cost asks 继续 or 取消 (取消 saves nothing, 继续 saves the bill and fills the cart); a warehouse moved elsewhere is named in a message box', { timeout: 400000 }, async () => {
  const client = await stage.launch();
  client.answerAsk(false, true);
  await client.signIn('kz.erp@brivane.test', 'KzErp#2026pass');
  // The page reads the 采购部 account when it is made: open it once the saved accounts are logged in.
  await erpLoggedIn((fn) => client.exec(fn), 3);
  await client.exec(() => (location.hash = '#/layout/zqSupply'));
  await client.waitFor('.supply-page [data-field="staff-name"]', { text: '周采购' });
  await client.waitFor('.supply-page [data-field="warehouse"] .ant-select-selection-item', { text: '苏州中心仓' });
  await client.type('.supply-page [data-field="supplyName"]', '康泽大药房');
  await client.type('.supply-page [data-field="productName"]', '阿莫西林');
  /** What a field shows, all selected and erased, then the text typed. */
  async function retype(css, text) {
    const field = await client.waitFor(css);
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await field.sendKeys(text);
  }
  await retype('.supply-page input[data-field="count"]', '2');
  // 价格 shows 0.00: End and 12.5 typed after it make "0.0012.5", which is no number. Left with Tab,
  // the field keeps the text, refused under it: no search.
  const price = '.supply-page input[data-field="untiPrice"]';
  const shown = () => client.exec((css) => document.querySelector(css).value, price);
  assert.equal(await shown(), '0.00');
  await client.type(price, Key.END + '12.5' + Key.TAB);
  await until('the price field left', () => client.exec((css) => document.activeElement !== document.querySelector(css), price));
  assert.equal(await shown(), '0.0012.5');
  await client.waitFor('.supply-page .number-field__refusal', { text: '价格须为 0 到 9999999999999.99 之间的数' });
  assert.equal(await client.exec(() => document.querySelector('.supply-page [data-action="search"]').disabled), true, 'no search with a price that is no number');
  await client.screenshot('client-supply-price-left');
  // A price with three decimals is the one shown at two, in the question too.
  await retype(price, '8.456');

  const bill = async () => {
    const seen = client.dialogRequests().length;
    await client.click('.supply-page [data-action="search"]:not([disabled])');
    await client.waitFor('.confirm-radio-modal__wrap .ant-modal-title', { text: '请选择库存/单据' });
    await client.click('.confirm-radio-modal__option', { text: 'SP0001' });
    await client.click('.confirm-radio-modal__wrap .ant-modal-footer .ant-btn-primary');
    await until('the question', () => client.dialogRequests().length > seen);
    return client.dialogRequests().slice(seen);
  };
  const question = { type: 'ask', kind: 'warning', title: '数据警告', message: '单价（8.46）小于成本价（8.5），是否继续？', okLabel: '继续', cancelLabel: '取消' };
  assert.deepEqual(await bill(), [question]);
  assert.equal(await shown(), '8.46');
  await client.waitFor('.ant-spin-container:not(.ant-spin-blur) > .supply-page');
  assert.equal((await records(stage, '/httperp/zqSavaSalesBilling')).length, 0);

  assert.deepEqual(await bill(), [question]);
  await client.waitFor('.ant-notification-notice', { text: '销售开票单已保存' });
  await until('the cart', async () => (await records(stage, '/yycBack/addShoppingCart')).length === 1);
  assert.equal((await records(stage, '/httperp/zqSavaSalesBilling')).length, 1);
  await client.screenshot('client-supply-saved');

  // Another site switches the warehouse: the next search names it in the host's message box.
  const user = await stage.api.signIn('kz.erp@brivane.test', 'KzErp#2026pass');
  const query = new URLSearchParams({ warehouseId: '18', warehouseName: '南京冷链仓', merchantId: '9' });
  const moved = await fetch(`${stage.api.origin}/api/brivane/yycBack/switchWarehouse?${query}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${user.accessToken}` },
    body: '{}',
  }).then((r) => r.json());
  assert.equal(moved.ok, true, moved.msg);
  const seen = client.dialogRequests().length;
  await client.click('.supply-page [data-action="search"]:not([disabled])');
  await until('the message box', () => client.dialogRequests().length > seen);
  assert.deepEqual(client.dialogRequests().slice(seen), [
    { type: 'message', kind: 'warning', title: '药仓更新提示', message: '药仓已在其他网站更新, 请选择：南京冷链仓', okLabel: '确定', cancelLabel: '' },
  ]);
  await client.quit();
});
