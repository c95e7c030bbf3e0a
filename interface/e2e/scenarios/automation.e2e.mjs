// The automation component's page logic in Chromium: the host fake, whose component and sidecar
// operations are served here: the real stand-in sidecar is started and killed by this file, the
// stand-in server answers the API. Covers: install on demand through the dialog (every phase,
// a failed download and its retry), start, connect, heartbeat, a scripted run's events,
// reconnection after the sidecar dies, the window close with its mask, the termination and the
// destruction; and the browser-path field's page logic (picked and dropped files, drops in
// physical pixels; the host's check of the file is the real client's, client.e2e.mjs).
// BRIVANE_SCREENS_DIR, when set, receives screenshots of the installer's phases.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bin, chromiumStage, screenshot, sleep, until } from '../harness.mjs';
import { alive, startStandInSidecar } from '../sidecar.mjs';

const stage = chromiumStage();
const SIZE = 48 * 1024 * 1024;

const work = mkdtempSync(join(tmpdir(), 'brivane-automation-e2e-'));
const sidecarHome = join(work, 'home');
mkdirSync(sidecarHome);
let page;

// ---- the host side: component store, download, sidecar processes ----

const host = { installed: false, calls: [], children: [], starts: 0, destroyed: false, gates: new Map(), downloads: 0, dialogs: [], dialogAnswer: null };

function status() {
  return host.installed
    ? { available: true, activeVersion: '1.0.0', pendingVersion: null, previousVersion: null, activeSlot: 'a', pendingSlot: null }
    : { available: false, activeVersion: null, pendingVersion: null, previousVersion: null, activeSlot: null, pendingSlot: null };
}

// A pause in the scripted download that the test ends once it has looked at the screen.
function gate(name) {
  let open;
  const released = new Promise((r) => (open = r));
  let signal;
  const reached = new Promise((r) => (signal = r));
  host.gates.set(name, { released, open, reached, signal });
  return host.gates.get(name);
}
const reachGate = async (name) => {
  const g = host.gates.get(name);
  g.signal();
  await g.released;
};

// The scripted download: the first attempt fails, the second reports every phase (the short pauses
// stand for the host's work, so that the page shows each phase on its own).
async function download(channel, bridge) {
  host.downloads += 1;
  if (host.downloads === 1) {
    await sleep(300);
    throw new Error('下载自动化组件失败：503 Service Unavailable');
  }
  const deliver = (message) => bridge.deliver(channel, message);
  await sleep(300);
  await deliver({ event: 'Started', data: { contentLength: SIZE, resumedBytes: 0, segments: 4 } });
  let done = 0;
  for (let i = 0; i < 8; i++) {
    await sleep(200);
    done += 2 * 1024 * 1024;
    await deliver({ event: 'Progress', data: { chunkLength: 2 * 1024 * 1024, downloaded: done } });
  }
  await reachGate('downloading');
  await deliver({ event: 'Verifying' });
  await reachGate('verifying');
  await deliver({ event: 'SelfChecking' });
  await reachGate('selfChecking');
  await deliver({ event: 'Finished', data: { version: '1.0.0', activationMode: 'next-start' } });
  host.installed = true;
  return status();
}

async function startSidecar(apiBase) {
  host.starts += 1;
  const { ready, child } = await startStandInSidecar({ apiBase, env: { HOME: sidecarHome, BRIVANE_SIDECAR_STEP_MS: '100' } });
  host.children.push(child);
  return ready;
}

