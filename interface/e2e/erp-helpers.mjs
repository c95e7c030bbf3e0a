// Shared steps of the ERP scenario files (ERP tools, auto billing, supply billing).
import { screenshot, until } from './harness.mjs';

/**
 * A page of `user` at `hash`, opened once every ERP account the enterprise saved is logged in
 * (the frame logs them in after sign-in; a page opened earlier would find no ERP session).
 */
export async function openErpPage(stage, user, hash, options = {}) {
  const opened = await stage.open({ user, ...options });
  let saved = -1;
  const logins = [];
  opened.page.on('response', async (r) => {
    if (r.url().includes('/httperp/erpLogin')) logins.push(r.status());
    else if (saved < 0 && r.url().includes('/enterpriseErpAccounts/current') && r.request().method() === 'GET') {
      saved = (await r.json()).data.items.length;
    }
  });
  await opened.page.goto(stage.url('#/layout/home'));
  await until('the saved ERP accounts logged in', () => saved > 0 && logins.length >= saved, 90000);
  await opened.page.evaluate((h) => (location.hash = h), hash);
  return opened;
}

/** The writes the stand-in server recorded under `path`. */
export async function records(stage, path) {
  return (await stage.api.control('GET', `/__control/records?path=${encodeURIComponent(path)}`)).records;
}

/** Closes the notifications still shown (the top-right ones lie over a wide dialog's buttons). */
export async function dismissNotices(page) {
  for (const close of await page.locator('.ant-notification-notice-close').all()) await close.click().catch(() => {});
  await page.waitForSelector('.ant-notification-notice', { state: 'detached' });
}

/** A screenshot once dialogs, messages and notifications have finished moving in. */
export async function still(page, name) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await screenshot(page, name);
}
