// The invoice workbench in Chromium with the host fake, the real stand-in sidecar (started and
// killed here, its QR codes scanned on request) and the stand-in server: a whole "全部" run (the
// login code expiring, refreshing and scanned, the seller, the red face code, completion), the
// second bank account held through the next run; the errors (no browser, the sidecar killed mid-run,
// a failed run's raw answer); the enterprise run status (an occupied channel, a failing query);
// the activity feed (folded repeats, a sequence gap, clearing; a run's end lost with the connection); the status tags of a run and after
// it (the run's own channels, the offline scheduler's tag ending with the run, an offline request
// that a run of 线上 ignores).
// BRIVANE_SCREENS_DIR, when set, receives screenshots of each state.
import { test, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bin, chromiumStage, pageExec, screenshot, until, untilStill } from '../harness.mjs';
import { alive, startStandInSidecar } from '../sidecar.mjs';

const stage = chromiumStage();

const work = mkdtempSync(join(tmpdir(), 'brivane-workbench-e2e-'));
const sidecarHome = join(work, 'home');
mkdirSync(sidecarHome);
const browser = join(work, 'browsers', 'chrome.exe');
mkdirSync(join(work, 'browsers'));
writeFileSync(browser, '');

// ---- the host side: an installed component, sidecar processes with the test's settings ----

const host = { children: [], starts: 0, sidecarEnv: {} };
const installed = { available: true, activeVersion: '1.0.0', pendingVersion: null, previousVersion: null, activeSlot: 'a', pendingSlot: null };

async function startSidecar(apiBase) {
  host.starts += 1;
  const { ready, child } = await startStandInSidecar({
    apiBase,
    env: { HOME: sidecarHome, BRIVANE_SIDECAR_STEP_MS: '400', BRIVANE_SIDECAR_SCAN_MS: 'manual', BRIVANE_SIDECAR_BROWSER: browser, ...host.sidecarEnv },
  });
  host.children.push(child);
  return ready;
}

function killSidecars() {
  for (const c of host.children) if (alive(c)) c.kill('SIGKILL');
}

const handlers = {
  initialize_sidecar_component: () => installed,
  check_sidecar_component_update: () => ({ available: false, version: '1.0.0', notes: '', size: 1, componentStatus: installed }),
  start_managed_sidecar: (args) => startSidecar(args.apiBase),
  terminate_automation_sidecar_processes: () => (killSidecars(), null),
  resolve_browser_path: (args) =>
    new Promise((resolve, reject) => {
      execFile(bin('brivane-invoke'), ['resolve_browser_path', JSON.stringify({ inputPath: args.inputPath })], (error, stdout) => {
        if (error) reject(new Error(stdout.trim() || error.message));
        else resolve(JSON.parse(stdout));
      });
    }),
};

// Shortened reconnection; every frame the page sends to the sidecar is kept in window.__wsFrames.
// With window.__loseEnd set, the connection breaks as a task's end reaches it, and the end is lost.
const init = `
  window.__BRIVANE_AUTOMATION_TIMINGS__ = { reconnectBaseMs: 200, reconnectMaxMs: 1000 };
  window.__wsFrames = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    try { window.__wsFrames.push(JSON.parse(data)); } catch {}
    return send.call(this, data);
  };
  const onmessage = Object.getOwnPropertyDescriptor(WebSocket.prototype, 'onmessage');
  Object.defineProperty(WebSocket.prototype, 'onmessage', {
    get: onmessage.get,
    set(handler) {
      onmessage.set.call(this, (m) => {
        if (window.__loseEnd && String(m.data).includes('"event":"completed"')) {
          window.__loseEnd = false;
          this.close();
          return;
        }
        handler(m);
      });
    },
  });
`;

let user;
async function openWorkbench(sidecarEnv = {}) {
  host.sidecarEnv = sidecarEnv;
  user ??= await stage.api.signIn('super@brivane.test', 'Super#2026pass');
  const { page, context } = await stage.open({ user, handlers, init, hash: '#/layout/auto-playwright/invoice' });
  await page.waitForSelector('.issue-panel__start');
  return { page, context };
}

