// The real client's bridge under real-sized and hostile files: a picked 20 MiB file read by the
// page byte for byte, picked FIFOs answered at once without taking the file threads, the log
// folder turned into a link to another place refused by the file operations and followed by the
// automation log reader, a data folder that is a link used through it, and a spreadsheet over the read bound refused on
// the 流向 page. Timings are the benchmark's
// (bench/run.sh bridge); here only bounds that nothing but a hang can break.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, truncateSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { clientStage, until } from '../harness.mjs';

const stage = clientStage();

test('a picked 20 MiB file reaches the page as its exact bytes, in one binary answer', async () => {
  const client = await stage.launch();
  const dir = join(client.home, 'Desktop');
  mkdirSync(dir);
  const file = join(dir, '平台导出.xlsx');
  // Every byte value first, then random bytes.
  const bytes = Buffer.concat([Buffer.from(Array.from({ length: 256 }, (_, i) => i)), randomBytes(20 * 1024 * 1024 - 256)]);
  writeFileSync(file, bytes);
  client.answerOpenDialog([file]);
  assert.deepEqual(await client.invoke('plugin:dialog|open', { filters: [{ name: 'Excel', extensions: ['xlsx'] }] }), { value: file });

  const read = await client.execAsync(
    async ({ path }) => {
      const started = performance.now();
      const answer = await window.__BRIVANE_HOST__.invoke('plugin:fs|read_file', { path });
      const ms = performance.now() - started;
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', answer));
      return {
        kind: Object.prototype.toString.call(answer),
        length: answer.length,
        head: Array.from(answer.subarray(0, 256)),
        sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join(''),
        ms,
      };
    },
    { path: file },
  );
  assert.equal(read.error, undefined, read.error);
  assert.equal(read.kind, '[object Uint8Array]');
  assert.equal(read.length, bytes.length);
  assert.deepEqual(read.head, Array.from({ length: 256 }, (_, i) => i));
  assert.equal(read.sha256, createHash('sha256').update(bytes).digest('hex'));
  // A JSON array of numbers took 40 s and more for this file; the bound is far above any machine's.
  assert.ok(read.ms < 20000, `the read took ${Math.round(read.ms)} ms`);
  console.log(`20 MiB picked file read by the page in ${Math.round(read.ms)} ms`);
  await client.quit();
});

test('picked FIFOs answer at once with the host\'s text, and a normal read still answers after eight of them', async () => {
  const client = await stage.launch();
  const dir = join(client.home, 'Desktop');
  mkdirSync(dir);
  const fifos = Array.from({ length: 8 }, (_, i) => join(dir, `导出-${i + 1}.xlsx`));
  execFileSync('mkfifo', fifos);
  client.answerOpenDialog(fifos);
  assert.deepEqual(await client.invoke('plugin:dialog|open', { multiple: true }), { value: fifos });
  const prices = join(client.home, '.brivane', 'lowestPriceFile.json');

  const answers = await client.execAsync(
    async ({ fifos, prices }) => {
      const host = window.__BRIVANE_HOST__;
      const timed = async (call) => {
        const started = performance.now();
        try {
          return { value: await call(), ms: performance.now() - started };
        } catch (e) {
          return { error: e.message, ms: performance.now() - started };
        }
      };
      const pipes = await Promise.all(fifos.map((path) => timed(() => host.invoke('plugin:fs|read_file', { path }))));
      await host.invoke('plugin:fs|mkdir', { path: prices.slice(0, prices.lastIndexOf('/')), recursive: true });
      await host.invoke('plugin:fs|write_text_file', { path: prices, contents: '{}' });
      const after = await timed(() => host.invoke('plugin:fs|read_text_file', { path: prices }));
      return { pipes, after };
    },
    { fifos, prices },
  );
  assert.equal(answers.error, undefined, answers.error);
  answers.pipes.forEach((answer, i) => {
    assert.equal(answer.error, `读取文件 ${fifos[i]} 失败：这是一个命名管道（FIFO），不是普通文件`);
    assert.ok(answer.ms < 10000, `FIFO ${i + 1} answered after ${Math.round(answer.ms)} ms`);
  });
  assert.equal(answers.after.value, '{}');
  console.log(`FIFOs answered in ${answers.pipes.map((a) => Math.round(a.ms)).join(', ')} ms; the read after them in ${Math.round(answers.after.ms)} ms`);
  await client.quit();
});

