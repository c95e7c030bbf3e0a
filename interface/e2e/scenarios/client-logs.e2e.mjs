// The automation log viewer in the real client: the files under the HOME's log directory listed
// through the host's path and fs plug-ins (inside the grant's scope), one file's entries paged by
// the host's read_auto_playwright_log_page, and a file deleted through the fs plug-in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { clientStage, until } from '../harness.mjs';

const stage = clientStage();

const two = (n) => String(n).padStart(2, '0');
const now = new Date();
const today = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;

test('log files listed, paged and deleted through the host', { timeout: 600000 }, async () => {
  const home = stage.newHome();
  const logs = join(home, '.brivane', 'auto_playwright', 'logs');
  mkdirSync(logs, { recursive: true });
  // 25 entries, every fifth a stack trace over three lines.
  const entries = Array.from({ length: 25 }, (_, i) =>
    i % 5 === 0
      ? `${today} 10:00:${two(i)} [ERROR] 开票失败 ${i}\nTraceback (most recent call last):\n  File "flows/invoice.py", line ${i}`
      : `${today} 10:00:${two(i)} [INFO] 第 ${i} 条`,
  );
  const big = `sidecar-${today}.log`;
  const small = `old-${today}.log`;
  writeFileSync(join(logs, big), `${entries.join('\n')}\n`);
  writeFileSync(join(logs, small), `${today} 09:00:00 [INFO] 较早的运行\n`);
  writeFileSync(join(logs, 'notes.txt'), 'not a log');

  const client = await stage.launch({ home });
  await client.signIn('super@brivane.test', 'Super#2026pass');
  await client.exec(() => {
    location.hash = '#/layout/auto-playwright/invoice';
  });
  await client.waitFor('.issue-panel__start');
  await client.click('.auto-invoice .ant-tabs-tab', { text: '日志查询' });
  await client.waitFor('.automation-logs__table tbody tr.ant-table-row');

  const rows = () =>
    client.exec(() => [...document.querySelectorAll('.automation-logs__table tbody tr.ant-table-row')].map((tr) => tr.querySelectorAll('td')[2].textContent));
  await until('both log files', async () => JSON.stringify(await rows()) === JSON.stringify([big, small]));

  // The bigger file in the drawer: newest first, 20 then 5, stack traces whole.
  await client.click('.automation-logs__detail');
  await client.waitFor('.log-detail__page', { text: '第 1 页，当前 20 条' });
  const lines = () => client.exec(() => [...document.querySelectorAll('.log-detail__line')].map((p) => p.textContent));
  const first = await lines();
  assert.equal(first[0], entries[24]);
  assert.equal(first[4], entries[20]);
  await until('the drawer to finish opening', () =>
    client.exec(() => {
      const box = document.querySelector('.ant-drawer-content-wrapper')?.getBoundingClientRect();
      return box !== undefined && box.right <= innerWidth + 1 && box.left < innerWidth / 2;
    }),
  );
  await client.screenshot('client-logs-drawer');
  await client.click('.log-detail__next');
  await client.waitFor('.log-detail__page', { text: '第 2 页，当前 5 条' });
  assert.deepEqual(await lines(), entries.slice(0, 5).reverse());
  await client.click('.ant-drawer-close');
  await until('the drawer to close', async () => !(await client.exec(() => Boolean(document.querySelector('.log-detail')))));

  // Deleting the smaller file removes it from the disk and from the table.
  await client.exec((name) => {
    const row = [...document.querySelectorAll('.automation-logs__table tbody tr.ant-table-row')].find((tr) => tr.querySelectorAll('td')[2].textContent === name);
    row.querySelector('.automation-logs__delete').click();
  }, small);
  await client.click('.ant-popover:not(.ant-popover-hidden) .ant-btn-primary');
  await until('the file to be removed', () => !existsSync(join(logs, small)));
  await until('the table without it', async () => JSON.stringify(await rows()) === JSON.stringify([big]));
  assert.ok(existsSync(join(logs, 'notes.txt')));
  await client.quit();
});
