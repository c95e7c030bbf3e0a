// The layout check: every page under the layout (the router's routes), as the super
// administrator, in a window of the program's own size (1200 × 900). Each page is opened after a
// fresh start of the interface at the home page (so only its own style sheets and the frame's are
// loaded) and shown with its data: where a page shows its table only after an action, the check
// does the action.
// On every page:
//   - nothing makes the window or the content area scroll sideways, and no control runs past the
//     content area or out of its card;
//   - with every menu group open, the layout fits the window: header, tabs and footer stay in
//     place, the side menu scrolls by itself;
//   - every visible button and link, brought into view, receives a click at its centre (the element
//     at that point is the button itself or inside it);
//   - no table header cell is narrower than its text, and no header cell or text cell is hidden for
//     good under a fixed column or squeezed below a few characters.
// A failure names the page and the element. BRIVANE_SCREENS_DIR saves a picture of every page
// (page-<route name>.png) and one of the side menu with every group open. BRIVANE_LAYOUT_ROUTES
// (route names, comma-separated) checks only those pages, e.g. while mending one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromiumStage, repoDir, screenshot, until } from '../harness.mjs';

// Scrollbars drawn: they take room and cover what lies under them, as in the program's window.
const stage = chromiumStage({ scrollbars: true });
const SUPER = ['super@brivane.test', 'Super#2026pass'];
const desktop = '/home/tester/Desktop';

/**
 * One window of the super administrator for the whole check (its cache spares reloading the
 * interface's files); `load` starts the interface afresh at the home page, with no tabs, and waits
 * until the saved ERP accounts are logged in (as after a start of the program).
 */
async function openWindow() {
  const user = await stage.api.signIn(...SUPER);
  const opened = await stage.open({ user });
  let saved = -1;
  let logins = 0;
  opened.page.on('response', async (r) => {
    if (r.url().includes('/httperp/erpLogin')) logins += 1;
    else if (r.url().includes('/enterpriseErpAccounts/current') && r.request().method() === 'GET') saved = (await r.json()).data.items.length;
  });
  opened.load = async () => {
    if (opened.page.url().startsWith('http')) await opened.page.evaluate(() => sessionStorage.clear());
    await opened.page.goto('about:blank');
    saved = -1;
    logins = 0;
    await opened.page.goto(stage.url('#/layout/home'));
    await opened.page.waitForSelector('.home-page');
    await until('the saved ERP accounts logged in', () => saved >= 0 && logins >= saved, 90000);
  };
  return opened;
}

const option = (page, text) => page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option', { hasText: text }).first();
async function choose(page, field, text) {
  await page.click(`[data-field="${field}"]`);
  await option(page, text).click();
}
const rows = (page, scope = '') => page.waitForSelector(`${scope} .ant-table-tbody tr.ant-table-row`);

/** Where a page needs more than its address: route parameters and query. */
const locations = {
  adminUserRechargeRecords: {
    params: { userUniqueId: 'u-m01' },
    query: { account: 'zhang.member@brivane.test', nickname: '张会员', membershipStatus: '生效中', expiresAt: '2026-02-09 23:59:59' },
  },
};

/**
 * What each page needs to show its data: waits for the rows it loads by itself, or does the action
 * after which it shows its table.
 */
