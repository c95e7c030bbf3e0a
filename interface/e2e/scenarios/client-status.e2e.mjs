// What the real window tells while something runs or loads, with data:
// - 开票工作台: the stand-in sidecar installed from the home card runs a 全部 run started by the
//   host; while it runs, 运行环境 shows the run's own channels and the offline scheduler's tag
//   "正在处理" (offline invoices waiting, as the offline page in another window says); once the run
//   completed, the tag no longer says so; the activity feed of the run;
// - 系统日志: the type select and the file list say that they load while the server holds their
//   answers, then the files and a file's last lines.
// BRIVANE_SCREENS_DIR receives workbench-*.png and system-log-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bin, clientStage, until } from '../harness.mjs';

const stage = clientStage({ serverEnv: { BRIVANE_RELEASE_SIDECAR: bin('brivane-sidecar') } });

const textOf = (client, css) => client.exec((c) => document.querySelector(c)?.textContent ?? '', css);

test('the workbench\'s tags during and after a run; the system log while its lists load', { timeout: 600000 }, async () => {
  // Slow steps, codes scanned by themselves: time to look at the page between the two codes.
  const client = await stage.launch({ env: { BRIVANE_SIDECAR_STEP_MS: '2500', BRIVANE_SIDECAR_SCAN_MS: '1500' } });
  await client.signIn('super@brivane.test', 'Super#2026pass');

  // The component from the home card (the stand-in server's release).
  await client.waitFor('.home-component__button:not(.ant-btn-loading)');
  await client.click('.home-component__button');
  await client.click('.sidecar-update__actions .ant-btn-primary');
  await client.waitFor('.sidecar-update[data-phase="finished"]', { timeout: 240000 });
  await client.click('.sidecar-update__actions .ant-btn-primary'); // 完成
  await client.waitFor('.home-component__status', { text: 'v1.0.0 已准备' });

  await client.exec(() => {
    location.hash = '#/layout/auto-playwright/invoice';
  });
  await client.waitFor('.auto-invoice__update-tag', { text: '自动化组件更新待重启' });
  await client.click('.issue-panel__start:not([disabled])');
  // The login code scans itself; the seller follows.
  await client.waitFor('.issue-panel__seller-tag', { text: '已动态获取', timeout: 120000 });
  // The offline invoicing page, in another window, saved offline invoices.
  await client.exec(() => {
    localStorage.setItem('taxation:invoice:offline-requested', 'true');
    window.dispatchEvent(new StorageEvent('storage', { key: 'taxation:invoice:offline-requested', newValue: 'true' }));
  });
  await until('the offline scheduler at work', async () => (await textOf(client, '.issue-panel__offline-status')) === '正在处理', 60000);
  await until('the run\'s channels', async () => {
    const entry = await textOf(client, '.runtime-entry');
    return entry.includes('线上运行中') && entry.includes('线下运行中');
  });
  assert.equal((await textOf(client, '.issue-panel__offline-button')).trim(), '已请求处理线下发票');
  await client.screenshot('workbench-running-offline-active');

  // The face code scans itself; the run completes: the tag tells that nothing runs.
  await until('the run to complete', () => client.exec(() => document.querySelector('.issue-panel__stop')?.disabled === true), 180000);
  await until('the tag after the run', async () => (await textOf(client, '.issue-panel__offline-status')) === '未请求');
  assert.equal((await textOf(client, '.issue-panel__offline-button')).trim(), '处理线下发票');
  await client.screenshot('workbench-after-run');
  await client.click('.auto-invoice .ant-tabs-tab', { text: '运行动态' });
  const feed = await client.text('.runtime-activity', { text: '任务已完成' });
  for (const t of ['提交开票任务', '已通知自动化任务在当前发票完成后检查线下订单', '正在处理线下发票', '任务已完成']) assert.ok(feed.includes(t), `${t} in ${feed}`);
  await client.screenshot('workbench-feed');

  // 系统日志 while the server holds the types and the files: both say that they load.
  await stage.api.control('POST', '/__control/faults', {
    rules: [
      { path: '/systemLog/types', kind: 'hold', times: 1 },
      { path: '/systemLog/files', kind: 'hold', times: 1 },
    ],
  });
  await client.exec(() => {
    location.hash = '#/layout/admin/log';
  });
  await client.waitFor('.log-file-table .ant-spin-text', { text: '正在加载日志文件…' });
  assert.equal(await client.exec(() => document.querySelector('.log-file-table .ant-empty')), null);
  assert.ok(await client.exec(() => !!document.querySelector('.log-filter .ant-select-arrow-loading')));
  await client.screenshot('system-log-loading');
  await stage.api.control('DELETE', '/__control/faults');
  await client.waitFor('.log-file-table .ant-table-row');
  await client.click('.log-file-table .ant-table-row a', { text: '查看' });
  await client.waitFor('.log-content__meta', { text: '500' });
  assert.equal(await client.exec(() => document.querySelector('.log-file-table .ant-spin-spinning')), null);
  await client.screenshot('system-log-with-data');
  await client.quit();
});
