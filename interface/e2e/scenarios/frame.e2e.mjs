// The frame in Chromium with the host fake, against the stand-in server: sign-in and
// registration, the role's home page, tabs and the guard, the session-invalid rule.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumStage, pageExec, screenshot, until, untilStill } from '../harness.mjs';
import { seededExpiry } from '../seed-dates.mjs';

const stage = chromiumStage();

async function signIn(page, account, password) {
  await page.goto(stage.url());
  await page.waitForSelector('.login-form');
  await page.fill('[data-field="account"]', account);
  await page.fill('[data-field="password"]', password);
  await page.click('.login-form button.ant-btn-primary');
  await page.waitForURL(/#\/layout\/home$/);
  await page.waitForSelector('.home-page');
}

test('register, then sign in: home with the role shortcuts, ERP accounts logged in, one tab', async () => {
  const { context, page } = await stage.open({ hash: '' });
  await page.waitForSelector('.login-form');
  assert.match(page.url(), /#\/login$/);
  await screenshot(page, 'sign-in');

  // Registration with a code the server sent.
  await page.click('text=注册账号');
  await page.waitForSelector('.register-form');
  const account = `new${Date.now()}@brivane.test`;
  await page.fill('.register-form [data-field="account"]', `  ${account}  `);
  await page.fill('.register-form [data-field="nickname"]', '新同事');
  await page.click('.register-form .verify-code-button');
  await page.waitForSelector('.register-form .verify-code-button:has-text("60s"), .register-form .verify-code-button:has-text("59s")');
  const { code } = await stage.api.control('GET', `/__control/verify-code?account=${encodeURIComponent(account)}&type=create`);
  assert.match(code, /^\d{6}$/);
  await page.fill('.register-form [data-field="code"]', code);
  await page.fill('.register-form [data-field="password"]', 'Fresh#2026pw');
  await page.fill('.register-form [data-field="confirmPassword"]', 'Fresh#2026pw');
  await page.click('.register-form button:has-text("注册")');
  await page.waitForSelector('.ant-message:has-text("注册成功")');
  assert.equal(await page.inputValue('.register-form [data-field="account"]'), '');
  await page.click('text=已有账号？登录');

  // Sign in as the new user: no enterprise, role "user".
  await page.fill('[data-field="account"]', account);
  await page.fill('[data-field="password"]', 'Fresh#2026pw');
  await page.press('[data-field="password"]', 'Enter');
  await page.waitForURL(/#\/layout\/home$/);
  const titles = await page.locator('.home-shortcut__title').allTextContents();
  assert.deepEqual(titles, ['一键拼团', '智能调价', '医药登录', '企业微信通知']);
  assert.equal(await page.evaluate(() => localStorage.getItem('brivane:lastLoginAccount')), account);
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('userInfoStore')));
  assert.equal('password' in stored.userInfo, false);
  await context.close();
});

test('an ERP user lands home with five shortcuts and every saved ERP account (the inactive one too) logged in', async () => {
  const { context, page } = await stage.open();
  const erpLogins = [];
  page.on('response', async (r) => {
    if (r.url().includes('/httperp/erpLogin')) erpLogins.push((await r.json()).ok);
  });
  await signIn(page, 'erp@brivane.test', 'Erp#2026pass');
  const titles = await page.locator('.home-shortcut__title').allTextContents();
  assert.deepEqual(titles, ['自动开单', '一键拼团', '智能调价', '医药登录', '企业微信通知']);
  await until('every ERP login', () => erpLogins.length === 3);
  assert.deepEqual(erpLogins, [true, true, true]);
  assert.match(await page.textContent('.home-welcome__greeting'), /^开单员，/);
  // One tab, without a close button; the footer shows the host's version.
  assert.equal(await page.locator('.layout-header__tabs .ant-tabs-tab').count(), 1);
  assert.equal(await page.locator('.layout-header__tabs .ant-tabs-tab-remove').count(), 0);
  await page.waitForSelector('.layout-page__footer:has-text("v0.0.32")');
  // The layout created the data directory and the lowest-price file through the host.
  const files = await page.evaluate(() => [...window.__BRIVANE_HOST__.files.entries()]);
  assert.deepEqual(files, [['/home/tester/.brivane/lowestPriceFile.json', '{}']]);
  await screenshot(page, 'home');
  await context.close();
});

test('tabs open and close; a user without the role is refused a page', async () => {
  const { context, page } = await stage.open();
  await signIn(page, '13800000001', 'User#2026pass');
  // Role "user": no 系统管理 group, and its page is refused.
  assert.equal(await page.locator('.ant-layout-sider :text("系统管理")').count(), 0);
  await page.evaluate(() => (location.hash = '#/layout/admin/user'));
  await page.waitForSelector('.ant-message:has-text("没有权限访问该页面")');
  await page.waitForURL(/#\/layout\/home$/);

  // Open two more pages from the menu; each gets a tab, and every tab can then be closed.
  await page.click('.ant-layout-sider :text("设置")');
  await page.click('.ant-layout-sider a:has-text("用户配置")');
  await page.waitForURL(/#\/layout\/userConfig$/);
  await page.click('.ant-layout-sider :text("我的账户")');
  await page.click('.ant-layout-sider a:has-text("会员信息")');
  await page.waitForURL(/#\/layout\/account\/membership$/);
  const tabTitles = () => page.locator('.layout-header__tabs .ant-tabs-tab').allTextContents();
  assert.deepEqual(await tabTitles(), ['首页', '用户配置', '会员信息']);
  assert.equal(await page.locator('.layout-header__tabs .ant-tabs-tab-remove').count(), 3);
  await page.waitForSelector('.layout-header__crumbs:has-text("我的账户")');
  await screenshot(page, 'layout');

  // Closing the active last tab activates its left neighbour and navigates there.
  await page.click('.layout-header__tabs .ant-tabs-tab-active .ant-tabs-tab-remove');
  await page.waitForURL(/#\/layout\/userConfig$/);
  // Closing an inactive tab keeps the page.
  await page.click('.layout-header__tabs .ant-tabs-tab:has-text("首页") .ant-tabs-tab-remove');
  assert.deepEqual(await tabTitles(), ['用户配置']);
  assert.match(page.url(), /#\/layout\/userConfig$/);
  assert.equal(await page.locator('.layout-header__tabs .ant-tabs-tab-remove').count(), 0);
  const stored = JSON.parse(await page.evaluate(() => sessionStorage.getItem('pageTabsStore')));
  assert.deepEqual(stored, { tabs: [{ key: 'userConfig', title: '用户配置', pathName: 'userConfig' }], activeKey: 'userConfig' });
  await context.close();
});

test('a 40001 reply shows 登录已失效 and returns to sign-in', async () => {
  const { context, page } = await stage.open();
  await signIn(page, 'super@brivane.test', 'Super#2026pass');
  const expiry = await seededExpiry(stage.api, '2026-12-31T23:59:59+08:00');
  assert.equal(await page.textContent('.membership-tag'), `机构会员 · ${expiry.slice(0, 10)} 到期`);
  await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/user/me', kind: 'sessionInvalid', msg: '账号已在别处登录', times: 1 }] });
  await page.reload();
  await page.waitForSelector('.ant-notification-notice:has-text("登录已失效")');
  await page.waitForURL(/#\/login$/);
  assert.match(await page.textContent('.ant-notification'), /账号已在别处登录/);
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('userInfoStore')));
  assert.equal(stored.userInfo.accessToken, '');
  assert.equal(stored.userInfo.uniqueId, '');
  // The remembered account stays for the next sign-in.
  assert.equal(await page.inputValue('[data-field="account"]'), 'super@brivane.test');
  await stage.api.control('DELETE', '/__control/faults');
  await context.close();
});

test('an expired session says so once, in Chinese; a failed then a successful sign-in close both notices', async () => {
  // A stored login whose token the server no longer knows: every request of the start comes back
  // with 40001.
  const user = await stage.api.signIn('super@brivane.test', 'Super#2026pass');
  const { context, page } = await stage.open({ user: { ...user, accessToken: 'expired-token' }, hash: '#/layout/home' });
  await page.waitForURL(/#\/login$/);
  await page.waitForSelector('.ant-notification-notice:has-text("登录已失效")');
  await page.waitForLoadState('networkidle');
  const notices = () => page.locator('.ant-notification-notice').allTextContents();
  assert.deepEqual(await notices(), ['登录已失效登录已失效，请重新登录']);

  // A failed sign-in says so; the notice of the session stays until the sign-in succeeds.
  await page.fill('[data-field="account"]', 'super@brivane.test');
  await page.fill('[data-field="password"]', 'not-the-password');
  await page.click('.login-form button.ant-btn-primary');
  await page.waitForSelector('.ant-notification-notice:has-text("用户登录错误")');
  assert.equal((await notices()).length, 2);
  await untilStill(pageExec(page), 'the notices in place', ['.ant-notification-notice']);
  await screenshot(page, 'sign-in-after-expiry-and-refusal');

  await page.fill('[data-field="password"]', 'Super#2026pass');
  await page.click('.login-form button.ant-btn-primary');
  await page.waitForURL(/#\/layout\/home$/);
  await page.waitForSelector('.home-page');
  await until('no notice left', async () => (await notices()).length === 0);
  await untilStill(pageExec(page), 'the home page settled', [], { everywhere: true });
  await screenshot(page, 'home-after-failed-then-successful-sign-in');
  await context.close();
});

test('every sign-in form shows what it sends: a blank at either end of a field goes as it is typed, or, typed after the last character, as the field is left or sent (注册, 重置密码, 登录, ERP账号)', async () => {
  const { context, page } = await stage.open({ hash: '' });
  const sent = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (/\/user\/(login|createUser|resetUserPassword)$|\/httperp\/erpLogin$/.test(url.pathname)) sent.push({ path: url.pathname, query: Object.fromEntries(url.searchParams), body: r.postDataJSON() });
  });
  /**
   * Types the text key by key into each field (css: text), a blank at the end shown while the caret
   * follows it (the next key may be no blank), gone as the field is left; then reads what each shows.
   */
  async function typeAll(fields) {
    for (const [css, text] of Object.entries(fields)) {
      await page.locator(css).fill('');
      await page.locator(css).pressSequentially(text);
      assert.equal(await page.inputValue(css), text.trimStart(), `${css} while typed`);
      await page.locator(css).blur();
    }
    const shown = {};
    for (const css of Object.keys(fields)) shown[css] = await page.inputValue(css);
    return shown;
  }
  const trimmedAll = (fields) => Object.fromEntries(Object.entries(fields).map(([css, text]) => [css, text.trim()]));
  await page.waitForSelector('.login-form');

  // 注册 (five fields) and 重置密码 (four), blanks before and after each: each form sends what it shows.
  const forms = [
    {
      name: 'register',
      open: ['text=注册账号'],
      fields: {
        '.register-form [data-field="account"]': '  blank@brivane.test  ',
        '.register-form [data-field="nickname"]': ' 新同事 ',
        '.register-form [data-field="code"]': ' 123456 ',
        '.register-form [data-field="password"]': '  Fresh#2026pw ',
        '.register-form [data-field="confirmPassword"]': ' Fresh#2026pw  ',
      },
      submit: '.register-form button:has-text("注册")',
      sent: (r) => r.body,
      expected: { account: 'blank@brivane.test', code: '123456', password: 'Fresh#2026pw', confirmPassword: 'Fresh#2026pw', nickname: '新同事' },
    },
    {
      name: 'reset',
      open: ['text=已有账号？登录', 'text=忘记密码'],
      fields: {
        '.reset-form [data-field="account"]': ' super@brivane.test ',
        '.reset-form [data-field="code"]': '  654321',
        '.reset-form [data-field="password"]': ' Renewed#2026 ',
        '.reset-form [data-field="confirmPassword"]': 'Renewed#2026   ',
      },
      submit: '.reset-form button:has-text("重置密码")',
      sent: (r) => r.query,
      expected: { account: 'super@brivane.test', password: 'Renewed#2026', code: '654321' },
    },
  ];
  for (const form of forms) {
    for (const link of form.open) await page.click(link);
    assert.deepEqual(await typeAll(form.fields), trimmedAll(form.fields), form.name);
    await screenshot(page, `sign-in-${form.name}-blanks`);
    const count = sent.length;
    await page.click(form.submit);
    await until(`the ${form.name} form sent`, () => sent.length === count + 1);
    assert.deepEqual(form.sent(sent.at(-1)), form.expected);
  }

  // 登录: a blank between characters typed key by key stays (a password "my pass"); the account
  // after its remembered text, the password with blanks around it (as many dots as characters
  // sent); Enter, with the blanks just typed after the password still shown, signs in with what the
  // fields show then.
  await page.click('text=返回登录');
  await page.locator('.login-form [data-field="account"]').fill('');
  await page.locator('.login-form [data-field="account"]').pressSequentially(' my pass ');
  await page.locator('.login-form [data-field="account"]').blur();
  assert.equal(await page.inputValue('.login-form [data-field="account"]'), 'my pass');
  const login = { '.login-form [data-field="account"]': '  super@brivane.test   ', '.login-form [data-field="password"]': '  Super#2026pass  ' };
  assert.deepEqual(await typeAll(login), trimmedAll(login));
  await screenshot(page, 'sign-in-login-blanks');
  await page.locator('.login-form [data-field="password"]').press('End');
  await page.locator('.login-form [data-field="password"]').pressSequentially('  ');
  assert.equal(await page.inputValue('.login-form [data-field="password"]'), 'Super#2026pass  ');
  // The sign-in is held at the server while the field is read: once signed in, the page empties the
  // form (on a busy machine the reply came before the field was read, which then showed nothing).
  await stage.api.control('POST', '/__control/faults', { rules: [{ path: '/user/login', kind: 'hold', times: 1 }] });
  try {
    await page.press('.login-form [data-field="password"]', 'Enter');
    await until('the sign-in to be sent', () => sent.length === 3);
    assert.equal(await page.inputValue('.login-form [data-field="password"]'), 'Super#2026pass');
  } finally {
    await stage.api.control('DELETE', '/__control/faults');
  }
  await page.waitForSelector('.home-page');
  assert.deepEqual(sent[2].query, { account: 'super@brivane.test', password: 'Super#2026pass' });
  assert.equal(await page.evaluate(() => localStorage.getItem('brivane:lastLoginAccount')), 'super@brivane.test');

  // ERP账号: the account and the password of an ERP login.
  await page.evaluate(() => (location.hash = '#/layout/integration/erpLogin'));
  await page.waitForSelector('.erp-login__item');
  const erp = { '[data-field="erp-account"]': ' cg02  ', '[data-field="erp-password"]': '  cg02-pass ' };
  assert.deepEqual(await typeAll(erp), trimmedAll(erp));
  await screenshot(page, 'sign-in-erp-account-blanks');
  const erpLogins = () => sent.filter((r) => r.path.endsWith('erpLogin'));
  const before = erpLogins().length;
  await page.press('[data-field="erp-password"]', 'Enter');
  await page.waitForSelector('.ant-message:has-text("ERP登录成功")');
  assert.deepEqual(
    erpLogins()
      .slice(before)
      .map((r) => [r.query.username, r.query.password]),
    [['cg02', 'cg02-pass']],
  );
  await context.close();
});
