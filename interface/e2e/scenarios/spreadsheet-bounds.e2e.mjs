// The four pages that read spreadsheets, in Chromium with the host fake, against files beyond the
// reader's bounds, made here at test time: a zip bomb (a sheet stating 2 GiB unpacked, about 2 MB
// packed) and a sheet of 1,000,000 rows. Each page refuses both with its message, reads in a
// worker, and reads an ordinary file afterwards. A reading past its time limit is stopped.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { utils, write } from '@e965/xlsx';
import { chromiumStage, repoDir } from '../harness.mjs';
import { openErpPage, still } from '../erp-helpers.mjs';
import { dialogOpened, message, notification, openAs } from '../invoicing-helpers.mjs';
import { bombXlsx, farCsv, farSylk, hyperlinkXlsx, manyRowsXlsx, repeatedFods, repeatedOds } from '../../tests/hostileSheets.mjs';

const stage = chromiumStage();
const viewport = { width: 1200, height: 900 };
let dir;
const files = {};

const BOMB = /^Excel 文件解压后约 2\.0 GiB，超过 64 MiB 的上限，已拒绝读取$/;
const ROWS = /^Excel 工作表有 1,000,001 行，超过 200,000 行的上限，已拒绝读取；请拆分后分批读取$/;

function sheet(rows) {
  const book = utils.book_new();
  utils.book_append_sheet(book, utils.aoa_to_sheet(rows), '数据');
  return write(book, { type: 'buffer', bookType: 'xlsx' });
}

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'brivane-bounds-'));
  const made = {
    'bomb.xlsx': bombXlsx(),
    'rows.xlsx': manyRowsXlsx(),
    'demands.xlsx': sheet([
      ['名称', '客商编码', '基药'],
      ['甲村卫生室', 'K1', 10],
    ]),
    'customers.xlsx': sheet([['客商名称'], ['仁心大药房']]),
    // Files of a few bytes that the spreadsheet library would expand, each named as an Excel file.
    'hyperlink.xlsx': hyperlinkXlsx(),
    'ods.xlsx': repeatedOds(),
    'fods.xlsx': repeatedFods(),
    'sylk.xlsx': farSylk(),
    'sylk.csv': farSylk(),
    'far.csv': farCsv(),
  };
  for (const [name, bytes] of Object.entries(made)) {
    files[name] = join(dir, name);
    writeFileSync(files[name], bytes);
  }
  files['settlement.xlsx'] = join(repoDir, 'tools', 'server', 'fixtures', 'reconciliation-sample.xlsx');
});
after(() => rmSync(dir, { recursive: true, force: true }));

/** The URLs of the workers the page starts. */
function watchWorkers(page) {
  const urls = [];
  page.on('worker', (w) => urls.push(w.url()));
  return urls;
}

/** Puts a file of this machine into the host fake at `path`. */
async function putFile(page, path, file) {
  const base64 = readFileSync(file).toString('base64');
  await page.evaluate(([p, b64]) => window.__BRIVANE_HOST__.putFile(p, Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))), [path, base64]);
}

/** Picks one of the files on 流向 through the host fake's file dialog; answers its path there. */
async function pickOnFlow(page, name) {
  const path = `/home/tester/Documents/${name}`;
  await putFile(page, path, files[name]);
  await page.evaluate((p) => (window.__BRIVANE_HOST__.dialogAnswer = p), path);
  await page.click('[data-field="excelPath"]');
  return path;
}

/** The text of the error message shown last (waits for one holding `text`). */
async function errorMessage(page, text) {
  const notice = await page.waitForSelector(`.ant-message-notice:has-text("${text}")`);
  return (await notice.textContent()).trim();
}

