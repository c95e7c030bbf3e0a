// Actions that send a change run once, however they are triggered again while they run
// (e2e/once-helpers.mjs): the administration pages, WeCom, sign-in and the header's nickname, as a
// table of pages × actions × ways, each change counted where the stand-in server received it.
// Also a table of dialogs that change, then load their list again: when that reload fails, the
// change (saved) closes its dialog and says so, and the failed reload is reported on its own; and
// dialogs held as their success closes them: Enter on the button that sent sends nothing more.
import { chromiumStage } from '../harness.mjs';
import { SUPER, USER, message, messageShown, okOf, onceKit, row, unique } from '../once-helpers.mjs';

const stage = chromiumStage();
const { openAs, adminCode, testSentOnce, testReloadFails, testClosedDialogOk } = onceKit(stage);

testSentOnce([
  {
    page: '用户管理',
    open: () => openAs(SUPER, '#/layout/admin/user', '.admin-user-page .ant-table-row'),
    actions: [
      {
        action: '会员管理 确定',
        async ready(page) {
          await row(page, 'admin@brivane.test').locator('.admin-user__member').click();
          await page.waitForSelector('.user-membership-dialog .ant-select-selection-item');
          await page.fill('.user-membership-dialog [data-field="verifyCode"]', await adminCode(page, 'recharge_member'));
        },
        target: okOf('user-membership-dialog'),
        path: '/user/membership/extend',
        method: 'POST',
        sent: 1,
        ways: ['double click', 'Enter, then Enter again while it runs'],
        done: async (page) => {
          await message(page, '会员开通/延期成功');
          await page.locator('.user-membership-dialog .ant-modal').waitFor({ state: 'hidden' });
        },
      },
      {
        action: '修改昵称 确定',
        async ready(page) {
          await row(page, 'admin@brivane.test').locator('.admin-user__nickname').click();
          await page.fill('.user-nickname-dialog [data-field="nickname"]', unique('管理员'));
        },
        target: okOf('user-nickname-dialog'),
        path: '/user/updateUserNickname',
        method: 'POST',
        sent: 1,
        ways: ['double click'],
        done: async (page) => {
          await message(page, '昵称修改成功');
          await page.locator('.user-nickname-dialog .ant-modal').waitFor({ state: 'hidden' });
        },
      },
    ],
  },
  {
    page: '企业机构',
    open: () => openAs(SUPER, '#/layout/admin/enterprise-organization', '.enterprise-organization-page .ant-table-row'),
    actions: [
      {
        action: '新增企业机构 确定',
        async ready(page) {
          await page.click('button:has-text("新增企业机构")');
          await page.fill('.org-dialog [data-field="organizationName"]', unique('一次机构'));
        },
        target: okOf('org-dialog'),
        path: '/enterpriseOrganizations',
        method: 'POST',
        sent: 1,
        ways: ['double click', 'Enter, then Enter again while it runs'],
        done: async (page) => {
          await message(page, '企业机构已保存');
          await page.locator('.org-dialog .ant-modal').waitFor({ state: 'hidden' });
        },
      },
    ],
  },
  {
    page: '会员套餐',
    open: () => openAs(SUPER, '#/layout/admin/membershipPlan', '.membership-plan-admin .ant-table-row'),
    actions: [
      {
        action: '上架/停用 确定',
        async ready(page) {
          await row(page, 'pro_month').locator('.ant-switch').click();
          await page.waitForSelector('.plan-status-dialog .ant-modal-title');
          await page.fill('.plan-status-dialog [data-field="verifyCode"]', await adminCode(page, 'manage_membership_plan'));
        },
        target: okOf('plan-status-dialog'),
        path: '/user/membership/plans/pro_month/active',
        method: 'POST',
        sent: 1,
        ways: ['double click', 'Enter, then Enter again while it runs'],
        done: async (page) => {
          await page.waitForSelector('.ant-message-notice:has-text("会员套餐已")');
          await page.locator('.plan-status-dialog .ant-modal').waitFor({ state: 'hidden' });
          await page.waitForSelector('.ant-message-notice', { state: 'detached' });
        },
      },
    ],
  },
  {
    page: '外部资源',
    open: () => openAs(SUPER, '#/layout/admin/external-resource', '.external-resource-page .ant-table-row'),
    actions: [
      {
        action: '编辑连接 确定',
        async ready(page) {
          await row(page, '杭州库存库').locator('a:has-text("编辑")').click();
          await page.fill('.data-source-dialog [data-field="sourceName"]', unique('杭州库存库'));
        },
        target: okOf('data-source-dialog'),
        path: '/externalResource/dataSources/2',
        method: 'PUT',
        sent: 1,
        ways: ['double click', 'Enter, then Enter again while it runs'],
        done: async (page) => {
          await message(page, '连接保存成功');
          await page.locator('.data-source-dialog .ant-modal').waitFor({ state: 'hidden' });
          await page.waitForSelector('.ant-message-notice', { state: 'detached' });
        },
      },
    ],
  },
  {
    page: '发送记录（管理）',
    open: () => openAs(SUPER, '#/layout/admin/record', '.send-records td:has-text("13800000001")'),
    actions: [
      {
        action: '清理 仅统计',
        async ready(page) {
          await page.click('.send-records [data-action="cleanup"]');
          await page.waitForSelector('.ant-modal-title:has-text("清理过期发送记录")');
        },
        target: (page) => page.locator('.ant-modal [data-action="dry-run"]'),
        path: '/message_send_record/cleanup',
        method: 'POST',
        sent: 1,
        ways: ['double click', 'Enter, then Enter again while it runs'],
        done: async (page) => {
          await page.waitForSelector('.ant-message-notice:has-text("匹配")');
          await page.waitForSelector('.ant-modal-wrap', { state: 'hidden' });
          await page.waitForSelector('.ant-message-notice', { state: 'detached' });
        },
      },
    ],
  },
  {
    page: '企业微信通知',
    open: () => openAs(USER, '#/layout/wecomNotification', '.wecom-notification .ant-alert'),
    actions: [
      {
        action: '创建通知群',
        async ready(page) {
          await page.click('.wecom-notification .ant-tabs-tab:has-text("通知群")');
          await page.click('.group-selector .ant-tabs-tab:has-text("创建通知群")');
          await page.fill('.group-selector [data-field="group-name"]', unique('一次通知群'));
          await page.click('.group-selector button:has-text("使用当前已选成员")');
        },
        target: (page) => page.locator('.group-selector button:has-text("创建通知群")'),
        path: '/qiye_weixin_api/member_group/create',
        method: 'POST',
        sent: 1,
        ways: ['double click', 'Enter, then Enter again while it runs'],
        others: { 'POST /wecom_group/group_data_source': 1 },
        done: (page) => messageShown(page, '创建通知群成功'),
      },
    ],
  },
]);

