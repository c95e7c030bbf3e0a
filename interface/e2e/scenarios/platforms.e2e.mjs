// The drug-platform pages in Chromium with the host fake, against the stand-in server and its
// platform faces: 医药登录 (personal and organisation logins), 一键拼团 (a run, its logs, 重新报团,
// the lowest-price file) and 智能调价 (the mall survey).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumStage, pageExec, screenshot, until, untilStill } from '../harness.mjs';
import { typeFullWidth, typeRefused } from '../number-typings.mjs';
import { sendDrugLogin } from '../platform-helpers.mjs';
import { HEADER_ITEMS, INSTALL_DIALOG_BUTTONS, noticesShown, noticesUnderDialog, reachable, YSB_FAILED_CALLS, YSB_NOT_SIGNED_IN } from '../notice-checks.mjs';

const stage = chromiumStage();

async function openAs(account, password, hash) {
  const user = await stage.api.signIn(account, password);
  return stage.open({ user, hash });
}

const notice = (page, title) => page.waitForSelector(`.ant-notification-notice:has-text("${title}")`);

test('医药登录: a refused login keeps the fields; a personal 药师帮后台 login empties only its tab and fills activeDrugPlatforms', async () => {
  const { page } = await openAs('13800000001', 'User#2026pass', '#/layout/integration/drugLogin');
  await page.waitForSelector('.drug-login .ant-alert:has-text("个人医药账号")');
  const form = (key) => page.locator(`.drug-login__form[data-platform="${key}"]`);

  // Something typed in another tab stays.
  await page.click('.drug-login .ant-tabs-tab:has-text("药九九后台")');
  await form('y99').locator('[data-field="account"]').fill('kept-account');
  await page.click('.drug-login .ant-tabs-tab:has-text("药师帮后台")');

  // Blank account: refused before any request.
  await form('ysb').locator('[data-field="account"]').fill('   ');
  await form('ysb').locator('[data-field="password"]').fill('x');
  await form('ysb').locator('button').click();
  await page.waitForSelector('.ant-message:has-text("账号或密码不能为空")');

  await form('ysb').locator('[data-field="account"]').fill('ysb-13800000001');
  await form('ysb').locator('[data-field="password"]').fill('not-the-password');
  await form('ysb').locator('button').click();
  const refused = await notice(page, 'drug账户注册错误');
  assert.match(await refused.textContent(), /药师帮后台登录失败：账号或密码错误/);
  assert.equal(await form('ysb').locator('[data-field="account"]').inputValue(), 'ysb-13800000001');
  // The password field is masked.
  assert.equal(await form('ysb').locator('[data-field="password"]').getAttribute('type'), 'password');

  // Blanks typed at either end of the password and of the account are trimmed, on screen too: one
  // before the text as it is typed, those after it (the next key might have been no blank) as the
  // field is left.
  await form('ysb').locator('[data-field="password"]').fill('');
  await form('ysb').locator('[data-field="password"]').pressSequentially(' YsbUser#2026  ');
  assert.equal(await form('ysb').locator('[data-field="password"]').inputValue(), 'YsbUser#2026  ');
  await form('ysb').locator('[data-field="account"]').press('End');
  assert.equal(await form('ysb').locator('[data-field="password"]').inputValue(), 'YsbUser#2026');
  await form('ysb').locator('[data-field="account"]').pressSequentially(' ');
  await form('ysb').locator('[data-field="password"]').focus();
  assert.equal(await form('ysb').locator('[data-field="account"]').inputValue(), 'ysb-13800000001');
  await form('ysb').locator('button').click();
  await page.waitForSelector('.ant-message:has-text("药师帮后台登录成功")');
  await until('the fields emptied', async () => (await form('ysb').locator('[data-field="account"]').inputValue()) === '');
  const stored = await until('activeDrugPlatforms', async () => {
    const s = JSON.parse(await page.evaluate(() => localStorage.getItem('userInfoStore')));
    return s.userInfo.activeDrugPlatforms.includes('ysb_back') && s;
  });
  assert.deepEqual(stored.userInfo.activeDrugPlatforms, ['ysb_back']);
  await page.click('.drug-login .ant-tabs-tab:has-text("药九九后台")');
  assert.equal(await form('y99').locator('[data-field="account"]').inputValue(), 'kept-account');
  await page.click('.drug-login .ant-tabs-tab:has-text("药师帮后台")');
  await screenshot(page, 'drug-login');

  // A member of an enterprise sees the shared-account banner.
  const org = await openAs('erp@brivane.test', 'Erp#2026pass', '#/layout/integration/drugLogin');
  await org.page.waitForSelector('.drug-login .ant-alert:has-text("企业共享账号：云枢医药有限公司")');
});

