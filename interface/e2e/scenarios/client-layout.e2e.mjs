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
import { clientStage, until } from '../harness.mjs';
import { SUPER, checkRoute, chosenRoutes, layoutRoutes } from '../layout-check.mjs';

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
  await until('the saved ERP accounts logged in', () =>
    client.exec(() => performance.getEntriesByType('resource').filter((e) => e.name.includes('/httperp/erpLogin') && e.responseEnd > 0).length >= 2),
  );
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
  await client.quit();
  assert.deepEqual(failures, []);
});