// Host operations served here; every call is recorded in host.calls.
const record = (name, fn) => async (args, bridge) => {
  host.calls.push(name);
  return fn(args, bridge);
};
const handlers = {
  initialize_sidecar_component: record('initialize_sidecar_component', () => status()),
  check_sidecar_component_update: record('check_sidecar_component_update', async () => {
    if (host.gates.has('checking')) {
      await reachGate('checking');
      host.gates.delete('checking');
    }
    return { available: !host.installed, version: '1.0.0', notes: '首个版本\n支持税务发票自动开具', size: SIZE, componentStatus: status() };
  }),
  download_sidecar_component_update: record('download_sidecar_component_update', (args, bridge) => download(args.onEvent, bridge)),
  start_managed_sidecar: record('start_managed_sidecar', (args) => startSidecar(args.apiBase)),
  terminate_automation_sidecar_processes: record('terminate_automation_sidecar_processes', async () => {
    await sleep(700); // long enough to see the mask
    for (const c of host.children) if (alive(c)) c.kill('SIGKILL');
    return null;
  }),
  // The host's own check of a browser runs in the real client (client.e2e.mjs); here it goes by the name.
  resolve_browser_path: record('resolve_browser_path', async ({ inputPath }) => {
    if (inputPath.endsWith('/chrome.exe')) return { browserPath: inputPath, browserName: 'Google Chrome' };
    throw new Error('该文件不是受支持的 Chrome、Edge、360 或搜狗浏览器');
  }),
  'plugin:dialog|open': record('plugin:dialog|open', (args) => {
    host.dialogs.push(args);
    return host.dialogAnswer;
  }),
  'plugin:window|destroy': record('plugin:window|destroy', () => {
    host.destroyed = true;
    return null;
  }),
};
const timings = 'window.__BRIVANE_AUTOMATION_TIMINGS__ = { heartbeatIntervalMs: 300, heartbeatTimeoutMs: 3000, reconnectBaseMs: 200, reconnectMaxMs: 1000 };';
let user;
const openPage = async (options = {}) => {
  user ??= await stage.api.signIn('super@brivane.test', 'Super#2026pass');
  return (await stage.open({ user, handlers, init: timings, ...options })).page;
};
const shot = (name, p = page) => screenshot(p, name);

const phase = () => page.evaluate(() => window.__automation.installState.phase);
const waitPhase = (p) => page.waitForSelector(`.sidecar-update[data-phase="${p}"]`, { timeout: 15000 });
const pingCount = () => {
  const dir = join(sidecarHome, '.brivane', 'auto_playwright', 'logs');
  if (!existsSync(dir)) return 0;
  return readdirSync(dir)
    .map((f) => readFileSync(join(dir, f), 'utf8').split('\n').filter((l) => l.includes('request ping')).length)
    .reduce((a, b) => a + b, 0);
};

after(() => {
  for (const c of host.children) if (alive(c)) c.kill('SIGKILL');
  rmSync(work, { recursive: true, force: true });
});

