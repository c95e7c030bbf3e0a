// The layout check of every page under the layout, shared by its two runs: in Chromium with the
// host fake (scenarios/layout.e2e.mjs, a fresh start of the interface for each page) and in the
// real client, WebKitGTK in its own 1200 × 900 window (scenarios/client-layout.e2e.mjs, one start
// for every page). Both open each route as the super administrator and show it with its data: the
// tables with their rows, the four spreadsheet pages after a small file was read, the workbench
// with its status; a page with a second view of its data (`secondViews`) is then checked in that
// view too. On every page:
//   - the page's main actions (its primary and danger buttons outside tables and dialogs, and the
//     ones `mainActions` names) lie whole in view as the page opens, without scrolling anything:
//     inside the window and inside every box around them that clips or scrolls, and nothing lies
//     over them;
//   - nothing makes the window or the content area scroll sideways, and no control runs past the
//     content area or out of its card;
//   - with every menu group open, the layout fits the window: header, tabs and footer stay in
//     place, the side menu scrolls by itself;
//   - every visible button and link, brought into view, receives a click at its centre;
//   - tables: no header cell narrower than its text (one line), none cut by a fixed column as the
//     table opens, none hidden for good under a fixed column; body cells keep room for a few
//     characters and their content; a horizontal scrollbar takes its own room (it is not drawn over
//     the last row); a table whose rows scroll inside it fills the room the page has (no blank band
//     under it, no second scroll of the content area);
//   - labels, buttons, tags and tabs on one line; no text standing a character or two per line; no
//     box cutting off its text without letting it scroll.
// A failure names the page and the element.
//
// Each run drives its browser through a `driver` with the same few operations:
//   exec(fn, ...args)        runs fn in the page (JSON in and out)
//   click(css, { text })     a click as the user's, on the first shown match (holding text)
//   waitFor(css, { text })   until a shown match exists
//   chooseFile(css, name, bytes)   picks a file of these bytes in the file input `css`
//   answerDialog(name, bytes)      the host's open dialog answers a file of these bytes next
//   screenshot(name)         saves a picture (when BRIVANE_SCREENS_DIR is set)
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { utils, write } from '@e965/xlsx';
import { repoDir, until } from './harness.mjs';

export const SUPER = ['super@brivane.test', 'Super#2026pass'];

/** The routes to check: BRIVANE_LAYOUT_ROUTES (route names, comma-separated) names some, else all. */
export function chosenRoutes(routes) {
  const only = (process.env.BRIVANE_LAYOUT_ROUTES ?? '').split(',').filter(Boolean);
  return routes.filter((r) => only.length === 0 || only.includes(r.name));
}

/** In the page: the routes under the layout ({ name, path }). */
export function layoutRoutes() {
  const router = window.__router ?? document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$router;
  return router
    .getRoutes()
    .filter((r) => r.name && r.path.startsWith('/layout/'))
    .map((r) => ({ name: String(r.name), path: r.path }));
}

/** Where a page needs more than its address: route parameters and query. */
const locations = {
  adminUserRechargeRecords: {
    params: { userUniqueId: 'u-m01' },
    query: { account: 'zhang.member@brivane.test', nickname: '张会员', membershipStatus: '生效中', expiresAt: '2026-02-09 23:59:59' },
  },
};

/** Opens a route through the router (with its parameters); resolves once it is the current one. */
export async function openRoute(driver, route) {
  const where = locations[route.name] ?? {};
  if (route.path.includes(':') && !where.params) throw new Error(`${route.name} has route parameters: add them to \`locations\` in e2e/layout-check.mjs`);
  await driver.exec(
    (name, w) => {
      const router = window.__router ?? document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$router;
      router.push({ name, ...w });
    },
    route.name,
    where,
  );
  await until(`the route ${route.name}`, () =>
    driver.exec((name) => {
      const router = window.__router ?? document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$router;
      return String(router.currentRoute.value.name) === name && !!document.querySelector('.layout-page__content > *');
    }, route.name),
  90000);
}