test('一键拼团: 主题不全, then a 2 × 3 run with its logs, the price file (a text that is no price refused, neither saved nor sent) and 重新报团', async () => {
  const { page, context } = await openAs('super@brivane.test', 'Super#2026pass', '#/layout/groupBuy');
  const signUps = [];
  page.on('request', (r) => {
    if (r.url().includes('/ysbBack/startGroupBuy')) signUps.push(JSON.parse(r.postData()));
  });
  await page.waitForSelector('.activity-card[data-theme-id="3101"]');
  await screenshot(page, 'group-buy');

  await page.click('.group-buy__start button');
  await notice(page, '主题不全');
  assert.equal(signUps.length, 0);
  // The warning lies over the right end of the page's first rows (选品): closed as the user closes it.
  await page.click('.ant-notification-notice-close');
  await page.waitForSelector('.ant-notification-notice', { state: 'detached' });

  // Two themes (a disabled card does not tick), three products.
  await page.click('.activity-card[data-theme-id="3105"]');
  await page.click('.activity-card[data-theme-id="3101"]');
  await page.click('.activity-card[data-theme-id="3102"]');
  await page.waitForSelector('.group-buy__tabs .ant-tabs-tab:has-text("药师帮后台(2)")');
  await page.click('.group-buy__pick');
  const drawer = page.locator('.ant-drawer-content');
  await drawer.locator('tr[data-row-key="880001"]').waitFor();
  for (const id of ['880001', '880002', '880004']) await drawer.locator(`tr[data-row-key="${id}"] .ant-checkbox-input`).check();
  await page.waitForSelector('.ant-drawer-title:has-text("批购包邮：3")');

  const price = drawer.locator('tr[data-row-key="880001"] .ant-input-number-input');
  const priceFile = async () => JSON.parse((await page.evaluate(() => window.__BRIVANE_HOST__.files.get('/home/tester/.brivane/lowestPriceFile.json'))) || '{}');
  // A price shown that the user did not type is replaced by what is typed.
  const other = drawer.locator('tr[data-row-key="880003"] .ant-input-number-input');
  await other.click();
  await other.pressSequentially('7.5');
  assert.equal(await other.inputValue(), '7.5');
  await until('the price typed in the file', async () => (await priceFile()).ysb?.['880003']?.lowestPrice === 7.5);

  // A text that is no price stays as typed, refused under the field; the file keeps the price of
  // before (no number read from a part of the text), and 立即报团 sends nothing.
  await typeRefused(price, { wants: '最低价须为 0 到 9999999999999.99 之间的数' });
  await screenshot(page, 'group-buy-price-refused');
  // Full-width digits typed in another row are the price they stand for, shown and saved
  // half-width. That row's save comes after anything the steps taken on the refused price
  // (typeRefused: the arrow keys, ▲, ▼) would have saved: the file still holds the price of before.
  await typeFullWidth(other, [['８.５', '8.50']]);
  await until('the full-width price in the file', async () => (await priceFile()).ysb?.['880003']?.lowestPrice === 8.5);
  assert.equal((await priceFile()).ysb['880001'].lowestPrice, 0);
  assert.equal(await price.inputValue(), '7.5 元');
  await until('the price of before in the file', async () => (await priceFile()).ysb?.['880001']?.lowestPrice === 0);
  await page.keyboard.press('Escape');
  await page.click('.group-buy__start button');
  const refused = await notice(page, '最低价有误');
  assert.match(await refused.textContent(), /【药师帮后台】[^：]+：最低价须为 0 到 9999999999999.99 之间的数/);
  assert.equal(signUps.length, 0);
  await page.click('.ant-notification-notice:has-text("最低价有误") .ant-notification-notice-close');
  await page.click('.group-buy__pick');
  await price.waitFor();

  // A price typed quickly is written once, under "ysb" and the product.
  const writeCount = () => page.evaluate(() => window.__BRIVANE_HOST__.calls.filter((c) => c.name === 'plugin:fs|write_text_file').length);
  const writesBefore = await writeCount();
  // Clearing and four keystrokes within one task of the page: quick typing however loaded the
  // machine is.
  await price.evaluate((input) => {
    for (const value of ['', '1', '12', '12.', '12.5']) {
      input.value = value;
      input.dispatchEvent(new InputEvent('input', { bubbles: true, data: value.at(-1), inputType: 'insertText' }));
    }
  });
  const file = await until('the lowest-price file', async () => {
    const text = await page.evaluate(() => window.__BRIVANE_HOST__.files.get('/home/tester/.brivane/lowestPriceFile.json'));
    const parsed = text ? JSON.parse(text) : {};
    return parsed.ysb?.['880001']?.lowestPrice === 12.5 && parsed;
  });
  assert.deepEqual(file.ysb['880001'], { id: 880001, lowestPrice: 12.5 });
  assert.equal(await writeCount(), writesBefore + 1, 'one write for the quick edit');

  // A search that hides the priced product keeps its tick and its price.
  await drawer.locator('.group-buy__search input').fill('布洛芬');
  await drawer.locator('.group-buy__search input').press('Enter');
  await drawer.locator('tr[data-row-key="880001"]').waitFor({ state: 'detached' });
  await page.waitForSelector('.ant-drawer-title:has-text("批购包邮：3")');
  await page.keyboard.press('Escape');

  await page.click('.group-buy__start button');
  await page.click('.group-buy__tabs .ant-tabs-tab:has-text("信息日志")');
  await page.waitForSelector('.lv-line:has-text("抱报团成功数量: 2")');
  assert.equal(signUps.length, 6);
  assert.deepEqual(
    signUps.map((b) => `${b.themeId}:${b.wholesaleDrug.wholesaleId}:${b.lowestPrice}`).sort(),
    ['3101:880001:12.5', '3101:880002:0', '3101:880004:0', '3102:880001:12.5', '3102:880002:0', '3102:880004:0'],
  );
  await page.click('.group-buy__tabs .ant-tabs-tab:has-text("检测异常")');
  await until('two check lines', async () => (await page.locator('.ant-tabs-tabpane-active .lv-line:has-text("检测不通过")').count()) === 2);
  await page.click('.group-buy__tabs .ant-tabs-tab:has-text("错误日志")');
  await until('two busy lines', async () => (await page.locator('.ant-tabs-tabpane-active .lv-line:has-text("上一次导入尚未结束")').count()) === 2);
  // Ticks and keyword are cleared after the run.
  await page.waitForSelector('.group-buy__tabs .ant-tabs-tab:has-text("药师帮后台(0)")');
  await screenshot(page, 'group-buy-logs');

  await page.click('.group-buy__retry');
  await page.click('.group-buy__tabs .ant-tabs-tab:has-text("信息日志")');
  await page.waitForSelector('.lv-line:has-text("重新请求抱报团成功数量: 2")');
  assert.equal(signUps.length, 8);
  assert.equal(await page.locator('.group-buy__retry').isDisabled(), true);
  await context.close();
});

