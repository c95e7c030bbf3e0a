// One auto billing cycle of 1,000 药师帮 orders (see run.sh) against a bare fetch loop of the same
// requests. The interface is built once into a temporary folder (or BRIVANE_E2E_WEB); the stand-in
// server runs on a free port with a copy of the fixtures whose enterprise 苏州康泽医药有限公司 has
// 1,000 orders waiting; its ERP data is read afresh before every run, so each run bills them all.
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const repo = fileURLToPath(new URL('../..', import.meta.url));
const { startApiServer, serveStatic, webDir } = await import(join(repo, 'interface/e2e/harness.mjs'));
const { hostFakeScript } = await import(join(repo, 'interface/frame/host-fake-script.mjs'));
// playwright-core is a module of the interface's.
const { chromium } = createRequire(join(repo, 'interface/package.json'))('playwright-core');

const REPEATS = Number(process.argv[2] || 5);
const ORDERS = 1000;

const fixtures = mkdtempSync(join(tmpdir(), 'brivane-bench-fixtures-'));
cpSync(join(repo, 'tools/server/fixtures'), fixtures, { recursive: true });
const file = join(fixtures, 'erp-ent-kz.json');
const enterprise = JSON.parse(readFileSync(file, 'utf8'));
const orderId = (i) => `2602${String(10000000 + i)}`;
const store = (i) => `压测药房${i}`;
enterprise.billing.billOfLading = { 药师帮客户引入: [] };
enterprise.billing.billingOrders = {
  药师帮: Array.from({ length: ORDERS }, (_, i) => ({ DANJBH: `XSDD9${String(i).padStart(6, '0')}`, ORDER_ID: orderId(i), WANGLDWMC: store(i), DIANSMC: '药师帮-康泽医药旗舰店', RIQI: '2026-02-10', JINE: '128.40' })),
};
enterprise.billing.billingRefusals = {};
enterprise.ysb.orders = Array.from({ length: ORDERS }, (_, i) => ({
  orderId: orderId(i),
  status: 2,
  drugDemand: false,
  drugstoreId: `DS9${i}`,
  WANGLDWMC: store(i),
  drugMsg: i % 3 === 0 ? '请工作日上午送货到店，周末不收货' : '',
  details: [{ provDrugCode: `YSB${1000 + (i % 400)}`, drugName: '阿莫西林胶囊', amount: 1 + (i % 9) }],
}));
enterprise.autoBill.erpAccountConfig = { billingAccountUniqueId: 'erpacc-kz-cg', reviewAccountUniqueId: 'erpacc-kz-xs' };
writeFileSync(file, JSON.stringify(enterprise));