// ---- small spreadsheets, made here ----

const book = (rows) => {
  const b = utils.book_new();
  utils.book_append_sheet(b, utils.aoa_to_sheet(rows), 'S');
  return write(b, { type: 'buffer', bookType: 'xlsx' });
};
const sheets = {
  reconciliation: () => readFileSync(join(repoDir, 'tools', 'server', 'fixtures', 'reconciliation-sample.xlsx')),
  customers: () => book([['客商名称'], ['仁心大药房'], ['康泰药店']]),
  demands: () =>
    book([
      ['名称', '客商编码', '基药', '耗材'],
      ['万家药房', 'K024', 672.02, null],
      ['惠民社区卫生服务站', 'K030', null, 199.95],
      ['永安药房', 'K032', 314.99, null],
    ]),
  legacy: () =>
    book([
      ['名称', '客商编码', '基药', '集采', '耗材', '急救药品', '二类精神', '非基药'],
      ['云南滇中医药有限公司昆明分公司', 'L001', 12.345, 0, 3.5, 1.25, 0, 3],
      ['惠民社区卫生服务站', 'L002', 0, 88, 0, 0, 6.6, 0],
      ['永安药房', 'L003', 5, 0, 0, 0, 0, 19.9],
    ]),
};

const rows = (driver, scope = '') => driver.waitFor(`${scope} .ant-table-tbody tr.ant-table-row`);
async function choose(driver, field, text) {
  await driver.click(`[data-field="${field}"]`);
  await driver.click('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option', { text });
}

/**
 * What each page needs to show its data: waits for the rows it loads by itself, or does what the
 * user does before the page shows its table (a fetch, a file read).
 */
const prepare = {
  billing: async (d) => {
    await d.click('.billing-page button', { text: '获取数据' });
    await rows(d, '.billing-table');
  },
  billOfLading: async (d) => {
    await d.click('.bill-of-lading button', { text: '获取提单数据' });
    await rows(d, '.erp-table');
  },
  reconciliation: async (d) => {
    await d.waitFor('.excel-drop');
    await choose(d, 'account', '销售一');
    await choose(d, 'salesperson', '王建国');
    await d.chooseFile('.excel-drop input[type="file"]', '结算明细.xlsx', sheets.reconciliation());
    await d.waitFor('.difference-row');
  },
  flowDirection: async (d) => {
    await d.answerDialog('客商.xlsx', sheets.customers());
    await d.click('.flow-direction__path');
    await d.waitFor('.flow-direction__path', { text: '客商.xlsx' });
  },
  invoicesClient: async (d) => {
    await d.chooseFile('.offline-invoice-page .ant-upload input[type=file]', '需求.xlsx', sheets.demands());
    await rows(d, '.offline-invoice-page__demands');
  },
  invoicesClientLegacy: async (d) => {
    await d.chooseFile('.legacy-invoice .ant-upload input[type=file]', '开票.xlsx', sheets.legacy());
    await d.waitFor('.legacy-invoice .ant-card-head-title', { text: 'Excel 预览(3)' });
    await rows(d, '.legacy-invoice__preview');
  },
  autoInvoice: async (d) => {
    // The component's status read, and the enterprise's run status asked (whatever it answers).
    await until('the workbench\'s status', () =>
      d.exec(() => {
        const tag = document.querySelector('.auto-invoice__update-tag')?.textContent ?? '';
        const entry = document.querySelector('.runtime-entry')?.textContent ?? '';
        return tag !== '' && !tag.includes('正在检查') && entry !== '' && !entry.includes('查询中');
      }),
    90000);
  },
  adminSystemLog: async (d) => {
    await rows(d, '.log-file-table');
    await d.click('.log-file-table .ant-table-row a', { text: '查看' });
    await d.waitFor('.log-content__meta', { text: '500' });
  },
  invoiceIssueRecords: (d) => rows(d),
  adminUser: (d) => rows(d),
  adminEnterpriseOrganization: (d) => rows(d),
  adminMembershipPlan: (d) => rows(d),
  adminRechargeRecords: (d) => rows(d),
  adminUserRechargeRecords: (d) => rows(d),
  adminMembershipChangeLog: (d) => rows(d),
  adminRecord: (d) => rows(d),
  adminExternalResource: (d) => rows(d),
  accountMessageSendRecords: (d) => rows(d),
  priceAdjustment: (d) => rows(d),
};

