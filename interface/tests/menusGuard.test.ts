import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { defineComponent } from 'vue';
import {
  breadcrumbFor,
  buildMenus,
  canAccessRoute,
  menuSelectionFor,
  tabForRoute,
  type BuiltMenuEntry,
} from '../frame/router/menus';
import { roleCheckerFor } from '../frame/stores/roles';
import { router } from '../frame/router';
import { useUserInfoStore } from '../frame/stores/user';
import { feedbackSpies, freshPinia } from './helpers';
import { installRoutes } from '../routes';

installRoutes();

const titles = (entries: BuiltMenuEntry[]): string[] => entries.map((e) => e.title);
const flatten = (entries: BuiltMenuEntry[]): BuiltMenuEntry[] => entries.flatMap((e) => [e, ...flatten(e.children ?? [])]);

describe('menus by role', () => {
  it.each([
    ['super_admin_permission', ['首页', '我的账户', '系统管理', 'ERP工具', '自动化', 'ZQ工作台', '医药运营后台', '设置', '系统对接']],
    ['erp_internal', ['首页', '我的账户', 'ERP工具', '自动化', 'ZQ工作台', '医药运营后台', '设置', '系统对接']],
    ['admin', ['首页', '我的账户', '自动化', '医药运营后台', '设置', '系统对接']],
    ['user', ['首页', '我的账户', '自动化', '医药运营后台', '设置', '系统对接']],
  ])('%s sees %j', (role, expected) => {
    const menus = buildMenus(roleCheckerFor(role));
    expect(titles(menus.allMenus)).toEqual(expected);
    const integration = menus.menuGroups.find((g) => g.key === 'systemIntegration')!;
    expect(titles(integration.children!)).toEqual(role === 'user' || role === 'admin' ? ['医药登录'] : ['医药登录', 'ERP登录']);
  });

  it('an empty role sees only entries without roles', () => {
    const check = (...roles: string[]) => (roles.length === 0 ? true : false);
    const all = flatten(buildMenus(check).allMenus).map((e) => e.key);
    expect(all).not.toContain('systemManagement');
    expect(all).not.toContain('inteErpLogin');
    expect(all).toContain('inteDrugLogin');
  });

  it('offline invoicing unavailable: the entry is disabled with the reason', () => {
    const entry = (available: boolean, reason: string) =>
      flatten(buildMenus(roleCheckerFor('erp_internal'), available, reason).allMenus).find((e) => e.key === 'invoicesClient')!;
    expect(entry(false, '当前账号未绑定企业机构')).toMatchObject({ disabled: true, disabledReason: '当前账号未绑定企业机构' });
    expect(entry(true, 'x')).toMatchObject({ disabled: false });
    expect(entry(true, 'x').disabledReason).toBeUndefined();
  });

  it.each([
    ['adminUser', 'user', false],
    ['adminUser', 'super_admin_permission', true],
    ['adminUserRechargeRecords', 'erp_internal', false],
    ['adminUserRechargeRecords', 'super_admin_permission', true],
    ['inteErpLogin', 'user', false],
    ['inteDrugLogin', 'user', true],
    ['billing', 'erp_internal', true],
    ['notInTheMenu', 'user', true],
  ])('canAccessRoute(%s) for %s is %s', (route, role, expected) => {
    expect(canAccessRoute(route, roleCheckerFor(role))).toBe(expected);
  });

  it('a route without a menu entry borrows its parent: selection, breadcrumb and tab', () => {
    const menus = buildMenus(roleCheckerFor('super_admin_permission')).allMenus;
    expect(menuSelectionFor(menus, 'adminUserRechargeRecords')).toEqual({
      selectedKeys: ['menu-item:adminUser'],
      openKeys: ['sub-menu:systemManagement'],
    });
    expect(breadcrumbFor(menus, 'adminUserRechargeRecords').map((c) => c.title)).toEqual(['系统管理', '用户管理', '充值记录']);
    expect(tabForRoute(menus, 'adminUserRechargeRecords')).toEqual({
      key: 'adminUserRechargeRecords',
      title: '充值记录',
      pathName: 'adminUserRechargeRecords',
    });
  });

  it('deep entries open every ancestor group; unknown routes fall back to 首页', () => {
    const menus = buildMenus(roleCheckerFor('super_admin_permission')).allMenus;
    expect(menuSelectionFor(menus, 'adminMembershipPlan')).toEqual({
      selectedKeys: ['menu-item:adminMembershipPlan'],
      openKeys: ['sub-menu:systemManagement', 'sub-menu:membershipManagement'],
    });
    expect(breadcrumbFor(menus, 'nowhere')).toEqual([{ key: 'home', title: '首页' }]);
    expect(tabForRoute(menus, 'nowhere')).toEqual({ key: 'nowhere', title: '首页', pathName: 'nowhere' });
    expect(menuSelectionFor(menus, 'nowhere')).toEqual({ selectedKeys: [], openKeys: [] });
  });
});