test('线下发票: the bomb and the 1,000,000-row sheet refused in their dialog; an ordinary file read afterwards', async () => {
  const { page, context } = await openAs(stage, 'erp', '#/layout/invoicesClient', { viewport });
  const workers = watchWorkers(page);
  const PAGE = '.offline-invoice-page';
  await page.waitForSelector(PAGE);
  for (const [name, refusal, shot] of [
    ['bomb.xlsx', BOMB, 'sheets-offline-bomb'],
    ['rows.xlsx', ROWS, null],
  ]) {
    await page.setInputFiles(`${PAGE} .ant-upload input[type=file]`, files[name]);
    await dialogOpened(page, '.ant-modal-confirm-title:has-text("无法读取 Excel 文件")');
    assert.match((await page.textContent('.ant-modal-confirm-content li')).trim(), refusal);
    if (shot) await still(page, shot);
    await page.click('.ant-modal-confirm .ant-btn-primary');
    await page.waitForSelector('.ant-modal-confirm', { state: 'detached' });
    assert.equal(await page.locator(`${PAGE} .offline-invoice-page__file`).count(), 0);
  }
  await page.setInputFiles(`${PAGE} .ant-upload input[type=file]`, files['demands.xlsx']);
  await message(page, '已解析 1 张发票需求');
  assert.ok(workers.length >= 3 && workers.every((u) => /worker/.test(u)), `a worker per reading: ${workers}`);
  await context.close();
});

test('线下开票（旧版）: both refused with their message and the file name cleared; an ordinary file previewed afterwards', async () => {
  const { page, context } = await openAs(stage, 'erp', '#/layout/invoicesClientLegacy', { viewport });
  const workers = watchWorkers(page);
  const PAGE = '.legacy-invoice';
  await page.waitForSelector(PAGE);
  await page.setInputFiles(`${PAGE} .ant-upload input[type=file]`, files['bomb.xlsx']);
  assert.match(await errorMessage(page, '已拒绝读取'), BOMB);
  assert.equal((await page.textContent(`${PAGE} .legacy-invoice__file`)).trim(), '选择文件');
  await still(page, 'sheets-legacy-bomb');
  await page.setInputFiles(`${PAGE} .ant-upload input[type=file]`, files['rows.xlsx']);
  assert.match(await errorMessage(page, '行的上限'), ROWS);
  await page.setInputFiles(`${PAGE} .ant-upload input[type=file]`, files['demands.xlsx']);
  await page.waitForSelector(`${PAGE} .ant-card-head-title:has-text("Excel 预览(1)")`);
  assert.ok(workers.length >= 3, `a worker per reading: ${workers}`);
  await context.close();
});

test('销售对账: a dropped bomb and a picked 1,000,000-row sheet refused in the read notification; the platform export read afterwards', async () => {
  const user = await stage.api.signIn('erp@brivane.test', 'Erp#2026pass');
  const { page, context } = await openErpPage(stage, user, '#/layout/reconciliation', { viewport });
  const workers = watchWorkers(page);
  await page.waitForSelector('.excel-drop');
  // Dropped in the desktop host: the page reads the host's bytes.
  const bomb = '/home/tester/Desktop/结算明细.xlsx';
  await putFile(page, bomb, files['bomb.xlsx']);
  const box = await page.locator('.excel-drop').boundingBox();
  const position = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
  await page.evaluate(([p, pos]) => window.__BRIVANE_HOST__.dropFiles(p, pos), [[bomb], position]);
  await page.waitForSelector('.ant-notification-notice-message:text-is("Excel 读取失败")');
  await still(page, 'sheets-reconciliation-bomb');
  assert.match(await notification(page, 'Excel 读取失败'), BOMB);
  await page.waitForSelector('.ant-notification-notice', { state: 'detached' });
  // Picked in the browser's file input.
  await page.setInputFiles('.excel-drop input[data-field="excel-file"]', files['rows.xlsx']);
  assert.match(await notification(page, 'Excel 读取失败'), ROWS);
  await page.setInputFiles('.excel-drop input[data-field="excel-file"]', files['settlement.xlsx']);
  await message(page, '条 Excel 数据');
  assert.ok(workers.length >= 3, `a worker per reading: ${workers}`);
  await context.close();
});