const frames = (page, type) => page.evaluate((t) => window.__wsFrames.filter((f) => f.type === t), type);
const commands = async (page) => (await frames(page, 'task_command')).map((f) => f.payload.commandType);
const scan = (page) => page.evaluate(() => window.__automation.socket.request('test_scan_qrcode', {}));
const overlay = (page, status) => page.waitForSelector(`.auth-qrcode-mask[data-status="${status}"]`);
/** Where the QR code lies: whole inside its card, the card scrolled or not, the code's edge. */
const codeInCard = (page) =>
  page.$eval('.auth-qrcode-card', (card) => {
    const c = card.getBoundingClientRect();
    const q = card.querySelector('.ant-qrcode').getBoundingClientRect();
    return {
      whole: q.left >= c.left && q.right <= c.right && q.top >= c.top && q.bottom <= c.bottom,
      scrolled: card.scrollHeight > card.clientHeight + 1 || card.scrollWidth > card.clientWidth + 1,
      edge: Math.round(q.width),
    };
  });
/** Waits until no finite animation or transition runs (a button fading to its disabled look). */
const settled = (page) => page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity));
const tab = (page, name) => page.click(`.auto-invoice .ant-tabs-tab:has-text("${name}")`);
const taskEvents = (page) => page.evaluate(() => window.__automation.events.map((e) => (e.stage ? `${e.event}:${e.stage}` : e.event)));
/** The feed's list: where it is scrolled, how far it scrolls, its entries and whether the last lies whole in view. */
const feedView = (page) =>
  page.$eval('.runtime-activity .lv-body', (box) => {
    const lines = box.querySelectorAll('.lv-line');
    const last = lines[lines.length - 1]?.getBoundingClientRect();
    const b = box.getBoundingClientRect();
    return {
      top: Math.round(box.scrollTop),
      end: box.scrollHeight - box.clientHeight,
      entries: lines.length,
      lastInView: Boolean(last) && last.top >= b.top && last.bottom <= b.bottom + 1,
      last: lines[lines.length - 1]?.textContent ?? '',
    };
  });
