// The layout check in the real client: every page under the layout, as the super administrator,
// in the program's own window (1200 × 900, WebKitGTK with its fonts and scrollbars), each shown
// with its data. One start of the program for all pages: each route is opened in turn through the
// router, as a click on the menu does. What is checked, and how each page is shown with its data,
// is e2e/layout-check.mjs (shared with the Chromium run, layout.e2e.mjs); a failure names the page
// and the element. BRIVANE_SCREENS_DIR saves a picture of every page (client-page-<route name>.png);
// BRIVANE_LAYOUT_ROUTES (route names, comma-separated) checks only those pages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { clientStage } from '../harness.mjs';
import { SUPER, checkRoute, chosenRoutes, layoutRoutes, openRoute, slowMenuGroups } from '../layout-check.mjs';
import { erpLoggedIn } from '../erp-helpers.mjs';

const stage = clientStage();

/** The check's operations on the real client (see e2e/layout-check.mjs). */
function clientDriver(client) {
  const documents = join(client.home, 'Documents');
  mkdirSync(documents, { recursive: true });
  const put = (name, bytes) => {
    const path = join(documents, name);
    writeFileSync(path, bytes);
    return path;
  };
  return {
    exec: client.exec,
    click: (css, { text } = {}) => client.click(css, { text }),
    waitFor: (css, { text } = {}) => client.waitFor(css, { text }),
    chooseFile: async (css, name, bytes) => (await client.driver.findElement(By.css(css))).sendKeys(put(name, bytes)),
    answerDialog: async (name, bytes) => client.answerOpenDialog([put(name, bytes)]),
    screenshot: (name) => client.screenshot(name),
  };
}

// One start, thirty pages: on a busy machine this takes longer than one scenario file's usual limit.
test('every page under the layout in the real client, at 1200 × 900, with its data', { timeout: 1800000 }, async (t) => {
  const client = await stage.launch();
  await client.signIn(...SUPER);
  await erpLoggedIn((fn) => client.exec(fn), 3);
  assert.deepEqual(await client.exec(() => [innerWidth, innerHeight]), [1200, 900]);
  const routes = await client.exec(layoutRoutes);
  assert.ok(routes.some((r) => r.name === 'home'), JSON.stringify(routes));

  const driver = clientDriver(client);
  const failures = [];
  for (const route of chosenRoutes(routes)) {
    await t.test(`${route.name} (${route.path})`, async () => {
      const problems = await client.explained(checkRoute(driver, route, { shotPrefix: 'client-page-' }));
      failures.push(...problems);
      assert.deepEqual(problems, [], `${route.name} (${route.path})`);
    });
  }
  // The check itself: it measures a page only once the side menu lies still, its groups opening
  // late as on a busy machine (another page first, which leaves them closed).
  await t.test('the check waits for menu groups that open late, with a transition or by a script', async () => {
    const found = {};
    for (const kind of ['begun', 'late', 'scripted']) {
      await openRoute(driver, routes.find((r) => r.name === 'adminUser'));
      await client.exec(slowMenuGroups, kind);
      found[kind] = await checkRoute(driver, routes.find((r) => r.name === 'home'));
    }
    await client.exec(() => window.__fastMenuGroups());
    assert.deepEqual(found, { begun: [], late: [], scripted: [] });
  });
  await client.quit();
  assert.deepEqual(failures, []);
});
