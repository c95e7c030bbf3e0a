// The workbench's "日志查询" tab in Chromium on real files: the host fake's file operations for the
// log directory are served from a temporary home on disk, the pages by the host's own pager
// (brivane-invoke read_auto_playwright_log_page). 25 fixture files (notes.txt and app.LOG among
// them): the date filter and table paging, a 45-entry file paged 20/20/5 with multi-line entries
// shown whole, the level filter, deleting a file, and a file that vanished behind the page's back.
// BRIVANE_SCREENS_DIR, when set, receives screenshots of the table and the drawer.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, statSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bin, chromiumStage, screenshot, until } from '../harness.mjs';

const stage = chromiumStage();
const FAKE_HOME = '/home/tester';
const work = mkdtempSync(join(tmpdir(), 'brivane-logs-e2e-'));
const home = join(work, 'home');
const logs = join(home, '.brivane', 'auto_playwright', 'logs');
mkdirSync(logs, { recursive: true });
after(() => rmSync(work, { recursive: true, force: true }));

const day = (offset) => {
  const d = new Date();
  d.setDate(d.getDate() + offset);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};
const today = day(0);

// The 45-entry file: every third entry an ERROR with a stack trace, the others INFO or Info.
const entries = Array.from({ length: 45 }, (_, i) => {
  const time = `${today} 09:${String(Math.floor(i / 60)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`;
  if (i % 3 === 0) return `${time} [ERROR] 开票失败 #${i}\nTraceback (most recent call last):\n  File "flows/invoice.py", line ${i}, in issue`;
  return `${time} [${i % 2 ? 'INFO' : 'Info'}] 第 ${i} 条 <b>不是 HTML</b>`;
});
const BIG = `sidecar-${today}.log`;
writeFileSync(join(logs, BIG), `preamble without a header\n${entries.join('\n')}\n`);
writeFileSync(join(logs, `run-${today}.log`), `${today} 10:00:00 [INFO] 今天的运行\n`);
for (let i = 1; i <= 20; i++) writeFileSync(join(logs, `sidecar-${day(-i)}.log`), `${day(-i)} 08:00:00 [INFO] day ${i}\n`.repeat(i * 40));
writeFileSync(join(logs, 'sidecar.log'), `${today} 11:00:00 [WARNING] 无日期的文件\n`);
writeFileSync(join(logs, 'notes.txt'), 'not a log');
writeFileSync(join(logs, 'app.LOG'), 'upper-case extension');
assert.equal(readdirSync(logs).length, 25);

// ---- the host: file operations on the real home, pages from the host's pager ----

// Every file operation of the page goes to the temporary home on disk (the fake's own home is
// in memory), so that the page's other data files and the log files live side by side.
const real = (path) => (path === FAKE_HOME || path.startsWith(`${FAKE_HOME}/`) ? home + path.slice(FAKE_HOME.length) : path);
const pageQueries = [];
let failNextListing = false;
const handlers = {
  'plugin:fs|exists': (a) => existsSync(real(a.path)),
  'plugin:fs|mkdir': (a) => (mkdirSync(real(a.path), { recursive: Boolean(a.recursive) }), null),
  'plugin:fs|read_text_file': (a) => readFileSync(real(a.path), 'utf8'),
  'plugin:fs|read_file': (a) => [...readFileSync(real(a.path))],
  'plugin:fs|write_text_file': (a) => (writeFileSync(real(a.path), a.contents), null),
  'plugin:fs|rename': (a) => (renameSync(real(a.from), real(a.to)), null),
  'plugin:fs|read_dir': (a) => {
    if (failNextListing) {
      failNextListing = false;
      throw new Error('读取目录失败: 设备忙');
    }
    return readdirSync(real(a.path), { withFileTypes: true }).map((e) => ({ name: e.name, isFile: e.isFile(), isDirectory: e.isDirectory() }));
  },
  'plugin:fs|stat': (a) => {
    const s = statSync(real(a.path));
    return { size: s.size, mtime: s.mtimeMs, isFile: s.isFile(), isDirectory: s.isDirectory() };
  },
  'plugin:fs|remove': (a) => (unlinkSync(real(a.path)), null),
  read_auto_playwright_log_page: (args) => {
    pageQueries.push(args.query);
    return new Promise((resolve, reject) => {
      execFile(bin('brivane-invoke'), ['read_auto_playwright_log_page', JSON.stringify(args)], { env: { ...process.env, HOME: home } }, (error, stdout) => {
        if (error) reject(new Error(stdout.trim() || error.message));
        else resolve(JSON.parse(stdout));
      });
    });
  },
  initialize_sidecar_component: () => ({ available: true, activeVersion: '1.0.0' }),
  check_sidecar_component_update: () => ({ available: false, version: '1.0.0', componentStatus: { available: true, activeVersion: '1.0.0' } }),
};