/** The feed opened: its list at its end, the last entry (holding `last`) in view; a list taller than its box. */
async function feedOpenedAtEnd(page, last) {
  await tab(page, '运行动态');
  const view = await until('the feed at its end', async () => {
    const v = await feedView(page);
    return v.top >= v.end - 1 && v.lastInView && v;
  }, 10000).catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify(await feedView(page))}`));
  assert.ok(view.end > 0, `a list that scrolls: ${JSON.stringify(view)}`);
  assert.ok(view.last.includes(last), JSON.stringify(view));
}

afterEach(() => killSidecars());
after(() => {
  killSidecars();
  rmSync(work, { recursive: true, force: true });
});

test('a whole run: login code expired, refreshed and scanned, the seller, the face code, completion; the second account holds through the next run', { timeout: 240000 }, async () => {
  const { page, context } = await openWorkbench({ BRIVANE_SIDECAR_FLOW: 'expire-login,seq-faults', BRIVANE_SIDECAR_REFRESH_MS: '3000' });
  assert.ok((await page.textContent('.issue-panel__metrics')).includes('税务发票自动化：组件未启动'));
  await until('the update tag', async () => (await page.textContent('.auto-invoice__update-tag')).includes('自动化组件已是最新版'));
  await screenshot(page, 'workbench-idle');

  await page.click('.issue-panel__start');
  await overlay(page, 'active');
  assert.ok((await page.textContent('.auth-qrcode-card')).includes('税局登录二维码'));
  assert.ok((await page.textContent('.auth-qrcode-card')).includes('请使用电子税务局 App 扫码登录'));
  await until('the memory line', async () => (await page.textContent('.issue-panel__metrics')).includes('税务发票自动化内存：'));
  await screenshot(page, 'qr-login-active');
  // The code is scanned whole: at full size where the card has room, smaller in a lower window,
  // never cut or scrolled.
  assert.deepEqual(await codeInCard(page), { whole: true, scrolled: false, edge: 360 });
  const size = page.viewportSize();
  await page.setViewportSize({ width: 900, height: 700 });
  await until('the code to fit the smaller card', async () => (await codeInCard(page)).edge < 360);
  const small = await codeInCard(page);
  assert.ok(small.whole && !small.scrolled && small.edge >= 160, JSON.stringify(small));
  await screenshot(page, 'qr-login-small-window');
  await page.setViewportSize(size);
  const run = (await frames(page, 'run_flow'))[0].payload;
  assert.deepEqual(run.input, { issueMode: 'all', offlineInvoiceRequested: false });
  assert.equal(run.browser_path, browser);
  assert.equal(run.access_token, user.accessToken);

  // The first code expires: the kit's refresh asks the sidecar for a new one.
  await scan(page);
  await overlay(page, 'expired');
  await screenshot(page, 'qr-login-expired');
  await page.click('.auth-qrcode-card .ant-qrcode .ant-btn');
  await overlay(page, 'loading');
  await page.waitForSelector('.auth-qrcode-card:has-text("正在刷新登录二维码") .ant-qrcode .ant-spin');
  await screenshot(page, 'qr-login-loading');
  await overlay(page, 'active');

  // Scanned: the sidecar reports the stage, the page hides the code and confirms it once.
  await scan(page);
  await page.waitForSelector('.auth-qrcode-mask', { state: 'detached' });
  await until('the seller card', async () => (await page.textContent('.issue-panel')).includes('杭州示例医药有限公司'));
  assert.ok((await page.textContent('.issue-panel')).includes('已动态获取'));
  await until('the seller sent', async () => (await commands(page)).includes('seller_info_ready'));
  await screenshot(page, 'seller-card');

  // The face code, in red; scanned and confirmed; the run completes.
  await overlay(page, 'active');
  assert.ok((await page.textContent('.auth-qrcode-card')).includes('开票人脸认证二维码'));
  assert.equal(await page.$eval('.auth-qrcode-card__title', (e) => getComputedStyle(e).color), 'rgb(245, 34, 45)');
  await screenshot(page, 'qr-face');
  await scan(page);
  await page.waitForSelector('.auth-qrcode-mask', { state: 'detached' });
  await until('completion', async () => (await taskEvents(page)).includes('completed'));
  assert.deepEqual(await commands(page), ['login_qrcode_verified', 'seller_info_ready', 'face_auth_passed']);
  await until('the stop button to go off', () => page.$eval('.issue-panel__stop', (b) => b.disabled));

  // The feed, first opened after the run ended: at its end. Repeats folded, the repeated "running"
  // dropped and the skipped number noted.
  await feedOpenedAtEnd(page, '任务已完成');
  const feed = await page.textContent('.runtime-activity');
  for (const t of ['提交开票任务', '任务已创建：', '【开具发票】 任务执行中', '连接中断期间部分运行动态可能缺失：2 -> 4', '正在填写发票信息', '+2', '已通知后端销售方信息就绪', '任务已完成']) {
    assert.ok(feed.includes(t), `${t} in ${feed}`);
  }
  assert.equal((feed.match(/任务执行中/g) ?? []).length, 1);
  await screenshot(page, 'feed');
  // Switched to 手动 and scrolled up by the user, the list stays there while the next run fills it.
  await page.click('.runtime-activity .ant-switch');
  await page.waitForSelector('.runtime-activity .ant-switch:not(.ant-switch-checked)');
  await page.hover('.runtime-activity .lv-body');
  await page.mouse.wheel(0, -60);
  const left = await until('the list scrolled up a little', async () => {
    const v = await feedView(page);
    return v.top > 0 && v.top < v.end && v;
  });

  // The second bank account, chosen after the run, reaches the next run_flow and holds when the
  // seller is read again after the login (the site names its first account).
  await page.setViewportSize({ width: 1200, height: 900 });
  await tab(page, '开具发票');
  await page.click('.issue-panel__account');
  await page.click('.ant-select-item-option:has-text("中国建设银行杭州支行")');
  assert.ok((await page.textContent('.issue-panel__seller')).includes('33050161000000067890'));
  await page.click('.issue-panel__start');
  await until('the second run', async () => (await frames(page, 'run_flow')).length === 2);
  const second = (await frames(page, 'run_flow'))[1].payload.input.sellerInfo;
  assert.deepEqual([second.xsfkhh, second.xsfyhzh, second.xsfmc], ['中国建设银行杭州支行', '33050161000000067890', '杭州示例医药有限公司']);
  // This flow's first code of a run expires: refreshed, then scanned.
  await overlay(page, 'active');
  await scan(page);
  await overlay(page, 'expired');
  await page.click('.auth-qrcode-card .ant-qrcode .ant-btn');
  await overlay(page, 'active');
  await scan(page);
  await page.waitForSelector('.auth-qrcode-mask', { state: 'detached' });
  const sellerAccounts = async () =>
    (await frames(page, 'task_command')).filter((f) => f.payload.commandType === 'seller_info_ready').map((f) => f.payload.payload.sellerInfo.xsfyhzh);
  await until('the seller of the second run', async () => (await sellerAccounts()).length === 2);
  assert.deepEqual(await sellerAccounts(), ['1202020209000012345', '33050161000000067890']);
  const card = await page.textContent('.issue-panel__seller');
  assert.ok(card.includes('中国建设银行杭州支行 / 33050161000000067890'), card);
  await screenshot(page, 'invoicing-bank-account-kept');
  // The face code covers the page: its close button stops the task.
  await overlay(page, 'active');
  await page.click('.auth-qrcode-card__close');
  await page.waitForSelector('.auth-qrcode-mask', { state: 'detached' });
  await until('the run to be cancelled', async () => (await frames(page, 'cancel_task')).length === 1 && (await frames(page, 'close_browser_contexts')).length === 1);

  // The feed in 手动 is where the user left it, holding the second run's entries.
  await tab(page, '运行动态');
  const after = await until('the end of the second run in the feed', async () => {
    const v = await feedView(page);
    return v.last.includes('任务已取消') && v;
  });
  assert.equal(after.top, left.top, JSON.stringify({ left, after }));
  await page.click('.runtime-activity .ant-btn-dangerous');
  await page.waitForSelector('.runtime-activity .lv-empty');
  await context.close();
});

test('errors: no browser, the sidecar killed mid-run, a failed run and its raw answer', { timeout: 240000 }, async () => {
  // No configured browser and none detected: the notification, no task, no error message.
  let { page, context } = await openWorkbench({ BRIVANE_SIDECAR_BROWSER: '' });
  await page.click('.issue-panel__start');
  await page.waitForSelector('.ant-notification-notice:has-text("未检测到可用浏览器路径")');
  await until('the start to end', async () => !(await page.$('.issue-panel__start.ant-btn-loading')));
  assert.deepEqual(await frames(page, 'run_flow'), []);
  assert.equal(await page.$('.ant-message-error'), null);
  await context.close();

  // The sidecar dies while a code is shown: a new one starts, the task reads stopped.
  ({ page, context } = await openWorkbench());
  await page.click('.issue-panel__start');
  await overlay(page, 'active');
  const starts = host.starts;
  killSidecars();
  await until('a new sidecar', () => host.starts === starts + 1);
  await page.waitForSelector('.auto-invoice__error:has-text("原自动化运行实例已结束，任务状态已停止")');
  await page.waitForSelector('.auth-qrcode-mask', { state: 'detached' });
  assert.equal(await page.$eval('.issue-panel__stop', (b) => b.disabled), true);
  await context.close();

  // A failed run: the translated error above the tabs, the raw answer in the drawer.
  ({ page, context } = await openWorkbench({ BRIVANE_SIDECAR_FLOW: 'auto,fail' }));
  await page.click('.issue-panel__start');
  await page.waitForSelector('.auto-invoice__error:has-text("开票接口未返回有效结果")');
  await page.click('.auto-invoice__error-detail');
  await page.waitForSelector('.runtime-drawer__response');
  await page.click('.runtime-drawer__response summary');
  const raw = await page.textContent('.runtime-drawer__response pre');
  assert.ok(raw.includes('"Code": "InvoiceRejected"'), raw);
  assert.ok(raw.includes('\n    "Error": {'), 'indented by two spaces');
  assert.ok((await page.textContent('.runtime-drawer__client')).includes('开票接口未返回有效结果'));
  await screenshot(page, 'drawer-raw-response');
  await context.close();
});

test('the connection breaks as the run ends: the run reads completed, its end in the feed (which keeps to its end while hidden)', { timeout: 120000 }, async () => {
  const { page, context } = await openWorkbench({ BRIVANE_SIDECAR_SCAN_MS: '300' });
  await page.evaluate(() => (window.__loseEnd = true));
  await page.click('.issue-panel__start');
  await tab(page, '运行动态');
  await tab(page, '开具发票');
  await until('the end in the feed', async () => (await page.textContent('.runtime-activity')).includes('任务已完成'));
  await feedOpenedAtEnd(page, '任务已完成');
  assert.equal(await page.evaluate(() => window.__loseEnd), false, 'the end was lost with the connection');
  assert.equal((await taskEvents(page)).includes('completed'), false);
  // The sidecar was asked about the task it no longer runs: it answered the task as it ended.
  assert.equal((await frames(page, 'cancel_task')).length, 1);
  const feed = await page.textContent('.runtime-activity');
  assert.ok(feed.indexOf('自动化连接已恢复，任务状态已同步') < feed.indexOf('任务已完成'), feed);
  await until('the stop button to go off', () => page.$eval('.issue-panel__stop', (b) => b.disabled));
  assert.equal(await page.$('.auto-invoice__error'), null);
  await screenshot(page, 'feed-end-after-reconnection');
  await context.close();
});

test('run status: an occupied channel disables the start; a failing query keeps the cards and warns', { timeout: 120000 }, async () => {
  await stage.api.control('POST', '/__control/invoice-runtime', {
    channels: [{ channel: 'offline', active: true, userNickname: '李四', userAccount: 'lisi@brivane.test', runMode: 'offline', leaseSeconds: 600 }],
  });
  const { page, context } = await openWorkbench();
  assert.ok((await page.textContent('.runtime-entry')).includes('企业状态未知'));
  await page.click('.runtime-entry');
  await page.waitForSelector('.runtime-drawer__channel[data-channel="offline"]:has-text("运行中")');
  const offline = await page.textContent('.runtime-drawer__channel[data-channel="offline"]');
  for (const t of ['线下开票', '占用用户', '李四', '运行模式', '线下', '租约剩余', ' 秒']) assert.ok(offline.includes(t), `${t} in ${offline}`);
  assert.ok((await page.textContent('.runtime-drawer__channel[data-channel="online"]')).includes('当前没有用户占用该通道'));
  assert.ok((await page.textContent('.runtime-drawer__enterprise')).includes('云枢医药有限公司的线上、线下开票占用情况'));
  const platforms = await page.textContent('.runtime-drawer__platforms');
  const loggedIn = [['ybm_back', '药帮忙'], ['ysb_back', '药师帮'], ['yjj_back', '药九九'], ['yyc_mp_back', '一药城MP']].filter(([code]) => (user.activeDrugPlatforms ?? []).includes(code));
  const notice = loggedIn.length === 0 ? '当前没有已登录的线上开票平台。' : `当前由${loggedIn.map(([, label]) => label).join('、')}参与自动开票`;
  assert.ok(platforms.includes(notice), `${notice} in ${platforms}`);
  await screenshot(page, 'drawer-occupied');

  await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/invoiceRuntime/status', kind: 'notOk', msg: '企业开票运行状态服务繁忙', times: 1 }] });
  await page.click('.runtime-drawer__refresh');
  await page.waitForSelector('.runtime-drawer__error:has-text("企业开票运行状态服务繁忙")');
  assert.ok(await page.$('.runtime-drawer__channel[data-channel="offline"]:has-text("李四")'));
  // The failure's notification leaves " 刷新 " free: it takes the next click at once.
  await page.waitForSelector('.ant-notification-notice:has-text("查询企业开票运行状态异常")');
  await untilStill(pageExec(page), 'the notification to come to rest', ['.runtime-drawer__refresh', '.ant-notification'], { everywhere: true });
  await screenshot(page, 'drawer-status-failed');
  assert.equal(
    await page.$eval('.runtime-drawer__refresh', (b) => {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return hit === b || b.contains(hit);
    }),
    true,
  );
  await page.click('.runtime-drawer__refresh', { timeout: 5000 });
  await page.waitForSelector('.runtime-drawer__error', { state: 'detached' });

  await page.click('.runtime-drawer .ant-drawer-close');
  await page.waitForSelector('.issue-panel:has-text("当前模式所需的企业开票运行权已被占用，后端将拒绝重复启动。")');
  assert.equal(await page.$eval('.issue-panel__start', (b) => b.disabled), true);
  assert.ok((await page.textContent('.runtime-entry')).includes('线下运行中'));
  await context.close();
  await stage.api.control('POST', '/__control/invoice-runtime', { channels: [{ channel: 'offline', active: false }] });
});

test('the tags tell what runs now: a run holds its channels; the offline tag ends with the run; a run of 线上 ignores the offline request', { timeout: 240000 }, async () => {
  host.sidecarEnv = {};
  const erp = await stage.api.signIn('erp@brivane.test', 'Erp#2026pass');
  const { page, context } = await stage.open({ user: erp, handlers, init, hash: '#/layout/auto-playwright/invoice' });
  await page.waitForSelector('.issue-panel__start');
  const entry = () => page.textContent('.runtime-entry');
  const offlineTag = () => page.textContent('.issue-panel__offline-status');
  const offlineButton = () => page.textContent('.issue-panel__offline-button');
  const serverChannels = async () => {
    const r = await fetch(`${stage.api.origin}/api/brivane/invoiceRuntime/status`, { headers: { Authorization: `Bearer ${erp.accessToken}` } });
    return (await r.json()).data.channels.map((c) => (c.active ? `${c.channelText}:${c.userNickname}:${c.runMode}` : `${c.channelText}:free`));
  };
  // The offline invoicing page (another window) saved offline invoices while the run goes.
  const offlinePageSetsTheFlag = () =>
    page.evaluate(() => {
      localStorage.setItem('taxation:invoice:offline-requested', 'true');
      window.dispatchEvent(new StorageEvent('storage', { key: 'taxation:invoice:offline-requested', newValue: 'true' }));
    });
  const stagesOf = (taskId) => page.evaluate((id) => window.__automation.events.filter((e) => e.task_id === id && e.schedulerStage).map((e) => e.schedulerStage), taskId);

  // A run of 全部: while it runs it holds both channels, and the entry says so.
  await page.click('.issue-panel__start');
  await overlay(page, 'active');
  await until('the run\'s channels', async () => (await entry()).includes('线上运行中') && (await entry()).includes('线下运行中'));
  assert.deepEqual(await serverChannels(), ['线上:开单员:all', '线下:开单员:all']);
  const runTask = () => page.evaluate(() => window.__automation.events.find((e) => e.event === 'queued').task_id);
  const first = await runTask();

  // Offline invoices wait: the scheduler takes them, the tag and the button say so.
  await offlinePageSetsTheFlag();
  await until('the offline scheduler at work', async () => (await offlineTag()) === '正在处理');
  assert.equal((await offlineButton()).trim(), '已请求处理线下发票');
  assert.deepEqual(await stagesOf(first), ['offline_invoice_requested', 'offline_invoice_active']);
  await settled(page);
  await screenshot(page, 'workbench-offline-active');

  // The run completes: nothing runs any more, the tag no longer says 正在处理, the channels are free.
  await scan(page);
  await page.waitForSelector('.auth-qrcode-mask', { state: 'detached' });
  await overlay(page, 'active'); // the face code
  await scan(page);
  await until('completion', async () => (await taskEvents(page)).includes('completed'));
  await until('the stop button to go off', () => page.$eval('.issue-panel__stop', (b) => b.disabled));
  assert.equal(await offlineTag(), '未请求');
  assert.equal((await offlineButton()).trim(), '处理线下发票');
  // The entry is followed only while a run goes (then asked on demand): it says that it does not know.
  assert.ok((await entry()).includes('企业状态未知'), await entry());
  await until('the channels freed', async () => JSON.stringify(await serverChannels()) === JSON.stringify(['线上:free', '线下:free']));
  await settled(page);
  await screenshot(page, 'workbench-after-run');
  await page.click('.runtime-entry');
  await page.waitForSelector('.runtime-drawer__channel[data-channel="offline"]:has-text("空闲")');
  await page.click('.runtime-drawer .ant-drawer-close');

  // The client starts again: offline invoices still wait (the run ended before they were done). A
  // run of 线上 is asked to take them (whatever its mode) and ignores the request: the flag clears.
  assert.equal(await page.evaluate(() => localStorage.getItem('taxation:invoice:offline-requested')), 'true');
  await page.reload();
  await page.waitForSelector('.issue-panel__start');
  await page.click('.issue-panel__mode .ant-radio-button-wrapper:has-text("线上")');
  await page.click('.issue-panel__start:not([disabled])');
  await overlay(page, 'active');
  await until('the online channel held', async () => (await entry()).includes('线上运行中') && (await entry()).includes('线下空闲'));
  const second = await runTask();
  assert.notEqual(second, first);
  await until('the request answered', async () => (await stagesOf(second)).length > 0);
  assert.deepEqual(await stagesOf(second), ['offline_invoice_request_ignored']);
  await until('the flag cleared', async () => (await page.evaluate(() => localStorage.getItem('taxation:invoice:offline-requested'))) === 'false');
  assert.equal(await offlineTag(), '未请求');
  assert.equal((await offlineButton()).trim(), '处理线下发票');
  assert.equal(await page.$eval('.issue-panel__offline-button', (b) => b.disabled), true);
  assert.deepEqual(await serverChannels(), ['线上:开单员:online', '线下:free']);
  await page.click('.auth-qrcode-card__close');
  await page.waitForSelector('.auth-qrcode-mask', { state: 'detached' });
  await until('the channels freed', async () => JSON.stringify(await serverChannels()) === JSON.stringify(['线上:free', '线下:free']));
  await context.close();
});