test('install on demand, connect, keep alive, reconnect, close the window', { timeout: 200000 }, async () => {
  page = await openPage({ hash: '#/layout/home' });
  await page.waitForSelector('.home-component');
  await until('the home card', async () => (await page.textContent('.home-component')).includes('尚未安装'));
  await shot('home-card-not-installed');

  // The automation wants the sidecar: nothing is installed, so the dialog asks first.
  await page.evaluate(() => {
    window.__connect = window.__automation.runtime.connectAutomation().then(
      () => 'connected',
      (e) => e.message,
    );
  });
  await waitPhase('confirm');
  const confirmText = await page.textContent('.sidecar-update');
  for (const t of ['安装自动化运行组件', '需下载约 48.00 MB，安装完成后将继续当前操作。', '首个版本', '安装并继续', 'v1.0.0']) {
    assert.ok(confirmText.includes(t), `${t} in ${confirmText}`);
  }
  await shot('installer-1-confirm');
  assert.equal(host.starts, 0);

  // The first download fails: the error is shown, a retry downloads again.
  await page.click('.sidecar-update__actions .ant-btn-primary');
  await waitPhase('error');
  const failed = await page.textContent('.sidecar-update');
  for (const t of ['自动化组件安装失败', '下载自动化组件失败：503 Service Unavailable', '本次安装未完成，可以重试或稍后处理', '稍后处理', '重试']) {
    assert.ok(failed.includes(t), `${t} in ${failed}`);
  }
  assert.equal((await page.textContent('.sidecar-update__actions .ant-btn-primary')).trim(), '重试');
  await shot('installer-error');
  for (const name of ['downloading', 'verifying', 'selfChecking']) gate(name);
  await page.click('.sidecar-update__actions .ant-btn-primary'); // 重试
  await host.gates.get('downloading').reached;
  await waitPhase('downloading');
  const downloading = await page.textContent('.sidecar-update');
  for (const t of ['正在下载自动化组件…', '16.00 MB / 48.00 MB', 'MB/s', '预计还需 约', '4 路分片下载']) {
    assert.ok(downloading.includes(t), `${t} in ${downloading}`);
  }
  await shot('installer-2-downloading');
  host.gates.get('downloading').open();

  await host.gates.get('verifying').reached;
  await waitPhase('verifying');
  const verifying = await page.textContent('.sidecar-update');
  assert.ok(verifying.includes('下载完成，正在校验签名和文件完整性…'));
  // At 100 % no time is left to tell.
  assert.ok(verifying.includes('48.00 MB / 48.00 MB') && !verifying.includes('预计还需'), verifying);
  await shot('installer-3-verifying');
  host.gates.get('verifying').open();

  await host.gates.get('selfChecking').reached;
  await waitPhase('selfChecking');
  assert.ok((await page.textContent('.sidecar-update')).includes('校验完成，正在执行组件自检…'));
  await shot('installer-4-self-checking');
  host.gates.get('selfChecking').open();

  await waitPhase('finished');
  const finished = await page.textContent('.sidecar-update');
  assert.ok(finished.includes('安装完成后，刚才的自动化操作会自动继续。') && !finished.includes('预计还需'), finished);
  await shot('installer-5-finished');

  // The waiting connect goes on by itself: start, then the socket.
  assert.equal(await page.evaluate(() => window.__connect), 'connected');
  assert.equal(host.starts, 1);
  assert.equal(await page.evaluate(() => window.__automation.socket.connected), true);
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('auto_playwright_sidecar_ready')));
  assert.equal(stored.protocol, 'auto-playwright-ws');
  await page.click('.sidecar-update__actions .ant-btn-primary'); // 完成
  await until('the dialog to close', async () => (await phase()) === 'idle');
  await until('the home card to follow', async () => (await page.textContent('.home-component')).includes('已安装 v1.0.0'));

  // The home card's check: the installed version is the newest (the check made once the start had
  // read what is installed answers).
  await page.click('.home-component__button');
  await waitPhase('latest');
  assert.ok((await page.textContent('.sidecar-update')).includes('本机自动化组件无需更新'));
  await shot('installer-latest');
  await page.click('.sidecar-update__actions .ant-btn-primary'); // 完成
  await until('the dialog to close', async () => (await phase()) === 'idle');

  // A page that has checked nothing yet (one without the home card) shows the dialog checking.
  const other = await openPage({ hash: '#/layout/userConfig' });
  await other.waitForSelector('.browser-path-field');
  gate('checking');
  await other.evaluate(() => void window.__automation.installer.requestComponentInstall('home'));
  await host.gates.get('checking').reached;
  await other.waitForSelector('.sidecar-update[data-phase="checking"]');
  await shot('installer-checking', other);
  host.gates.get('checking').open();
  await other.waitForSelector('.sidecar-update[data-phase="latest"]');
  await other.context().close();

  // Heartbeat every 300 ms (shortened) reaches the sidecar.
  const before = pingCount();
  await until('two heartbeat pings', () => pingCount() - before >= 2);

  // A run's events arrive (the sidecar holds the enterprise's channels at the server with the
  // user's token first).
  const run = await page.evaluate(
    (token) =>
      window.__automation.runtime.wsRunFlow({
        flow_code: 'invoice',
        action_code: 'issue',
        input: { issueMode: 'all', offlineInvoiceRequested: false },
        browser_path: '/usr/bin/chromium',
        access_token: token,
      }),
    user.accessToken,
  );
  assert.match(run.taskId, /^task_/);
  await until('the login QR code event', () =>
    page.evaluate(() => window.__automation.events.some((e) => e.event === 'site_auth' && e.stage === 'login_qrcode_created')),
  );

  // The sidecar dies: the runtime notices, starts another and reconnects.
  host.children[0].kill('SIGKILL');
  await until('a reconnection', async () => host.starts === 2 && (await page.evaluate(() => window.__automation.socket.connected)));
  const states = await page.evaluate(() => window.__automation.states.map((s) => `${s.state}:${s.expected}`));
  assert.ok(states.includes('disconnected:false'), states.join(','));
  assert.equal(states.at(-1), 'connected:false');

  // Closing the window: mask first, then the termination, then the window goes.
  await page.evaluate(() => window.__BRIVANE_HOST__.emit('window:close-requested', {}));
  await page.waitForSelector('.closing-mask', { timeout: 5000 });
  assert.ok((await page.textContent('.closing-mask')).includes('正在关闭，正在清理自动化进程…'));
  await shot('closing-mask');
  await page.evaluate(() => window.__BRIVANE_HOST__.emit('window:close-requested', {})); // ignored while closing
  await until('the window to be destroyed', () => host.destroyed);
  const tail = host.calls.filter((c) => c === 'terminate_automation_sidecar_processes' || c === 'plugin:window|destroy');
  assert.deepEqual(tail, ['terminate_automation_sidecar_processes', 'plugin:window|destroy']);
  await until('every sidecar to end', () => host.children.every((c) => !alive(c)));
  assert.equal(await page.evaluate(() => localStorage.getItem('auto_playwright_sidecar_ready')), null);
  assert.equal(await page.evaluate(() => window.__automation.socket.connected), false);
});

