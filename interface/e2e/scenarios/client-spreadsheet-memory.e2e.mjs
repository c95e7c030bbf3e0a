// The page's memory in the real client (build/bin/brivane under WebKitWebDriver, in Xvfb), where it
// is spent: the web process's peak (VmHWM of WebKitWebProcess) while a page reads the largest
// export its users bring, 199,999 rows of 10 numbers each under a date and time format (the cell
// bound, 2,000,000 cells: every cell's text made by its format), and does its own work with it:
// 流向 exports its customers' flow, 销售对账 queries the ERP (the stand-in's 108 unsettled documents
// of the salesperson are among the orders) and shows its result. And each page's worst shape, the
// longest texts the bounds accept in every column it keeps: 线下发票's 799,996 demands whose 名称
// are texts of 32,767 characters and whose 客商编码 are distinct texts of 258, 销售对账's orders whose
// 药店名 are texts of 32,767 characters and whose 订单ID and 接单时间 are distinct long texts, 流向's
// customers of distinct names of 258 characters; and 线下发票's names and codes written in upper-case
// Chinese numerals after a literal, every one of them a text made anew. The reading's worker, the texts handed to the
// page, the page's own work and its table all count. The budget is the one the bounds are sized to
// (README, "Spreadsheets"); the page's memory ceiling (2,048 MiB) stays a quarter above it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import * as XLSX from '@e965/xlsx';
import { clientStage, repoDir, until } from '../harness.mjs';
import { documentsOf, openSheetPage, pickSheet, processMemory, sheetOutcome, webProcess } from '../sheet-pages.mjs';
import { exportFormats, longCustomersXlsx, longDemandsXlsx, longOrdersXlsx, numbersXlsx, numeralDemandsXlsx, plainTitle, reconciliationNumbersXlsx } from '../../tests/largestSheets.mjs';

const stage = clientStage();

/** The web process's budget for the largest sheets accepted, in MiB. */
const BUDGET_MIB = 1536;
/** The page's memory ceiling (src/shell/app.cpp), in MiB. */
const CEILING_MIB = 2048;

/**
 * Picks `file` on `page` (opened in `client`) and waits for the page to tell its work done: that
 * outcome, and the web process's peak meanwhile (its last figure where it ended at the ceiling).
 */
async function readWatched(client, page, file) {
  const pid = await webProcess(client);
  assert.ok(pid, 'the web process found');
  let peak = processMemory(pid).peak;
  const watch = setInterval(() => {
    try {
      peak = processMemory(pid).peak;
    } catch {
      clearInterval(watch);
    }
  }, 200);
  await pickSheet(client, page, file);
  const outcome = await until(
    'the reading and the page\'s work on it',
    async () => {
      if (!existsSync(`/proc/${pid}`)) return `the web process ended (at ${peak.toFixed(0)} MiB)`;
      return sheetOutcome(client, page).catch(() => null);
    },
    720000,
  );
  clearInterval(watch);
  if (existsSync(`/proc/${pid}`)) peak = processMemory(pid).peak;
  return { outcome, peak };
}

test('流向 in the real client: 199,999 customers × 10 numbers under a date and time format are read and exported within the web process\'s budget', { timeout: 840000 }, async (t) => {
  assert.ok(BUDGET_MIB * 1.25 <= CEILING_MIB, 'the ceiling stays a quarter above the budget');
  const { bytes } = await numbersXlsx({ title: plainTitle, formats: exportFormats.dateTime });
  const client = await stage.launch();
  const file = join(documentsOf(client), '客商.xlsx');
  writeFileSync(file, bytes);
  const downloads = join(client.home, 'Downloads');
  mkdirSync(downloads, { recursive: true });
  await openSheetPage(client, '流向');
  const { outcome, peak } = await readWatched(client, '流向', file);
  assert.equal(outcome, 'read (导出成功)');
  t.diagnostic(`the web process's peak: ${peak.toFixed(0)} MiB`);
  assert.ok(peak <= BUDGET_MIB, `the web process's peak ${peak.toFixed(0)} MiB is within ${BUDGET_MIB} MiB`);
  await client.screenshot('memory-client-flow-200k');

  // The export spread the sales over the customers read: the first column's texts as the sheet shows them.
  const saved = join(downloads, '销量表.xlsx');
  await until('the export in the download folder', () => existsSync(saved) && statSync(saved).size > 0, 60000);
  const [head, ...rows] = XLSX.utils.sheet_to_json(XLSX.read(readFileSync(saved)).Sheets.data, { header: 1 });
  assert.deepEqual(head, ['日期', '客商', '商品名称', '批号', '销量', '供货单号', '出库单号']);
  assert.equal(rows.reduce((sum, row) => sum + row[4], 0), 60);
  assert.ok(rows.every((row) => /^20(23|24)-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(row[1])), JSON.stringify(rows.slice(0, 3)));
  await client.quit();
});

