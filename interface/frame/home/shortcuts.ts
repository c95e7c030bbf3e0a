import { UserRole } from '../stores/roles';

export interface HomeShortcut {
  title: string;
  route: string;
  description: string;
  role?: string;
}

export const homeShortcuts: HomeShortcut[] = [
  { title: '自动开单', route: 'autoBill', description: '批量处理适合自动化的单据', role: UserRole.ERP },
  { title: '一键拼团', route: 'groupBuy', description: '集中处理医药运营活动' },
  { title: '智能调价', route: 'priceAdjustment', description: '快速进入调价工作区' },
  { title: '医药登录', route: 'inteDrugLogin', description: '登录并更新各医药平台后台账号' },
  { title: '企业微信通知', route: 'wecomNotification', description: '发送消息和查看通知配置' },
];

export const homeTips = [
  { title: '优先从高频入口开始', description: '首页保留常用页面入口，减少在左侧菜单里来回切换。' },
  { title: '配置和通知建议定期检查', description: '开始处理业务前，可以先确认账号授权和企业微信通知是否正常。' },
  { title: '首页会跟随权限展示内容', description: '不同角色看到的快捷入口会不同，避免无关模块占据主视线。' },
];

export function visibleShortcuts(hasRole: (...roles: string[]) => boolean): HomeShortcut[] {
  return homeShortcuts.filter((s) => !s.role || hasRole(s.role)).slice(0, 6);
}

export function primaryEntry(visible: HomeShortcut[]): { title: string; route: string } {
  return visible[0] ?? { title: '进入首页', route: 'home' };
}

export function greeting(nickname: string, account: string): string {
  return `${nickname || account || '当前用户'}，这里集中放了常用页面入口和一些使用提醒，方便你直接开始当天的处理工作。`;
}