const api = await startApiServer({ BRIVANE_SERVER_FIXTURES: fixtures });
const web = await serveStatic(await webDir());
const browser = await chromium.launch({ executablePath: process.env.BRIVANE_CHROMIUM || '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  const user = await api.signIn('kz.erp@brivane.test', 'KzErp#2026pass');
  const wholeDay = { startTime: '00:00:00', endTime: '23:59:59' };
  for (const key of ['autoBill', 'autoSendExcel']) {
    await fetch(`${api.origin}/api/brivane/user/timeConfig`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${user.accessToken}` },
      body: JSON.stringify({ [key]: wholeDay }),
    });
  }
  user.timeConfig = { autoBill: wholeDay, autoSendExcel: wholeDay };
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  context.setDefaultTimeout(600000);
  await context.addInitScript(
    `${hostFakeScript({ home: '/home/tester', apiOrigin: api.origin })}
     // One cycle per start: the pause after it outlasts the measurement.
     window.__BRIVANE_AUTO_BILL_TIMINGS__ = { cycleWaitMs: 600000 };
     if (!localStorage.getItem('userInfoStore')) localStorage.setItem('userInfoStore', ${JSON.stringify(JSON.stringify({ userInfo: user }))});`,
  );
  const page = await context.newPage();
  let saved = -1;
  let logins = 0;
  page.on('response', async (r) => {
    if (r.url().includes('/httperp/erpLogin')) logins++;
    else if (saved < 0 && r.url().includes('/enterpriseErpAccounts/current') && r.request().method() === 'GET') saved = (await r.json()).data.items.length;
  });
  await page.goto(`${web.origin}/index.html#/layout/home`);
  for (let waited = 0; !(saved > 0 && logins >= saved); waited += 100) {
    if (waited > 120000) throw new Error(`the saved ERP accounts did not log in (${logins} of ${saved})`);
    await new Promise((r) => setTimeout(r, 100));
  }
  await page.evaluate(() => (location.hash = '#/layout/autoBill'));
  await page.waitForSelector('.auto-bill-page [data-field="review-account"] .ant-select-selection-item', { timeout: 120000 });

  // The requests of a cycle, as the page sent them (recorded during the warm-up run).
  let recording = null;
  page.on('request', (r) => {
    if (recording && r.url().startsWith(`${api.origin}/api/brivane/`)) {
      const headers = Object.fromEntries(Object.entries(r.headers()).filter(([k]) => ['authorization', 'content-type', 'accept', 'dsid', 'jsessionid'].includes(k.toLowerCase())));
      recording.push({ method: r.method(), url: r.url(), headers, body: r.postData() ?? undefined });
    }
  });

  /** `promise`, or after `ms` an error that shows what the page shows. */
  async function within(ms, promise) {
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(async () => {
        const shown = await page.evaluate(() => document.querySelector('.auto-bill-page')?.innerText ?? document.body.innerText).catch((e) => String(e));
        const notices = await page.evaluate(() => [...document.querySelectorAll('.ant-message-notice, .ant-notification-notice')].map((n) => n.innerText)).catch(() => []);
        reject(new Error(`no cycle after ${ms} ms; the page shows:\n${shown}\n${notices.join('\n')}`));
      }, ms);
    });
    try {
      return await Promise.race([promise, late]);
    } finally {
      clearTimeout(timer);
    }
  }

  /** One run of the page: start, time from the cycle's first log line to its closing one, pause. */
  async function pageRun() {
    await api.control('DELETE', '/__control/erp-data');
    await page.waitForSelector('[data-action="start"]:not([disabled])');
    // Lines of an earlier run would end the wait at once.
    const clear = page.locator('.auto-bill-page .lv-header .ant-btn-dangerous:not([disabled])');
    if (await clear.count()) await clear.click();
    await page.waitForSelector('.auto-bill-page .lv-line', { state: 'detached' });
    const ms = await within(300000, page.evaluate(
      () =>
        new Promise((resolve) => {
          const logged = (text) => [...document.querySelectorAll('.auto-bill-page .lv-line .lv-text')].some((l) => l.textContent.includes(text));
          // The cycle starts with its first line (its first request goes out in the same task) and
          // ends with the closing line.
          let start = null;
          const observer = new MutationObserver(() => {
            start ??= logged('开始提单...') ? performance.now() : null;
            if (start === null || !logged('等待10秒后')) return;
            observer.disconnect();
            resolve(performance.now() - start);
          });
          observer.observe(document.querySelector('.auto-bill-page'), { childList: true, subtree: true, characterData: true });
          document.querySelector('[data-action="start"]').click();
        }),
    ));
    await page.click('[data-action="pause"]');
    await page.waitForSelector('[data-action="start"]');
    return ms;
  }

  /** The same requests, one after the other, as a bare fetch loop in the same page. */
  async function bareLoop(requests) {
    await api.control('DELETE', '/__control/erp-data');
    return page.evaluate(async (list) => {
      const started = performance.now();
      for (const r of list) {
        const reply = await (await fetch(r.url, { method: r.method, headers: r.headers, body: r.body })).json();
        if (!reply.ok) throw new Error(`${r.url}: ${reply.msg}`);
      }
      return performance.now() - started;
    }, requests);
  }

  recording = [];
  const warm = await pageRun();
  const cycle = recording.slice(recording.findIndex((r) => r.url.includes('/httperp/getBillOfLadingList')));
  recording = null;
  const billed = cycle.filter((r) => r.url.includes('/ysbBack/getOrders')).length;
  console.log(`${ORDERS} orders: a cycle of ${cycle.length} requests (${billed} order look-ups); ${REPEATS} runs each`);
  console.log(`warm-up: cycle ${(warm / 1000).toFixed(2)} s, bare loop ${((await bareLoop(cycle)) / 1000).toFixed(2)} s`);
  const pageTimes = [];
  const bareTimes = [];
  for (let i = 0; i < REPEATS; i++) {
    bareTimes.push(await bareLoop(cycle));
    pageTimes.push(await pageRun());
    console.log(`run ${i + 1}: cycle ${(pageTimes[i] / 1000).toFixed(2)} s, bare loop ${(bareTimes[i] / 1000).toFixed(2)} s`);
  }
  const ratio = median(pageTimes) / median(bareTimes);
  console.log(`median: cycle ${(median(pageTimes) / 1000).toFixed(2)} s, bare loop ${(median(bareTimes) / 1000).toFixed(2)} s, ratio ${ratio.toFixed(3)} (target ≤ 1.2)`);
  process.exitCode = ratio <= 1.2 ? 0 : 1;
} finally {
  await browser.close();
  await web.stop();
  await api.stop();
  rmSync(fixtures, { recursive: true, force: true });
}
