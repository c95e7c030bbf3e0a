// 线下发票 in the real client's own window (1200 × 900), with its data: a spreadsheet read, its
// demands checked against the ERP, a first-time buyer typed into the two buyer fields and saved at
// 保存并提交. The dialog that follows (the re-issue of an invoice already issued) stands over the
// page with the buyer fields' suggestion lists closed: the fields were left for the submit button,
// and the profile just saved, now the first suggestion of both, does not open them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { utils, write } from '@e965/xlsx';
import { clientStage, until } from '../harness.mjs';
import { shownBuyerSuggestions } from '../invoicing-helpers.mjs';

const stage = clientStage();

const PAGE = '.offline-invoice-page';

/** Demands of two customers: one to invoice, one whose invoice was issued and may be re-issued. */
function demandsSheet() {
  const book = utils.book_new();
  utils.book_append_sheet(
    book,
    utils.aoa_to_sheet([
      ['名称', '客商编码', '基药'],
      ['平安大药房', 'K006', 100],
      ['红星村卫生室', 'K008', 230],
    ]),
    '需求',
  );
  return write(book, { type: 'buffer', bookType: 'xlsx' });
}

test('线下发票 in the real client: after 确认信息无误并保存 the next dialog stands over closed suggestion lists', { timeout: 400000 }, async () => {
  const home = stage.newHome();
  mkdirSync(join(home, 'Documents'));
  const sheet = join(home, 'Documents', '开票需求.xlsx');
  writeFileSync(sheet, demandsSheet());

  const client = await stage.launch({ home });
  await client.signIn('erp@brivane.test', 'Erp#2026pass');
  await client.exec(() => (location.hash = '#/layout/invoicesClient'));
  await client.waitFor(PAGE);
  await (await client.driver.findElement(By.css(`${PAGE} .ant-upload input[type=file]`))).sendKeys(sheet);
  await client.waitFor('.ant-message-notice', { text: '已解析 2 张发票需求' });
  for (const [picker, date] of [
    ['start-date', '2026-11-01'],
    ['end-date', '2026-11-30'],
  ]) {
    await client.click(`${PAGE} .offline-invoice-page__${picker} input`);
    await client.type(`${PAGE} .offline-invoice-page__${picker} input`, `${date}\uE007`);
    await until(`the ${picker} set`, () => client.exec((css, d) => document.querySelector(css).value === d, `${PAGE} .offline-invoice-page__${picker} input`, date));
  }
  await client.click(`${PAGE} .offline-invoice-page__check:not([disabled])`);
  await client.waitFor('.ant-message-notice', { text: 'ERP 校验完成：1 张可新提单，0 张已提单可恢复，1 张已开票可确认重开，0 张已进入开票任务' });
  await client.click(`${PAGE} button`, { text: '全选可开票需求' });
  await client.waitFor(`${PAGE} .offline-invoice-page__submit`, { text: '保存并提交 2 张线下发票' });

  // A buyer the enterprise has no profile of: typed, the fields find nothing to suggest.
  await client.type(`${PAGE} [data-field="buyerName"] input`, '真机新购方医药有限公司');
  await client.type(`${PAGE} [data-field="buyerTaxNo"] input`, '91110000REAL0001');
  await client.waitFor(PAGE, { text: '本次实际开票税号：91110000REAL0001' });
  await client.click(`${PAGE} .offline-invoice-page__submit`);
  await client.waitFor('.offline-buyer-first-time .ant-modal-confirm-title', { text: '客户第一次开具发票，请仔细核对信息' });
  await client.click('.offline-buyer-first-time button', { text: '确认信息无误并保存' });

  await client.waitFor('.offline-reissue .ant-modal-confirm-title', { text: '确认重新开具 1 张已成功发票？' });
  // The profile was saved (and made the first suggestion of both fields) before this dialog opened.
  // (The submit button's spinner turns on while the submission waits for the answer.)
  await until('the dialog to stand still', () =>
    client.exec(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity)),
  );
  assert.deepEqual(await client.exec(shownBuyerSuggestions), []);
  await client.screenshot('client-offline-invoicing-reissue-dialog');
  await client.click('.offline-reissue button', { text: '取消' });
  await until('the dialog gone', () => client.exec(() => document.querySelector('.offline-reissue') === null));
  assert.deepEqual(await client.exec(shownBuyerSuggestions), []);
  await client.quit();
});
