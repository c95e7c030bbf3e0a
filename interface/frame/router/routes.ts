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
  { path: 'groupBuy', name: 'groupBuy', component: () => import('../../platforms/GroupBuyPage.vue'), meta: { keepAlive: true } },
  { path: 'priceAdjustment', name: 'priceAdjustment', component: () => import('../../platforms/PriceAdjustmentPage.vue'), meta: { keepAlive: true } },
  { path: 'integration/drugLogin', name: 'inteDrugLogin', component: () => import('../../platforms/InteDrugLogin.vue'), meta: { keepAlive: true } },
  { path: 'wecomNotification', name: 'wecomNotification', component: () => import('../../wecom/WeComNotificationSender.vue'), meta: { keepAlive: true } },
  {
    path: 'account/message-send-records',
    name: 'accountMessageSendRecords',
    component: () => import('../../wecom/AccountMessageSendRecords.vue'),
    meta: { keepAlive: true },
  },
  { path: 'admin/record', name: 'adminRecord', component: () => import('../../wecom/AdminRecord.vue'), meta: { keepAlive: true } },
  {
    path: 'invoicesClient',
    name: 'invoicesClient',
    component: () => import('../../invoicing/offline/OfflineInvoicePage.vue'),
    meta: { keepAlive: true },
  },
  {
    path: 'invoicesClientLegacy',
    name: 'invoicesClientLegacy',
    component: () => import('../../invoicing/legacy/LegacyIndex.vue'),
    meta: { keepAlive: true },
  },
  {
    path: 'auto-playwright/invoice/records',
    name: 'invoiceIssueRecords',
    component: () => import('../../invoicing/records/InvoiceIssueRecordsPage.vue'),
    meta: { keepAlive: true },
  },
  { path: 'billing', name: 'billing', component: () => import('../../erp/Billing.vue'), meta: { keepAlive: true } },
  { path: 'billOfLading', name: 'billOfLading', component: () => import('../../erp/BillOfLading.vue'), meta: { keepAlive: true } },
  { path: 'reconciliation', name: 'reconciliation', component: () => import('../../erp/Reconciliation.vue'), meta: { keepAlive: true } },
  { path: 'flowDirection', name: 'flowDirection', component: () => import('../../erp/FlowDirection.vue'), meta: { keepAlive: true } },
  { path: 'autoBill', name: 'autoBill', component: () => import('../../erp/autoBill/AutoBillPage.vue'), meta: { keepAlive: true } },
  { path: 'zqSupply', name: 'zqSupply', component: () => import('../../erp/supply/SupplyBillingPage.vue'), meta: { keepAlive: true } },
  { path: 'integration/erpLogin', name: 'inteErpLogin', component: () => import('../../erp/ErpAccountLogin.vue'), meta: { keepAlive: true } },
  { path: 'account/membership', name: 'membership', component: () => import('../../account/MembershipPage.vue'), meta: { keepAlive: true } },
  { path: 'account/membership/plans', name: 'membershipPlans', component: () => import('../../account/MembershipPlansPage.vue'), meta: { keepAlive: true } },
  { path: 'account/membership/records', name: 'membershipRecords', component: () => import('../../account/MembershipRecordsPage.vue'), meta: { keepAlive: true } },
  { path: 'admin/user', name: 'adminUser', component: () => import('../../admin/AdminUserPage.vue'), meta: { keepAlive: true } },
  {
    path: 'admin/enterprise-organization',
    name: 'adminEnterpriseOrganization',
    component: () => import('../../admin/EnterpriseOrganizationPage.vue'),
    meta: { keepAlive: true },
  },
  { path: 'admin/membershipPlan', name: 'adminMembershipPlan', component: () => import('../../admin/MembershipPlanAdminPage.vue'), meta: { keepAlive: true } },
  { path: 'admin/recharge-records', name: 'adminRechargeRecords', component: () => import('../../admin/RechargeRecords.vue'), meta: { keepAlive: true } },
  {
    path: 'admin/membership-change-log',
    name: 'adminMembershipChangeLog',
    component: () => import('../../admin/MembershipChangeLogPage.vue'),
    meta: { keepAlive: true },
  },
  {
    path: 'admin/user/:userUniqueId/recharge-records',
    name: 'adminUserRechargeRecords',
    component: () => import('../../admin/RechargeRecords.vue'),
    meta: { keepAlive: true },
  },
  { path: 'admin/external-resource', name: 'adminExternalResource', component: () => import('../../admin/ExternalResourcePage.vue'), meta: { keepAlive: true } },
  { path: 'admin/log', name: 'adminSystemLog', component: () => import('../../admin/SystemLogPage.vue'), meta: { keepAlive: true } },
];
