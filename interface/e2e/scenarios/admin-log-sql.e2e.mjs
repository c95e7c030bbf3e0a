// Two administration pages in Chromium at 1200 × 900 against the stand-in server:
// - 系统日志: the content card names the file of the text it shows: while another file loads it
//   says so, and after a failed read the shown file's name, size and lines stay with its text;
//   the file list says that it loads (the types asked first, then the files; a search again) and
//   says "暂无数据" only once an answer found nothing;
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

/** What the file table shows: its spinner's text, whether it spins, its empty text, its rows. */
const fileTable = (page) =>
  page.$eval('.log-file-table', (t) => ({
    spinning: !!t.querySelector('.ant-spin-spinning'),
    tip: t.querySelector('.ant-spin-spinning .ant-spin-text')?.textContent ?? '',
    empty: t.querySelector('.ant-empty')?.textContent ?? '',
    rows: t.querySelectorAll('.ant-table-row').length,
  }));
const received = async (path) => (await stage.api.control('GET', `/__control/received?path=${encodeURIComponent(path)}`)).count;

test('system log: the file list says that it loads until its answer came, and "暂无数据" only for an answer that found nothing', async () => {
  const user = await stage.api.signIn('super@brivane.test', 'Super#2026pass');
  const waiting = { spinning: true, tip: '正在加载日志文件…', empty: '', rows: 0 };

  // The types are held: the list waits for them (its files are asked next); the type select says so too.
  let types = await received('/systemLog/types');
  await faults([{ path: '/systemLog/types', kind: 'hold', times: 1 }]);
  let { page, context } = await stage.open({ user, hash: '#/layout/admin/log' });
  await page.waitForSelector('.log-file-table');
  await until('the types to reach the server', async () => (await received('/systemLog/types')) > types);
  assert.deepEqual(await fileTable(page), waiting);
  assert.ok(await page.$('.log-filter .ant-select-arrow-loading'), 'the type select loads');
  await screenshot(page, 'system-log-types-loading');
  await stage.api.control('DELETE', '/__control/faults');
  await page.waitForSelector('.log-file-table .ant-table-row');
  assert.equal((await fileTable(page)).spinning, false);
  assert.equal(await page.$('.log-filter .ant-select-arrow-loading'), null);
  await context.close();

  // The files are held (the types answered): still loading, no "暂无数据".
  const files = await received('/systemLog/files');
  await faults([{ path: '/systemLog/files', kind: 'hold', times: 1 }]);
  ({ page, context } = await stage.open({ user, hash: '#/layout/admin/log' }));
  await until('the files to reach the server', async () => (await received('/systemLog/files')) > files);
  assert.deepEqual(await fileTable(page), waiting);
  await screenshot(page, 'system-log-files-loading');
  await stage.api.control('DELETE', '/__control/faults');
  await page.waitForSelector('.log-file-table .ant-table-row');

  // A search that finds nothing says so once answered; the next search, held, loads again.
  await page.fill('.log-filter input[data-field="keyword"], .log-filter [data-field="keyword"] input', '没有这样的日志内容');
  await page.click('.log-filter button:has-text("查")');
  await until('the empty answer', async () => (await fileTable(page)).empty.includes('暂无数据'));
  assert.equal((await fileTable(page)).spinning, false);
  const before = await received('/systemLog/files');
  await faults([{ path: '/systemLog/files', kind: 'hold', times: 1 }]);
  await page.click('.log-filter .admin-query__reset');
  await until('the search to reach the server', async () => (await received('/systemLog/files')) > before);
  assert.deepEqual(await fileTable(page), waiting);
  await stage.api.control('DELETE', '/__control/faults');
  await page.waitForSelector('.log-file-table .ant-table-row');
  assert.equal((await fileTable(page)).spinning, false);

  // The types fail: no spinner is left on.
  types = await received('/systemLog/types');
  await faults([{ path: '/systemLog/types', kind: 'notOk', msg: '日志服务维护中', times: 1 }]);
  await page.reload();
  await page.waitForSelector('.ant-notification-notice:has-text("查询日志类型异常")');
  await until('the list to stop loading', async () => !(await fileTable(page)).spinning);
  assert.equal(await page.$('.log-filter .ant-select-arrow-loading'), null);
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