describe('guard', () => {
  const Stub = defineComponent({ template: '<div />' });
  beforeAll(() => {
    for (const [name, path] of [
      ['adminUser', 'admin/user'],
      ['invoicesClient', 'invoicesClient'],
      ['inteDrugLogin', 'integration/drugLogin'],
    ]) {
      router.addRoute('layout', { path, name, component: Stub });
    }
  });
  beforeEach(async () => {
    localStorage.clear();
    freshPinia();
    await router.replace('/nowhere');
  });

  function signInAs(role: string, extra: Record<string, unknown> = {}) {
    useUserInfoStore().applyUserRecord({ uniqueId: 'u1', accessToken: 't', role, ...extra });
  }

  it.each([
    ['signed out, a layout page', null, '/layout/integration/drugLogin', 'login', null],
    ['signed in, "/"', 'user', '/', 'home', null],
    ['signed in, "/login"', 'user', '/login', 'home', null],
    ['role may not see the page', 'user', '/layout/admin/user', 'home', '没有权限访问该页面'],
    ['super admin reaches an admin page', 'super_admin_permission', '/layout/admin/user', 'adminUser', null],
    ['offline invoicing unavailable, stored reason', 'erp_internal', '/layout/invoicesClient', 'home', '当前账号未绑定企业机构'],
    ['an address without a route passes', 'user', '/layout/nothing-here', undefined, null],
  ])('%s', async (_name, role, path, expectedName, refusal) => {
    const { messageError } = feedbackSpies();
    if (role) signInAs(role);
    await router.push(path);
    expect(router.currentRoute.value.name).toBe(expectedName);
    if (refusal) expect(messageError).toHaveBeenCalledWith(refusal);
    else expect(messageError).not.toHaveBeenCalled();
  });

  it('offline invoicing: an empty reason uses the default text; available passes', async () => {
    const { messageError } = feedbackSpies();
    signInAs('erp_internal', { offlineInvoiceAvailable: false, offlineInvoiceDisabledReason: '' });
    await router.push('/layout/invoicesClient');
    expect(messageError).toHaveBeenCalledWith('当前账号不能使用线下开票');
    useUserInfoStore().userInfo.offlineInvoiceAvailable = true;
    await router.push('/layout/invoicesClient');
    expect(router.currentRoute.value.name).toBe('invoicesClient');
  });

  it('an unknown stored role resets the user state and leads to sign-in', async () => {
    const { error } = feedbackSpies();
    signInAs('root');
    await router.push('/layout/home');
    expect(router.currentRoute.value.name).toBe('login');
    expect(error).toHaveBeenCalledWith({ message: '用户角色错误', description: '非法角色: root' });
    expect(useUserInfoStore().userInfo.uniqueId).toBe('');
  });

  it('an empty role passes without role checks', async () => {
    feedbackSpies();
    signInAs('');
    await router.push('/layout/admin/user');
    expect(router.currentRoute.value.name).toBe('adminUser');
  });
});
