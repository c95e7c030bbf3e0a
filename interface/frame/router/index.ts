// The hash router: "/" -> "/login", the sign-in page, and the layout with its pages; the guard
// runs before every navigation (sign-in required, role check, offline-invoice check).
import { createRouter, createWebHashHistory, type RouteLocationNormalized, type RouteLocationRaw } from 'vue-router';
import { message } from 'ant-design-vue';
import { layoutChildRoutes, signInRoute } from './routes';
import { canAccessRoute } from './menus';
import { useUserInfoStore } from '../stores/user';
import { roleCheckerFor, validateRole } from '../stores/roles';
import { resetUserState } from '../stores/reset';

export const router = createRouter({
  history: createWebHashHistory(),
  routes: [
    { path: '/', redirect: '/login' },
    signInRoute,
    {
      path: '/layout',
      name: 'layout',
      component: () => import('../layout/LayoutPage.vue'),
      redirect: { name: 'home' },
      meta: { requiresAuth: true },
      children: layoutChildRoutes,
    },
  ],
});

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