test('流向: a picked bomb and 1,000,000-row sheet give 选择文件失败 with the reason; an ordinary file read afterwards', async () => {
  const user = await stage.api.signIn('erp@brivane.test', 'Erp#2026pass');
  const { page, context } = await openErpPage(stage, user, '#/layout/flowDirection', { viewport });
  const workers = watchWorkers(page);
  await page.waitForSelector('.flow-direction');
  const pick = (name) => pickOnFlow(page, name);
  await pick('bomb.xlsx');
  const bombText = await errorMessage(page, '选择文件失败');
  assert.match(bombText.replace(/^选择文件失败：/, ''), BOMB);
  await still(page, 'sheets-flow-bomb');
  await pick('rows.xlsx');
  assert.match((await errorMessage(page, '行的上限')).replace(/^选择文件失败：/, ''), ROWS);
  const good = await pick('customers.xlsx');
  await page.waitForSelector(`.flow-direction__path:has-text("${good}")`);
  assert.ok(workers.length >= 3, `a worker per reading: ${workers}`);
  await context.close();
});

test('a reading past its time limit is stopped with its message', async () => {
  const init = 'window.__BRIVANE_SPREADSHEET_TIMEOUT_MS__ = 1;';
  const { page, context } = await openAs(stage, 'erp', '#/layout/invoicesClientLegacy', { viewport, init });
  await page.waitForSelector('.legacy-invoice');
  await page.setInputFiles('.legacy-invoice .ant-upload input[type=file]', files['demands.xlsx']);
  assert.equal(await errorMessage(page, '已停止读取'), '读取 Excel 文件超过 1 秒仍未完成，已停止读取');
  await context.close();
});

const formatRefusal = (name, offered = 'Excel 文件（.xlsx/.xls）') => `文件内容是 ${name}，不是 ${offered}，已拒绝读取；请用 Excel 打开后另存为 .xlsx 再选择`;

test('线下发票: files of a few bytes that the library would expand, named .xlsx: the hyperlinked sheet read, the others refused with their format; the page reads on', async () => {
  const { page, context } = await openAs(stage, 'erp', '#/layout/invoicesClient', { viewport });
  const PAGE = '.offline-invoice-page';
  await page.waitForSelector(PAGE);
  const input = `${PAGE} .ant-upload input[type=file]`;
  await page.setInputFiles(input, files['hyperlink.xlsx']);
  await message(page, '已解析 1 张发票需求');
  for (const [name, format] of [
    ['ods.xlsx', 'OpenDocument 电子表格（.ods）'],
    ['fods.xlsx', 'OpenDocument 平面 XML 电子表格（.fods）'],
    ['sylk.xlsx', 'SYLK 表格（.slk）'],
  ]) {
    await page.setInputFiles(input, files[name]);
    await dialogOpened(page, '.ant-modal-confirm-title:has-text("无法读取 Excel 文件")');
    assert.equal((await page.textContent('.ant-modal-confirm-content li')).trim(), formatRefusal(format), name);
    if (name === 'ods.xlsx') await still(page, 'sheets-offline-ods');
    await page.click('.ant-modal-confirm .ant-btn-primary');
    await page.waitForSelector('.ant-modal-confirm', { state: 'detached' });
  }
  await page.setInputFiles(input, files['demands.xlsx']);
  await page.waitForSelector(`${PAGE} .offline-invoice-page__file:has-text("demands.xlsx")`);
  await context.close();
});

test('流向: a SYLK text named .csv refused with its format after 选择文件失败; a CSV of 200,000 lines reaching column 16,384 read', async () => {
  const user = await stage.api.signIn('erp@brivane.test', 'Erp#2026pass');
  const { page, context } = await openErpPage(stage, user, '#/layout/flowDirection', { viewport });
  await page.waitForSelector('.flow-direction');
  const pick = (name) => pickOnFlow(page, name);
  await pick('sylk.csv');
  assert.equal(await errorMessage(page, '选择文件失败'), `选择文件失败：${formatRefusal('SYLK 表格（.slk）', 'Excel 或 CSV 文件（.xlsx/.xls/.csv）')}`);
  const far = await pick('far.csv');
  await page.waitForSelector(`.flow-direction__path:has-text("${far}")`);
  await context.close();
});
