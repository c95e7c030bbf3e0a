// The menu model: entries with the roles that may see them, and what the layout derives from a
// route name (menus by role, breadcrumbs, tabs, menu selection). A page entry's key is its route name.
import { UserRole, type RoleCheck } from '../stores/roles';
import type { PageTab } from '../stores/tabs';

export type MenuIcon =
  | 'home'
  | 'user'
  | 'team'
  | 'rocket'
  | 'robot'
  | 'apartment'
  | 'shop'
  | 'setting'
  | 'usergroupAdd';

export interface MenuEntry {
  key: string;
  title: string;
  icon?: MenuIcon;
  pathName?: string;
  roles?: string[];
  requiresOfflineInvoice?: boolean;
  children?: MenuEntry[];
}

export interface BuiltMenuEntry {
  key: string;
  title: string;
  icon?: MenuIcon;
  pathName?: string;
  disabled: boolean;
  disabledReason?: string;
  children?: BuiltMenuEntry[];
}

export interface Crumb {
  key: string;
  title: string;
  pathName?: string;
}

const page = (key: string, title: string, extra: Partial<MenuEntry> = {}): MenuEntry => ({ key, title, pathName: key, ...extra });

export const homeMenuItems: MenuEntry[] = [page('home', '首页', { icon: 'home' })];

export const groupMenuItems: MenuEntry[] = [
  {
    key: 'myAccount',
    title: '我的账户',
    icon: 'user',
    children: [
      page('membership', '会员信息'),
      page('membershipPlans', '会员套餐'),
      page('membershipRecords', '充值记录'),
      page('accountMessageSendRecords', '发送记录'),
    ],
  },
  {
    key: 'systemManagement',
    title: '系统管理',
    icon: 'team',
    roles: [UserRole.SuperAdmin],
    children: [
      page('adminUser', '用户管理'),
      page('adminEnterpriseOrganization', '企业机构'),
      {
        key: 'membershipManagement',
        title: '会员管理',
        children: [
          page('adminMembershipPlan', '会员套餐'),
          page('adminRechargeRecords', '充值记录'),
          page('adminMembershipChangeLog', '会员变更记录'),
        ],
      },
      { key: 'dataSourceManagement', title: '数据源管理', children: [page('adminExternalResource', '外部资源')] },
      { key: 'systemOps', title: '系统运维', children: [page('adminRecord', '发送记录'), page('adminSystemLog', '系统日志')] },
    ],
  },
  {
    key: 'erpTools',
    title: 'ERP工具',
    icon: 'rocket',
    roles: [UserRole.ERP],
    children: [
      page('billOfLading', '提单'),
      page('billing', '开单'),
      page('autoBill', '自动开单'),
      page('reconciliation', '销售对账'),
      page('invoicesClient', '线下发票', { requiresOfflineInvoice: true }),
      page('invoicesClientLegacy', '线下开票（旧版）'),
    ],
  },
  {
    key: 'automation',
    title: '自动化',
    icon: 'robot',
    children: [
      { key: 'taxInvoice', title: '税务发票', children: [page('autoInvoice', '开票工作台'), page('invoiceIssueRecords', '开票记录')] },
    ],
  },
  {
    key: 'zqWorkspace',
    title: 'ZQ工作台',
    icon: 'apartment',
    roles: [UserRole.ERP],
    children: [page('flowDirection', '流向'), page('zqSupply', '供货')],
  },
  {
    key: 'drugOperation',
    title: '医药运营后台',
    icon: 'shop',
    children: [page('groupBuy', '一键拼团'), page('priceAdjustment', '智能调价')],
  },
  {
    key: 'settings',
    title: '设置',
    icon: 'setting',
    children: [page('userConfig', '用户配置'), page('wecomNotification', '企业微信通知')],
  },
  {
    key: 'systemIntegration',
    title: '系统对接',
    icon: 'usergroupAdd',
    children: [page('inteDrugLogin', '医药登录'), page('inteErpLogin', 'ERP登录', { roles: [UserRole.ERP] })],
  },
];

