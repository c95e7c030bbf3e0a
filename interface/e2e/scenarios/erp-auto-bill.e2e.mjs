// 自动开单 in Chromium with the host fake, against the stand-in server and the ERP data of the
// enterprise 苏州康泽医药有限公司 (fixtures/erp-ent-kz.json): the account choice, 编码配置, a full
// cycle (customers with and without certificates, a refused import, the qualification review of
// both documents in one submission, orders skipped for a configured code, a refused bill, the
// procurement review), the daily report event, a second cycle that keeps one failure per key, and a
// failed billing list that ends the run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumStage, until } from '../harness.mjs';
import { openErpPage, records as recordsOf, still } from '../erp-helpers.mjs';

const stage = chromiumStage();

const RULE = '='.repeat(67);
const wholeDay = { startTime: '00:00:00', endTime: '23:59:59' };
// Shortened waits: 1.5 s between cycles.
const timings = 'window.__BRIVANE_AUTO_BILL_TIMINGS__ = { cycleWaitMs: 1500, outsideWindowWaitMs: 1000, codeRetryWaitMs: 500 };';
// Today's report rows (nothing in the system produces them yet): stored as the page would.
const reportRows = `
  if (!localStorage.getItem('qiyeWeixinExcelStore')) {
    const d = new Date();
    const day = d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
    localStorage.setItem('qiyeWeixinExcelStore', JSON.stringify({ state: { autoBillExcel: { date: day, rows: [
      { orderId: '26011008810001', storeTitle: '康泽仁和大药房', providerCode: 'YSB-KZ0001', goodsInfo: '阿莫西林胶囊', provDrugCode: 'YSB1001', amount: 10, receiverinfo: '江苏省苏州市姑苏区人民路1号', erpQuantity: 0.5 },
      { orderId: '26011008810007', storeTitle: '康泽福寿堂', providerCode: 'YSB-KZ0011', goodsInfo: '维生素C片', provDrugCode: 'YSB1005', amount: 20, receiverinfo: '江苏省苏州市高新区狮山路11号', erpQuantity: 1 },
    ] } } }));
  }`;

/** The auto billing page of the enterprise's ERP user, once the saved ERP accounts are logged in. */
async function openAutoBill() {
  const user = await stage.api.signIn('kz.erp@brivane.test', 'KzErp#2026pass');
  const headers = { 'Content-Type': 'application/json', Authorization: `Bearer ${user.accessToken}` };
  for (const key of ['autoBill', 'autoSendExcel']) {
    await fetch(`${stage.api.origin}/api/brivane/user/timeConfig`, { method: 'POST', headers, body: JSON.stringify({ [key]: wholeDay }) });
  }
  user.timeConfig = { autoBill: wholeDay, autoSendExcel: wholeDay };
  const opened = await openErpPage(stage, user, '#/layout/autoBill', { init: timings + reportRows });
  await opened.page.waitForSelector('.auto-bill-page [data-field="billing-account"] .ant-select-selection-item');
  return opened;
}

const logLines = (page) => page.$$eval('.auto-bill-page .lv-line .lv-text', (rows) => rows.map((e) => e.textContent));
const records = (path) => recordsOf(stage, path);
const tabTitles = (page) => page.locator('.auto-bill-page__tabs > .ant-tabs-nav .ant-tabs-tab').allTextContents();
/** The texts of a result table's rows, cell by cell. */
const tableRows = (page, css) =>
  page.$$eval(`${css} .ant-table-tbody tr.ant-table-row`, (rows) => rows.map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent.trim())));