/**
 * Pages with a second view of their data, checked too once the page has been checked as it opens:
 * what the user does to show it.
 */
const secondViews = {
  // 展示数据: the rows stored in the older invoice service (60 of them, 50 a page).
  invoicesClientLegacy: async (d) => {
    await d.click('.legacy-invoice .ant-card-extra button', { text: '切换到展示数据' });
    await d.waitFor('.legacy-invoice .ant-card-head-title', { text: '展示数据(60)' });
    await rows(d, '.legacy-invoice__data');
  },
};

/**
 * The main actions of a page are its primary and danger buttons outside tables and dialogs, and
 * the buttons `named` here (CSS selectors); `not` names buttons that are no main action of the page
 * as it opens (with the reason).
 */
export const mainActions = {
  autoInvoice: { named: ['.issue-panel__start', '.issue-panel__stop'] },
  // The result's 保存 comes after the results it saves, which the user reads first.
  reconciliation: { not: ['.reconciliation__save-row .ant-btn'] },
};

// ---- in the page ----

/** Nothing moves (menus opening, dialogs fading), no spinner turns in the content, no short message shows. */
function still() {
  const moving = document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().iterations !== Infinity);
  const busy = document.querySelector('.layout-page__content .ant-spin-spinning, .layout-page__content .ant-btn-loading');
  return !moving && !busy && !document.querySelector('.ant-message-notice');
}

/** Puts the page as it opens: the content area and every box in it scrolled to its start. */
function atRest() {
  const content = document.querySelector('.layout-page__content');
  for (const el of [content, ...content.querySelectorAll('*')]) {
    if (el.scrollTop) el.scrollTop = 0;
    if (el.scrollLeft) el.scrollLeft = 0;
  }
}

/**
 * Opens every closed group of the side menu (groups inside groups too), as a click on its title
 * does; gives the titles that would not receive the click, or null when none was closed.
 */
function openClosedGroups() {
  const titles = [...document.querySelectorAll('.ant-layout-sider .ant-menu-submenu:not(.ant-menu-submenu-open) > .ant-menu-submenu-title')].filter(
    (title) => title.offsetParent !== null && title.getBoundingClientRect().height > 0,
  );
  if (titles.length === 0) return null;
  return titles.map((title) => {
    title.scrollIntoView({ block: 'nearest', behavior: 'instant' });
    const r = title.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const covered = hit && (hit === title || title.contains(hit)) ? '' : `${hit?.tagName.toLowerCase()}.${[...(hit?.classList ?? [])].join('.')}`;
    title.click();
    return { name: title.innerText.trim(), covered };
  });
}