test('一键拼团: a price typed, the drawer closed and 错误日志 chosen before the field is left is saved under 药师帮后台', async () => {
  const { page, context } = await openAs('super@brivane.test', 'Super#2026pass', '#/layout/groupBuy');
  await page.waitForSelector('.activity-card[data-theme-id="3101"]');
  await page.click('.group-buy__pick');
  const price = page.locator('.ant-drawer-content tr[data-row-key="880003"] .ant-input-number-input');
  await price.focus();
  // Typed, the drawer closed and the log tab chosen in one task of the page (quick hands, however
  // loaded the machine): the field is left only as the tab's change takes the table away, and the
  // field then rounds the price it shows.
  await price.evaluate((input) => {
    for (const value of ['8', '8.', '8.8', '8.88', '8.888']) {
      input.value = value;
      input.dispatchEvent(new InputEvent('input', { bubbles: true, data: value.at(-1), inputType: 'insertText' }));
    }
    document.querySelector('.ant-drawer-close').click();
    [...document.querySelectorAll('.group-buy__tabs .ant-tabs-tab-btn')].find((t) => t.textContent.includes('错误日志')).click();
  });
  await page.waitForSelector('.group-buy__tabs .ant-tabs-tab-active:has-text("错误日志")');
  const file = await until('the lowest-price file', async () => {
    const text = await page.evaluate(() => window.__BRIVANE_HOST__.files.get('/home/tester/.brivane/lowestPriceFile.json'));
    return text && text !== '{}' && JSON.parse(text);
  });
  assert.deepEqual(file, { ysb: { 880003: { id: 880003, lowestPrice: 8.89 } } });
  await page.click('.group-buy__tabs .ant-tabs-tab:has-text("药师帮后台")');
  await page.click('.group-buy__pick');
  assert.equal(await price.inputValue(), '8.89');
  await context.close();
});