test('a full cycle: failures and skipped orders, one review of both documents, the report event; the next cycle keeps one failure per key', async () => {
  const { page, context } = await openAutoBill();
  // The saved billing account is chosen; the review account is not yet.
  assert.equal(await page.textContent('[data-field="billing-account"] .ant-select-selection-item'), '周采购（kzcg01 / 采购部）');
  await page.waitForSelector('[data-field="account-alert"]:has-text("请选择开单账号和审核账号")');
  await page.click('[data-field="review-account"]');
  const options = page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option');
  // Only the active accounts are offered.
  assert.deepEqual(await options.allTextContents(), ['周采购（kzcg01 / 采购部）', '吴销售（kzxs01 / 销售部）']);
  await options.filter({ hasText: '吴销售' }).click();
  await page.waitForSelector('.ant-message-notice:has-text("自动开单 ERP 账号选择已更新")');
  assert.equal(await page.locator('[data-field="account-alert"]').count(), 0);

  // 编码配置 shows the enterprise's codes.
  await page.click('[data-action="code-config"]');
  await page.waitForSelector('.code-config-modal textarea');
  assert.equal(await page.inputValue('.code-config-modal textarea'), 'YSB2002，YSB9009');
  await still(page, 'auto-bill-code-config');
  await page.click('.code-config-modal .ant-btn-primary');
  await page.waitForSelector('.ant-message-notice:has-text("编码配置保存成功")');
  await still(page, 'auto-bill-ready');

  await page.click('[data-action="start"]');
  await page.waitForSelector('[data-action="pause"]');
  const lines = await until('the first cycle', async () => {
    const l = await logLines(page);
    return l.some((x) => x.includes(RULE)) && l;
  }, 120000);
  const text = lines.join('\n');
  for (const expected of [
    '已开启自动发送Excel表, 时间: 00:00:00~23:59:59',
    '药师帮编码配置加载完成，共 2 个编码',
    '开始提单...',
    '正在更新证件...',
    '更新提单数据证件完成',
    '销售提单数据审核完成',
    '康泽百姓药房-26011008810002：已跳过 1 个商品，provDrugCode：YSB2002',
    '康泽益生药店-26011008810005：获取订单详情为空，继续开单',
    '开单完成',
    '提交开单采购审核: 1/2',
    '提交开单采购审核: 2/2',
    '采购数据审核完成',
    '自动提单流程完成',
    '等待10秒后, 继续执行...',
  ]) {
    assert.ok(text.includes(expected), `the log holds "${expected}":\n${text}`);
  }
  // The report went out once the run started (its window is the whole day).
  await until('the report sent', async () => (await logLines(page)).some((l) => l.includes('药品件装量 Excel 企业微信通知已发送')));

  // The writes that reached the ERP.
  const reviews = (await records('/httperp/departmentExec')).filter((r) => r.data.SHID === 'KHZZ_XSJL');
  assert.equal(reviews.length, 1);
  assert.equal(reviews[0].data.DANJBH, 'KHZZ2601001,KHZZ2601002');
  assert.equal(reviews[0].data.WANGLDWID, 'KZKH002');
  const imported = (await records('/httperp/billOfLading'))[0].data.billList;
  assert.deepEqual(imported.map((c) => c.WANGLDWMC).sort(), ['康泽仁和大药房', '康泽百姓药房', '康泽社区卫生服务站', '康泽惠民诊所', '康泽益生药店', '康泽同心药房', '康泽福寿堂', '康泽平安药店'].sort());
  const byName = Object.fromEntries(imported.map((c) => [c.WANGLDWMC, c]));
  assert.deepEqual([byName['康泽惠民诊所'].FENL, byName['康泽惠民诊所'].KEHSX, byName['康泽同心药房'].KEHSX], ['医疗机构', '医疗机构', '零售药店']);
  assert.equal(byName['康泽平安药店'].LIANXDH, '13900000112');
  assert.match(byName['康泽平安药店'].KEHWTXQ, /^20[7-9]\d-\d\d-\d\d$/);
  assert.ok(!('YEWYID' in byName['康泽平安药店']) && !('DIANSKH1' in byName['康泽仁和大药房']));
  const billing = (await records('/httperp/billing'))[0].data;
  assert.deepEqual(Object.keys(billing.notesDict).sort(), ['26011008810001', '26011008810003', '26011008810005', '26011008810006', '26011008810007', '26011008810008']);
  assert.equal(billing.notesDict['26011008810001'], '【药师帮】留言: 请工作日上午送货到店，周');
  assert.equal(billing.notesDict['26011008810007'], '【药师帮】');
  // Every ERP write went as the billing account, the review as the review account.
  const me = (await stage.api.signIn('kz.erp@brivane.test', 'KzErp#2026pass')).uniqueId;
  assert.ok([...(await records('/httperp/billing')), ...reviews].every((r) => r.userUniqueId === me));

  // The report: an event with the workbook went to the receivers, and today's rows are cleared.
  const messages = (await stage.api.control('GET', '/__control/wecom-messages')).messages;
  assert.ok(messages.some((m) => m.msgtype === 'file') && messages.some((m) => String(m.content?.content ?? '').startsWith('药品件装量报告 ')));
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('qiyeWeixinExcelStore')));
  assert.deepEqual(stored.state.autoBillExcel.rows, []);

  // The second cycle: the same problems, one entry each.
  await until('the second cycle', async () => (await logLines(page)).filter((l) => l.includes('自动提单流程完成')).length >= 2, 120000);
  assert.deepEqual(await tabTitles(page), ['日志', '失败(9)', '已跳过(1)']);
  await still(page, 'auto-bill-running');
  await page.click('.auto-bill-page__tabs .ant-tabs-tab:has-text("失败")');
  const failures = await tableRows(page, '.auto-bill-page__failures');
  // In the order they first came: customers, the import, certificates, order notes, orders, bills.
  assert.deepEqual(
    failures.map(([name]) => name),
    ['康泽长寿药店', '康泽华康诊所', '康泽新村药店', '康泽东方药房', '康泽福寿堂', '康泽百姓药房', '康泽社区卫生服务站-26011008810003', '康泽惠民诊所', '康泽同心药房'],
  );
  const messagesOf = Object.fromEntries(failures);
  assert.equal(messagesOf['康泽福寿堂'], '客户名称与 ERP 已有客户重复');
  assert.equal(messagesOf['康泽同心药房'], '客户资质已过期，不能开单');
  assert.equal(messagesOf['康泽社区卫生服务站-26011008810003'], '商品详情不为1个');
  assert.equal(messagesOf['康泽东方药房'], 'orderId: 26010508800110, drugstoreId: 。订单id或药店id为空，已移除当前数据：康泽东方药房');
  assert.equal(messagesOf['康泽惠民诊所'], '药师帮-ORDER_ID 为空，已移除当前订单');
  await still(page, 'auto-bill-failures');
  await page.click('.auto-bill-page__tabs .ant-tabs-tab:has-text("已跳过")');
  assert.deepEqual(await tableRows(page, '.auto-bill-page__skipped'), [['康泽百姓药房-26011008810002', '1', 'YSB2002']]);

  // The pause is immediate; the run winds down with the exit line.
  await page.click('[data-action="pause"]');
  await page.waitForSelector('[data-action="start"]');
  await page.click('.auto-bill-page__tabs .ant-tabs-tab:has-text("日志")');
  await until('the exit line', async () => (await logLines(page)).some((l) => l.includes('自动提单已退出')));
  await context.close();
});

test('a failed billing list ends the run: "异常: …", then "自动提单已退出", and the start button is back', async () => {
  const { page, context } = await openAutoBill();
  await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/httperp/getBillingList', kind: 'notOk', msg: 'ERP 服务维护中' }] });
  try {
    await page.click('[data-action="start"]');
    await until('the run to end', async () => (await logLines(page)).some((l) => l.includes('自动提单已退出')), 120000);
    const lines = await logLines(page);
    const at = lines.findIndex((l) => l.includes('异常: ERP 服务维护中'));
    assert.ok(at >= 0, lines.join('\n'));
    assert.ok(lines[at + 1].includes('自动提单已退出'));
    assert.ok(!lines.some((l) => l.includes('等待10秒后')));
    await page.waitForSelector('[data-action="start"]:not([disabled])');
  } finally {
    await stage.api.control('DELETE', '/__control/faults');
  }
  await context.close();
});
