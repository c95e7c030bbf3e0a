// Every table paged by the server, in Chromium at 1200 × 900 against the stand-in server, from one
// table of pages:
// - a search from page 3 whose keyword matches one record shows that record on page 1 (the table
//   asks for the last page that exists), and the pager works from there;
// - a page change whose request fails leaves the pager on the page whose rows are shown.
// BRIVANE_SCREENS_DIR, when set, receives a screenshot of each page after its search.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumStage, screenshot, until } from '../harness.mjs';

const stage = chromiumStage();

const USERS = {
  user: ['13800000001', 'User#2026pass'],
  super: ['super@brivane.test', 'Super#2026pass'],
  erp: ['erp@brivane.test', 'Erp#2026pass'],
};

// name, who, where, the table's root, the page's list path, its keyword field and a keyword that
// matches exactly one record (none for pages whose search returns to page 1), the total text of
// one record, what a failed list shows ("keep" the rows, or "empty" the table), and a page size
// chosen first where 20 rows fill a single page.
const PAGES = [
  { name: '发送记录 (own)', who: 'user', hash: 'account/message-send-records', root: '.send-records', list: '/message_send_record/my/list', field: '标题/摘要/业务唯一键', keyword: '系统公告 第45期', one: '共 1 条', failure: 'keep' },
  { name: '发送记录 (admin)', who: 'super', hash: 'admin/record', root: '.send-records', list: '/message_send_record/list', field: '标题/摘要/业务唯一键', keyword: '系统公告 第60期', one: '共 1 条', failure: 'keep' },
  { name: '充值记录', who: 'super', hash: 'admin/recharge-records', root: '.recharge-records', list: '/user/membership/rechargeRecords/admin', field: '订单号/备注/操作人', keyword: 'ALI202610200055', one: '共 1 条', failure: 'keep' },
  { name: '充值记录 of one user', who: 'super', hash: 'admin/user/u-m01/recharge-records?account=zhang.member%40brivane.test&nickname=张会员', root: '.recharge-records', list: '/user/membership/rechargeRecords/admin', field: '订单号/备注/操作人', keyword: '续期-07', one: '共 1 条', failure: 'keep' },
  { name: '会员变更记录', who: 'super', hash: 'admin/membership-change-log', root: '.membership-change-log', list: '/user/membership/changeLogs/admin', field: '账号/昵称/订单/备注', keyword: 'WX202611040058', one: '共 1 条', failure: 'keep' },
  { name: '开票记录', who: 'super', hash: 'auto-playwright/invoice/records', root: '.invoice-issue-records', list: '/invoiceIssueRecord/list', field: '订单号/购买方/税号/药品类型/发票号/备注', keyword: 'EXT20261130', one: '共 1 条', failure: 'keep' },
  { name: '线下发票 上传记录', who: 'erp', hash: 'invoicesClient', tab: '上传记录', root: '.offline-invoice-page .offline-invoice-records', list: '/offlineInvoice/tasks', field: '批次号/企业单据号/客商/税号/药品类型', keyword: 'W662026110007', one: '共 1 条', failure: 'empty' },
  { name: '线下发票 批次汇总', who: 'erp', hash: 'invoicesClient', tab: '批次汇总', root: '.offline-invoice-page .offline-invoice-batches', list: '/offlineInvoice/batches', failure: 'empty' },
  { name: '系统日志', who: 'super', hash: 'admin/log', root: '.system-log-page .log-file-table', list: '/systemLog/files', failure: 'keep', pageSize: 10 },
];

/** The recharge records of u-m01 reach page 3: the administrator extends the membership 40 times. */
let ledgerGrown;
function growLedger() {
  ledgerGrown ??= (async () => {
    const { accessToken } = await stage.api.signIn(...USERS.super);
    const call = async (path, body) => {
      const r = await fetch(`${stage.api.origin}/api/brivane${path}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${accessToken}`, 'Content-Type': 'application/json' },
        body: body && JSON.stringify(body),
      });
      const reply = await r.json();
      assert.ok(reply.ok, `${path}: ${JSON.stringify(reply)}`);
    };
    for (let i = 1; i <= 40; i++) {
      await call('/verifyCode/sendAdminVerifyCode?type=recharge_member');
      const { code } = await stage.api.control('GET', '/__control/verify-code?account=super%40brivane.test&type=recharge_member');
      const remark = `续期-${String(i).padStart(2, '0')}`;
      await call('/user/membership/extend', { targetUserUniqueId: 'u-m01', days: 1, level: 'starter', source: 'manual', remark, verifyCode: code });
    }
  })();
  return ledgerGrown;
}

