import { beforeEach, describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import { defaultUserInfo, mergeUserInfoDefaults, useUserInfoStore } from '../frame/stores/user';
import { usePageTabsStore } from '../frame/stores/tabs';
import { useUserConfigStore } from '../frame/stores/userConfig';
import { currentUserHasRole, roleAllows, validateRole } from '../frame/stores/roles';
import { resetUserState } from '../frame/stores/reset';
import { useKxERPStore } from '../erp/kxERPStore';
import { feedbackSpies, freshPinia } from './helpers';
import { installErpArea } from '../erp/area';

installErpArea();

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  freshPinia();
});

describe('userInfoStore persistence', () => {
  it('repairs an older stored record: missing records get defaults, stored values and unknown keys stay', () => {
    localStorage.setItem(
      'userInfoStore',
      JSON.stringify({
        userInfo: {
          accessToken: 't1',
          uniqueId: 'u1',
          role: 'user',
          password: 'leaked',
          activeDrugPlatforms: ['a', 'b'],
          enterpriseOrganization: null,
          legacyField: 7,
        },
      }),
    );
    const u = useUserInfoStore().userInfo;
    expect(u.accessToken).toBe('t1');
    expect(u.activeDrugPlatforms).toEqual(['a', 'b']);
    expect(u.membership).toEqual(defaultUserInfo().membership);
    expect(u.timeConfig).toEqual(defaultUserInfo().timeConfig);
    expect(u.enterpriseOrganization).toBeNull();
    expect(u.legacyField).toBe(7);
    expect(u.password).toBe('');
  });

  it('never writes the password to storage', async () => {
    const store = useUserInfoStore();
    store.applyUserRecord({ accessToken: 'tok', uniqueId: 'u9', password: 'secret' });
    store.userInfo.password = 'typed';
    await nextTick();
    const stored = JSON.parse(localStorage.getItem('userInfoStore')!);
    expect(stored.userInfo.accessToken).toBe('tok');
    expect('password' in stored.userInfo).toBe(false);
  });

  it.each(['{not json', '"just text"', 'null'])('ignores an unreadable stored value %s', (raw) => {
    localStorage.setItem('userInfoStore', raw);
    const u = useUserInfoStore().userInfo;
    expect(u.uniqueId).toBe('');
    expect(u.offlineInvoiceDisabledReason).toBe('当前账号未绑定企业机构');
  });

  it('resetUserInfo keeps the same record object', () => {
    const store = useUserInfoStore();
    const ref = store.userInfo;
    store.applyUserRecord({ uniqueId: 'x', role: 'admin', membership: { ...defaultUserInfo().membership, isMember: true } });
    store.resetUserInfo();
    expect(store.userInfo).toBe(ref);
    expect(ref.uniqueId).toBe('');
    expect(ref.membership.isMember).toBe(false);
  });
});

describe('mergeUserInfoDefaults', () => {
  it.each([
    ['list replaced whole', [], ['x'], ['x']],
    ['list default when stored is not a list', ['d'], 'x', ['d']],
    ['stored null stays null', 'd', null, null],
    ['absent takes the default', 'd', undefined, 'd'],
    ['null where a record is due becomes the record', { a: 1 }, null, { a: 1 }],
    ['record keeps stored-only keys', { a: 1 }, { a: 2, b: 3 }, { a: 2, b: 3 }],
    ['nested defaults filled', { t: { s: '', e: '' } }, { t: { s: '9' } }, { t: { s: '9', e: '' } }],
  ])('%s', (_name, defaults, stored, expected) => {
    expect(mergeUserInfoDefaults(defaults, stored)).toEqual(expected);
  });
});

