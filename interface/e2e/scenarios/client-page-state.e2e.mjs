// What a page shows follows the reads it comes from, in the real client (build/bin/brivane under
// WebKitWebDriver, in Xvfb): 供货 brought back after its web process ended waits for the saved ERP
// accounts' automatic sign-in and shows the 采购部 account; 自动开单, whose read of the ERP accounts
// failed, takes them from ERP登录's good read; when every account fails to sign in after the page
// came back, the warning names them, and a 采购部 sign-in at ERP登录 makes 查询 usable on 供货
// without a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { clientStage, until } from '../harness.mjs';
import { noticesShown } from '../notice-checks.mjs';
import { erpLoggedIn } from '../erp-helpers.mjs';

const stage = clientStage();

const faults = (rules) => stage.api.control('POST', '/__control/faults', { rules });
const clearFaults = () => stage.api.control('DELETE', '/__control/faults');

test('供货 after the web process ended: the 采购部 account of the automatic sign-in, or a later one of ERP登录; 自动开单 takes ERP登录\'s read', { timeout: 600000 }, async () => {
  // The page may end again soon after it came back (the program would otherwise ask the user first).
  const client = await stage.launch({ env: { BRIVANE_TEST_RELOAD_LOOP_MS: '0' } });
  const go = (hash) => client.exec((h) => (location.hash = h), hash);
  const said = async () => (await client.exec(noticesShown)).map((n) => [n.titles.join('、'), n.text]);
  /** The page's web process ended; the interface back where it was, on a new session. */
  async function endWebProcess() {
    const crashes = client.dialogRequests().length;
    await client.endWebProcess();
    await until('the host\'s message', () => client.dialogRequests().length > crashes);
    await client.reattach();
  }
  // 自动开单's execution time set, as the user set it before: its start waits only for the accounts.
  const { accessToken } = await stage.api.signIn('super@brivane.test', 'Super#2026pass');
  await fetch(`${stage.api.origin}/api/brivane/user/timeConfig`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${accessToken}` },
    body: JSON.stringify({ autoBill: { startTime: '00:00:00', endTime: '23:59:59' } }),
  });
  try {
    await client.signIn('super@brivane.test', 'Super#2026pass');
    await erpLoggedIn(client.exec, 3);
    await go('#/layout/zqSupply');
    await client.waitFor('.supply-page [data-field="staff-name"]', { text: '采购一' });

    // The web process ends on 供货 (the gateway answering slowly): the page comes back, waits for
    // the automatic sign-in and shows its account.
    await faults([{ path: '/httperp/session', kind: 'slow', delayMs: 1000 }]);
    await endWebProcess();
    await client.waitFor('.supply-page [data-field="staff-name"]', { text: '采购一' });
    await client.waitFor('.supply-page [data-field="warehouse"] .ant-select-selection-item', { text: '苏州中心仓' });
    await erpLoggedIn(client.exec, 3);
    await clearFaults();
    assert.equal(await client.exec(() => document.querySelector('.supply-page [data-field="account-error"]') === null), true);
    assert.deepEqual(await said(), []);
    await client.screenshot('client-page-state-supply-after-web-process-ended');

    // 自动开单's read of the accounts fails; ERP登录's read (its first) succeeds: 自动开单 takes it.
    await faults([{ path: '/enterpriseErpAccounts/current', kind: 'status', status: 500, times: 1 }]);
    await go('#/layout/autoBill');
    await client.waitFor('.auto-bill-page [data-field="account-alert"]', { text: '尚未添加可用的 ERP 账号' });
    await go('#/layout/integration/erpLogin');
    await client.waitFor('.erp-login__item');
    await go('#/layout/autoBill');
    await client.waitFor('.auto-bill-page [data-field="account-alert"]', { text: '请选择开单账号和审核账号' });
    await until('the notices gone', async () => (await said()).length === 0, 30000);
    // The accounts of ERP登录's read are offered; each choice is saved as it is made.
    for (const [which, option] of [['billing', '采购一（cg01 / 采购部）'], ['review', '销售一（xs01 / 销售部）']]) {
      await client.click(`.auto-bill-page [data-field="${which}-account"]`);
      await client.click('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option', { text: option });
      await client.waitFor(`.auto-bill-page [data-field="${which}-account"]:not(.ant-select-disabled) .ant-select-selection-item`, { text: option });
    }
    await until('no account alert', () => client.exec(() => document.querySelector('.auto-bill-page [data-field="account-alert"]') === null));
    await client.waitFor('.auto-bill-page [data-action="start"]:not([disabled])');
    await until('the messages gone', () => client.exec(() => document.querySelector('.ant-message-notice') === null), 30000);
    await client.screenshot('client-page-state-auto-bill-after-erp-login-read');

    // The web process ends on 供货 while the gateway refuses every session: said as it is.
    await go('#/layout/zqSupply');
    await client.waitFor('.supply-page [data-field="staff-name"]', { text: '采购一' });
    await faults([{ path: '/httperp/session', kind: 'notOk', msg: 'ERP 网关维护中' }]);
    await endWebProcess();
    await client.waitFor('.supply-page [data-field="account-error"]', { text: '未添加ERP, 采购部账号' });
    await until('the warning and the missing account said', async () =>
      JSON.stringify((await said()).sort()) ===
      JSON.stringify([['部分 ERP 账号自动登录失败', 'cg01、xs01、kf01'], ['账号配置缺失', '未添加ERP, 采购部账号']].sort()),
    );
    assert.equal(await client.exec(() => document.querySelector('.supply-page [data-action="search"]').disabled), true);
    await client.screenshot('client-page-state-supply-gateway-down');

    // The gateway back, a 采购部 account signs in at ERP登录: 查询 on 供货 without a restart.
    await clearFaults();
    await go('#/layout/integration/erpLogin');
    await client.type('[data-field="erp-account"]', 'cg02');
    await client.type('[data-field="erp-password"]', `cg02-pass${Key.ENTER}`);
    await client.waitFor('.ant-message-notice', { text: 'ERP登录成功' });
    await go('#/layout/zqSupply');
    await client.waitFor('.supply-page [data-field="staff-name"]', { text: '采购二' });
    await client.waitFor('.supply-page [data-field="warehouse"] .ant-select-selection-item', { text: '苏州中心仓' });
    assert.equal(await client.exec(() => document.querySelector('.supply-page [data-field="account-error"]') === null), true);
    await client.type('.supply-page [data-field="supplyName"]', '仁心大药房');
    await client.type('.supply-page [data-field="productName"]', '阿莫西林');
    for (const [key, text] of [['count', '2'], ['untiPrice', '12.5']]) {
      const field = await client.waitFor(`.supply-page input[data-field="${key}"]`);
      await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
      await field.sendKeys(text);
    }
    await client.waitFor('.supply-page [data-action="search"]:not([disabled])');
    await until('the missing account\'s notice gone', async () =>
      JSON.stringify(await said()) === JSON.stringify([['部分 ERP 账号自动登录失败', 'cg01、xs01、kf01']]),
    );
    await client.screenshot('client-page-state-supply-after-erp-login');
  } finally {
    await clearFaults();
  }
  await client.closeWindow();
  assert.equal(await client.waitExit(), 0);
});