const prepare = {
  billing: async (page) => {
    await page.click('.billing-page button:has-text("获取数据")');
    await rows(page, '.billing-table');
  },
  billOfLading: async (page) => {
    await page.click('button:has-text("获取提单数据")');
    await rows(page, '.erp-table');
  },
  reconciliation: async (page) => {
    const sample = readFileSync(join(repoDir, 'tools', 'server', 'fixtures', 'reconciliation-sample.xlsx'));
    await page.evaluate(([path, bytes]) => window.__BRIVANE_HOST__.putFile(path, bytes), [`${desktop}/结算明细.xlsx`, [...sample]]);
    await page.waitForSelector('.excel-drop');
    await choose(page, 'account', '销售一');
    await choose(page, 'salesperson', '王建国');
    const box = await page.locator('.excel-drop').boundingBox();
    const position = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
    await page.evaluate(([p, pos]) => window.__BRIVANE_HOST__.dropFiles(p, pos), [[`${desktop}/结算明细.xlsx`], position]);
    await page.waitForSelector('.difference-row');
  },
  adminSystemLog: async (page) => {
    await rows(page, '.log-file-table');
    await page.locator('.log-file-table .ant-table-row a:has-text("查看")').first().click();
    await page.waitForFunction(() => document.querySelector('.log-content__meta')?.textContent.includes('500'));
  },
  adminUser: (page) => rows(page),
  adminEnterpriseOrganization: (page) => rows(page),
  adminMembershipPlan: (page) => rows(page),
  adminRechargeRecords: (page) => rows(page),
  adminUserRechargeRecords: (page) => rows(page),
  adminMembershipChangeLog: (page) => rows(page),
  adminRecord: (page) => rows(page),
  adminExternalResource: (page) => rows(page),
  accountMessageSendRecords: (page) => rows(page),
};

/**
 * Opens every closed group of the side menu (groups inside groups too), as a click on its title
 * does; a title that would not receive the click is a problem of its own.
 */
async function openEveryGroup(page) {
  const problems = [];
  for (;;) {
    const opened = await page.evaluate(() => {
      const titles = [...document.querySelectorAll('.ant-layout-sider .ant-menu-submenu:not(.ant-menu-submenu-open) > .ant-menu-submenu-title')].filter(
        (title) => title.offsetParent !== null && title.getBoundingClientRect().height > 0,
      );
      return titles.map((title) => {
        title.scrollIntoView({ block: 'nearest', behavior: 'instant' });
        const r = title.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        const covered = hit && (hit === title || title.contains(hit)) ? '' : `${hit?.tagName.toLowerCase()}.${[...(hit?.classList ?? [])].join('.')}`;
        title.click();
        return { name: title.innerText.trim(), covered };
      });
    });
    if (opened.length === 0) break;
    for (const step of opened) {
      if (step.covered) problems.push(`the menu group "${step.name}" does not receive a click on its title: ${step.covered} lies over it`);
    }
    await settle(page);
  }
  return problems;
}

/** Waits until nothing moves (menus opening, dialogs fading) and no spinner turns in the content. */
async function settle(page) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity));
  await page.waitForFunction(() => !document.querySelector('.layout-page__content .ant-spin-spinning, .layout-page__content .ant-btn-loading'), null, { timeout: 30000 }).catch(() => {});
}

