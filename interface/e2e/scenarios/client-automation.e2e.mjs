// The real client and the automation component from nothing: the home card installs the stand-in
// sidecar through the real download_sidecar_component_update from the stand-in server's release
// face (the dialog follows the host's events), start_managed_sidecar starts it from the installed
// slot, and closing the window shows the mask, ends the sidecar and the program (exit 0).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bin, clientStage, processesUnder, until } from '../harness.mjs';

const stage = clientStage({ serverEnv: { BRIVANE_RELEASE_SIDECAR: bin('brivane-sidecar') } });

test('install from the home card, start the sidecar, close the window', { timeout: 600000 }, async () => {
  const client = await stage.launch();
  await client.signIn('super@brivane.test', 'Super#2026pass');
  await client.waitFor('.home-component__status', { text: '尚未安装' });
  await client.screenshot('client-automation-1-home-not-installed');

  // The dialog's phases, as the page shows them.
  await client.exec(() => {
    window.__phases = [];
    new MutationObserver(() => {
      const phase = document.querySelector('.sidecar-update')?.getAttribute('data-phase');
      if (phase && window.__phases.at(-1) !== phase) window.__phases.push(phase);
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-phase'] });
  });
  // The card reads the component's state first; a loading button takes no click.
  await client.waitFor('.home-component__button:not(.ant-btn-loading)');
  await client.click('.home-component__button');
  const text = await client.text('.sidecar-update[data-phase="confirm"]');
  for (const t of ['安装自动化运行组件', '本地测试版本', '确认安装', '暂不安装']) assert.ok(text.includes(t), `${t} in ${text}`);
  await client.screenshot('client-automation-2-confirm');

  await client.click('.sidecar-update__actions .ant-btn-primary');
  await client.waitFor('.sidecar-update[data-phase="finished"]', { timeout: 240000 });
  await client.screenshot('client-automation-3-finished');
  const phases = await client.exec(() => window.__phases);
  assert.deepEqual(
    phases.filter((p) => ['confirm', 'downloading', 'verifying', 'selfChecking', 'finished'].includes(p)),
    ['confirm', 'downloading', 'verifying', 'selfChecking', 'finished'],
  );
  await client.click('.sidecar-update__actions .ant-btn-primary'); // 完成
  // Installed for the next start: the start activates it.
  await client.waitFor('.home-component__status', { text: 'v1.0.0 已准备' });
  await client.screenshot('client-automation-4-installed');

  // The installed sidecar starts from its slot under this HOME, on loopback.
  const apiBase = `${stage.api.origin}/api/brivane/`;
  const started = await client.explained(client.invoke('start_managed_sidecar', { apiBase }));
  assert.equal(started.error, undefined, started.error);
  assert.equal(started.value.type, 'ready');
  assert.equal(started.value.host, '127.0.0.1');
  assert.equal(started.value.protocol, 'auto-playwright-ws');
  await until('the sidecar in the process table', () => processesUnder(client.home).length === 1);

  // The user closes the window: the mask, the sidecar ended, the program gone with 0. The mask
  // may last only a moment: the page's console (the program's output) tells that it was shown.
  await client.exec(() => {
    new MutationObserver((_, observer) => {
      const mask = document.querySelector('.closing-mask');
      if (!mask) return;
      console.log(`closing mask shown: ${mask.textContent}`);
      observer.disconnect();
    }).observe(document.body, { subtree: true, childList: true });
  });
  await client.closeWindow();
  await client.screenshot('client-automation-5-closing').catch(() => {}); // the window may be gone already
  assert.equal(await client.waitExit(), 0);
  assert.match(client.output, /closing mask shown: 正在关闭程序\s*正在关闭，正在清理自动化进程…/);
  assert.deepEqual(processesUnder(client.home), []);
});