const rows = (page) => page.$$eval('.automation-logs__table tbody tr.ant-table-row', (trs) => trs.map((tr) => tr.querySelectorAll('td')[2].textContent));
const lines = (page) => page.$$eval('.log-detail__line', (ps) => ps.map((p) => p.textContent));
const summary = (page) => page.textContent('.log-detail__page');
const row = (name) => `.automation-logs__table tbody tr.ant-table-row:has(td:text-is("${name}"))`;

test('log files: date filter, paging, entries in pages of 20, level filter, deleting, a vanished file', { timeout: 180000 }, async () => {
  const user = await stage.api.signIn('super@brivane.test', 'Super#2026pass');
  const { page, context } = await stage.open({ user, handlers, hash: '#/layout/auto-playwright/invoice' });
  await page.click('.auto-invoice .ant-tabs-tab:has-text("日志查询")');
  const noErrors = async () => assert.equal(await page.$('.ant-notification-notice'), null, await page.textContent('body'));
  await page.waitForSelector('.automation-logs__table tbody tr.ant-table-row');

  // Today's range: today's files and the undated one, newest date first.
  await until('today\'s files', async () => JSON.stringify(await rows(page)) === JSON.stringify([BIG, `run-${today}.log`, 'sidecar.log']));
  assert.ok((await page.textContent('.automation-logs')).includes('共 3 个文件'));

  // Every .log file without a range: 23 in two pages; notes.txt and app.LOG never.
  await page.hover('.automation-logs__filters .ant-picker');
  await page.click('.automation-logs__filters .ant-picker-clear');
  await page.click('.automation-logs__search');
  await until('all files', async () => (await page.textContent('.automation-logs')).includes('共 23 个文件'));
  const first = await rows(page);
  assert.equal(first.length, 20);
  assert.equal(first[0], BIG);
  assert.equal(await page.textContent(`${row(`sidecar-${day(-1)}.log`)} td:nth-child(4)`), `${((40 * `${day(-1)} 08:00:00 [INFO] day 1\n`.length) / 1024).toFixed(2)} KB`);
  await noErrors();
  await screenshot(page, 'logs-table');
  await page.click('.automation-logs__table .ant-pagination-item-2');
  await until('the second page', async () => (await rows(page)).length === 3);
  const all = [...first, ...(await rows(page))];
  assert.ok(!all.includes('notes.txt') && !all.includes('app.LOG'));
  assert.equal(all.at(-1), 'sidecar.log');
  await page.click('.automation-logs__table .ant-pagination-item-1');

  // The 45-entry file: 20, 20, 5, newest first, stack traces whole, markup as text.
  await page.click(`${row(BIG)} .automation-logs__detail`);
  await page.waitForSelector('.log-detail__line');
  assert.equal(await summary(page), '第 1 页，当前 20 条');
  const top = await lines(page);
  assert.equal(top[0], entries[44]);
  assert.equal(top[2], entries[42], 'a multi-line entry is shown whole');
  assert.equal(await page.$('.log-detail__line b'), null);
  await noErrors();
  await screenshot(page, 'logs-drawer');
  await page.click('.log-detail__next');
  await until('page 2', async () => (await summary(page)) === '第 2 页，当前 20 条');
  await page.click('.log-detail__next');
  await until('page 3', async () => (await summary(page)) === '第 3 页，当前 5 条');
  assert.deepEqual(await lines(page), entries.slice(0, 5).reverse());
  assert.equal(await page.$eval('.log-detail__next', (b) => b.disabled), true);
  await page.click('.log-detail__previous');
  await until('page 2 again', async () => (await summary(page)) === '第 2 页，当前 20 条');

  // "INFO" sends "info"; the host matches INFO and Info alike.
  await page.click('.log-detail__filters .ant-select');
  await page.click('.ant-select-item-option:has-text("INFO")');
  await page.fill('.log-detail__filters input[placeholder="外部订单ID"]', '   ');
  await page.click('.log-detail__filter');
  await until('the filtered page', async () => (await summary(page)) === '第 1 页，当前 20 条' && (await lines(page)).every((l) => /\[(INFO|Info)\]/.test(l)));
  const query = pageQueries.at(-1);
  assert.equal(query.level, 'info');
  assert.equal('orderId' in query, false);
  assert.equal('cursor' in query, false);
  await page.click('.log-detail .ant-drawer-close, .ant-drawer-close');
  await page.waitForSelector('.log-detail', { state: 'detached' });

  // Deleting a row removes the file.
  await page.click(`${row(`run-${today}.log`)} .automation-logs__delete`);
  await page.click('.ant-popover:not(.ant-popover-hidden) .ant-btn-primary');
  await page.waitForSelector('.ant-message:has-text("日志文件已删除")');
  assert.equal(existsSync(join(logs, `run-${today}.log`)), false);
  await until('the list without it', async () => !(await rows(page)).includes(`run-${today}.log`));

  // A file removed behind the page's back: the host's refusal is shown.
  const doomed = `sidecar-${day(-1)}.log`;
  await page.click(`${row(doomed)} .automation-logs__detail`);
  await page.waitForSelector('.log-detail__line');
  unlinkSync(join(logs, doomed));
  await page.click('.log-detail__filter');
  await page.waitForSelector('.ant-notification-notice:has-text("读取本地自动化日志异常")');
  assert.ok((await page.textContent('.ant-notification')).includes('日志文件不存在: '));
  assert.equal((await lines(page)).length, 20, 'the previous lines stay');
  await context.close();
});