/** Routes without a menu entry and the menu route that stands for them. */
export const menuParentRoutes: Record<string, string> = { adminUserRechargeRecords: 'adminUser' };

export const breadcrumbOverrides: Record<string, Crumb[]> = {
  adminUserRechargeRecords: [
    { key: 'systemManagement', title: '系统管理' },
    { key: 'adminUser', title: '用户管理', pathName: 'adminUser' },
    { key: 'adminUserRechargeRecords', title: '充值记录', pathName: 'adminUserRechargeRecords' },
  ],
};

export const menuItemKey = (key: string) => `menu-item:${key}`;
export const subMenuKey = (key: string) => `sub-menu:${key}`;

export interface BuiltMenus {
  menuItems: BuiltMenuEntry[];
  menuGroups: BuiltMenuEntry[];
  allMenus: BuiltMenuEntry[];
}

export function buildMenus(roleCheck: RoleCheck, offlineInvoiceAvailable = true, disabledReason = ''): BuiltMenus {
  const build = (entries: MenuEntry[]): BuiltMenuEntry[] =>
    entries
      .filter((e) => !e.roles || e.roles.length === 0 || roleCheck(...e.roles))
      .map((e) => {
        const disabled = Boolean(e.requiresOfflineInvoice) && !offlineInvoiceAvailable;
        const built: BuiltMenuEntry = { key: e.key, title: e.title, icon: e.icon, pathName: e.pathName, disabled };
        if (disabled) built.disabledReason = disabledReason;
        if (e.children) {
          const children = build(e.children);
          if (children.length > 0) built.children = children;
        }
        return built;
      });
  const menuItems = build(homeMenuItems);
  const menuGroups = build(groupMenuItems);
  return { menuItems, menuGroups, allMenus: [...menuItems, ...menuGroups] };
}

interface Tree {
  key: string;
  title: string;
  pathName?: string;
  children?: Tree[];
}

export function findMenuPath<T extends Tree>(entries: T[], routeName: string): T[] | undefined {
  for (const entry of entries) {
    if (entry.pathName === routeName) return [entry];
    if (entry.children) {
      const sub = findMenuPath(entry.children as T[], routeName);
      if (sub) return [entry, ...sub];
    }
  }
  return undefined;
}

export function routeRoles(routeName: string): string[] | undefined {
  const all = [...homeMenuItems, ...groupMenuItems];
  const chain = findMenuPath(all, routeName) ?? (menuParentRoutes[routeName] ? findMenuPath(all, menuParentRoutes[routeName]) : undefined);
  if (!chain) return undefined;
  for (let i = chain.length - 1; i >= 0; i--) {
    const roles = chain[i].roles;
    if (roles && roles.length > 0) return roles;
  }
  return undefined;
}

export function canAccessRoute(routeName: string, roleCheck: RoleCheck): boolean {
  const roles = routeRoles(routeName);
  return roles === undefined ? true : roleCheck(...roles);
}

export function breadcrumbFor(menus: BuiltMenuEntry[], routeName: string): Crumb[] {
  const chain = findMenuPath(menus, routeName);
  if (chain) return chain.map((e) => ({ key: e.key, title: e.title, pathName: e.pathName }));
  return breadcrumbOverrides[routeName] ?? [{ key: 'home', title: '首页' }];
}

export function tabForRoute(menus: BuiltMenuEntry[], routeName: string): PageTab {
  const crumbs = breadcrumbFor(menus, routeName);
  return { key: routeName, title: crumbs[crumbs.length - 1]?.title || routeName, pathName: routeName };
}

export function menuSelectionFor(menus: BuiltMenuEntry[], routeName: string): { selectedKeys: string[]; openKeys: string[] } {
  const chain =
    findMenuPath(menus, routeName) ?? (menuParentRoutes[routeName] ? findMenuPath(menus, menuParentRoutes[routeName]) : undefined);
  if (!chain) return { selectedKeys: [], openKeys: [] };
  return {
    selectedKeys: [menuItemKey(chain[chain.length - 1].key)],
    openKeys: chain
      .slice(0, -1)
      .filter((e) => e.children && e.children.length > 0)
      .map((e) => subMenuKey(e.key)),
  };
}