/** The page's main actions, as the page opens: each whole in view and uncovered. */
export function auditMainActions({ named = [], not = [] }) {
  const problems = [];
  const viewW = document.documentElement.clientWidth;
  const viewH = document.documentElement.clientHeight;
  const content = document.querySelector('.layout-page__content');
  const describe = (el) => {
    const text = (el.innerText || el.getAttribute('aria-label') || '').trim().replace(/\s+/g, ' ');
    const classes = [...el.classList].filter((c) => !c.startsWith('css-')).slice(0, 3);
    return `${el.tagName.toLowerCase()}${classes.map((c) => `.${c}`).join('')}${text ? ` "${text}"` : ''}`;
  };
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return false;
    const style = getComputedStyle(el);
    if (style.visibility !== 'visible') return false;
    for (let e = el; e; e = e.parentElement) if (Number(getComputedStyle(e).opacity) === 0 || getComputedStyle(e).display === 'none') return false;
    return true;
  };
  const found = new Set();
  for (const css of named) {
    const matches = [...content.querySelectorAll(css)].filter(shown);
    if (matches.length === 0) problems.push(`the main action ${css} is not on the page`);
    for (const m of matches) found.add(m);
  }
  for (const b of content.querySelectorAll('.ant-btn-primary, .ant-btn-dangerous')) {
    if (b.closest('.ant-table, .ant-modal, .ant-drawer, .ant-tabs-tabpane-hidden, .ant-popover, .ant-dropdown') || !shown(b)) continue;
    if (not.some((css) => b.matches(css))) continue;
    if (b.classList.contains('ant-btn-link') || b.classList.contains('ant-btn-text')) continue;
    found.add(b);
  }
  for (const el of found) {
    const r = el.getBoundingClientRect();
    const where = `(x ${Math.round(r.left)}–${Math.round(r.right)}, y ${Math.round(r.top)}–${Math.round(r.bottom)})`;
    if (r.left < -0.5 || r.top < -0.5 || r.right > viewW + 0.5 || r.bottom > viewH + 0.5) {
      problems.push(`the main action ${describe(el)} is not whole in the window ${where}`);
      continue;
    }
    let clipped = '';
    for (let e = el.parentElement; e && e !== document.documentElement; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
      const box = e.getBoundingClientRect();
      const left = box.left + e.clientLeft;
      const top = box.top + e.clientTop;
      const right = left + e.clientWidth;
      const bottom = top + e.clientHeight;
      if (r.left < left - 0.5 || r.top < top - 0.5 || r.right > right + 0.5 || r.bottom > bottom + 0.5) {
        const scrolls = [style.overflowX, style.overflowY].some((o) => o === 'auto' || o === 'scroll');
        clipped = `${describe(e).split(' "')[0]} (${scrolls ? 'it scrolls' : 'it clips'}; its room y ${Math.round(top)}–${Math.round(bottom)}, x ${Math.round(left)}–${Math.round(right)})`;
        break;
      }
    }
    if (clipped) {
      problems.push(`the main action ${describe(el)} is not whole in view without scrolling: ${where} is cut by ${clipped}`);
      continue;
    }
    // Its centre and the middles of its four edges (a rounded corner is not the button's).
    const inset = 2;
    const [cx, cy] = [r.left + r.width / 2, r.top + r.height / 2];
    const points = [
      [cx, cy],
      [cx, r.top + inset],
      [cx, r.bottom - inset],
      [r.left + inset, cy],
      [r.right - inset, cy],
    ];
    for (const [x, y] of points) {
      const hit = document.elementFromPoint(x, y);
      if (hit && hit !== el && !el.contains(hit)) {
        problems.push(`the main action ${describe(el)} is covered at (${Math.round(x)}, ${Math.round(y)}) by ${describe(hit).slice(0, 60)}`);
        break;
      }
    }
  }
  return problems;
}

/**
 * The tables as the page opens: no column cut by a fixed column; a horizontal scrollbar in a room
 * of its own; a table whose rows scroll inside it fills the room the page has.
 */
