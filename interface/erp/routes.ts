// The ERP tools and the ZQ workspace, and the ERP account login.
import { layoutPage, type AreaRoutes } from '../frame/router';

export const erpRoutes: AreaRoutes = {
  layout: [
    layoutPage('billing', 'billing', () => import('./Billing.vue')),
    layoutPage('billOfLading', 'billOfLading', () => import('./BillOfLading.vue')),
    layoutPage('reconciliation', 'reconciliation', () => import('./Reconciliation.vue')),
    layoutPage('flowDirection', 'flowDirection', () => import('./FlowDirection.vue')),
    layoutPage('autoBill', 'autoBill', () => import('./autoBill/AutoBillPage.vue')),
    layoutPage('zqSupply', 'zqSupply', () => import('./supply/SupplyBillingPage.vue')),
    layoutPage('integration/erpLogin', 'inteErpLogin', () => import('./ErpAccountLogin.vue')),
  ],
};
