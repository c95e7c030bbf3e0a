// The activity feed under a burst of task events; see run.sh. Uses the end-to-end harness (the
// interface build, the host fake, the stand-in server) and the stand-in sidecar's benchmark
// request "test_emit_events".
import { test, after } from 'node:test';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromiumStage } from '../../interface/e2e/harness.mjs';
import { startStandInSidecar } from '../../interface/e2e/sidecar.mjs';

const EVENTS = Number(process.env.BRIVANE_BENCH_EVENTS || 10000);
const ROUNDS = 3;
const stage = chromiumStage();
const home = mkdtempSync(join(tmpdir(), 'brivane-bench-invoicing-'));
const children = [];
after(() => {
  for (const c of children) c.kill('SIGKILL');
  rmSync(home, { recursive: true, force: true });
});

const installed = { available: true, activeVersion: '1.0.0' };
const handlers = {
  initialize_sidecar_component: () => installed,
  check_sidecar_component_update: () => ({ available: false, version: '1.0.0', componentStatus: installed }),
  resolve_browser_path: (a) => ({ browserPath: a.inputPath, browserName: 'Google Chrome' }),
  terminate_automation_sidecar_processes: () => null,
  start_managed_sidecar: async (args) => {
    const { ready, child } = await startStandInSidecar({
      apiBase: args.apiBase,
      env: { HOME: home, BRIVANE_SIDECAR_STEP_MS: '20', BRIVANE_SIDECAR_SCAN_MS: 'manual', BRIVANE_SIDECAR_BROWSER: '/opt/chrome.exe' },
    });
    children.push(child);
    return ready;
  },
};

// The heartbeat is not what is measured: a ping queued behind a burst must not end the connection.
const quietHeartbeat = 'window.__BRIVANE_AUTOMATION_TIMINGS__ = { heartbeatIntervalMs: 3600000 };';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// In the page: sends the burst and resolves with the milliseconds until the last frame reached
// automationSocket's subscribers and, with `feed`, until its line is in the feed's last row.
async function burst(page, feed) {
  return page.evaluate(
    ([count, withFeed]) =>
      new Promise((resolve) => {
        const socket = window.__automation.socket;
        const target = `连续事件 ${count - 1}`;
        const result = {};
        const t0 = performance.now();
        const done = () => {
          if (result.frames !== undefined && (!withFeed || result.screen !== undefined)) resolve(result);
        };
        const off = socket.onTaskEvent((e) => {
          if (e.message !== target) return;
          result.frames = performance.now() - t0;
          off();
          done();
        });
        if (withFeed) {
          const check = () => {
            const rows = document.querySelectorAll('.runtime-activity .lv-text');
            if (rows.length && rows[rows.length - 1].textContent.includes(target)) {
              result.screen = performance.now() - t0;
              done();
            } else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        }
        socket.request('test_emit_events', { count }, 600000);
      }),
    [EVENTS, feed],
  );
}

test(`${EVENTS} events of one task: automationSocket alone, and the workbench feed on screen`, { timeout: 900000 }, async () => {
  const user = await stage.api.signIn('super@brivane.test', 'Super#2026pass');

  // The frames alone: a page without the workbench, a run waiting at its login code.
  const alone = await stage.open({ user, handlers, init: quietHeartbeat, hash: '#/layout/home' });
  // The run holds the enterprise's channels at the server with the user's token first.
  await alone.page.evaluate(async (token) => {
    await window.__automation.runtime.connectAutomation();
    await window.__automation.runtime.wsRunFlow({ flow_code: 'invoice', action_code: 'issue', input: { issueMode: 'all' }, browser_path: '/opt/chrome.exe', access_token: token });
  }, user.accessToken);
  await alone.page.waitForFunction(() => window.__automation.events.some((e) => e.stage === 'login_qrcode_created'));
  const baseline = [];
  for (let i = 0; i < ROUNDS; i++) baseline.push((await burst(alone.page, false)).frames);
  await alone.context.close();
  for (const c of children) c.kill('SIGKILL');

  // The workbench: a run started from the page, the feed tab shown.
  const bench = await stage.open({
    user,
    handlers,
    init: `${quietHeartbeat} localStorage.setItem('userConfigStore', JSON.stringify({ userConfig: { excelPath: '', browserPath: '/opt/chrome.exe' } }));`,
    hash: '#/layout/auto-playwright/invoice',
  });
  const page = bench.page;
  await page.click('.issue-panel__start');
  await page.waitForSelector('.auth-qrcode-mask');
  await page.evaluate(() => [...document.querySelectorAll('.auto-invoice .ant-tabs-tab')].find((t) => t.textContent.includes('运行动态')).click());
  await page.waitForSelector('.runtime-activity .lv-text');
  await page.evaluate(() => document.querySelector('.auth-qrcode-mask').style.setProperty('pointer-events', 'none'));
  const frames = [];
  const screen = [];
  for (let i = 0; i < ROUNDS; i++) {
    // Each round starts from an empty feed, so that the last line is this round's.
    await page.click('.runtime-activity .ant-btn-dangerous');
    await page.waitForSelector('.runtime-activity .lv-empty');
    const r = await burst(page, true);
    frames.push(r.frames);
    screen.push(r.screen);
  }
  await bench.context.close();

  const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(', ');
  console.log(`events per burst: ${EVENTS}`);
  console.log(`automationSocket alone, last frame (ms): ${fmt(baseline)}; median ${median(baseline).toFixed(0)}`);
  console.log(`workbench, last frame (ms): ${fmt(frames)}; median ${median(frames).toFixed(0)}`);
  console.log(`workbench, last line on screen (ms): ${fmt(screen)}; median ${median(screen).toFixed(0)}`);
  console.log(`ratio on screen / alone: ${(median(screen) / median(baseline)).toFixed(2)} (target at most 3)`);
});