// A sign-in leaves its page: each way opens it anew.
testSentOnce([
  {
    page: '登录',
    fresh: true,
    async open() {
      const opened = await stage.open({ hash: '#/login' });
      await opened.page.waitForSelector('.login-form');
      return opened;
    },
    actions: [
      {
        action: '密码框回车',
        async ready(page) {
          await page.fill('[data-field="account"]', USER[0]);
          await page.fill('[data-field="password"] input, input[data-field="password"]', USER[1]);
        },
        target: (page) => page.locator('[data-field="password"] input, input[data-field="password"]').first(),
        path: '/user/login',
        method: 'POST',
        sent: 1,
        ways: ['Enter in the field, then Enter again while it runs'],
        done: (page) => page.waitForSelector('.home-page'),
      },
      {
        action: '登录',
        async ready(page) {
          await page.fill('[data-field="account"]', USER[0]);
          await page.fill('[data-field="password"] input, input[data-field="password"]', USER[1]);
        },
        target: (page) => page.locator('.login-form button.ant-btn-primary'),
        path: '/user/login',
        method: 'POST',
        sent: 1,
        ways: ['double click'],
        done: (page) => page.waitForSelector('.home-page'),
      },
    ],
  },
  {
    page: '页头',
    open: () => openAs(USER, '#/layout/home', '.home-page'),
    actions: [
      {
        action: '昵称框回车',
        async ready(page) {
          await page.click('.nickname-edit');
          await page.fill('.nickname-input input, input.nickname-input', unique('一次昵称'));
        },
        target: (page) => page.locator('.nickname-input input, input.nickname-input').first(),
        path: '/user/updateUserNickname',
        method: 'POST',
        sent: 1,
        ways: ['Enter in the field, then Enter again while it runs'],
        done: (page) => messageShown(page, '昵称更新成功'),
      },
    ],
  },
]);

// ---- a change, then its list again: the reload fails ----