test('智能调价: a survey of ticked products (one name across both tabs), and a failed product query', async () => {
  const { page } = await openAs('super@brivane.test', 'Super#2026pass', '#/layout/priceAdjustment');
  const calls = [];
  page.on('request', (r) => {
    const u = r.url();
    if (u.includes('/ysbMall/')) calls.push(u.includes('/search') ? `search:${JSON.parse(r.postData()).keyword}:${JSON.parse(r.postData()).page}` : 'detail');
  });
  await page.waitForSelector('.ysb-price tr[data-row-key="880001"]');
  // First show: the active tab only.
  assert.match(await page.textContent('.ysb-price .ant-tabs-tab:has-text("待开始")'), /待开始\(0\)/);
  await page.click('.ysb-price__filters button');
  await until('both tabs', async () => !/待开始\(0\)/.test(await page.textContent('.ysb-price .ant-tabs-tab:has-text("待开始")')));

  await page.locator('.ysb-price tr[data-row-key="880001"] .ant-checkbox-input').check();
  await page.locator('.ysb-price tr[data-row-key="880002"] .ant-checkbox-input').check();
  await page.click('.ysb-price .ant-tabs-tab:has-text("待开始")');
  await page.locator('.ysb-price tr[data-row-key="880101"] .ant-checkbox-input').check();
  await page.waitForSelector('.ysb-price tr[data-row-key="880101"] .ant-checkbox-checked');
  await screenshot(page, 'price-adjustment');
  await page.click('.ysb-price button:has-text("开始调价")');
  await until('the survey finished', async () => page.locator('.ysb-price button:has-text("开始调价")').isDisabled());
  await page.waitForSelector('.progress-overlay', { state: 'detached' });
  const searches = calls.filter((c) => c.startsWith('search')).sort();
  assert.deepEqual(searches, ['search:布洛芬缓释胶囊0.3g*20粒:1', 'search:布洛芬缓释胶囊0.3g*20粒:2', 'search:布洛芬缓释胶囊0.3g*20粒:3', 'search:阿莫西林胶囊0.25g*24粒:1']);
  assert.equal(calls.filter((c) => c === 'detail').length, 12);

  await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/ysbBack/getWholesaleByStatus', kind: 'notOk', msg: '药师帮后台维护中', times: 2 }] });
  const rows = await page.locator('.ysb-price .ant-tabs-tabpane-active tr[data-row-key]').count();
  await page.click('.ysb-price__filters button');
  await notice(page, '获取药师帮批购包邮数据错误');
  assert.equal(await page.locator('.ysb-price .ant-tabs-tabpane-active tr[data-row-key]').count(), rows);
  await stage.api.control('DELETE', '/__control/faults');
});

/** The component installer's answers in the host fake: nothing installed, version 1.0.0 offered. */
const nothingInstalled = { available: false, activeVersion: null, pendingVersion: null, previousVersion: null, activeSlot: null, pendingSlot: null };
const installerHandlers = {
  initialize_sidecar_component: async () => nothingInstalled,
  check_sidecar_component_update: async () => ({ available: true, version: '1.0.0', notes: '', size: 1024, componentStatus: nothingInstalled }),
};

