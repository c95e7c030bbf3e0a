// The ERP pages' host calls in the real client (build/bin/brivane under WebKitWebDriver, in Xvfb):
// the flow-direction page picks its customers' spreadsheet in the host's open dialog (a local
// build's seam answers it: client.answerOpenDialog), reads it through the file plug-in
// (bytes; a picked file only) and its export lands in the user's download folder, never over a file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import * as XLSX from '@e965/xlsx';
import { clientStage, until } from '../harness.mjs';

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
  assert.match(again.output, /不允许访问该路径/);
  await again.quit();
});
