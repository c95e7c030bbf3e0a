// Offline invoicing with a large spreadsheet, in Chromium (bench/invoicing/run.sh):
//   1. @e965/xlsx's own read of the file to formatted rows, and readOfflineInvoiceExcel on the same
//      bytes (the reader page built from reader-page/), each in a fresh page (cold, as the page
//      reads its first file) and again after two runs (warm), median of RUNS each;
//   2. the offline invoicing page against the stand-in server: from the file chosen (the input's
//      change event) to the first demand row in the table, median of PAGE_RUNS fresh pages.
// Prints the figures and the ratios to the library's read (targets: 1.5 and 2).
import { after, before, test } from 'node:test';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromiumStage, serveStatic } from '../../interface/e2e/harness.mjs';
import { utils, write } from '../../interface/node_modules/@e965/xlsx/xlsx.mjs';

const ROWS = Number(process.env.BENCH_ROWS || 20000);
const RUNS = Number(process.env.BENCH_RUNS || 5);
const PAGE_RUNS = Number(process.env.BENCH_PAGE_RUNS || 5);
const readerDir = process.env.BENCH_READER_DIR;

const stage = chromiumStage();
let web;
let file;

/** ROWS customers, each with one to four amounts in a currency format, like a month's demands. */
function makeSheet() {
  const header = ['名称', '客商编码', '基药', '集采', '耗材', '急救药品', '备注'];
  const rows = [header];
  for (let i = 0; i < ROWS; i++) {
    const amounts = [0, 1, 2, 3].map((k) => ((i + k) % 4 <= i % 3 ? Math.round(((i * 7919 + k * 104729) % 100000) + 1) / 100 : ''));
    rows.push([`第${i + 1}村卫生室`, `K${String(i + 1).padStart(6, '0')}`, ...amounts, i % 5 ? '' : '月结']);
  }
  const sheet = utils.aoa_to_sheet(rows);
  for (const [address, cell] of Object.entries(sheet)) {
    if (!address.startsWith('!') && cell.t === 'n') cell.z = '"¥"#,##0.00';
  }
  const book = utils.book_new();
  utils.book_append_sheet(book, sheet, '开票需求');
  return write(book, { type: 'buffer', bookType: 'xlsx' });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

before(async () => {
  if (!readerDir) throw new Error('BENCH_READER_DIR names the built reader page (bench/invoicing/run.sh builds it)');
  file = join(readerDir, `demands-${ROWS}.xlsx`);
  writeFileSync(file, makeSheet());
  web = await serveStatic(readerDir);
});
after(() => web?.stop());

let baselineMs;

/** A fresh reader page (cold: nothing compiled yet, like a page that reads its first file). */
async function readerPage() {
  const { page, context } = await stage.open();
  await page.goto(`${web.origin}/index.html`);
  await page.waitForFunction(() => window.bench);
  const name = `demands-${ROWS}.xlsx`;
  const run = (kind) => page.evaluate(async ([kind, name]) => window.bench[kind](new Uint8Array(await (await fetch(name)).arrayBuffer())), [kind, name]);
  return { run, close: () => context.close() };
}

const line = (label, xs) => `${label} median ${median(xs).toFixed(0)} ms (${xs.map((x) => x.toFixed(0)).join(', ')})`;

test(`reading ${ROWS} rows: the library's own read and readOfflineInvoiceExcel`, async () => {
  const cold = { baseline: [], reader: [] };
  const warm = { baseline: [], reader: [] };
  let demands = 0;
  for (let i = 0; i < RUNS; i++) {
    for (const kind of ['baseline', 'reader']) {
      const p = await readerPage();
      const first = await p.run(kind);
      cold[kind].push(first.ms);
      demands = first.demands ?? demands;
      await p.run(kind);
      warm[kind].push((await p.run(kind)).ms);
      await p.close();
    }
  }
  baselineMs = median(cold.baseline);
  console.log(`file: ${ROWS} rows, ${demands} demands; each reading in a fresh page (cold), then again after two runs (warm)`);
  console.log(line('@e965/xlsx read to formatted rows, cold:', cold.baseline));
  console.log(line('readOfflineInvoiceExcel, cold:          ', cold.reader));
  console.log(line('@e965/xlsx read to formatted rows, warm:', warm.baseline));
  console.log(line('readOfflineInvoiceExcel, warm:          ', warm.reader));
  console.log(`ratio reader / library: cold ${(median(cold.reader) / baselineMs).toFixed(2)}, warm ${(median(warm.reader) / median(warm.baseline)).toFixed(2)} (target at most 1.5)`);
});

test('the offline invoicing page: file chosen to the first table rows', async () => {
  const user = await stage.api.signIn('erp@brivane.test', 'Erp#2026pass');
  const times = [];
  for (let i = 0; i < PAGE_RUNS; i++) {
    const { page, context } = await stage.open({ hash: '#/layout/invoicesClient', user });
    await page.waitForSelector('.offline-invoice-page .ant-upload input[type=file]', { state: 'attached' });
    await page.evaluate(() => {
      window.__chosenAt = 0;
      window.__firstRowAt = 0;
      document.addEventListener('change', () => (window.__chosenAt = performance.now()), true);
      new MutationObserver(() => {
        if (!window.__firstRowAt && document.querySelector('.offline-invoice-page__demands tr.ant-table-row')) window.__firstRowAt = performance.now();
      }).observe(document.body, { childList: true, subtree: true });
    });
    await page.setInputFiles('.offline-invoice-page .ant-upload input[type=file]', file);
    await page.waitForSelector('.offline-invoice-page__demands tr.ant-table-row');
    times.push(await page.evaluate(() => window.__firstRowAt - window.__chosenAt));
    await context.close();
  }
  const ms = median(times);
  console.log(`file chosen to first table rows: median ${ms.toFixed(0)} ms (${times.map((x) => x.toFixed(0)).join(', ')})`);
  if (baselineMs) console.log(`ratio page / library read (cold): ${(ms / baselineMs).toFixed(2)} (target at most 2)`);
});
