// The real client (build/bin/brivane under WebKitWebDriver, in Xvfb) against the stand-in
// server: the packed pages under their policy, the bridge, the plug-ins and the grant.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { bin, clientStage, settledWithin, until, windowTitles } from '../harness.mjs';

const stage = clientStage();

async function signIn(client, account, password) {
  await client.waitFor('.login-form');
  await client.type('[data-field="account"]', account);
  await client.type('[data-field="password"]', password);
  await client.click('.login-form button.ant-btn-primary');
  await client.waitFor('.home-page');
}

test('start: the sign-in page from brivane://localhost/, sign in, the role\'s home page, tabs, sign out', async () => {
  const client = await stage.launch();
  assert.equal(await client.driver.getTitle(), '云枢匣');
  await client.waitFor('.login-form');
  assert.match(await client.driver.getCurrentUrl(), /^brivane:\/\/localhost\/index\.html#\/login$/);
  await client.screenshot('client-1-sign-in');

  await signIn(client, 'erp@brivane.test', 'Erp#2026pass');
  assert.match(await client.driver.getCurrentUrl(), /#\/layout\/home$/);
  await until('the shortcuts', async () => (await client.driver.findElements({ css: '.home-shortcut__title' })).length === 5);
  const titles = await client.exec(() => [...document.querySelectorAll('.home-shortcut__title')].map((e) => e.textContent.trim()));
  assert.deepEqual(titles, ['自动开单', '一键拼团', '智能调价', '医药登录', '企业微信通知']);
  await client.waitFor('.layout-page__footer', { text: 'v0.0.32' });
  await client.screenshot('client-2-home');

  // A second tab from the menu; closing it returns to the home page.
  await client.click('.ant-layout-sider .ant-menu-submenu-title', { text: '设置' });
  await client.click('.ant-layout-sider a', { text: '用户配置' });
  await client.waitFor('.browser-path-field');
  const tabTitles = () => client.exec(() => [...document.querySelectorAll('.layout-header__tabs .ant-tabs-tab')].map((e) => e.textContent.trim()));
  assert.deepEqual(await tabTitles(), ['首页', '用户配置']);
  await client.screenshot('client-3-tabs');
  await client.click('.layout-header__tabs .ant-tabs-tab-active .ant-tabs-tab-remove');
  await until('one tab', async () => (await tabTitles()).length === 1);
  assert.match(await client.driver.getCurrentUrl(), /#\/layout\/home$/);

  // Sign out (notifications stay five minutes and may cover the header's corner: closed first).
  await client.exec(() => document.querySelectorAll('.ant-notification-notice-close').forEach((b) => b.click()));
  await client.click('.logout');
  // The page reloads: the fresh sign-in form offers the remembered account.
  await until('the sign-in form after the reload', () =>
    client.exec(() => document.querySelector('.login-form [data-field="account"]')?.value === 'erp@brivane.test'),
  );
  assert.match(await client.driver.getCurrentUrl(), /#\/login$/);
  const stored = await client.exec(() => JSON.parse(localStorage.getItem('userInfoStore')).userInfo.accessToken);
  assert.equal(stored, '');
  await client.screenshot('client-4-signed-out');
  await client.quit();
});

test('a production build started with --automation accepts no WebDriver session', async () => {
  const client = await stage.launch({ program: bin('brivane-production-shell'), session: false });
  const answered = client.requestSession();
  await client.pid();
  await until('its window', async () => (await windowTitles(stage.display)).includes('云枢匣'));
  // The window is up and the driver has reached the program: a build that allows automation
  // answers within a second or two; this one refuses, or never answers.
  assert.notEqual(await settledWithin(answered, 20000), true);
  await client.quit();
});

test('the lowest-price file: written through the fs plug-in, read back after a restart; the grant refuses the rest', async () => {
  const first = await stage.launch();
  const dataDir = join(first.home, '.brivane');
  const file = join(dataDir, 'lowestPriceFile.json');
  await signIn(first, '13800000001', 'User#2026pass');
  // The layout creates the data directory and the file through the plug-in, with no error shown.
  await until('the lowest-price file', () => existsSync(file) && readFileSync(file, 'utf8') === '{}');
  assert.equal(await first.exec(() => document.querySelectorAll('.ant-notification-notice').length), 0);

  const prices = JSON.stringify({ '6901234567890': { price: 12.5, platform: '药师帮' } }, null, 2);
  assert.deepEqual(await first.invoke('plugin:fs|write_text_file', { path: file, contents: prices }), { value: null });

  // Outside the scopes: the grant's own refusal, nothing touched.
  const outside = (path) => `不允许访问该路径：${path}`;
  const refused = [
    ['plugin:fs|read_text_file', { path: join(dataDir, 'sidecar_component', 'state.json') }, outside],
    ['plugin:fs|write_text_file', { path: join(dataDir, 'other.json'), contents: 'x' }, outside],
    ['plugin:fs|write_text_file', { path: join(first.home, 'Desktop', 'note.txt'), contents: 'x' }, outside],
    ['plugin:fs|read_text_file', { path: `${dataDir}/../.brivane/lowestPriceFile.json` }, (path) => `路径不能包含“..”：${path}`],
  ];
  for (const [name, args, message] of refused) {
    const answer = await first.invoke(name, args);
    assert.equal(answer.error, message(args.path), `${name} ${args.path}`);
  }
  assert.equal(existsSync(join(dataDir, 'other.json')), false);
  assert.equal((await first.invoke('plugin:window|minimize')).error?.startsWith('not allowed: '), true);

  await first.closeWindow();
  assert.equal(await first.waitExit(), 0);

  // The same HOME again: still signed in, the file as written.
  const second = await stage.launch({ home: first.home });
  await second.waitFor('.home-page');
  assert.deepEqual(await second.invoke('plugin:fs|read_text_file', { path: file }), { value: prices });
  assert.equal(readFileSync(file, 'utf8'), prices);
  await second.quit();
});