/** The list requests of the page (path under /api/brivane), with their page numbers, as they finish. */
function listReplies(page, path) {
  const seen = [];
  page.on('requestfinished', (r) => {
    const u = new URL(r.url());
    if (u.pathname === `/api/brivane${path}` && r.method() === 'GET') seen.push(Number(u.searchParams.get('page')));
  });
  return seen;
}

async function openPage(p) {
  const user = await stage.api.signIn(...USERS[p.who]);
  const { page, context } = await stage.open({ user, viewport: { width: 1200, height: 900 } });
  const asked = listReplies(page, p.list);
  await page.goto(stage.url(`#/layout/${p.hash}`));
  if (p.tab) await page.click(`.offline-invoice-page .ant-tabs-tab:has-text("${p.tab}")`);
  const root = page.locator(p.root).first();
  await root.locator('.ant-table-row').first().waitFor();
  if (p.pageSize) {
    await root.locator('.ant-pagination-options .ant-select-selector').click();
    await page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option', { hasText: `${p.pageSize} 条/页` }).click();
    await until(`${p.pageSize} rows a page`, async () => (await root.locator('.ant-table-tbody tr.ant-table-row').count()) === p.pageSize);
  }
  return { page, context, root, asked };
}

const activePage = (root) => root.locator('.ant-pagination-item-active').textContent();
const rowTexts = (root) => root.locator('.ant-table-tbody tr.ant-table-row').evaluateAll((rows) => rows.map((r) => r.textContent));

async function goToPage(root, n) {
  await root.locator(`.ant-pagination-item-${n}`).click();
  await until(`page ${n} shown`, async () => (await activePage(root)) === String(n) && !(await root.locator('.ant-spin-spinning').count()));
}

for (const p of PAGES) {
  const search = p.keyword ? '; a search from page 3 matching one record shows it on page 1' : '';
  test(`${p.name}: a failed page change leaves the pager on the page shown${search}`, async () => {
    if (p.name.includes('one user')) await growLedger();
    const { page, context, root, asked } = await openPage(p);

    // The request for page 2 fails: the pager names the page whose rows are shown.
    const firstRows = await rowTexts(root);
    assert.equal(await activePage(root), '1');
    await stage.api.control('POST', '/__control/faults', { rules: [{ path: p.list, kind: 'notOk', msg: '服务繁忙，请稍后再试', times: 1 }] });
    let before = asked.length;
    await root.locator('.ant-pagination-item-2').click();
    await until('the failed request', async () => asked.length > before && !(await root.locator('.ant-spin-spinning').count()));
    assert.deepEqual(asked.slice(before), [2]);
    if (p.failure === 'keep') {
      assert.deepEqual(await rowTexts(root), firstRows);
      assert.equal(await activePage(root), '1');
      // The next page change goes through.
      await goToPage(root, 2);
      assert.notDeepEqual(await rowTexts(root), firstRows);
    } else {
      assert.deepEqual(await rowTexts(root), []);
      const active = root.locator('.ant-pagination-item-active');
      if (await active.count()) assert.equal(await active.textContent(), '1');
      await root.locator('button.ant-btn-primary').first().click();
      await root.locator('.ant-table-row').first().waitFor();
    }
    if (!p.keyword) return void (await context.close());

    // From page 3, a keyword matching one record: the table asks for page 3 (the page stays),
    // then for the last page there is, and shows the record on page 1.
    await goToPage(root, 3);
    const field = root.locator(`input[placeholder="${p.field}"]`);
    await field.fill(p.keyword);
    before = asked.length;
    await field.press('Enter');
    await root.locator(`.ant-pagination-total-text:text-is("${p.one}")`).waitFor();
    await until('the record shown', async () => (await rowTexts(root)).length === 1);
    assert.equal(await activePage(root), '1');
    assert.equal(await root.locator('.ant-empty').count(), 0, 'no empty state over a record');
    assert.deepEqual(asked.slice(before), [3, 1]);
    assert.ok((await rowTexts(root))[0].includes(p.keyword), (await rowTexts(root))[0]);
    // The picture shows the page itself: the failed page change's notification closed.
    await page.locator('.ant-notification-notice-close').evaluateAll((buttons) => buttons.forEach((b) => b.click()));
    await page.waitForFunction(() => !document.querySelector('.ant-notification-notice'));
    await screenshot(page, `truth-search-${p.list.replaceAll('/', '-').slice(1)}${p.name.includes('one user') ? '-user' : ''}`);

    // Cleared again, "查询" keeps page 1 and the pager turns pages.
    await field.fill('');
    await field.press('Enter');
    await until('all records back', async () => (await rowTexts(root)).length > 1);
    await goToPage(root, 2);
    assert.equal(asked.at(-1), 2);
    await context.close();
  });
}
