// Pages in the real client's own window (1200 × 900, WebKit, overlay scrollbars), as the super
// administrator: 提单 with its customers listed, 销售对账 with a result, 系统日志 with a file
// shown, 开票记录 once a 查询 answered with an HTML page is followed by a good one, and the side
// menu with every group open. Each step checks what its screenshot shows:
// names readable on one line, the form inside its card, 查看 taking a real click, the line count on
// one line, the menu fitting the window.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { clientStage, repoDir, until, untilStill } from '../harness.mjs';
import { erpLoggedIn } from '../erp-helpers.mjs';
import { noticesShown } from '../notice-checks.mjs';

const stage = clientStage();

let opened;
/** The one client of this file, signed in, once the saved ERP accounts are logged in. */
function signedIn() {
  opened ??= (async () => {
    const client = await stage.launch();
    await client.signIn('super@brivane.test', 'Super#2026pass');
    await erpLoggedIn((fn) => client.exec(fn), 3);
    return client;
  })();
  return opened;
}
after(async () => (await opened)?.quit());

async function go(client, hash) {
  await client.exec((h) => (location.hash = h), hash);
}

/** The window: its size, and whether it scrolls sideways. */
const windowBox = () => ({ width: innerWidth, height: innerHeight, scrollWidth: document.documentElement.scrollWidth });

/** How a text sits in an element: its width, its lines and the room the element gives it. */
function textFit(selector) {
  return [...document.querySelectorAll(selector)].map((el) => {
    const rects = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      rects.push(...[...range.getClientRects()].filter((r) => r.width >= 1));
    }
    const tops = [];
    for (const r of rects) if (!tops.some((t) => Math.abs(t - r.top) < r.height / 2)) tops.push(r.top);
    const style = getComputedStyle(el);
    const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return { text: el.textContent.trim(), lines: tops.length, width: Math.max(0, ...rects.map((r) => r.right)) - Math.min(...rects.map((r) => r.left)), room, font: parseFloat(style.fontSize) };
  });
}

test('提单 at the window size: the customers\' names stand on one line in a column at least as wide as its header', { timeout: 600000 }, async () => {
  const client = await signedIn();
  await go(client, '#/layout/billOfLading');
  await client.click('.bill-of-lading button', { text: '获取提单数据' });
  await client.waitFor('.erp-result-tabs .ant-tabs-tab', { text: '待提单(30)' });
  await client.waitFor('.erp-table tbody tr.ant-table-row');

  const [header] = await client.exec(textFit, '.erp-table thead th:first-child');
  assert.equal(header.text, '往来单位名称');
  assert.equal(header.lines, 1, JSON.stringify(header));
  assert.ok(header.room >= header.width, `the names column (${header.room} px) is narrower than its header (${header.width} px)`);
  const names = await client.exec(textFit, '.erp-table tbody tr.ant-table-row td:first-child');
  assert.equal(names.length, 30);
  for (const name of names) {
    assert.equal(name.lines, 1, `${name.text} takes ${name.lines} lines`);
    assert.ok(name.room >= 6 * name.font, `${name.text}: ${name.room} px`);
  }
  // The table scrolls inside its card; the window does not.
  const view = await client.exec(windowBox);
  assert.deepEqual([view.width, view.height], [1200, 900]);
  assert.ok(view.scrollWidth <= view.width, JSON.stringify(view));
  await client.screenshot('client-bill-of-lading');
});