/** The checks inside the page; returns the problems found, each naming the element. */
function audit() {
  const problems = [];
  const viewW = document.documentElement.clientWidth;
  const viewH = document.documentElement.clientHeight;
  const describe = (el) => {
    if (!el) return 'nothing';
    const classes = [...el.classList].filter((c) => !c.startsWith('css-')).slice(0, 3);
    const text = (el.innerText || el.getAttribute('aria-label') || el.getAttribute('title') || '').trim().replace(/\s+/g, ' ');
    return `${el.tagName.toLowerCase()}${classes.map((c) => `.${c}`).join('')}${text ? ` "${text.length > 24 ? `${text.slice(0, 24)}…` : text}"` : ''}`;
  };
  // A table cell squeezed to no width still counts: its table is what must be shown.
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    if ((r.width < 1 && !el.matches('th, td')) || r.height < 1) return false;
    const style = getComputedStyle(el);
    if (style.visibility !== 'visible' || style.pointerEvents === 'none') return false;
    for (let e = el; e; e = e.parentElement) if (Number(getComputedStyle(e).opacity) === 0) return false;
    return true;
  };
  const clipsX = (e) => ['auto', 'scroll', 'hidden', 'clip'].includes(getComputedStyle(e).overflowX);
  /** The nearest ancestor below `top` that scrolls or clips sideways. */
  const sidewaysScroller = (el, top) => {
    for (let e = el.parentElement; e && e !== top; e = e.parentElement) if (clipsX(e)) return e;
    return null;
  };
  const content = document.querySelector('.layout-page__content');
  const sider = document.querySelector('.ant-layout-sider');

  // Sideways: the window, the content area; the elements that stick out.
  const stickingOut = (top, limit) => {
    const found = [];
    for (const el of top.querySelectorAll('*')) {
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.right <= limit + 1) continue;
      // Inside something that scrolls or clips sideways and itself fits: not what sticks out.
      const clipper = sidewaysScroller(el, top);
      if (clipper && clipper.getBoundingClientRect().right <= limit + 1) continue;
      const parent = el.parentElement;
      if (parent !== top && parent.getBoundingClientRect().right > limit + 1) continue;
      found.push(`${describe(el)} reaches x = ${Math.round(r.right)}`);
      if (found.length === 3) break;
    }
    return found.length ? ` (${found.join('; ')})` : '';
  };
  if (document.documentElement.scrollWidth > viewW + 1) {
    problems.push(`the window scrolls sideways: ${document.documentElement.scrollWidth} px wide in a ${viewW} px window${stickingOut(document.body, viewW)}`);
  }
  const contentBox = content.getBoundingClientRect();
  const contentRight = contentBox.left + content.clientWidth;
  if (content.scrollWidth > content.clientWidth + 1) {
    const innerRight = contentRight - parseFloat(getComputedStyle(content).paddingRight);
    problems.push(`the content area scrolls sideways: ${content.scrollWidth} px of content in ${content.clientWidth} px${stickingOut(content, innerRight)}`);
  }
  // Controls inside the content area and inside their card (unless inside a table or another
  // sideways scroller of their own).
  const controls = '.ant-btn, .ant-input-affix-wrapper, .ant-input:not(.ant-input-affix-wrapper .ant-input), .ant-select, .ant-picker, .ant-input-number, .ant-form-item-label, .ant-radio-group, .ant-switch';
  for (const c of content.querySelectorAll(controls)) {
    if (!shown(c)) continue;
    const card = c.closest('.ant-card');
    const top = card ?? content;
    if (sidewaysScroller(c, top)) continue;
    const r = c.getBoundingClientRect();
    const box = card ? card.getBoundingClientRect() : { left: contentBox.left, right: contentRight };
    if (r.right > box.right + 1 || r.left < box.left - 1) {
      problems.push(`${describe(c)} runs past ${card ? `its card ${describe(card.querySelector('.ant-card-head-title') ?? card)}` : 'the content area'} (x ${Math.round(r.left)}–${Math.round(r.right)}, ${card ? 'card' : 'content'} ${Math.round(box.left)}–${Math.round(box.right)})`);
    }
  }

  // Height: the window does not scroll; header, tabs and footer in place; the menu scrolls itself.
  if (document.documentElement.scrollHeight > viewH + 1) {
    problems.push(`the window scrolls vertically: ${document.documentElement.scrollHeight} px high in a ${viewH} px window`);
  }
  const header = document.querySelector('.layout-page__header').getBoundingClientRect();
  if (Math.round(header.top) !== 0) problems.push(`the header is not at the top of the window (y = ${Math.round(header.top)})`);
  const tabs = document.querySelector('.layout-header__tabs').getBoundingClientRect();
  if (tabs.top < 0 || tabs.bottom > header.bottom + 1) problems.push('the page tabs left the header');
  const footer = document.querySelector('.layout-page__footer').getBoundingClientRect();
  if (footer.bottom > viewH + 1 || footer.height < 1) problems.push(`the footer is not at the foot of the window (bottom y = ${Math.round(footer.bottom)} of ${viewH})`);
  if (contentBox.top < header.bottom - 1 || contentBox.bottom > footer.top + 1) problems.push('the content area is not between header and footer');
  const siderBox = sider.getBoundingClientRect();
  if (siderBox.top < -1 || siderBox.bottom > viewH + 1) problems.push(`the side menu is not within the window (y ${Math.round(siderBox.top)}–${Math.round(siderBox.bottom)})`);

  // Brings an element into view; inside a table that scrolls sideways, clear of its fixed columns.
  // What clips without scrolling (overflow hidden) keeps its place: the user cannot scroll it.
  const reveal = (el) => {
    const held = [];
    for (let e = el.parentElement; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      const x = ['hidden', 'clip'].includes(style.overflowX);
      const y = ['hidden', 'clip'].includes(style.overflowY);
      if (x || y) held.push({ e, left: x ? e.scrollLeft : null, top: y ? e.scrollTop : null });
    }
    el.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' });
    for (const h of held) {
      if (h.left !== null) h.e.scrollLeft = h.left;
      if (h.top !== null) h.e.scrollTop = h.top;
    }
    const scroller = el.closest('.ant-table-content, .ant-table-body, .ant-table-header');
    if (!scroller || scroller.scrollWidth <= scroller.clientWidth || el.closest('.ant-table-cell-fix-left, .ant-table-cell-fix-right')) return;
    const table = el.closest('.ant-table');
    const box = scroller.getBoundingClientRect();
    let left = box.left;
    let right = box.left + scroller.clientWidth;
    for (const f of table.querySelectorAll('thead .ant-table-cell-fix-left')) left = Math.max(left, f.getBoundingClientRect().right);
    for (const f of table.querySelectorAll('thead .ant-table-cell-fix-right')) right = Math.min(right, f.getBoundingClientRect().left);
    const r = el.getBoundingClientRect();
    if (r.left < left) scroller.scrollLeft -= left - r.left;
    else if (r.right > right) scroller.scrollLeft += Math.min(r.right - right, r.left - left);
    // The header and the body of a table with a fixed header scroll together.
    for (const other of table.querySelectorAll('.ant-table-header, .ant-table-body')) other.scrollLeft = scroller.scrollLeft;
  };
  const hitAtCentre = (el) => {
    const r = el.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    if (x < 0 || y < 0 || x >= viewW || y >= viewH) return { outside: `its centre (${Math.round(x)}, ${Math.round(y)}) is outside the window` };
    const hit = document.elementFromPoint(x, y);
    return { hit, ok: hit === el || el.contains(hit) };
  };

  // A page tab's centre chooses the tab: it is not its close button.
  for (const tab of document.querySelectorAll('.layout-header__tabs .ant-tabs-tab')) {
    if (!shown(tab)) continue;
    const { hit } = hitAtCentre(tab);
    if (hit?.closest('.ant-tabs-tab-remove')) problems.push(`the page tab ${describe(tab)} closes when clicked at its centre: its close button lies there`);
  }

  // Every visible button and link receives a click at its centre.
  const clickable = [...document.querySelectorAll('button, a, [role="button"]')].filter(shown);
  for (const el of clickable) {
    reveal(el);
    const { outside, hit, ok } = hitAtCentre(el);
    if (outside) problems.push(`${describe(el)} cannot be clicked: ${outside}`);
    else if (!ok) problems.push(`${describe(el)} does not receive a click at its centre: ${describe(hit)} lies over it`);
  }

  // Tables: header cells at least as wide as their text and never hidden for good under a fixed
  // column; text cells keep room for a few characters.
  const textRects = (el) => {
    const rects = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const r of range.getClientRects()) if (r.width >= 1) rects.push(r);
    }
    return rects;
  };
  const lines = (rects) => {
    const tops = [];
    for (const r of rects) if (!tops.some((t) => Math.abs(t - r.top) < r.height / 2)) tops.push(r.top);
    return tops.length;
  };
  for (const th of content.querySelectorAll('.ant-table-thead th.ant-table-cell')) {
    if (!shown(th) || !th.innerText.trim()) continue;
    reveal(th);
    const rects = textRects(th);
    const style = getComputedStyle(th);
    const box = th.getBoundingClientRect();
    const innerRight = box.right - parseFloat(style.paddingRight) - parseFloat(style.borderRightWidth);
    const textRight = Math.max(...rects.map((r) => r.right));
    if (lines(rects) > 1) problems.push(`the header cell ${describe(th)} is narrower than its text (it takes ${lines(rects)} lines)`);
    else if (textRight > innerRight + 1) problems.push(`the header cell ${describe(th)} is narrower than its text (cut by ${Math.round(textRight - innerRight)} px)`);
    const { outside, hit, ok } = hitAtCentre(th);
    if (outside) problems.push(`the header cell ${describe(th)} cannot be brought into view: ${outside}`);
    else if (!ok) problems.push(`the header cell ${describe(th)} stays covered by ${describe(hit)}`);
  }
  // Texts: labels, buttons, tags and tabs on one line; no text standing a character or two per
  // line; no box of the page's own cutting off its text without letting it scroll.
  for (const el of content.querySelectorAll('.ant-form-item-label > label, .ant-descriptions-item-label, .ant-btn, .ant-tag, .ant-tabs-tab-btn, .ant-radio-button-wrapper, .ant-checkbox-wrapper')) {
    if (!shown(el) || !el.innerText.trim()) continue;
    const n = lines(textRects(el));
    if (n > 1) problems.push(`${describe(el)} wraps onto ${n} lines`);
  }
  const stacked = [];
  const walker = document.createTreeWalker(content, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.textContent.replace(/\s+/g, '');
    // Texts nobody sees (the kit's zero-size live regions) do not count.
    if (text.length < 2 || !shown(n.parentElement) || n.parentElement.closest('textarea, pre, code, .ant-select-selection-search')) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const count = lines([...range.getClientRects()].filter((r) => r.width >= 1));
    if (count > 1 && text.length / count <= 2.5) stacked.push(`${describe(n.parentElement)} (${count} lines)`);
  }
  if (stacked.length) problems.push(`texts stand a character or two per line: ${stacked.slice(0, 5).join('; ')}${stacked.length > 5 ? `; and ${stacked.length - 5} more` : ''}`);
  for (const el of content.querySelectorAll('*')) {
    if (![...el.classList].some((c) => !c.startsWith('ant-') && !c.startsWith('css-')) || !shown(el)) continue;
    const style = getComputedStyle(el);
    if (style.textOverflow === 'ellipsis' || style.webkitLineClamp !== 'none') continue;
    const cutY = ['hidden', 'clip'].includes(style.overflowY) && el.scrollHeight > el.clientHeight + 2;
    const cutX = ['hidden', 'clip'].includes(style.overflowX) && el.scrollWidth > el.clientWidth + 2;
    if (!cutY && !cutX) continue;
    const box = el.getBoundingClientRect();
    const cut = textRects(el).some((r) => (cutY && r.bottom > box.bottom + 1) || (cutX && r.right > box.right + 1));
    if (cut) problems.push(`${describe(el)} cuts off its text (${cutY ? `${el.scrollHeight - el.clientHeight} px below` : `${el.scrollWidth - el.clientWidth} px to the right`}) and cannot be scrolled`);
  }

  // Body cells, one report a column: room for a few characters, content within the cell.
  const headerOf = (td) => {
    const r = td.getBoundingClientRect();
    const x = r.left + r.width / 2;
    let best = null;
    for (const th of td.closest('.ant-table').querySelectorAll('.ant-table-thead th')) {
      const b = th.getBoundingClientRect();
      if (b.left <= x && x <= b.right && (!best || b.top > best.getBoundingClientRect().top)) best = th;
    }
    return best;
  };
  /** How far a cell's content reaches out of it (the shadow the kit draws beside the last fixed column is no content). */
  const spill = (td) => {
    if (!/ant-table-cell-fix-(left-last|right-first)/.test(td.className)) return td.scrollWidth - td.clientWidth;
    const range = document.createRange();
    range.selectNodeContents(td);
    const inner = range.getBoundingClientRect();
    const box = td.getBoundingClientRect();
    return Math.round(Math.max(inner.right - box.right, box.left - inner.left, 0));
  };
  const reported = new Set();
  const tables = [...content.querySelectorAll('.ant-table')];
  for (const td of content.querySelectorAll('.ant-table-tbody tr.ant-table-row > td.ant-table-cell')) {
    const text = td.innerText.trim();
    if (!shown(td) || (!text && !td.querySelector('button, a, input, .ant-select, .ant-picker, .ant-switch'))) continue;
    const column = `${tables.indexOf(td.closest('.ant-table'))}:${td.cellIndex}`;
    if (reported.has(column)) continue;
    const style = getComputedStyle(td);
    const room = td.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const name = () => {
      const th = headerOf(td);
      return th?.innerText.trim() ? `the column "${th.innerText.trim()}"` : `the column ${td.cellIndex + 1}`;
    };
    // The first row's cells, each brought into view, are not left under a fixed column.
    if (td.parentElement === td.closest('tbody').querySelector('tr.ant-table-row') && !td.closest('.ant-table-cell-fix-left, .ant-table-cell-fix-right')) {
      reveal(td);
      const { hit, ok } = hitAtCentre(td);
      if (hit && !ok && hit.closest('.ant-table-cell-fix-left, .ant-table-cell-fix-right')) {
        reported.add(column);
        problems.push(`${name()} stays under the fixed column ${describe(hit.closest('td, th'))}`);
        continue;
      }
    }
    if (text.length >= 4 && room < 3 * parseFloat(style.fontSize)) {
      reported.add(column);
      problems.push(`${name()} leaves ${Math.round(room)} px for its text (e.g. "${text.slice(0, 12)}")`);
    } else if (!td.classList.contains('ant-table-cell-ellipsis') && spill(td) > 1) {
      reported.add(column);
      problems.push(`${name()} is narrower than its content: it spills ${spill(td)} px out of the cell (e.g. "${text.replace(/\s+/g, ' ').slice(0, 16)}")`);
    }
  }
  return [...new Set(problems)];
}

