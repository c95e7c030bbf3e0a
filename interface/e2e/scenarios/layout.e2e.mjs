// The layout check in Chromium with the host fake: every page under the layout (the router's
// routes), as the super administrator, in a window of the program's own size (1200 × 900), each
// page opened after a fresh start of the interface at the home page (so only its own style sheets
// and the frame's are loaded) and shown with its data. What is checked, and how each page is shown
// with its data, is e2e/layout-check.mjs (shared with the real client's run,
// client-layout.e2e.mjs). A failure names the page and the element. BRIVANE_SCREENS_DIR saves a
// picture of every page (page-<route name>.png) and one of the side menu with every group open.
// BRIVANE_LAYOUT_ROUTES (route names, comma-separated) checks only those pages, e.g. while mending one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumStage, pageExec, screenshot, until, untilStill } from '../harness.mjs';
import { erpLoggedIn } from '../erp-helpers.mjs';
import { SUPER, auditMainActions, checkRoute, chosenRoutes, layoutRoutes, mainActions, slowMenuGroups } from '../layout-check.mjs';

// Scrollbars drawn: they take room and cover what lies under them, as in the program's window.
const stage = chromiumStage({ scrollbars: true });
const documents = '/home/tester/Documents';

/**
 * One window of the super administrator for the whole check (its cache spares reloading the
 * interface's files); `load` starts the interface afresh at the home page, with no tabs, and waits
 * until the saved ERP accounts are logged in (as after a start of the program).
 */
async function openWindow() {
  const user = await stage.api.signIn(...SUPER);
  const opened = await stage.open({ user });
  let saved = -1;
  opened.page.on('response', async (r) => {
    if (r.url().includes('/enterpriseErpAccounts/current') && r.request().method() === 'GET') saved = (await r.json()).data.items.length;
  });
  opened.load = async () => {
    if (opened.page.url().startsWith('http')) await opened.page.evaluate(() => sessionStorage.clear());
    await opened.page.goto('about:blank');
    saved = -1;
    await opened.page.goto(stage.url('#/layout/home'));
    await opened.page.waitForSelector('.home-page');
    await until('the saved ERP accounts listed', () => saved >= 0, 90000);
    await erpLoggedIn((fn) => opened.page.evaluate(fn), saved);
  };
  return opened;
}

/** The check's operations on a Playwright page (see e2e/layout-check.mjs). */
function pageDriver(page) {
  const first = (css, text) => page.locator(css, text === undefined ? {} : { hasText: text }).first();
  return {
    exec: pageExec(page),
    click: (css, { text } = {}) => first(css, text).click(),
    waitFor: (css, { text } = {}) => first(css, text).waitFor(),
    chooseFile: (css, name, bytes) => page.setInputFiles(css, { name, mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) }),
    answerDialog: async (name, bytes) => {
      const path = `${documents}/${name}`;
      await page.evaluate(([p, b]) => {
        window.__BRIVANE_HOST__.putFile(p, b);
        window.__BRIVANE_HOST__.dialogAnswer = p;
      }, [path, [...bytes]]);
    },
    screenshot: (name) => screenshot(page, name),
  };
}

// Thirty fresh starts of the interface: on a busy machine this takes longer than one scenario file's usual limit.
test('every page under the layout, at 1200 × 900, as the super administrator', { timeout: 1800000 }, async (t) => {
  const { page, context, load } = await openWindow();
  await load();
  assert.deepEqual(page.viewportSize(), { width: 1200, height: 900 });
  const routes = await page.evaluate(layoutRoutes);
  assert.ok(routes.some((r) => r.name === 'home'), JSON.stringify(routes));

  const driver = pageDriver(page);
  const failures = [];
  let menuShot = false;
  for (const route of chosenRoutes(routes)) {
    await t.test(`${route.name} (${route.path})`, async () => {
      await load();
      const problems = await checkRoute(driver, route, { menuShot: menuShot ? undefined : 'menu-every-group-open' });
      menuShot = true;
      failures.push(...problems);
      assert.deepEqual(problems, [], `${route.name} (${route.path})`);
    });
  }
  await context.close();
  assert.deepEqual(failures, []);
});

test('the check measures a page once its side menu lies still: groups that open late, with a transition or by a script', async () => {
  const { page, context, load } = await openWindow();
  const driver = pageDriver(page);
  const found = {};
  for (const kind of ['begun', 'late', 'scripted']) {
    await load();
    await driver.exec(slowMenuGroups, kind);
    found[kind] = await checkRoute(driver, { name: 'home', path: '/layout/home' });
  }
  await context.close();
  assert.deepEqual(found, { begun: [], late: [], scripted: [] });
});

test('the content area keeps each page\'s place: another page opens at its top, the page left comes back where it was', async () => {
  const { page, context, load } = await openWindow();
  await load();
  await page.evaluate(() => (location.hash = '#/layout/admin/enterprise-organization'));
  await page.waitForSelector('.ant-table-tbody tr.ant-table-row');
  const scrollTop = () => page.evaluate(() => document.querySelector('.layout-page__content').scrollTop);
  const left = await page.evaluate(() => {
    const content = document.querySelector('.layout-page__content');
    content.scrollTop = content.scrollHeight;
    return content.scrollTop;
  });
  assert.ok(left > 0, 'the organisations page is taller than the content area');
  // The window itself never moved.
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
  await page.click('.layout-header__tabs .ant-tabs-tab-btn:has-text("首页")');
  await page.waitForSelector('.home-page');
  await until('the home page at its top', async () => (await scrollTop()) === 0);
  await page.click('.layout-header__tabs .ant-tabs-tab-btn:has-text("企业机构")');
  await until('the organisations page where it was left', async () => (await scrollTop()) === left);
  await context.close();
});

test('the workbench fills the content area at every window size from 1200 × 900, 开始开票 and 停止任务 whole in view', async () => {
  const user = await stage.api.signIn(...SUPER);
  const { page, context } = await stage.open({ user, hash: '#/layout/auto-playwright/invoice' });
  await page.waitForSelector('.issue-panel__start');
  for (const size of [
    { width: 1200, height: 900 },
    { width: 1440, height: 1000 },
    { width: 1920, height: 1080 },
    { width: 1280, height: 960 },
  ]) {
    await page.setViewportSize(size);
    await untilStill(pageExec(page), `the workbench at ${size.width} × ${size.height}`, ['.layout-page__content'], { everywhere: true });
    const fit = await page.evaluate(() => {
      const content = document.querySelector('.layout-page__content');
      const inner = content.getBoundingClientRect().bottom - parseFloat(getComputedStyle(content).paddingBottom);
      return { pageBottom: Math.round(document.querySelector('.auto-invoice').getBoundingClientRect().bottom), inner: Math.round(inner), scrolls: content.scrollHeight > content.clientHeight + 1 };
    });
    assert.deepEqual([fit.pageBottom, fit.scrolls], [fit.inner, false], `${size.width} × ${size.height}: ${JSON.stringify(fit)}`);
    assert.deepEqual(await page.evaluate(`(${auditMainActions}).apply(null, ${JSON.stringify([mainActions.autoInvoice])})`), [], `${size.width} × ${size.height}`);
  }
  await context.close();
});