test('一键拼团 and 智能调价 without a 药师帮 login: the cause said once, below the header, under the install dialog; the advice followed at 医药登录, the notice goes at once and both load when shown again', async () => {
  const user = await stage.api.signIn('13800000002', 'Member#2026pass');
  const { page } = await stage.open({ user, hash: '#/layout/groupBuy', handlers: installerHandlers });
  const go = (hash) => page.evaluate((h) => (location.hash = h), hash);
  const advice = await notice(page, '获取药师帮报团主题错误');
  assert.match(await advice.textContent(), /医药登录/);
  await page.waitForSelector('.group-buy .ant-empty');
  await go('#/layout/priceAdjustment');
  await page.waitForSelector('.ysb-price .ant-tabs-tab:has-text("进行中(0)")');

  // The four failed calls of the two pages (the product list twice): one notice, each title once
  // over the cause said once, below the header.
  const shownNow = () => page.evaluate(noticesShown);
  await until('the calls of both pages said in one notice', async () => (await shownNow()).flatMap((n) => n.titles).length === 3);
  await untilStill(pageExec(page), 'the notices in place', ['.ant-notification-notice']);
  const [shown, ...more] = await shownNow();
  assert.deepEqual(more, []);
  assert.deepEqual([[...shown.titles].sort(), shown.text], [[...YSB_FAILED_CALLS].sort(), YSB_NOT_SIGNED_IN]);
  const header = await page.evaluate(() => document.querySelector('.layout-page__header').getBoundingClientRect().bottom);
  assert.ok(shown.top >= header, `the notice (${shown.top}) below the header (${header})`);
  // The header's tags and buttons and the page tabs take a click, 退出登录 among them.
  assert.deepEqual(await page.evaluate(reachable, HEADER_ITEMS), ['普通用户: reached', '未开通: reached', '13800000002: reached', 'edit: reached', 'logout: reached', '一键拼团: reached', '智能调价: reached']);
  await screenshot(page, 'notices-group-buy-price-adjustment');

  // The install dialog opened from the home card: its buttons take a click; it lies over the notice.
  await go('#/layout/home');
  await page.click('.home-component__button');
  await page.waitForSelector('.sidecar-update-modal-wrap .sidecar-update[data-phase="confirm"]');
  await untilStill(pageExec(page), 'the dialog opened', ['.sidecar-update-modal-wrap .ant-modal']);
  assert.equal((await shownNow()).length, 1);
  assert.deepEqual(await page.evaluate(reachable, INSTALL_DIALOG_BUTTONS), [
    'Close: reached',
    '暂不安装: reached',
    '确认安装: reached',
  ]);
  assert.equal(await page.evaluate(noticesUnderDialog), true, 'the dialog lies over the notice');
  await screenshot(page, 'notices-install-dialog');
  await page.click('.sidecar-update__actions button:has-text("暂不安装")');

  await go('#/layout/integration/drugLogin');
  const signIn = async (key, tab, account, password) => {
    const form = await sendDrugLogin(page, key, tab, account, password);
    await page.waitForSelector(`.ant-message:has-text("${tab}登录成功")`);
    await until(`${tab}'s fields emptied`, async () => (await form.locator('[data-field="account"]').inputValue()) === '');
  };
  // A login to another platform (the 药师帮 mall): the notice of the 药师帮 back office is still true
  // and stays.
  await signIn('ysbMall', '药师帮商城', 'kx-mall', 'YsbMall#2026');
  await untilStill(pageExec(page), 'the page settled', [], { everywhere: true });
  assert.deepEqual((await shownNow()).map((n) => [[...n.titles].sort(), n.text]), [[[...YSB_FAILED_CALLS].sort(), YSB_NOT_SIGNED_IN]]);

  // The 药师帮后台 login: the notice that said it was missing goes at once, here, before either page
  // loads again.
  await signIn('ysb', '药师帮后台', 'kx-ysb', 'YsbBack#2026');
  await page.waitForSelector('.ant-notification-notice', { state: 'detached', timeout: 15000 });
  await until('the user record to name the login', async () =>
    JSON.parse(await page.evaluate(() => localStorage.getItem('userInfoStore'))).userInfo.activeDrugPlatforms.includes('ysb_back'),
  );
  await untilStill(pageExec(page), 'the page settled', [], { everywhere: true });
  await screenshot(page, 'notices-drug-login-after-ysb-sign-in');

  // Loaded again, both pages show their data, and nothing is said.
  await go('#/layout/groupBuy');
  await page.waitForSelector('.activity-card[data-theme-id="3101"]');
  await go('#/layout/priceAdjustment');
  await page.waitForSelector('.ysb-price tr[data-row-key="880001"]');
  assert.deepEqual(await shownNow(), []);
  await go('#/layout/groupBuy');
  await untilStill(pageExec(page), 'the page settled', [], { everywhere: true });
  await screenshot(page, 'invoicing-group-buy-after-drug-login');
});
