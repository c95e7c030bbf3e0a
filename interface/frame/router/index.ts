// The hash router: "/" -> "/login", the layout with the home page, and the pages the areas add
// (interface/routes.ts): the sign-in page beside the layout, every other page under it. The guard
// runs before every navigation (sign-in required, role check, offline-invoice check).
import {
  createRouter,
  createWebHashHistory,
  type RouteLocationNormalized,
  type RouteLocationRaw,
  type RouteRecordRaw,
  type RouteRecordSingleView,
} from 'vue-router';
import { message } from 'ant-design-vue';
import { canAccessRoute } from './menus';
import { useUserInfoStore } from '../stores/user';
import { roleCheckerFor, validateRole } from '../stores/roles';
import { resetUserState } from '../stores/reset';

/** An area's routes: `top` beside the layout (the sign-in page), `layout` the pages under "/layout". */
export interface AreaRoutes {
  top?: RouteRecordRaw[];
  layout?: RouteRecordRaw[];
}

/** A page under the layout, loaded (with its style sheet) when first visited and kept alive there. */
export function layoutPage(path: string, name: string, component: RouteRecordSingleView['component']): RouteRecordSingleView {
  return { path, name, component, meta: { keepAlive: true } };
}

export const router = createRouter({
  history: createWebHashHistory(),
  routes: [
    { path: '/', redirect: '/login' },
    {
      path: '/layout',
      name: 'layout',
      component: () => import('../layout/LayoutPage.vue'),
      redirect: { name: 'home' },
      meta: { requiresAuth: true },
      children: [layoutPage('home', 'home', () => import('../home/HomePage.vue'))],
    },
  ],
});

/** Adds an area's routes (before the first navigation; adding a name again replaces its route). */
export function addAreaRoutes({ top = [], layout = [] }: AreaRoutes): void {
  for (const route of top) router.addRoute(route);
  for (const route of layout) router.addRoute('layout', route);
}

/** The guard's decision: true lets the navigation through, a location redirects (replacing). */
export function guardNavigation(to: RouteLocationNormalized): true | RouteLocationRaw {
  const userInfo = useUserInfoStore().userInfo;
  const needsAuth = to.matched.some((r) => r.meta.requiresAuth);
  const signedIn = userInfo.uniqueId !== '';
  if (needsAuth && !signedIn) return { name: 'login', replace: true };
  if (to.name === 'login' && signedIn) return { name: 'home', replace: true };
  if (!to.name || !needsAuth || !userInfo.role) return true;
  let role: string;
  try {
    role = validateRole(userInfo.role);
  } catch {
    resetUserState();
    return { name: 'login', replace: true };
  }
  if (!canAccessRoute(String(to.name), roleCheckerFor(role))) {
    void message.error('没有权限访问该页面');
    return { name: 'home', replace: true };
  }
  if (to.name === 'invoicesClient' && !userInfo.offlineInvoiceAvailable) {
    void message.error(userInfo.offlineInvoiceDisabledReason || '当前账号不能使用线下开票');
    return { name: 'home', replace: true };
  }
  return true;
}

router.beforeEach((to) => guardNavigation(to));
