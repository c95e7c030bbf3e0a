// The legacy offline-invoice page in Chromium against the stand-in's older invoice service: a
// refused header, a spreadsheet previewed and uploaded, the stored rows edited and deleted on
// their second page, failures reported by row number.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumStage, screenshot } from '../harness.mjs';
import { dialogOpened, message, openAs, setDate, spreadsheets } from '../invoicing-helpers.mjs';

const stage = chromiumStage();
let sheets;
before(async () => {
  sheets = await spreadsheets(['legacy-upload.fods', 'legacy-no-code.fods']);
});
after(() => sheets?.remove());

const PAGE = '.legacy-invoice';
const DATA = `${PAGE} .legacy-invoice__data`;

test('upload from a spreadsheet, then edit and delete stored rows on the second page', async () => {
  const { page } = await openAs(stage, 'erp', '#/layout/invoicesClientLegacy');
  await page.waitForSelector(PAGE);
  const uploads = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/pur-sales-inv/addInvoiceData')) uploads.push({ body: JSON.parse(r.postData()), headers: r.headers() });
  });

  await page.setInputFiles(`${PAGE} .ant-upload input[type=file]`, sheets.pathOf('legacy-no-code.fods', 'xlsx'));
  await message(page, '表头缺少字段，应包含：名称 - 客商编码');
  assert.equal((await page.textContent(`${PAGE} .legacy-invoice__file`)).trim(), '选择文件');

  await page.setInputFiles(`${PAGE} .ant-upload input[type=file]`, sheets.pathOf('legacy-upload.fods', 'xlsx'));
  await page.waitForSelector(`${PAGE} .ant-card-head-title:has-text("Excel 预览(3)")`);
  assert.equal((await page.textContent(`${PAGE} .legacy-invoice__file`)).trim(), 'legacy-upload.xlsx');
  await page.fill(`${PAGE} input[placeholder="请输入客户名称"]`, ' 云南 滇中医药 ');
  await page.fill(`${PAGE} input[placeholder="请输入税号"]`, '9153 0100 MA6K0001XA');
  await setDate(page, `${PAGE} .ant-picker:has(input[placeholder="开始日期"])`, '2026-11-30');
  await setDate(page, `${PAGE} .ant-picker:has(input[placeholder="结束日期"])`, '2026-11-01');
  await screenshot(page, 'legacy-preview');
  await page.click(`${PAGE} button.ant-btn-primary`);
  await message(page, '开始日期不能大于结束日期！');
  await setDate(page, `${PAGE} .ant-picker:has(input[placeholder="开始日期"])`, '2026-11-01');
  await setDate(page, `${PAGE} .ant-picker:has(input[placeholder="结束日期"])`, '2026-11-30');
  await page.click(`${PAGE} button.ant-btn-primary`);
  await message(page, '上传成功');
  assert.equal(uploads.length, 1);
  assert.deepEqual(
    uploads[0].body.map((r) => [r.merchant_no, r.category, r.amount, r.storeName, r.tax_no, r.invoice_type]),
    [
      ['L001', '基药', 12.35, '云南滇中医药', '91530100MA6K0001XA', '普票'],
      ['L001', '非基药', 3, '云南滇中医药', '91530100MA6K0001XA', '普票'],
      ['L002', '耗材', 1, '云南滇中医药', '91530100MA6K0001XA', '普票'],
    ],
  );
  assert.match(uploads[0].headers.authorization, /^Bearer [0-9a-f]{64}$/);
  assert.match(uploads[0].headers.usertype, /^[0-9a-f]{64}$/);
  await page.waitForSelector(`${PAGE} .ant-card-head-title:has-text("Excel 预览(0)")`);

  // Stored rows: 60 seeded and the 3 uploaded; the second page starts at row 51.
  await page.click(`${PAGE} button:has-text("切换到展示数据")`);
  await page.waitForSelector(`${PAGE} .ant-card-head-title:has-text("展示数据(63)")`);
  await page.click(`${DATA} .ant-pagination-item-2`);
  const second = page.locator(`${DATA} .ant-table-tbody tr.ant-table-row`).nth(1);
  await second.locator('td').first().filter({ hasText: 'M1051' }).waitFor();

  await second.locator('button:has-text("修改")').first().click();
  await second.locator('input').fill(' N-52 ');
  await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/api/pur-sales-inv/updateMerchantNo/52', kind: 'notJson', times: 1 }] });
  await second.locator('button.ant-btn-primary').click();
  await message(page, '第 52 行更新失败');
  assert.equal(await second.locator('input').inputValue(), ' N-52 ');
  await second.locator('button.ant-btn-primary').click();
  await message(page, '更新成功');
  assert.equal((await second.locator('td').first().textContent()).trim(), 'N-52');
  await screenshot(page, 'legacy-data');

  await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/api/pur-sales-inv/delInvoices/52', kind: 'notOk', msg: '记录已锁定', times: 1 }] });
  await second.locator('button.ant-btn-dangerous').click();
  const confirm = page.locator('.ant-modal-confirm .ant-modal-content');
  assert.match(await confirm.textContent(), /确认删除确定删除吗？ \S+/);
  // A dialog of the kit's static methods: its buttons read as written, no space between two characters.
  assert.deepEqual(await confirm.locator('.ant-modal-confirm-btns button').allTextContents(), ['取消', '删除']);
  await dialogOpened(page, '.ant-modal-confirm .ant-modal-content');
  await screenshot(page, 'legacy-dialog-delete');
  await confirm.locator('button.ant-btn-dangerous').click();
  await message(page, '第 52 行删除失败');
  await confirm.waitFor({ state: 'hidden' });
  await second.locator('button.ant-btn-dangerous').click();
  await page.locator('.ant-modal-confirm .ant-modal-content button.ant-btn-dangerous').click();
  await message(page, '删除成功');
  await page.waitForSelector(`${PAGE} .ant-card-head-title:has-text("展示数据(62)")`);
  // Row 53 moved up into its place.
  assert.equal((await second.locator('td').first().textContent()).trim(), 'M1052');
});
