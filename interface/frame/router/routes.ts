// The pages under the layout (paths relative to "/layout"). Each page is loaded, with its style
// sheet, when first visited. A page joins this list when it exists; the menu model (menus.ts)
// already names every page, and the layout shows only the entries whose route is here.
import type { RouteRecordRaw } from 'vue-router';

/** The sign-in page, outside the layout. */
export const signInRoute: RouteRecordRaw = { path: '/login', name: 'login', component: () => import('../../account/AuthPage.vue') };

export const layoutChildRoutes: RouteRecordRaw[] = [
  { path: 'home', name: 'home', component: () => import('../home/HomePage.vue'), meta: { keepAlive: true } },
  { path: 'auto-playwright/invoice', name: 'autoInvoice', component: () => import('../../invoicing/AutoInvoicePage.vue'), meta: { keepAlive: true } },
  { path: 'userConfig', name: 'userConfig', component: () => import('../../automation/UserConfig.vue'), meta: { keepAlive: true } },
  { path: 'billing', name: 'billing', component: () => import('../../erp/Billing.vue'), meta: { keepAlive: true } },
  { path: 'billOfLading', name: 'billOfLading', component: () => import('../../erp/BillOfLading.vue'), meta: { keepAlive: true } },
  { path: 'reconciliation', name: 'reconciliation', component: () => import('../../erp/Reconciliation.vue'), meta: { keepAlive: true } },
  { path: 'flowDirection', name: 'flowDirection', component: () => import('../../erp/FlowDirection.vue'), meta: { keepAlive: true } },
  { path: 'integration/erpLogin', name: 'inteErpLogin', component: () => import('../../erp/ErpAccountLogin.vue'), meta: { keepAlive: true } },
];