function auditTablesAtRest() {
  const problems = [];
  const content = document.querySelector('.layout-page__content');
  const headerName = (table) => table.querySelector('thead th')?.innerText.trim() || 'without header';
  const hasRows = (el) => !!el.querySelector('tr.ant-table-row');
  const shownBox = (el) => {
    const r = el.getBoundingClientRect();
    return r.width >= 1 && r.height >= 1 && !el.closest('.ant-tabs-tabpane-hidden, .ant-modal, .ant-drawer');
  };
  for (const table of content.querySelectorAll('.ant-table')) {
    if (!shownBox(table)) continue;
    const name = `the table "${headerName(table)}…"`;
    // Columns cut by a fixed column: a header cell partly under a fixed one.
    const fixedRight = [...table.querySelectorAll('thead th.ant-table-cell-fix-right:not(.ant-table-cell-scrollbar)')].filter(shownBox);
    for (const th of table.querySelectorAll('thead th.ant-table-cell')) {
      if (th.matches('.ant-table-cell-fix-left, .ant-table-cell-fix-right, .ant-table-cell-scrollbar') || !shownBox(th) || !th.innerText.trim()) continue;
      const r = th.getBoundingClientRect();
      for (const f of fixedRight) {
        const edge = f.getBoundingClientRect().left;
        if (r.left < edge - 1 && r.right > edge + 1) {
          problems.push(`${name}: the column "${th.innerText.trim()}" is cut by the fixed column "${f.innerText.trim()}" as the table opens (${Math.round(r.right - edge)} of ${Math.round(r.width)} px under it)`);
          break;
        }
      }
    }
    // A horizontal scrollbar drawn over the rows (an overlay scrollbar takes no room of its own).
    for (const scroller of table.querySelectorAll('.ant-table-body, .ant-table-content')) {
      if (scroller.scrollWidth <= scroller.clientWidth + 1 || !hasRows(scroller)) continue;
      const style = getComputedStyle(scroller);
      const room = scroller.offsetHeight - scroller.clientHeight - parseFloat(style.borderTopWidth) - parseFloat(style.borderBottomWidth);
      if (room < 4) problems.push(`${name}: its horizontal scrollbar is drawn over its last row (the scrollbar takes ${Math.max(0, Math.round(room))} px of its own)`);
    }
    // Rows that scroll inside the table fill the room the page has: no blank band under the page;
    // a table that ends the page does not make the content area scroll as well (neither with its
    // rows scrolling inside it nor with all of them shown below the content area's end).
    const body = table.querySelector('.ant-table-body');
    if (body && hasRows(body) && body.scrollHeight <= body.clientHeight + 1 && content.scrollHeight > content.clientHeight + 1) {
      const wrapper = table.closest('.ant-table-wrapper');
      const box = wrapper.getBoundingClientRect();
      const endsPage = [...content.querySelectorAll('*')].every((el) => wrapper.contains(el) || el.contains(wrapper) || el.getBoundingClientRect().bottom <= box.bottom + 1);
      const shownTo = content.getBoundingClientRect().top + content.clientTop + content.clientHeight;
      // (A table that starts near or below the end of what is shown belongs to a longer page.)
      if (endsPage && box.top < shownTo - 200 && box.bottom > shownTo + 1) problems.push(`${name}: its rows, which scroll under a fixed header, all stand in it and reach ${Math.round(box.bottom - shownTo)} px below the content area, which scrolls: the table is taller than the room it has`);
    }
    if (body && hasRows(body) && body.scrollHeight > body.clientHeight + 1) {
      const box = content.getBoundingClientRect();
      const innerBottom = box.top + content.clientTop + content.clientHeight - parseFloat(getComputedStyle(content).paddingBottom);
      const wrapper = table.closest('.ant-table-wrapper');
      // The lowest of what is seen: each element's bottom as far as the boxes around it that clip
      // or scroll let it show (the rows a table scrolls away do not count).
      const seenTo = new Map([[content, Infinity]]);
      let lowest = -Infinity;
      let lowestElsewhere = -Infinity;
      for (const el of content.querySelectorAll('*')) {
        const style = getComputedStyle(el);
        let limit = seenTo.get(el.parentElement) ?? Infinity;
        if (style.overflowY !== 'visible') limit = Math.min(limit, el.getBoundingClientRect().top + el.clientTop + el.clientHeight);
        seenTo.set(el, limit);
        if (el.children.length && !el.matches('button, input, textarea, .ant-select, .ant-pagination-item, .ant-tag')) continue;
        if (el.closest('.ant-tabs-tabpane-hidden, .ant-modal, .ant-drawer')) continue;
        const r = el.getBoundingClientRect();
        if (r.width < 1 || r.height < 1 || style.visibility !== 'visible') continue;
        const bottom = Math.min(r.bottom, limit);
        lowest = Math.max(lowest, bottom);
        if (!wrapper.contains(el)) lowestElsewhere = Math.max(lowestElsewhere, bottom);
      }
      const blank = innerBottom - lowest;
      const endsPage = lowestElsewhere <= wrapper.getBoundingClientRect().bottom + 1;
      if (content.scrollHeight > content.clientHeight + 1) {
        if (endsPage) problems.push(`${name}: its rows scroll inside it (${Math.round(body.clientHeight)} px shown) while the content area scrolls too (${content.scrollHeight - content.clientHeight} px more): the table is taller than the room it has`);
      } else if (blank > 40) {
        problems.push(`${name}: its rows scroll inside it (${Math.round(body.clientHeight)} px shown) while ${Math.round(blank)} px lie blank under the page`);
      }
    }
  }
  return problems;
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
  // A table cell squeezed to no width still counts: its table is what must be shown. What a box
  // that clips without scrolling keeps out of sight (the page tabs beyond the strip's ends, which
  // its overflow menu lists) is not shown.
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    if ((r.width < 1 && !el.matches('th, td')) || r.height < 1) return false;
    const style = getComputedStyle(el);
    if (style.visibility !== 'visible' || style.pointerEvents === 'none') return false;
    for (let e = el; e; e = e.parentElement) if (Number(getComputedStyle(e).opacity) === 0) return false;
    const [x, y] = [r.left + r.width / 2, r.top + r.height / 2];
    for (let e = el.closest('.layout-header__tabs .ant-tabs-nav-wrap'); e; e = null) {
      const b = e.getBoundingClientRect();
      if (x < b.left || x > b.right || y < b.top || y > b.bottom) return false;
    }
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

// ---- one page ----

/** Waits until the page stands still (a spinner left turning is the page's own problem). */
async function settle(driver) {
  await until('the page to stand still', () => driver.exec(still), 30000).catch(() => {});
}

/**
 * Opens `route`, shows its data, saves its picture (`${shotPrefix}${route name}`; `menuShot` names
 * a picture taken once every menu group is open) and checks it; gives the problems found, each
 * starting with the route's name.
 */
export async function checkRoute(driver, route, { shotPrefix = 'page-', menuShot } = {}) {
  await openRoute(driver, route);
  await prepare[route.name]?.(driver);
  await settle(driver);
  await driver.exec(atRest);
  const problems = [...(await driver.exec(auditMainActions, mainActions[route.name] ?? {})), ...(await driver.exec(auditTablesAtRest))];
  await driver.screenshot(`${shotPrefix}${route.name}`);
  for (;;) {
    const opened = await driver.exec(openClosedGroups);
    if (!opened) break;
    for (const step of opened) {
      if (step.covered) problems.push(`the menu group "${step.name}" does not receive a click on its title: ${step.covered} lies over it`);
    }
    await settle(driver);
  }
  if (menuShot) await driver.screenshot(menuShot);
  problems.push(...(await driver.exec(audit)));
  if (secondViews[route.name]) {
    await secondViews[route.name](driver);
    await settle(driver);
    await driver.exec(atRest);
    const seen = [...(await driver.exec(auditMainActions, mainActions[route.name] ?? {})), ...(await driver.exec(auditTablesAtRest))];
    await driver.screenshot(`${shotPrefix}${route.name}-2`);
    seen.push(...(await driver.exec(audit)));
    problems.push(...seen.map((p) => `its second view: ${p}`));
  }
  return [...new Set(problems)].map((p) => `${route.name}: ${p}`);
}