test('a page change whose listing fails leaves the pager on the page whose files are shown', async () => {
  const user = await stage.api.signIn('super@brivane.test', 'Super#2026pass');
  const { page, context } = await stage.open({ user, handlers, hash: '#/layout/auto-playwright/invoice', viewport: { width: 1200, height: 900 } });
  await page.click('.auto-invoice .ant-tabs-tab:has-text("日志查询")');
  await page.waitForSelector('.automation-logs__table tbody tr.ant-table-row');
  await page.hover('.automation-logs__filters .ant-picker');
  await page.click('.automation-logs__filters .ant-picker-clear');
  await page.click('.automation-logs__search');
  await until('two pages of files', async () => /共 2\d 个文件/.test(await page.textContent('.automation-logs')));
  const first = await rows(page);
  failNextListing = true;
  await page.click('.automation-logs__table .ant-pagination-item-2');
  await page.waitForSelector('.ant-notification-notice:has-text("查询本地自动化日志文件异常")');
  await until('the listing over', async () => !(await page.$('.automation-logs__table .ant-spin-spinning')));
  assert.deepEqual(await rows(page), first);
  assert.equal(await page.textContent('.automation-logs__table .ant-pagination-item-active'), '1');
  await page.click('.automation-logs__table .ant-pagination-item-2');
  await until('the second page', async () => (await page.textContent('.automation-logs__table .ant-pagination-item-active')) === '2' && (await rows(page)).length < 20);
  await context.close();
});

test('with no log directory the tab shows an empty table and its total, 共 0 个文件', async () => {
  const user = await stage.api.signIn('super@brivane.test', 'Super#2026pass');
  const noLogs = { ...handlers, 'plugin:fs|exists': (a) => !real(a.path).startsWith(logs) && existsSync(real(a.path)) };
  const { page, context } = await stage.open({ user, handlers: noLogs, hash: '#/layout/auto-playwright/invoice' });
  await page.click('.auto-invoice .ant-tabs-tab:has-text("日志查询")');
  await page.waitForSelector('.automation-logs .table-zero-total:text-is("共 0 个文件")');
  assert.equal(await page.locator('.automation-logs__table tbody tr.ant-table-row').count(), 0);
  await screenshot(page, 'logs-none');
  await context.close();
});