test('销售对账 at the window size: the form in one column inside its card, then a result', { timeout: 600000 }, async () => {
  const client = await signedIn();
  await go(client, '#/layout/reconciliation');
  await client.waitFor('.excel-drop');
  await client.click('[data-field="account"]');
  await client.click('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option', { text: '销售一' });
  await client.waitFor('.ant-message-notice', { text: '对账 ERP 账号选择已保存' });
  await client.click('[data-field="salesperson"]');
  await client.click('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option', { text: '王建国' });

  // Every field of the form lies inside the card.
  const outside = () => {
    const card = document.querySelector('.reconciliation__card .ant-card-body').getBoundingClientRect();
    return [...document.querySelectorAll('.reconciliation__form .ant-form-item')]
      .map((item) => ({ label: item.querySelector('.ant-form-item-label')?.textContent.trim(), box: item.getBoundingClientRect() }))
      .filter(({ box }) => box.left < card.left - 1 || box.right > card.right + 1)
      .map(({ label, box }) => `${label} x ${Math.round(box.left)}–${Math.round(box.right)} (card ${Math.round(card.left)}–${Math.round(card.right)})`);
  };
  assert.deepEqual(await client.exec(outside), []);

  // The platform's spreadsheet, chosen in the drop area's file input.
  const bytes = [...readFileSync(join(repoDir, 'tools', 'server', 'fixtures', 'reconciliation-sample.xlsx'))];
  await client.exec((data) => {
    const input = document.querySelector('.excel-drop input[type="file"]');
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(data)], '结算明细.xlsx', { type: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' }));
    input.files = transfer.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, bytes);
  await client.waitFor('.ant-message-notice', { text: '查询到 108 条 ERP 单据' });
  await client.waitFor('.reconciliation .ant-alert', { text: '存在对账差异' });
  assert.deepEqual(await client.exec(outside), []);
  const view = await client.exec(windowBox);
  assert.ok(view.scrollWidth <= view.width, JSON.stringify(view));
  // The result table's headers keep to one line.
  await client.exec(() => document.querySelector('.reconciliation__stats').scrollIntoView({ block: 'start' }));
  for (const th of await client.exec(textFit, '.reconciliation .ant-table-thead th:not(.ant-table-cell-scrollbar)')) assert.equal(th.lines, 1, JSON.stringify(th));
  await client.waitFor('.difference-row');
  await client.exec(() => document.querySelector('.reconciliation__stats').scrollIntoView({ block: 'start' }));
  await until('the messages to go', async () => (await client.exec(() => document.querySelectorAll('.ant-message-notice').length)) === 0);
  await client.screenshot('client-reconciliation');
});

test('系统日志 at the window size: the type by its label, each file\'s name and date whole, 查看 takes a real click, the file\'s last 500 lines are shown, the line count stands on one line', { timeout: 600000 }, async () => {
  const client = await signedIn();
  await go(client, '#/layout/admin/log');
  await client.waitFor('.log-file-table tbody tr.ant-table-row');
  assert.equal(await client.text('.log-filter .ant-select-selection-item'), '全局日志');
  // As the list opens, every file's name and date are whole: not cut by an ellipsis, by the pane or
  // by the fixed 操作 column.
  const cut = () => {
    const fixed = document.querySelector('.log-file-table thead th.ant-table-cell-fix-right:not(.ant-table-cell-scrollbar)').getBoundingClientRect().left;
    return [...document.querySelectorAll('.log-file-table tbody tr.ant-table-row')].flatMap((tr) =>
      [tr.children[1], tr.children[2]]
        .filter((td) => {
          const text = td.querySelector('.ant-table-cell-content') ?? td;
          const r = td.getBoundingClientRect();
          return text.scrollWidth > text.clientWidth + 1 || td.scrollWidth > td.clientWidth + 1 || r.right > fixed + 1;
        })
        .map((td) => td.textContent),
    );
  };
  assert.deepEqual(await client.exec(cut), []);
  // Every 查看 in view receives a click at its centre: no scrollbar or fixed cell lies over it.
  const covered = () =>
    [...document.querySelectorAll('.log-file-table tbody tr.ant-table-row a')]
      .filter((a) => {
        const r = a.getBoundingClientRect();
        const body = a.closest('.ant-table-body').getBoundingClientRect();
        if (r.top < body.top || r.bottom > body.bottom - 16) return false;
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !(hit === a || a.contains(hit));
      })
      .map((a) => a.closest('tr').querySelector('td:nth-child(2)').textContent);
  assert.deepEqual(await client.exec(covered), []);
  await client.click('.log-file-table tbody tr.ant-table-row a', { text: '查看' });
  await client.waitFor('.log-content__meta', { text: '500' });
  await client.waitFor('.log-content__text');
  const lines = await client.exec(() => {
    const input = document.querySelector('.log-content__lines input');
    return { value: input.value, width: input.clientWidth, needed: input.scrollWidth, height: input.getBoundingClientRect().height };
  });
  assert.equal(lines.value, '500');
  assert.ok(lines.width >= lines.needed && lines.width >= 30 && lines.height < 40, JSON.stringify(lines));
  for (const cell of await client.exec(textFit, '.log-content__meta th')) assert.equal(cell.lines, 1, JSON.stringify(cell));
  const view = await client.exec(windowBox);
  assert.ok(view.scrollWidth <= view.width, JSON.stringify(view));
  await client.screenshot('client-system-log');
});

test('the side menu with every group open fits the window and scrolls by itself', { timeout: 600000 }, async () => {
  const client = await signedIn();
  await go(client, '#/layout/home');
  await client.waitFor('.home-page');
  const closedGroup = () => {
    const title = document.querySelector('.ant-layout-sider .ant-menu-submenu:not(.ant-menu-submenu-open) > .ant-menu-submenu-title');
    if (!title) return false;
    title.scrollIntoView({ block: 'nearest' });
    return true;
  };
  while (await client.exec(closedGroup)) {
    const before = await client.exec(() => document.querySelectorAll('.ant-layout-sider .ant-menu-submenu-open').length);
    await client.click('.ant-layout-sider .ant-menu-submenu:not(.ant-menu-submenu-open) > .ant-menu-submenu-title');
    await until('the group to open', async () => (await client.exec(() => document.querySelectorAll('.ant-layout-sider .ant-menu-submenu-open').length)) > before);
    // The menu lies still before the next title is clicked and before it is measured (an opening
    // group pushes what lies under it down).
    await untilStill(client.exec, 'the group to finish opening', ['.ant-layout-sider'], { everywhere: true });
  }
  assert.equal(await client.exec(() => location.hash), '#/layout/home');
  const fit = await client.exec(() => {
    const box = (s) => document.querySelector(s)?.getBoundingClientRect();
    const last = [...document.querySelectorAll('.ant-layout-sider .ant-menu-item')].pop();
    last.scrollIntoView({ block: 'nearest' });
    const r = last.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const out = {
      scrollHeight: document.documentElement.scrollHeight,
      scrollTop: document.scrollingElement.scrollTop,
      header: box('.layout-page__header').top,
      footer: box('.layout-page__footer').bottom,
      sider: [box('.ant-layout-sider').top, box('.ant-layout-sider').bottom],
      lastItem: last.textContent.trim(),
      lastReachable: hit === last || last.contains(hit),
    };
    document.querySelector('.ant-layout-sider .ant-menu-item').scrollIntoView({ block: 'nearest' });
    return out;
  });
  assert.ok(fit.scrollHeight <= 900 && fit.scrollTop === 0, JSON.stringify(fit));
  assert.equal(fit.header, 0, JSON.stringify(fit));
  assert.ok(fit.footer <= 900 && fit.sider[0] >= 0 && fit.sider[1] <= 900, JSON.stringify(fit));
  assert.ok(fit.lastReachable, JSON.stringify(fit));
  await client.screenshot('client-menu-every-group-open-top');
  // The end of the menu, scrolled within the side menu: the window stays where it is.
  await client.exec(() => [...document.querySelectorAll('.ant-layout-sider .ant-menu-item')].pop().scrollIntoView({ block: 'nearest' }));
  assert.deepEqual(await client.exec(() => [document.scrollingElement.scrollTop, document.querySelector('.layout-page__header').getBoundingClientRect().top]), [0, 0]);
  await client.screenshot('client-menu-every-group-open');
});

test('开票记录 at the window size: a 查询 answered with an HTML page says its failure; the next 查询 shows the rows and takes the notice away', { timeout: 600000 }, async () => {
  const client = await signedIn();
  await go(client, '#/layout/auto-playwright/invoice/records');
  await client.waitFor('.invoice-issue-records__table tbody tr.ant-table-row');
  const said = async () => (await client.exec(noticesShown)).map((n) => [n.titles.join('、'), n.text]);
  await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/invoiceIssueRecord/list', kind: 'notJson', times: 1 }] });
  await client.click('.invoice-issue-records button', { text: '查询' });
  await client.waitFor('.ant-notification-notice', { text: '查询开票记录异常' });
  assert.deepEqual(await said(), [['查询开票记录异常', 'Error: 查询开票记录失败']]);
  await client.screenshot('client-issue-records-html-reply');
  await client.click('.invoice-issue-records button', { text: '查询' });
  await until('the notice gone', async () => (await said()).length === 0);
  const rows = await client.exec(() => document.querySelectorAll('.invoice-issue-records__table tbody tr.ant-table-row').length);
  assert.equal(rows, 20);
  const view = await client.exec(windowBox);
  assert.deepEqual([view.width, view.height], [1200, 900]);
  await client.screenshot('client-issue-records-after-html-reply');
});