const reloads = [
  {
    page: '用户管理',
    dialog: '会员管理',
    open: () => openAs(SUPER, '#/layout/admin/user', '.admin-user-page .ant-table-row'),
    async ready(page) {
      await row(page, '13800000001').locator('.admin-user__member').click();
      await page.waitForSelector('.user-membership-dialog .ant-select-selection-item');
      await page.fill('.user-membership-dialog [data-field="verifyCode"]', await adminCode(page, 'recharge_member'));
    },
    box: 'user-membership-dialog',
    change: ['POST', '/user/membership/extend'],
    list: { path: '/user/getUserList', kind: 'notOk', msg: '用户服务维护中', times: 1 },
    done: '会员开通/延期成功',
    failedList: '获取用户列表异常',
    shot: 'once-membership-reload-failed',
  },
  {
    page: '用户管理',
    dialog: '暂停会员权益',
    open: () => openAs(SUPER, '#/layout/admin/user', '.admin-user-page .ant-table-row'),
    async ready(page) {
      await row(page, '13800000001').locator('.admin-user__member-switch').click();
      await page.waitForSelector('.user-member-switch-dialog .ant-modal-title');
      await page.fill('.user-member-switch-dialog [data-field="verifyCode"]', await adminCode(page, 'pause_member'));
    },
    box: 'user-member-switch-dialog',
    change: ['POST', '/user/membership/active'],
    list: { path: '/user/getUserList', kind: 'notOk', msg: '用户服务维护中', times: 1 },
    done: '会员状态更新成功',
    failedList: '获取用户列表异常',
  },
  {
    page: '会员套餐',
    dialog: '停用会员套餐',
    open: () => openAs(SUPER, '#/layout/admin/membershipPlan', '.membership-plan-admin .ant-table-row'),
    async ready(page) {
      await row(page, 'starter_year').locator('.ant-switch').click();
      await page.waitForSelector('.plan-status-dialog .ant-modal-title');
      await page.fill('.plan-status-dialog [data-field="verifyCode"]', await adminCode(page, 'manage_membership_plan'));
    },
    box: 'plan-status-dialog',
    change: ['POST', '/user/membership/plans/starter_year/active'],
    list: { path: '/user/membership/plans/admin', kind: 'notOk', msg: '套餐服务维护中', times: 1 },
    done: '会员套餐已',
    failedList: '获取会员套餐管理列表异常',
  },
  {
    page: '企业机构',
    dialog: '新增企业机构',
    open: () => openAs(SUPER, '#/layout/admin/enterprise-organization', '.enterprise-organization-page .ant-table-row'),
    async ready(page) {
      await page.click('button:has-text("新增企业机构")');
      await page.fill('.org-dialog [data-field="organizationName"]', unique('刷新失败机构'));
    },
    box: 'org-dialog',
    change: ['POST', '/enterpriseOrganizations'],
    // The create passes; the list after it fails.
    list: { path: '/enterpriseOrganizations', kind: 'notOk', msg: '机构服务维护中', after: 1, times: 1 },
    done: '企业机构已保存',
    failedList: '获取企业机构异常',
  },
  {
    page: '外部资源',
    dialog: '数据库连接',
    open: () => openAs(SUPER, '#/layout/admin/external-resource', '.external-resource-page .ant-table-row'),
    async ready(page) {
      await row(page, '杭州库存库').locator('a:has-text("编辑")').click();
      await page.fill('.data-source-dialog [data-field="sourceName"]', unique('杭州库存库'));
    },
    box: 'data-source-dialog',
    change: ['PUT', '/externalResource/dataSources/2'],
    list: { path: '/externalResource/dataSources', kind: 'notOk', msg: '连接服务维护中', times: 1 },
    done: '连接保存成功',
    // The list's call says its failure; the page says nothing more of it.
    failedList: '获取外部数据库连接异常',
  },
];

testReloadFails(reloads);

// ---- Enter on the dialog its change has just closed ----

// Every dialog above closes through the frame's changeDialog: two of them here (one that checks its
// form before it sends), and a dialog of its own.
testClosedDialogOk([
  ...reloads.filter((r) => ['停用会员套餐', '会员管理'].includes(r.dialog)),
  {
    page: '发送记录（管理）',
    dialog: '清理 仅统计',
    open: () => openAs(SUPER, '#/layout/admin/record', '.send-records td:has-text("13800000001")'),
    async ready(page) {
      await page.click('.send-records [data-action="cleanup"]');
      await page.waitForSelector('.ant-modal-title:has-text("清理过期发送记录")');
    },
    modal: '.ant-modal:has(.ant-modal-title:has-text("清理过期发送记录"))',
    ok: (page) => page.locator('.ant-modal [data-action="dry-run"]'),
    change: ['POST', '/message_send_record/cleanup'],
  },
]);
