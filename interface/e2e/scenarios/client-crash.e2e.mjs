// The real client when its page ends (the web process killed, as a crash or the memory limit does)
// or stops answering: the user's message, the interface loaded again as the user left it, a later
// start handing over to the working window, and the close button closing the window either way.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { clientStage, until, windowTitles } from '../harness.mjs';

const stage = clientStage();

const messages = (client) => client.dialogRequests().filter((r) => r.type === 'message');

test('the web process killed: the user is told, the page comes back signed in, a later start finds it, the close button ends the program', async () => {
  const client = await stage.launch();
  await client.signIn('erp@brivane.test', 'Erp#2026pass');
  await client.exec(() => {
    location.hash = '#/layout/invoicesClient';
  });
  await client.waitFor('.offline-invoice-page');

  await client.endWebProcess();
  await until('the host\'s message', () => messages(client).length > 0);
  assert.deepEqual(messages(client), [
    { type: 'message', kind: 'error', title: '', message: '页面意外退出，正在重新加载', okLabel: '', cancelLabel: '' },
  ]);
  // The interface again, where the user was, still signed in (the driver ended its session with
  // the page: a new one on the same window).
  await client.reattach();
  await client.waitFor('.offline-invoice-page');
  assert.match(await client.driver.getCurrentUrl(), /^brivane:\/\/localhost\/index\.html#\/layout\/invoicesClient$/);
  await client.waitFor('.ant-layout-sider a', { text: '线下发票' });
  assert.notEqual(await client.exec(() => JSON.parse(localStorage.getItem('userInfoStore')).userInfo.accessToken), '');
  assert.deepEqual(await client.invoke('plugin:app|version'), { value: '0.0.32' });
  await client.exec(() => document.querySelectorAll('*').forEach((e) => e.scrollTop && (e.scrollTop = 0)));
  await client.screenshot('crash-1-reloaded');

  // A later start hands over to this window (no other opens), which goes on working.
  const mainWindows = async () => (await until('the window list', async () => {
    const titles = await windowTitles(stage.display);
    return titles.length > 0 && titles;
  })).filter((t) => t === '云枢匣').length;
  const before = await mainWindows();
  assert.equal(await client.startAgain(), 0);
  assert.equal(await mainWindows(), before);
  await client.click('.ant-layout-sider a', { text: '提单' });
  await client.waitFor('.layout-header__tabs .ant-tabs-tab', { text: '提单' });
  await client.screenshot('crash-2-after-second-start');

  // The close button: the reloaded page took over the close request again (its closing mask,
  // then the window destroyed), and the program ends with 0.
  await client.closeWindow();
  assert.equal(await client.waitExit(), 0);
  assert.equal(messages(client).length, 1);
});

test('a page that passes the web process\'s memory ceiling ends as a crash does: the user is told, the page comes back signed in', async () => {
  // The ceiling set low for the test (the program's own is 2048 MiB).
  const client = await stage.launch({ env: { BRIVANE_TEST_WEB_MEMORY_LIMIT_MB: '900' } });
  await client.signIn('erp@brivane.test', 'Erp#2026pass');
  await client.exec(() => {
    location.hash = '#/layout/invoicesClient';
  });
  await client.waitFor('.offline-invoice-page');
  // The page keeps taking memory (32 MiB more every 50 ms, every byte written) and never gives
  // any back.
  await client.exec(() => {
    const kept = (window.__kept = []);
    setInterval(() => kept.push(new Uint8Array(32 * 1024 * 1024).fill(1)), 50);
  });
  await until('the host\'s message', () => messages(client).length > 0, 120000);
  assert.deepEqual(messages(client), [
    { type: 'message', kind: 'error', title: '', message: '页面占用内存过多，意外退出，正在重新加载', okLabel: '', cancelLabel: '' },
  ]);
  await client.waitForOutput(/the page's web process ended \(memory limit exceeded\)/);
  await client.reattach();
  await client.waitFor('.offline-invoice-page');
  assert.match(await client.driver.getCurrentUrl(), /#\/layout\/invoicesClient$/);
  assert.notEqual(await client.exec(() => JSON.parse(localStorage.getItem('userInfoStore')).userInfo.accessToken), '');
  // The page's local storage is where the engine's default context keeps it (and always kept it).
  assert.ok(existsSync(join(client.home, '.local', 'share', 'com.brivane.client', 'localstorage', 'brivane_localhost_0.localstorage')));
  await client.closeWindow();
  assert.equal(await client.waitExit(), 0);
});

test('the close button on a page that no longer answers closes the window and ends the program', async () => {
  const client = await stage.launch();
  await client.signIn('erp@brivane.test', 'Erp#2026pass');
  // The page's thread stuck in a script (the local build's seam): the close request never reaches
  // its handler. (A script the driver runs cannot be the one that sticks: the driver's answer leaves
  // the page only once the page's thread has finished a task, which a stuck script never does.)
  assert.deepEqual(await client.seam('stop-page'), { ok: true });
  await client.closeWindow();
  assert.equal(await client.waitExit(60000), 0);
  assert.deepEqual(messages(client), []);
});

test('the close button while the crash message is still up closes the window, the message with it', async () => {
  const client = await stage.launch();
  client.showDialogs();
  await client.signIn('erp@brivane.test', 'Erp#2026pass');
  await client.endWebProcess();
  // The message stays up (nobody closes it) while the interface comes back behind it.
  await until('the message box', () => messages(client).length === 1);
  await client.reattach();
  await client.waitFor('.home-page');
  await client.closeWindow();
  assert.equal(await client.waitExit(60000), 0);
  assert.deepEqual(messages(client).map((m) => m.message), ['页面意外退出，正在重新加载']);
});