test('browser path: picked and dropped files go through the host check, drops measured in physical pixels', { timeout: 120000 }, async () => {
  const chrome = join(work, 'browsers', 'chrome.exe');
  const notes = join(work, 'browsers', 'notes.exe');
  const p = await openPage({ deviceScaleFactor: 1.5, hash: '#/layout/userConfig' });
  await p.waitForSelector('.browser-path-field');
  const notice = async (text) => {
    await p.waitForSelector(`.ant-notification-notice:has-text("${text}")`, { timeout: 15000 });
    const all = await p.textContent('.ant-notification');
    await p.evaluate(() => document.querySelectorAll('.ant-notification-notice-close').forEach((b) => b.click()));
    await p.waitForSelector('.ant-notification-notice', { state: 'detached', timeout: 15000 });
    return all;
  };
  const stored = () => p.evaluate(() => JSON.parse(localStorage.getItem('userConfigStore') || '{}').userConfig?.browserPath ?? '');

  host.dialogAnswer = chrome;
  await p.click('.browser-path-field__pick');
  assert.match(await notice('浏览器路径已更新'), /Google Chrome；下次启动自动化时生效/);
  assert.deepEqual(host.dialogs.at(-1), { multiple: false, directory: false, filters: [{ name: '请选择浏览器或浏览器快捷方式', extensions: ['exe', 'lnk'] }] });
  assert.equal(await p.inputValue('.browser-path-field input'), chrome);
  assert.equal(await stored(), chrome);

  const rect = await p.evaluate(() => {
    const r = document.querySelector('.browser-path-field__zone').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, right: r.right };
  });
  const inside = { x: rect.x * 1.5, y: rect.y * 1.5 };
  const drag = (payload) => p.evaluate((pl) => window.__BRIVANE_HOST__.emit('window:drag-drop', pl), payload);

  await drag({ type: 'enter', paths: [notes, chrome], position: inside });
  assert.equal(await p.isVisible('.browser-path-field__hint'), false);
  await drag({ type: 'drop', paths: [notes, chrome], position: inside });
  await notice('一次只能拖入一个浏览器文件');

  await drag({ type: 'enter', paths: [notes], position: inside });
  await p.waitForSelector('.browser-path-field__hint');
  await shot('browser-path-drag-over', p);
  // In page pixels this point lies inside the zone; in physical pixels it is beside it.
  await drag({ type: 'drop', paths: [notes], position: { x: rect.right - 5, y: rect.y } });
  assert.equal(await p.isVisible('.browser-path-field__hint'), false);
  await drag({ type: 'enter', paths: [notes], position: inside });
  await drag({ type: 'drop', paths: [notes], position: inside });
  assert.match(await notice('浏览器路径无效'), /该文件不是受支持的 Chrome、Edge、360 或搜狗浏览器/);
  assert.equal(await stored(), chrome);
  assert.equal(host.calls.filter((c) => c === 'resolve_browser_path').length, 2);
  await p.context().close();
});