// Thirty fresh starts of the interface: on a busy machine this takes longer than one scenario file's usual limit.
test('every page under the layout, at 1200 × 900, as the super administrator', { timeout: 1800000 }, async (t) => {
  const { page, context, load } = await openWindow();
  await load();
  assert.deepEqual(page.viewportSize(), { width: 1200, height: 900 });
  const routes = await page.evaluate(() =>
    window.__router
      .getRoutes()
      .filter((r) => r.name && r.path.startsWith('/layout/'))
      .map((r) => ({ name: String(r.name), path: r.path })),
  );
  assert.ok(routes.some((r) => r.name === 'home'), JSON.stringify(routes));

  const only = (process.env.BRIVANE_LAYOUT_ROUTES ?? '').split(',').filter(Boolean);
  const failures = [];
  let menuShot = false;
  for (const route of routes.filter((r) => only.length === 0 || only.includes(r.name))) {
    await t.test(`${route.name} (${route.path})`, async () => {
      await load();
      const where = locations[route.name] ?? {};
      if (route.path.includes(':')) assert.ok(where.params, `${route.name} has route parameters: add them to \`locations\``);
      await page.evaluate(([name, w]) => window.__router.push({ name, ...w }), [route.name, where]);
      await page.waitForFunction((name) => window.__router.currentRoute.value.name === name, route.name);
      await page.waitForSelector('.layout-page__content > *');
      await prepare[route.name]?.(page);
      await settle(page);
      await screenshot(page, `page-${route.name}`);
      const menuProblems = await openEveryGroup(page);
      if (!menuShot) {
        await screenshot(page, 'menu-every-group-open');
        menuShot = true;
      }
      const problems = [...menuProblems, ...(await page.evaluate(audit))];
      failures.push(...problems.map((p) => `${route.name}: ${p}`));
      assert.deepEqual(problems, [], `${route.name} (${route.path})`);
    });
  }
  await context.close();
  assert.deepEqual(failures, []);
});

test('the content area keeps each page\'s place: another page opens at its top, the page left comes back where it was', async () => {
  const { page, context, load } = await openWindow();
  await load();
  await page.evaluate(() => (location.hash = '#/layout/admin/record'));
  await rows(page);
  const scrollTop = () => page.evaluate(() => document.querySelector('.layout-page__content').scrollTop);
  const left = await page.evaluate(() => {
    const content = document.querySelector('.layout-page__content');
    content.scrollTop = content.scrollHeight;
    return content.scrollTop;
  });
  assert.ok(left > 0, 'the records page is taller than the content area');
  // The window itself never moved.
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
  await page.click('.layout-header__tabs .ant-tabs-tab-btn:has-text("首页")');
  await page.waitForSelector('.home-page');
  await until('the home page at its top', async () => (await scrollTop()) === 0);
  await page.click('.layout-header__tabs .ant-tabs-tab-btn:has-text("发送记录")');
  await until('the records page where it was left', async () => (await scrollTop()) === left);
  await context.close();
});