describe('pageTabsStore', () => {
  const tab = (key: string) => ({ key, title: key.toUpperCase(), pathName: key });
  const setup = (keys: string[], active: string) => {
    const s = usePageTabsStore();
    keys.forEach((k) => s.openTab(tab(k)));
    s.setActive(active);
    return s;
  };

  it.each([
    ['active middle tab: right neighbour', ['a', 'b', 'c'], 'b', 'b', ['a', 'c'], 'c'],
    ['active last tab: left neighbour', ['a', 'c'], 'c', 'c', ['a'], 'a'],
    ['inactive tab: active unchanged', ['a', 'b', 'c'], 'c', 'a', ['b', 'c'], 'c'],
    ['only tab: nothing changes', ['a'], 'a', 'a', ['a'], 'a'],
    ['unknown key: nothing changes', ['a', 'b'], 'b', 'z', ['a', 'b'], 'b'],
  ])('closeTab, %s', (_name, keys, active, close, left, nextActive) => {
    const s = setup(keys, active);
    expect(s.closeTab(close)).toBe(nextActive);
    expect(s.tabs.map((t) => t.key)).toEqual(left);
    expect(s.activeKey).toBe(nextActive);
  });

  it('openTab retitles an existing tab in place and activates it', () => {
    const s = setup(['a', 'b', 'c'], 'c');
    s.openTab({ key: 'a', title: 'New', pathName: 'a2' });
    expect(s.tabs.map((t) => [t.key, t.title, t.pathName])).toEqual([
      ['a', 'New', 'a2'],
      ['b', 'B', 'b'],
      ['c', 'C', 'c'],
    ]);
    expect(s.activeKey).toBe('a');
  });

  it('pruneInvalidRoutes drops unknown routes and moves the active key to the first kept tab', () => {
    const s = setup(['a', 'b', 'c'], 'c');
    s.pruneInvalidRoutes(['a', 'b']);
    expect(s.tabs.map((t) => t.key)).toEqual(['a', 'b']);
    expect(s.activeKey).toBe('a');
  });

  it('read-back drops malformed tabs and repairs the active key; storage is session storage', async () => {
    sessionStorage.setItem(
      'pageTabsStore',
      JSON.stringify({ tabs: [tab('a'), { key: 'b', title: 3, pathName: 'b' }, null, tab('c')], activeKey: 'b' }),
    );
    const s = usePageTabsStore();
    expect(s.tabs.map((t) => t.key)).toEqual(['a', 'c']);
    expect(s.activeKey).toBe('a');
    s.openTab(tab('d'));
    await nextTick();
    expect(JSON.parse(sessionStorage.getItem('pageTabsStore')!).activeKey).toBe('d');
    expect(localStorage.getItem('pageTabsStore')).toBeNull();
  });

  it('a tab leads back to its route with the parameters and query it was left with', async () => {
    const s = setup(['adminRechargeRecords'], 'adminRechargeRecords');
    const user = { key: 'adminUserRechargeRecords', title: '充值记录', pathName: 'adminUserRechargeRecords' };
    s.openTab({ ...user, params: { userUniqueId: 'u-m01' }, query: { account: 'm01@x', nickname: '甲' } });
    s.openTab({ ...tab('adminRechargeRecords'), params: {}, query: {} });
    expect(s.tabLocation('adminUserRechargeRecords')).toEqual({ name: 'adminUserRechargeRecords', params: { userUniqueId: 'u-m01' }, query: { account: 'm01@x', nickname: '甲' } });
    expect(s.tabLocation('adminRechargeRecords')).toEqual({ name: 'adminRechargeRecords' });
    // Another user on the same route: the tab follows, in its place.
    s.openTab({ ...user, params: { userUniqueId: 'u-m02' } });
    expect(s.tabs.map((t) => t.key)).toEqual(['adminRechargeRecords', 'adminUserRechargeRecords']);
    expect(s.tabLocation('adminUserRechargeRecords')).toEqual({ name: 'adminUserRechargeRecords', params: { userUniqueId: 'u-m02' } });
    await nextTick();
    // A tab without a location is stored as before.
    expect(JSON.parse(sessionStorage.getItem('pageTabsStore')!).tabs[0]).toEqual(tab('adminRechargeRecords'));
  });

  it('stored tabs without a location, or with one that cannot be used, open their route alone', () => {
    sessionStorage.setItem(
      'pageTabsStore',
      JSON.stringify({
        tabs: [tab('a'), { ...tab('b'), params: { id: 7 } }, { ...tab('c'), params: { id: 'x' }, query: 'q=1' }, { ...tab('d'), query: { k: ['1', null] } }],
        activeKey: 'a',
      }),
    );
    const s = usePageTabsStore();
    expect(['a', 'b', 'c', 'd'].map((k) => s.tabLocation(k))).toEqual([
      { name: 'a' },
      { name: 'b' },
      { name: 'c', params: { id: 'x' } },
      { name: 'd', query: { k: ['1', null] } },
    ]);
  });
});

describe('roles', () => {
  it.each([
    ['super_admin_permission', [], true],
    ['user', [], false],
    ['user', ['user', 'admin'], true],
    ['admin', ['erp_internal'], false],
    ['super_admin_permission', ['erp_internal'], true],
  ])('roleAllows(%s, %j) is %s', (role, allowed, expected) => {
    expect(roleAllows(role, ...allowed)).toBe(expected);
  });

  it('validateRole refuses an unknown role with a notification and an error', () => {
    const { error } = feedbackSpies();
    expect(validateRole('erp_internal')).toBe('erp_internal');
    expect(() => validateRole('root')).toThrow('非法角色: root');
    expect(error).toHaveBeenCalledWith({ message: '用户角色错误', description: '非法角色: root' });
  });

  it.each([
    ['', ['user'], false],
    ['user', ['user'], true],
    ['bogus', ['user'], false],
    ['super_admin_permission', ['erp_internal'], true],
  ])('currentUserHasRole with role %j', (role, allowed, expected) => {
    feedbackSpies();
    useUserInfoStore().userInfo.role = role;
    expect(currentUserHasRole(...allowed)).toBe(expected);
  });
});

describe('resetUserState', () => {
  it('resets the user, empties the configuration by type and clears the ERP sessions; tabs stay', () => {
    const user = useUserInfoStore();
    user.applyUserRecord({ uniqueId: 'u1', accessToken: 't', role: 'user' });
    const config = useUserConfigStore().userConfig;
    Object.assign(config, { excelPath: 'C:/a.xlsx', browserPath: '/usr/bin/chromium', retries: 3, flags: ['x'], extra: { a: 1 }, on: true });
    const erp = useKxERPStore();
    erp.setAccountSession({ accountUniqueId: 'a1', account: 'cg', accountInfo: {}, dsid: 'D', JSESSIONID: 'J' });
    usePageTabsStore().openTab({ key: 'home', title: '首页', pathName: 'home' });

    resetUserState();

    expect(user.userInfo.uniqueId).toBe('');
    expect(user.userInfo.accessToken).toBe('');
    expect({ ...config }).toEqual({ excelPath: '', browserPath: '', retries: 0, flags: [], extra: {}, on: false });
    expect(erp.kxERPConfig.accountSessions.size).toBe(0);
    expect([erp.kxERPConfig.dsid, erp.kxERPConfig.JSESSIONID]).toEqual(['', '']);
    expect(usePageTabsStore().tabs).toHaveLength(1);
  });
});
