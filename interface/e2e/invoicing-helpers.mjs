// Shared steps of the invoicing scenario files (offline invoicing, issue records, legacy page).
import { convertFixtures } from '../tests/offline-invoicing/spreadsheets.mjs';

export const accounts = {
  erp: ['erp@brivane.test', 'Erp#2026pass'],
  erp2: ['erp2@brivane.test', 'Erp2#2026pass'],
  super: ['super@brivane.test', 'Super#2026pass'],
  noOffline: ['erp-nooffline@brivane.test', 'NoOffline#2026'],
};

/** A signed-in page of `who` at `hash`. */
export async function openAs(stage, who, hash, options = {}) {
  const user = await stage.api.signIn(...accounts[who]);
  const opened = await stage.open({ hash, user, ...options });
  await opened.page.waitForSelector('.layout-page');
  return opened;
}

/** The spreadsheet fixtures as .xlsx (and .xls) files, converted by LibreOffice. */
export function spreadsheets(names, formats = ['xlsx']) {
  return convertFixtures(names, formats);
}

/** Types a date into a date picker (selector of the picker) and confirms it. */
export async function setDate(page, picker, value) {
  const input = page.locator(`${picker} input`).first();
  await input.click();
  await input.fill(value);
  await input.press('Enter');
  await page.keyboard.press('Escape');
}

/** Waits for a short message (success, info, warning or error) with this text. */
export function message(page, text) {
  return page.waitForSelector(`.ant-message-notice:has-text("${text}")`);
}

/** Waits for a notification with this title and closes it. */
export async function notification(page, title) {
  const n = await page.waitForSelector(`.ant-notification-notice:has(.ant-notification-notice-message:text-is("${title}"))`);
  const description = await n.$eval('.ant-notification-notice-description', (e) => e.textContent);
  await n.$eval('.ant-notification-notice-close', (e) => e.click());
  return description;
}

/** The texts of one column (by 0-based cell index) of a table's body rows. */
export function columnTexts(page, tableSelector, cellIndex) {
  return page.$$eval(`${tableSelector} .ant-table-tbody tr.ant-table-row`, (rows, i) => rows.map((r) => r.children[i]?.textContent?.trim() ?? ''), cellIndex);
}

/** Waits until a dialog (a selector inside it) has finished opening, for a clean screenshot. */
export async function dialogOpened(page, selector) {
  const box = page.locator(selector).first();
  await box.waitFor();
  await page.waitForFunction(
    (el) => {
      const modal = el.closest('.ant-modal');
      return !!modal && getComputedStyle(modal).opacity === '1' && !modal.className.includes('zoom-appear') && !modal.className.includes('zoom-enter');
    },
    await box.elementHandle(),
  );
}

/** In the page: the buyer suggestions of 线下发票 on screen (a closed list stays in the page, hidden). */
// A dialog that closed gives the focus back to what had it before it opened, once its closing
// animation ends: typing before then would go there.
export async function dialogClosed(page, selector) {
  await page.locator(selector).locator('xpath=ancestor-or-self::*[contains(concat(" ", @class, " "), " ant-modal ")]').first().waitFor({ state: 'hidden' });
}

export function shownBuyerSuggestions() {
  return [...document.querySelectorAll('.ant-select-dropdown .buyer-option')]
    .filter((o) => o.getBoundingClientRect().height > 0 && getComputedStyle(o.closest('.ant-select-dropdown')).opacity !== '0')
    .map((o) => o.textContent);
}