test('销售对账 in the real client: 199,999 orders × 10 numbers under a date and time format are read, queried and shown within the web process\'s budget', { timeout: 840000 }, async (t) => {
  const fixture = JSON.parse(readFileSync(join(repoDir, 'tools', 'server', 'fixtures', 'erp-reconciliation.json'), 'utf8'));
  const documents = fixture.documents.filter((d) => d.salespersonId === 'YWY001');
  // Those the orders match: an order id of one document, an amount that is a number.
  const matching = documents.filter(
    (d) => documents.filter((o) => o.orderId === d.orderId).length === 1 && /^-?\d+(\.\d+)?$/.test(String(d.originalAmount).replace(/[,，\s]/g, '')),
  ).length;
  const { bytes } = await reconciliationNumbersXlsx(exportFormats.chineseDateTime, { documents });
  const client = await stage.launch();
  const file = join(documentsOf(client), '结算明细.xlsx');
  writeFileSync(file, bytes);
  await openSheetPage(client, '销售对账');
  const { outcome, peak } = await readWatched(client, '销售对账', file);
  assert.equal(outcome, `read (已读取 199999 条 Excel 数据; 查询到 ${documents.length} 条 ERP 单据; the result table: 共 199999 条)`);
  t.diagnostic(`the web process's peak: ${peak.toFixed(0)} MiB`);
  assert.ok(peak <= BUDGET_MIB, `the web process's peak ${peak.toFixed(0)} MiB is within ${BUDGET_MIB} MiB`);

  // The page works on: the ERP's documents matched, its result table paging through the orders,
  // their times as the sheet shows them.
  await client.waitFor('.reconciliation__stat-note', { text: `可保存 ${matching} 条` });
  assert.match(await client.text('.reconciliation .ant-table-tbody tr.ant-table-row td:nth-child(4)'), /^2025年11月\d{1,2}日 \d{2}时\d{2}分$/);
  await client.click('.reconciliation .ant-pagination-next');
  await client.waitFor('.reconciliation .ant-pagination-item-active', { text: '2' });
  await client.exec(() => document.querySelector('.reconciliation__stats')?.scrollIntoView({ block: 'start' }));
  await client.screenshot('memory-client-reconciliation-200k');
  await client.quit();
});

/** Reads `bytes` on `page` in a new client: the outcome the page shows, held to the budget; the client, for more. */
async function worstShape(t, page, name, bytes, expected) {
  const client = await stage.launch();
  const file = join(documentsOf(client), name);
  writeFileSync(file, bytes);
  await openSheetPage(client, page);
  const { outcome, peak } = await readWatched(client, page, file);
  t.diagnostic(`the web process's peak: ${peak.toFixed(0)} MiB`);
  assert.match(outcome, expected);
  assert.ok(peak <= BUDGET_MIB, `the web process's peak ${peak.toFixed(0)} MiB is within ${BUDGET_MIB} MiB`);
  return client;
}

test('线下发票 in the real client: 799,996 demands whose 名称 are texts of 32,767 characters and whose 客商编码 are distinct texts of 258 are read and shown within the web process\'s budget', { timeout: 840000 }, async (t) => {
  const client = await worstShape(t, '线下发票', '开票需求.xlsx', (await longDemandsXlsx()).bytes, /^read \(已解析 799996 张发票需求\)$/);
  // The page shows them: the first demands in its table, their names and codes as the sheet shows them.
  await client.waitFor('.offline-invoice-page__demands .ant-table-tbody tr.ant-table-row');
  const first = await client.exec(() => [...document.querySelectorAll('.offline-invoice-page__demands .ant-table-tbody tr.ant-table-row')[0].querySelectorAll('td')].map((td) => td.textContent.trim()));
  assert.ok(first.some((text) => /^云南省昆明市.{246}1$/.test(text)) && first.some((text) => text.length === 32_767 && text.startsWith('乙云南省')), JSON.stringify(first.map((text) => text.slice(0, 20))));
  await client.quit();
});

test('线下发票 in the real client: 799,996 demands whose 名称 and 客商编码 are distinct numbers in upper-case Chinese numerals after a literal of 120 characters are read and shown within the web process\'s budget', { timeout: 840000 }, async (t) => {
  const client = await worstShape(t, '线下发票', '开票需求.xlsx', (await numeralDemandsXlsx()).bytes, /^read \(已解析 799996 张发票需求\)$/);
  await client.waitFor('.offline-invoice-page__demands .ant-table-tbody tr.ant-table-row');
  const first = await client.exec(() => [...document.querySelectorAll('.offline-invoice-page__demands .ant-table-tbody tr.ant-table-row')[0].querySelectorAll('td')].map((td) => td.textContent.trim()));
  assert.ok(first.some((text) => /^[壹贰叁肆伍陆柒捌玖拾佰仟万零]+云南省昆明市.{114}$/.test(text)), JSON.stringify(first.map((text) => text.slice(0, 20))));
  await client.quit();
});

test('销售对账 in the real client: 199,999 orders whose 药店名 are texts of 32,767 characters and whose 订单ID and 接单时间 are distinct long texts are read, queried and shown within the web process\'s budget', { timeout: 840000 }, async (t) => {
  const client = await worstShape(t, '销售对账', '结算明细.xlsx', (await longOrdersXlsx()).bytes, /^read \(已读取 199999 条 Excel 数据; (查询到 \d+ 条 ERP 单据|当前条件未查询到 ERP 待对账单据); the result table: 共 199999 条\)$/);
  await client.quit();
});

test('流向 in the real client: 199,999 customers whose names are distinct texts of 258 characters are read and exported within the web process\'s budget', { timeout: 840000 }, async (t) => {
  const client = await worstShape(t, '流向', '客商.xlsx', (await longCustomersXlsx()).bytes, /^read \(导出成功\)$/);
  await client.quit();
});
