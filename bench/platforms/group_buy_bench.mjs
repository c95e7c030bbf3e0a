// The 一键拼团 run against a bare request loop (see run.sh). The interface is built once into a
// temporary folder (or BRIVANE_E2E_WEB); the stand-in server runs on a free port with a copy of the
// fixtures whose 药师帮 back office holds 20 open themes and 50 products.
import { cpSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const repo = fileURLToPath(new URL('../..', import.meta.url));
const { startApiServer, serveStatic, webDir } = await import(join(repo, 'interface/e2e/harness.mjs'));
const { hostFakeScript } = await import(join(repo, 'interface/frame/host-fake-script.mjs'));
// playwright-core is a module of the interface's.
const { chromium } = createRequire(join(repo, 'interface/package.json'))('playwright-core');

const REPEATS = Number(process.argv[2] || 3);
const THEMES = 20;
const PRODUCTS = 50;
const CONCURRENCY = 30;
const SLOW_MS = 100;

const fixtures = mkdtempSync(join(tmpdir(), 'brivane-bench-fixtures-'));
cpSync(join(repo, 'tools/server/fixtures'), fixtures, { recursive: true });
const themes = Array.from({ length: THEMES }, (_, i) => ({
  id: 5000 + i,
  title: `压测主题${i + 1}`,
  beginInDays: -1,
  endInDays: 30,
  applyEndInDays: 20,
  editEndInDays: 21,
  wsThroughAmount: 0,
  wsAmountLimit: 5000,
}));
const wholesales = Array.from({ length: PRODUCTS }, (_, i) => ({
  wholesaleId: 990000 + i,
  drugName: `压测药品${i + 1}`,
  pack: '10mg*10片',
  factoryName: '压测药业',
  status: i % 2,
  wholesaleType: 8,
  price: 10,
  themeIds: [5000],
}));
const none = { wholesaleId: -1, msg: '' };
writeFileSync(join(fixtures, 'ysb-back.json'), JSON.stringify({ themes, wholesales, signUpRules: { checkFailed: none, importBusy: none, failing: none } }));

const api = await startApiServer({ BRIVANE_SERVER_FIXTURES: fixtures });
const web = await serveStatic(await webDir());
const browser = await chromium.launch({ executablePath: process.env.BRIVANE_CHROMIUM || '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  const user = await api.signIn('super@brivane.test', 'Super#2026pass');
  await api.control('POST', '/__control/faults', { rules: [{ path: '/ysbBack/startGroupBuy', kind: 'slow', delayMs: SLOW_MS }] });
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  context.setDefaultTimeout(300000);
  await context.addInitScript(
    `${hostFakeScript({ home: '/home/tester', apiOrigin: api.origin })}
     if (!localStorage.getItem('userInfoStore')) localStorage.setItem('userInfoStore', ${JSON.stringify(JSON.stringify({ userInfo: user }))});`,
  );
  const page = await context.newPage();
  await page.goto(`${web.origin}/index.html#/layout/groupBuy`);
  await page.waitForSelector(`.activity-card[data-theme-id="${5000 + THEMES - 1}"]`);

  async function pageRun() {
    await page.click('.group-buy__tabs .ant-tabs-tab:has-text("药师帮后台")');
    for (const t of themes) await page.click(`.activity-card[data-theme-id="${t.id}"]`);
    await page.waitForSelector(`.group-buy__tabs .ant-tabs-tab:has-text("药师帮后台(${THEMES})")`);
    await page.click('.group-buy__pick');
    await page.locator('.ant-drawer-content thead .ant-checkbox-input').check();
    await page.waitForSelector(`.ant-drawer-title:has-text("批购包邮：${PRODUCTS}")`);
    await page.keyboard.press('Escape');
    await page.click('.group-buy__tabs .ant-tabs-tab:has-text("信息日志")');
    return page.evaluate(
      (total) =>
        new Promise((resolve) => {
          // Done when the button has been busy and is no longer, with this run's summary in the log.
          const done = `抱报团成功数量: ${total}`;
          const button = document.querySelector('.group-buy__start button');
          let seenRunning = false;
          const started = performance.now();
          const observer = new MutationObserver(() => {
            if (button.classList.contains('ant-btn-loading')) seenRunning = true;
            else if (seenRunning && [...document.querySelectorAll('.lv-line')].some((l) => l.textContent.includes(done))) {
              observer.disconnect();
              resolve(performance.now() - started);
            }
          });
          observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
          button.click();
        }),
      THEMES * PRODUCTS,
    );
  }

  function bareLoop(count = THEMES * PRODUCTS) {
    const bodies = [];
    for (const t of themes) for (const w of wholesales) bodies.push({ themeId: t.id, wholesaleDrug: { ...w, themeIds: undefined }, lowestPrice: 0 });
    return page.evaluate(
      async ({ url, token, bodies, concurrency }) => {
        let next = 0;
        let failed = 0;
        const worker = async () => {
          while (next < bodies.length) {
            const body = bodies[next++];
            const r = await fetch(url, {
              method: 'POST',
              headers: { accept: 'application/json', 'Content-Type': 'application/json', Authorization: `Bearer ${token}`, dsid: '', JSESSIONID: '' },
              body: JSON.stringify(body),
            });
            if (!(await r.json()).ok) failed++;
          }
        };
        const started = performance.now();
        await Promise.all(Array.from({ length: concurrency }, worker));
        if (failed) throw new Error(`${failed} sign-ups failed in the bare loop`);
        return performance.now() - started;
      },
      { url: `${api.origin}/api/brivane/ysbBack/startGroupBuy`, token: user.accessToken, bodies: bodies.slice(0, count), concurrency: CONCURRENCY },
    );
  }

  await bareLoop(60); // warm-up: connections, the preflight cache, the server's platform session
  const pageTimes = [];
  const bareTimes = [];
  for (let i = 0; i < REPEATS; i++) {
    bareTimes.push(await bareLoop());
    pageTimes.push(await pageRun());
    console.log(`run ${i + 1}: page ${(pageTimes[i] / 1000).toFixed(2)} s, bare loop ${(bareTimes[i] / 1000).toFixed(2)} s`);
  }
  // Chromium opens at most 6 HTTP/1.1 connections to one host: 30 requests at a time wait there.
  const floor = (Math.ceil((THEMES * PRODUCTS) / 6) * SLOW_MS) / 1000;
  const ratio = median(pageTimes) / median(bareTimes);
  console.log(`${THEMES * PRODUCTS} sign-ups, ${SLOW_MS} ms slow rule, ${CONCURRENCY} at a time (at 6 connections a host the floor is ${floor.toFixed(2)} s)`);
  console.log(`median: page ${(median(pageTimes) / 1000).toFixed(2)} s, bare loop ${(median(bareTimes) / 1000).toFixed(2)} s, ratio ${ratio.toFixed(3)} (target ≤ 1.25)`);
  process.exitCode = ratio <= 1.25 ? 0 : 1;
} finally {
  await browser.close();
  await web.stop();
  await api.stop();
  rmSync(fixtures, { recursive: true, force: true });
}
