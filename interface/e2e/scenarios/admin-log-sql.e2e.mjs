// Two administration pages in Chromium at 1200 × 900 against the stand-in server:
// - 系统日志: the content card names the file of the text it shows: while another file loads it
//   says so, and after a failed read the shown file's name, size and lines stay with its text;
// - 外部资源, SQL映射 dialog: a click on 确定 or 添加参数 that takes the focus from an empty or
//   repeated parameter entry lands.
// BRIVANE_SCREENS_DIR, when set, receives screenshots of the log page while loading and after the
// failed read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumStage, screenshot, until } from '../harness.mjs';

const stage = chromiumStage();
const faults = (rules) => stage.api.control('POST', '/__control/faults', { rules });

async function openAs(path, selector) {
  const user = await stage.api.signIn('super@brivane.test', 'Super#2026pass');
  const opened = await stage.open({ user, viewport: { width: 1200, height: 900 } });
  await opened.page.goto(stage.url(`#/layout/${path}`));
  await opened.page.waitForSelector(selector);
  return opened;
}

const view = (page, fileKey) => page.locator('.log-file-table .ant-table-row', { hasText: fileKey }).locator('a:has-text("查看")').click();
const meta = (page) => page.textContent('.log-content__meta');

test('system log: the card names the file of its text while another loads and after a failed read', async () => {
  const { page, context } = await openAs('admin/log', '.log-file-table .ant-table-row');
  await view(page, 'global-2026-12-03.log');
  await page.waitForFunction(() => document.querySelector('.log-content__meta')?.textContent.includes('global-2026-12-03.log'));
  const shownMeta = await meta(page);
  const shownText = await page.textContent('.log-content__text');
  assert.match(shownMeta, /global-2026-12-03\.log.*KB.*\d+.*否/);

  // B loads slowly: A's name, size and lines stay over A's text; the card says B is being read.
  await faults([{ path: '/systemLog/content', kind: 'slow', delayMs: 4000, times: 1 }]);
  await view(page, 'global-2026-12-04.log');
  await page.waitForSelector('.log-content__loading:has-text("正在读取 global-2026-12-04.log…")');
  assert.equal(await meta(page), shownMeta);
  assert.equal(await page.textContent('.log-content__text'), shownText);
  await screenshot(page, 'truth-system-log-loading');
  await page.waitForFunction(() => document.querySelector('.log-content__meta')?.textContent.includes('global-2026-12-04.log'));
  assert.equal(await page.locator('.log-content__loading').count(), 0);
  assert.match(await meta(page), /global-2026-12-04\.log.*MB.*500.*是/);

  // C fails: B stays whole, named over its own text.
  const bMeta = await meta(page);
  const bText = await page.textContent('.log-content__text');
  await faults([{ path: '/systemLog/content', kind: 'notOk', msg: '日志文件不存在', times: 1 }]);
  await view(page, 'global-2026-12-02.log');
  await page.waitForSelector('.ant-notification-notice:has-text("读取日志内容异常")');
  await until('no read under way', async () => (await page.locator('.log-content__loading').count()) === 0);
  assert.equal(await meta(page), bMeta);
  assert.equal(await page.textContent('.log-content__text'), bText);
  await page.locator('.ant-notification-notice-close').evaluateAll((buttons) => buttons.forEach((b) => b.click()));
  await page.waitForFunction(() => !document.querySelector('.ant-notification-notice'));
  await screenshot(page, 'truth-system-log-after-failed-read');
  await context.close();
});

test('system log: the log-type select shows the type\'s label from the start, never its key', async () => {
  // The types answer late: until they come the select shows nothing, then the label.
  await faults([{ path: '/systemLog/types', kind: 'slow', delayMs: 1500, times: 1 }]);
  const user = await stage.api.signIn('super@brivane.test', 'Super#2026pass');
  const { page, context } = await stage.open({ user });
  const shown = [];
  await page.exposeFunction('__seen', (text) => shown.push(text));
  await page.addInitScript(() => {
    new MutationObserver(() => {
      const item = document.querySelector('.log-filter .ant-select-selection-item');
      if (item) window.__seen(item.textContent);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  await page.goto(stage.url('#/layout/admin/log'));
  await page.waitForSelector('.log-file-table .ant-table-row');
  assert.equal((await page.textContent('.log-filter .ant-select-selection-item')).trim(), '全局日志');
  assert.ok(!shown.some((t) => t.includes('global')), `the select showed ${JSON.stringify(shown)}`);
  await context.close();
});

test('SQL mapping dialog: 添加参数 and 确定 pressed from an empty or repeated parameter entry land at once', async () => {
  const { page, context } = await openAs('admin/external-resource', '.external-resource-page .ant-table-row');
  const posted = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/brivane/externalResource/sqlMappings') posted.push(JSON.parse(r.postData()));
  });
  await page.click('.ant-tabs-tab:has-text("SQL映射")');
  await page.click('button:has-text("新增SQL映射")');
  const dialog = page.locator('.sql-mapping-dialog');
  const entries = () => dialog.locator('.param-entry__input').evaluateAll((inputs) => inputs.map((i) => i.value));
  await dialog.locator('[data-field="sqlMappingName"]').fill('queryStockFrom');
  await dialog.locator('[data-field="sql"]').fill('SELECT * FROM KC_SPKC WHERE RIQ >= :kaisrq');
  await dialog.locator('button:has-text("添加参数")').click();
  await dialog.locator('.param-entry__input').nth(0).fill('kaisrq');
  await dialog.locator('[data-param="kaisrq"]').fill('2026-01-01');

  // An empty entry has the focus: one click on 添加参数 adds an entry (the empty one goes after it).
  await dialog.locator('button:has-text("添加参数")').click();
  await dialog.locator('.param-entry__input').nth(1).focus();
  await dialog.locator('button:has-text("添加参数")').click();
  await until('the added entry', async () => JSON.stringify(await entries()) === JSON.stringify(['kaisrq', '']));

  // A repeated name has the focus: one click on 确定 saves.
  await dialog.locator('.param-entry__input').nth(1).fill(' kaisrq ');
  assert.deepEqual(await entries(), ['kaisrq', ' kaisrq ']);
  await dialog.locator('.ant-modal-footer .ant-btn-primary').click();
  await page.waitForSelector('.ant-message-notice:has-text("SQL映射保存成功")');
  assert.equal(posted.length, 1);
  assert.deepEqual([posted[0].paramNames, posted[0].testParams], [['kaisrq'], { kaisrq: '2026-01-01' }]);
  await until('the dialog closed', async () => !(await dialog.locator('.ant-modal').isVisible()));
  await context.close();
});