test('the log folder linked to another place is neither listed, read, written nor emptied by the file operations; the automation log reader follows it', async () => {
  const home = stage.newHome();
  const elsewhere = join(home, 'elsewhere');
  mkdirSync(elsewhere);
  writeFileSync(join(elsewhere, '2026-01-05.log'), 'not the page\'s\n');
  mkdirSync(join(home, '.brivane', 'auto_playwright'), { recursive: true });
  const logs = join(home, '.brivane', 'auto_playwright', 'logs');
  symlinkSync(elsewhere, logs);
  const client = await stage.launch({ home });

  const refused = (path) => ({ error: `不允许访问该路径：${path}` });
  const log = join(logs, '2026-01-05.log');
  assert.deepEqual(await client.invoke('plugin:fs|read_dir', { path: logs }), refused(logs));
  assert.deepEqual(await client.invoke('plugin:fs|exists', { path: log }), refused(log));
  assert.deepEqual(await client.invoke('plugin:fs|read_text_file', { path: log }), refused(log));
  assert.deepEqual(await client.invoke('plugin:fs|write_text_file', { path: join(logs, 'new.log'), contents: 'x' }), refused(join(logs, 'new.log')));
  assert.deepEqual(await client.invoke('plugin:fs|remove', { path: log }), refused(log));
  // The automation log reader follows the link: the folder it leads to is the log folder.
  const page = await client.invoke('read_auto_playwright_log_page', { query: { fileName: '2026-01-05.log', pageSize: 20 } });
  assert.deepEqual(page.value?.items.map((i) => i.raw), [], JSON.stringify(page));
  writeFileSync(join(elsewhere, '2026-01-06.log'), '2026-01-06 09:00:00 [INFO] 链接后的日志\n');
  const linked = await client.invoke('read_auto_playwright_log_page', { query: { fileName: '2026-01-06.log', pageSize: 20 } });
  assert.deepEqual(linked.value?.items.map((i) => i.raw), ['2026-01-06 09:00:00 [INFO] 链接后的日志'], JSON.stringify(linked));
  unlinkSync(join(elsewhere, '2026-01-06.log'));
  // A NUL cuts nothing off: refused before any check, nothing created.
  assert.deepEqual(await client.invoke('plugin:fs|write_text_file', { path: `${logs}/a\u0000.log`, contents: 'x' }), {
    error: `路径不能包含控制字符：${logs}/a\\u0000.log`,
  });
  assert.deepEqual(readdirSync(elsewhere), ['2026-01-05.log']);
  assert.equal(readFileSync(join(elsewhere, '2026-01-05.log'), 'utf8'), 'not the page\'s\n');
  await client.quit();
});

test('a data folder that is a link (dotfiles) is used through the link: the sign-in says nothing, prices and log pages are read; a link below it stays refused', async () => {
  const home = stage.newHome();
  const real = join(home, 'dotfiles', 'brivane');
  const realLogs = join(real, 'auto_playwright', 'logs');
  mkdirSync(realLogs, { recursive: true });
  writeFileSync(join(realLogs, '2026-01-05.log'), '2026-01-05 10:00:00 [INFO] 经由链接的日志\n');
  writeFileSync(join(home, 'outside.log'), '2026-01-05 10:00:00 [INFO] not the page\'s\n');
  symlinkSync(join(home, 'outside.log'), join(realLogs, 'alias.log'));
  symlinkSync(real, join(home, '.brivane'));
  const client = await stage.launch({ home });
  await client.signIn('erp@brivane.test', 'Erp#2026pass');
  // The layout makes the prices file at every sign-in: through the link, and without a word.
  await until('the prices file the layout made', () => existsSync(join(real, 'lowestPriceFile.json')));
  const notices = () => client.exec(() => [...document.querySelectorAll('.ant-notification-notice')].map((n) => n.textContent));
  assert.deepEqual(await notices(), []);

  const prices = join(home, '.brivane', 'lowestPriceFile.json');
  assert.deepEqual(await client.invoke('plugin:fs|read_text_file', { path: prices }), { value: '{}' });
  const page = await client.invoke('read_auto_playwright_log_page', { query: { fileName: '2026-01-05.log', pageSize: 20 } });
  assert.deepEqual(page.value?.items.map((i) => i.raw), ['2026-01-05 10:00:00 [INFO] 经由链接的日志'], JSON.stringify(page));
  const alias = join(home, '.brivane', 'auto_playwright', 'logs', 'alias.log');
  const refused = { error: `不允许访问该路径：${alias}` };
  assert.deepEqual(await client.invoke('plugin:fs|read_text_file', { path: alias }), refused);
  // The automation log reader follows links to the files of its folder, and no further.
  assert.deepEqual(await client.invoke('read_auto_playwright_log_page', { query: { fileName: 'alias.log', pageSize: 20 } }), { error: '日志文件路径不合法' });
  symlinkSync('2026-01-05.log', join(realLogs, 'same.log'));
  const same = await client.invoke('read_auto_playwright_log_page', { query: { fileName: 'same.log', pageSize: 20 } });
  assert.deepEqual(same.value?.items.map((i) => i.raw), ['2026-01-05 10:00:00 [INFO] 经由链接的日志'], JSON.stringify(same));
  assert.deepEqual(await notices(), []);
  await client.quit();
});

test('流向: a picked spreadsheet over 64 MiB is refused at once with its size, and the page goes on', async () => {
  const home = stage.newHome();
  const big = join(home, 'Documents', '客商大表.xlsx');
  mkdirSync(join(home, 'Documents'));
  writeFileSync(big, '');
  truncateSync(big, 100 * 1024 * 1024);
  const client = await stage.launch({ home });
  client.answerOpenDialog([big]);
  await client.signIn('erp@brivane.test', 'Erp#2026pass');
  await client.exec(() => (location.hash = '#/layout/flowDirection'));
  await client.click('.flow-direction__path');
  // The page's message names the host's reason, with the size.
  await client.waitFor('.ant-message-notice', {
    text: `选择文件失败：读取文件 ${big} 失败：文件大小为 100.0 MiB（104857600 字节），超过可读取的上限 64 MiB`,
  });
  await client.screenshot('client-bridge-oversized-pick');
  // Still usable: another page opens from the side menu.
  await client.click('.ant-layout-sider .ant-menu-submenu-title', { text: '设置' });
  await client.click('.ant-layout-sider a', { text: '用户配置' });
  await client.waitFor('.browser-path-field');
  await client.quit();
});
