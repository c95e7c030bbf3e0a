// The page's memory in the real client (build/bin/brivane under WebKitWebDriver, in Xvfb), where it
// is spent: the web process's peak (VmHWM of WebKitWebProcess) while 销售对账 reads the largest
// export its users bring, 199,999 orders of 10 numbers each under a date and time format (the
// cell bound, 2,000,000 cells: every cell's text made by its format), queries the ERP (the
// stand-in's 108 unsettled documents of the salesperson are among the orders) and shows the result. The reading's worker, the texts handed to the page, the page's own work and its table
// all count. The budget is the one the bounds are sized to (README, "Spreadsheets"); the page's
// memory ceiling (2,048 MiB) stays a quarter above it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { clientStage, repoDir, until } from '../harness.mjs';
import { documentsOf, openSheetPage, pickSheet, processMemory, sheetOutcome, webProcess } from '../sheet-pages.mjs';
import { exportFormats, reconciliationNumbersXlsx } from '../../tests/largestSheets.mjs';

const stage = clientStage();

/** The web process's budget for the largest sheets accepted, in MiB. */
const BUDGET_MIB = 1536;
/** The page's memory ceiling (src/shell/app.cpp), in MiB. */
const CEILING_MIB = 2048;

test('销售对账 in the real client: 199,999 orders × 10 numbers under a date and time format are read, queried and shown within the web process\'s budget', { timeout: 840000 }, async (t) => {
  assert.ok(BUDGET_MIB * 1.25 <= CEILING_MIB, 'the ceiling stays a quarter above the budget');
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
  const pid = await webProcess(client);
  assert.ok(pid, 'the web process found');

  // The peak as the reading goes on (the process may end at the ceiling: its last figure then).
  let peak = processMemory(pid).peak;
  const watch = setInterval(() => {
    try {
      peak = processMemory(pid).peak;
    } catch {
      clearInterval(watch);
    }
  }, 200);
  await pickSheet(client, '销售对账', file);
  const outcome = await until(
    'the reading, its query and the result shown',
    async () => {
      if (!existsSync(`/proc/${pid}`)) return `the web process ended (at ${peak.toFixed(0)} MiB)`;
      return sheetOutcome(client, '销售对账').catch(() => null);
    },
    720000,
  );
  clearInterval(watch);
  if (existsSync(`/proc/${pid}`)) peak = processMemory(pid).peak;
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
