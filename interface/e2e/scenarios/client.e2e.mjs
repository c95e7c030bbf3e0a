// The real client (build/bin/brivane under WebKitWebDriver, in Xvfb) against the stand-in
// server: the packed pages under their policy, the bridge, the plug-ins and the grant.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { bin, clientStage, settledWithin, until, windowTitles } from '../harness.mjs';

const stage = clientStage();

test('start: the sign-in page from brivane://localhost/, sign in, the role\'s home page, tabs, sign out', async () => {
  const client = await stage.launch();
  assert.equal(await client.driver.getTitle(), '云枢匣');
  await client.waitFor('.login-form');
  assert.match(await client.driver.getCurrentUrl(), /^brivane:\/\/localhost\/index\.html#\/login$/);
  await client.screenshot('client-1-sign-in');

  await client.signIn('erp@brivane.test', 'Erp#2026pass');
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
  await first.signIn('13800000001', 'User#2026pass');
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

test('the browser path: picked in the open dialog, checked by the host, stored in the user configuration; the host\'s dialogs', async () => {
  const client = await stage.launch();
  await client.signIn('super@brivane.test', 'Super#2026pass');
  await client.exec(() => {
    location.hash = '#/layout/userConfig';
  });
  await client.waitFor('.browser-path-field');

  // Browsers as this platform has them: a program, a desktop entry that starts one; and files that are none.
  const dir = join(client.home, 'browsers');
  mkdirSync(dir);
  const program = (name) => {
    const file = join(dir, name);
    writeFileSync(file, '#!/bin/sh\n');
    chmodSync(file, 0o755);
    return file;
  };
  const chromium = program('chromium');
  const edge = program('microsoft-edge');
  const entry = join(dir, 'Edge.desktop');
  writeFileSync(entry, `[Desktop Entry]\nType=Application\nName=Microsoft Edge\nExec=${edge} %U\n`);
  const notes = join(dir, 'notes.exe');
  writeFileSync(notes, 'not a browser');
  const stored = () => client.exec(() => JSON.parse(localStorage.getItem('userConfigStore') || '{}').userConfig?.browserPath ?? '');
  const shown = () => client.exec(() => document.querySelector('.browser-path-field input').value);

  const cases = [
    // [picked paths, the notification, the path stored afterwards]
    [[chromium], ['浏览器路径已更新', 'Google Chrome；下次启动自动化时生效'], chromium],
    [[entry], ['浏览器路径已更新', 'Microsoft Edge；下次启动自动化时生效'], edge],
    [[notes], ['浏览器路径无效', '该文件不是受支持的 Chrome、Edge、360 或搜狗浏览器'], edge],
    [[join(dir, 'gone')], ['浏览器路径无效', '浏览器路径对应的文件不存在'], edge],
  ];
  for (const [picked, [title, description], after] of cases) {
    client.answerOpenDialog(picked);
    await client.click('.browser-path-field__pick');
    const text = await client.text('.ant-notification-notice', { text: title });
    assert.ok(text.includes(description), `${description} in ${text}`);
    if (picked[0] === entry) await client.screenshot('client-5-browser-path');
    await client.exec(() => document.querySelectorAll('.ant-notification-notice-close').forEach((b) => b.click()));
    await until('the notification to go', async () => (await client.exec(() => document.querySelectorAll('.ant-notification-notice').length)) === 0);
    assert.equal(await stored(), after, picked.join());
    await until('the field to show it', async () => (await shown()) === after);
  }
  assert.deepEqual(client.dialogRequests().at(-1), {
    type: 'open',
    multiple: false,
    directory: false,
    title: '',
    filters: [{ name: '请选择浏览器或浏览器快捷方式', extensions: ['exe', 'lnk'] }],
  });
  // The dialog's answers across the bridge: cancelled, several files.
  client.answerOpenDialog([]);
  assert.deepEqual(await client.invoke('plugin:dialog|open', {}), { value: null });
  client.answerOpenDialog([chromium, notes]);
  assert.deepEqual(await client.invoke('plugin:dialog|open', { multiple: true }), { value: [chromium, notes] });
  // A picked file is readable by the page from then on; a file never picked is not.
  assert.deepEqual(await client.invoke('plugin:fs|read_text_file', { path: notes }), { value: 'not a browser' });
  assert.equal((await client.invoke('plugin:fs|read_text_file', { path: join(dir, 'other.exe') })).error, `不允许访问该路径：${join(dir, 'other.exe')}`);

  // Message boxes and questions: the host's answer and the options it read.
  client.answerAsk(false, true);
  const seen = client.dialogRequests().length;
  const dialogs = [
    // [call, args, answer, the request as the host read it]
    ['plugin:dialog|message', { message: '已保存', title: '供货开票', kind: 'info', okLabel: '知道了' }, null,
      { type: 'message', kind: 'info', title: '供货开票', message: '已保存', okLabel: '知道了', cancelLabel: '' }],
    ['plugin:dialog|ask', { message: '继续开票？', okLabel: '继续', cancelLabel: '停止' }, false,
      { type: 'ask', kind: '', title: '', message: '继续开票？', okLabel: '继续', cancelLabel: '停止' }],
    ['plugin:dialog|ask', { message: '第二次？', kind: 'warning' }, true,
      { type: 'ask', kind: 'warning', title: '', message: '第二次？', okLabel: '', cancelLabel: '' }],
    ['plugin:dialog|confirm', { message: '之后的问题' }, true,
      { type: 'ask', kind: '', title: '', message: '之后的问题', okLabel: '', cancelLabel: '' }],
  ];
  for (const [call, args, answer] of dialogs) assert.deepEqual(await client.invoke(call, args), { value: answer }, call);
  assert.deepEqual(client.dialogRequests().slice(seen), dialogs.map((d) => d[3]));
  assert.deepEqual(await client.invoke('plugin:dialog|ask', {}), { error: '缺少参数 `message`' });
  await client.quit();
});
