// The real client and the automation component from nothing: the home card installs the stand-in
// sidecar through the real download_sidecar_component_update from the stand-in server's release
// face (the dialog follows the host's events); the workbench's run starts it from the installed slot
// (start_managed_sidecar), which activates it: the workbench's tag and the home card then say what is
// installed (the card's status green once a component is); the run connects, shows its events and
// keeps the heartbeat; closing the window shows the mask, ends the sidecar and the program (exit 0),
// and leaves alone a sidecar of another folder (another test's, another client's of the same user).
// The user's 暂不安装 on the home card shows nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bin, clientStage, processesUnder, until } from '../harness.mjs';

const stage = clientStage({ serverEnv: { BRIVANE_RELEASE_SIDECAR: bin('brivane-sidecar') } });

test('install from the home card, start the sidecar, close the window', { timeout: 600000 }, async () => {
  // The stand-in sidecar (started by the host, with its environment): quick steps, codes scanned by
  // themselves. The client is told no folder of sidecars to end, as a user's client is.
  const client = await stage.launch({ env: { BRIVANE_SIDECAR_STEP_MS: '200', BRIVANE_SIDECAR_SCAN_MS: '500', BRIVANE_SIDECAR_IMAGE_DIR: '' } });
  await client.signIn('super@brivane.test', 'Super#2026pass');
  await client.waitFor('.home-component__status', { text: '尚未安装' });
  // The status is grey until a component is installed, then green.
  const statusColour = () => client.exec(() => getComputedStyle(document.querySelector('.home-component__status')).color);
  assert.equal(await statusColour(), 'rgb(75, 85, 99)');
  await client.screenshot('client-automation-1-home-not-installed');

  // 暂不安装: the dialog closes, nothing else is said.
  await until('the sign-in message to go', async () => (await client.exec(() => document.querySelectorAll('.ant-message-notice').length)) === 0);
  await client.waitFor('.home-component__button:not(.ant-btn-loading)');
  await client.click('.home-component__button');
  await client.click('.sidecar-update[data-phase="confirm"] .sidecar-update__actions .ant-btn', { text: '暂不安装' });
  await until('the dialog closed', () => client.exec(() => !document.querySelector('.sidecar-update-modal-wrap') || getComputedStyle(document.querySelector('.sidecar-update-modal-wrap')).display === 'none'));
  assert.deepEqual(await client.exec(() => [...document.querySelectorAll('.ant-message-notice, .ant-notification-notice')].map((n) => n.textContent)), []);
  assert.equal(await client.text('.home-component__status'), '尚未安装');

  // The dialog's phases, as the page shows them.
  await client.exec(() => {
    window.__phases = [];
    new MutationObserver(() => {
      const phase = document.querySelector('.sidecar-update')?.getAttribute('data-phase');
      if (phase && window.__phases.at(-1) !== phase) window.__phases.push(phase);
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-phase'] });
  });
  // The card reads the component's state first; a loading button takes no click.
  await client.waitFor('.home-component__button:not(.ant-btn-loading)');
  await client.click('.home-component__button');
  const text = await client.text('.sidecar-update[data-phase="confirm"]');
  for (const t of ['安装自动化运行组件', '本地测试版本', '确认安装', '暂不安装']) assert.ok(text.includes(t), `${t} in ${text}`);
  await client.screenshot('client-automation-2-confirm');

  await client.click('.sidecar-update__actions .ant-btn-primary');
  await client.waitFor('.sidecar-update[data-phase="finished"]', { timeout: 240000 });
  await client.screenshot('client-automation-3-finished');
  const phases = await client.exec(() => window.__phases);
  assert.deepEqual(
    phases.filter((p) => ['confirm', 'downloading', 'verifying', 'selfChecking', 'finished'].includes(p)),
    ['confirm', 'downloading', 'verifying', 'selfChecking', 'finished'],
  );
  await client.click('.sidecar-update__actions .ant-btn-primary'); // 完成
  // Installed for the next start: the start activates it.
  await client.waitFor('.home-component__status', { text: 'v1.0.0 已准备' });
  assert.equal(await statusColour(), 'rgb(56, 158, 13)');
  await client.screenshot('client-automation-4-installed');

  // The workbench starts a run: the host starts the installed sidecar from its slot under this
  // HOME, on loopback; the page connects, the run's events reach its feed (the stand-in's QR
  // codes scan themselves) and the heartbeat pings the sidecar.
  await client.exec(() => {
    location.hash = '#/layout/auto-playwright/invoice';
  });
  await client.waitFor('.auto-invoice__update-tag', { text: '自动化组件更新待重启' });
  await client.click('.issue-panel__start:not([disabled])');
  // The start activated the installed version: the tag says so once the sidecar runs.
  await client.waitFor('.auto-invoice__update-tag', { text: '自动化组件已是最新版' });
  await client.screenshot('client-automation-5-started');
  // The run's QR codes cover the page a moment each, and a click then lands on them: the tab is
  // clicked while none is shown, until it is the open one.
  await until('the 运行动态 tab to open', async () => {
    const state = await client.exec(() => ({
      open: document.querySelector('.auto-invoice .ant-tabs-tab-active')?.textContent.trim() === '运行动态',
      covered: document.querySelector('.auth-qrcode-mask') !== null,
    }));
    if (!state.open && !state.covered) await client.click('.auto-invoice .ant-tabs-tab', { text: '运行动态' });
    return state.open;
  }, 120000);
  const feed = await client.text('.runtime-activity', { text: '任务已完成', timeout: 120000 });
  for (const t of ['提交开票任务', '任务已创建：', '任务执行中']) assert.ok(feed.includes(t), `${t} in ${feed}`);
  await client.screenshot('client-automation-6-run');
  const ready = await client.exec(() => JSON.parse(localStorage.getItem('auto_playwright_sidecar_ready')));
  assert.equal(ready.host, '127.0.0.1');
  assert.equal(ready.protocol, 'auto-playwright-ws');
  assert.equal(processesUnder(client.home).length, 1);
  const logs = join(client.home, '.brivane', 'auto_playwright', 'logs');
  const pings = () =>
    existsSync(logs) ? readdirSync(logs).reduce((n, f) => n + readFileSync(join(logs, f), 'utf8').split('\n').filter((l) => l.includes('request ping')).length, 0) : 0;
  const before = pings();
  await until('a heartbeat ping (every 15 s)', () => pings() > before, 60000);
  // So does the home card.
  await client.exec(() => {
    location.hash = '#/layout/home';
  });
  await client.waitFor('.home-component__status', { text: '已安装 v1.0.0' });
  assert.equal(await statusColour(), 'rgb(56, 158, 13)');
  await client.screenshot('client-automation-7-home-activated');

  // A sidecar of another folder under the image name the client ends (another test's stand-in,
  // another client's of the same user).
  const other = mkdtempSync(join(tmpdir(), 'brivane-other-sidecar-'));
  const besideProgram = join(other, 'brivane-auto-playwright-sidecar.exe');
  copyFileSync(bin('brivane-sidecar'), besideProgram);
  chmodSync(besideProgram, 0o755);
  const beside = spawn(besideProgram, ['self-check'], { env: { ...process.env, HOME: other, BRIVANE_SIDECAR_MODE: 'hang' }, stdio: 'ignore' });
  await until('the other sidecar to run', () => readlinkSync(`/proc/${beside.pid}/exe`) === besideProgram);

  // The user closes the window: the mask, the sidecar ended, the program gone with 0, the other
  // folder's sidecar still running. The mask may last only a moment: the page's console (the
  // program's output) tells that it was shown.
  await client.exec(() => {
    new MutationObserver((_, observer) => {
      const mask = document.querySelector('.closing-mask');
      if (!mask) return;
      console.log(`closing mask shown: ${mask.textContent}`);
      observer.disconnect();
    }).observe(document.body, { subtree: true, childList: true });
  });
  await client.closeWindow();
  await client.screenshot('client-automation-8-closing').catch(() => {}); // the window may be gone already
  assert.equal(await client.waitExit(), 0);
  await client.waitForOutput(/closing mask shown: 正在关闭程序\s*正在关闭，正在清理自动化进程…/);
  assert.deepEqual(processesUnder(client.home), []);
  try {
    assert.deepEqual({ exitCode: beside.exitCode, signal: beside.signalCode }, { exitCode: null, signal: null }, 'the other folder\'s sidecar was ended');
  } finally {
    beside.kill('SIGKILL');
    rmSync(other, { recursive: true, force: true });
  }
});
