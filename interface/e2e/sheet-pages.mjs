// The pages that read spreadsheets, driven in the real client as their users drive them (the
// client scenarios and bench/sheets): each page opened and made ready for a file, a file picked on
// it, and the reading told by what the user sees (its message, or the page's work done after it).
import { join } from 'node:path';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { until } from './harness.mjs';
import { erpLoggedIn } from './erp-helpers.mjs';

/** The four pages, by the name of their menu entry. */
export const sheetPages = {
  线下发票: { hash: '#/layout/invoicesClient', ready: '.offline-invoice-page', input: '.offline-invoice-page .ant-upload input[type=file]' },
  '线下开票（旧版）': { hash: '#/layout/invoicesClientLegacy', ready: '.legacy-invoice', input: '.legacy-invoice .ant-upload input[type=file]' },
  销售对账: { hash: '#/layout/reconciliation', ready: '.excel-drop', input: '.excel-drop input[type=file]' },
  流向: { hash: '#/layout/flowDirection', ready: '.flow-direction' },
};

/** The texts of the page's messages and notifications shown now. */
const notices = (client) =>
  client.exec(() => [...document.querySelectorAll('.ant-message-notice, .ant-notification-notice')].map((n) => n.textContent.trim()));

const field = (name) => `.flow-direction input[data-field="${name}"], .flow-direction [data-field="${name}"] input`;

/**
 * Opens `page` in a client just started and makes it ready for a file: signed in (销售对账: as the
 * user whose ERP accounts save, its account and salesperson chosen, so that a file read is queried
 * at once; 流向: its form filled, so that an export can follow the reading).
 */
export async function openSheetPage(client, page) {
  if (page === '销售对账') {
    await client.signIn('super@brivane.test', 'Super#2026pass');
    await erpLoggedIn((fn) => client.exec(fn), 3);
  } else await client.signIn('erp@brivane.test', 'Erp#2026pass');
  await client.exec((hash) => (location.hash = hash), sheetPages[page].hash);
  await client.waitFor(sheetPages[page].ready);
  if (page === '销售对账') {
    // The account that saves, chosen unless the server kept this user's choice from before.
    // (loading, the field is disabled: the page starts loading the choice as it is shown)
    await until('the account choice loaded', () => client.exec(() => !document.querySelector('.ant-select-disabled[data-field="account"]')), 60000);
    const chosen = await client.exec(() => document.querySelector('[data-field="account"] .ant-select-selection-item')?.textContent ?? '');
    if (!chosen.includes('销售一')) {
      await client.click('[data-field="account"]');
      await client.click('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option', { text: '销售一' });
      await client.waitFor('.ant-message-notice', { text: '对账 ERP 账号选择已保存' });
    }
    await client.click('[data-field="salesperson"]');
    await client.click('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option', { text: '王建国' });
    await until('the messages gone', async () => (await notices(client)).length === 0, 60000);
  }
  if (page === '流向') {
    await client.type(field('sales'), '60');
    for (const [name, value] of [['batchNumber', 'B2501'], ['productName', '阿莫西林胶囊'], ['supplyNumber', 'GH-01'], ['outboundNumber', 'CK-01']]) await client.type(field(name), value);
    await client.click('.flow-direction .ant-picker-range');
    await client.type('.flow-direction .ant-picker-range input', '2025-01-01');
    await client.click('.ant-picker-dropdown td[title="2025-01-01"]');
    await client.click('.ant-picker-dropdown td[title="2025-01-05"]');
  }
}

/** Picks `file` (a path the page may read) on `page`, as its user does: the file input, or 流向's host dialog. */
export async function pickSheet(client, page, file) {
  if (page === '流向') {
    client.answerOpenDialog([file]);
    await client.click('.flow-direction__path');
  } else await (await client.driver.findElement({ css: sheetPages[page].input })).sendKeys(file);
}

/**
 * How the reading of a picked file ended, as the page shows it, once the page's own work after it
 * is done; null while it goes on. 线下发票: its message (the demands parsed) or its refusal; 线下开票（旧版）:
 * the preview's rows; 销售对账: the query that follows the reading and its result table, or the
 * reading's failure; 流向: an export of the customers read (asked again until the customers are
 * there: the page tells a reading's end only by a failure).
 */
export async function sheetOutcome(client, page) {
  const shown = await notices(client);
  const refusal = await client.exec(() => document.querySelector('.ant-modal-confirm-content')?.textContent ?? '');
  if (refusal) return `refused: ${refusal}`;
  const failed = shown.find((t) => /Excel 读取失败|选择文件失败|Excel表读取错误/.test(t));
  if (failed) return `refused: ${failed}`;
  switch (page) {
    case '线下发票': {
      const parsed = shown.find((t) => t.startsWith('已解析'));
      return parsed ? `read (${parsed})` : null;
    }
    case '线下开票（旧版）': {
      const title = await client.exec(() => document.querySelector('.legacy-invoice__body .ant-card-head-title')?.textContent ?? '');
      return /Excel 预览\([1-9]/.test(title) ? `read (${title})` : null;
    }
    case '销售对账': {
      const queried = shown.find((t) => /查询到 \d+ 条 ERP 单据|当前条件未查询到/.test(t));
      if (!queried) return null;
      const total = await client.exec(() => document.querySelector('.reconciliation .ant-pagination-total-text')?.textContent ?? '');
      const read = shown.find((t) => t.startsWith('已读取')) ?? '';
      return total ? `read (${read}; ${queried}; the result table: ${total})` : null;
    }
    case '流向': {
      if (shown.some((t) => t.includes('导出成功'))) return 'read (导出成功)';
      if (!shown.some((t) => t.includes('导出失败'))) await client.click('.flow-direction__export');
      return null;
    }
  }
  return null;
}

/** Closes a refusal's dialog (clicked again while it is there: a click while it fades in may miss it). */
export const closeRefusal = (client) =>
  until(
    'the dialog closed',
    () =>
      client.exec(() => {
        const ok = document.querySelector('.ant-modal-confirm .ant-btn-primary');
        ok?.click();
        return !ok;
      }),
    60000,
  );

// ---- the web process ----

/** The client's web process (a child of the program named WebKitWebProcess), or null. */
export async function webProcess(client) {
  const parent = String(await client.pid());
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8').trim();
      const [, comm, rest] = /^\d+ \((.*)\) (.*)$/.exec(stat);
      if (comm.startsWith('WebKitWebProces') && rest.split(' ')[1] === parent) return Number(pid);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

/** VmRSS and VmHWM (the peak) of a process, in MiB. */
export function processMemory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)[1]);
  return { rss: kib('VmRSS') / 1024, peak: kib('VmHWM') / 1024 };
}

/** Starts a new peak (VmHWM) of a process: false where the kernel does not allow it. */
export function resetPeak(pid) {
  try {
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    return true;
  } catch {
    return false;
  }
}

/** A folder for a client's files: its home's Documents. */
export function documentsOf(client) {
  const dir = join(client.home, 'Documents');
  mkdirSync(dir, { recursive: true });
  return dir;
}
