// 一键拼团 in the real client (build/bin/brivane under WebKitWebDriver, in Xvfb): a product's lowest
// price goes through the host's fs and path plug-ins into ~/.brivane/lowestPriceFile.json and is
// read back into the table after a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { clientStage, until } from '../harness.mjs';

const stage = clientStage();

/** Signs in (unless the login of an earlier start is remembered) and opens 一键拼团 and its drawer. */
async function openGroupBuy(client) {
  await client.waitFor('.login-form, .home-page');
  if (await client.exec(() => Boolean(document.querySelector('.login-form')))) {
    await client.signIn('super@brivane.test', 'Super#2026pass');
  }
  await client.exec(() => (location.hash = '#/layout/groupBuy'));
  await client.waitFor('.activity-card[data-theme-id="3101"]');
  // The initial load (themes, products, the lowest prices read through the host) has ended.
  await until('the initial load', () => client.exec(() => !document.querySelector('.ant-spin-blur')), 120000);
  // Notifications (five minutes) may cover the button at the tab bar's right end.
  await client.exec(() => document.querySelectorAll('.ant-notification-notice-close').forEach((b) => b.click()));
  await client.click('.group-buy__pick');
  await client.waitFor('.ant-drawer-content tr[data-row-key="880003"] .ant-input-number-input');
}

test('一键拼团: a lowest price is written to the data directory through the host and shown again after a restart', async () => {
  const home = stage.newHome();
  const file = join(home, '.brivane', 'lowestPriceFile.json');
  const first = await stage.launch({ home });
  await openGroupBuy(first);
  await until('the file the layout made', () => existsSync(file));
  const input = await first.waitFor('.ant-drawer-content tr[data-row-key="880003"] .ant-input-number-input');
  await first.exec((element) => element.select(), input);
  await input.sendKeys('8.8');
  const saved = await until('the price in the file', () => {
    const content = JSON.parse(readFileSync(file, 'utf8'));
    return content.ysb?.['880003']?.lowestPrice === 8.8 && content;
  });
  assert.deepEqual(saved, { ysb: { 880003: { id: 880003, lowestPrice: 8.8 } } });
  assert.equal(await first.exec(() => document.querySelectorAll('.ant-notification-notice').length), 0);
  await first.screenshot('client-group-buy-price');
  await first.quit();

  const second = await stage.launch({ home });
  await openGroupBuy(second);
  const shown = await second.exec(() => document.querySelector('.ant-drawer-content tr[data-row-key="880003"] .ant-input-number-input').value);
  assert.equal(shown, '8.80');
  await second.quit();
});
