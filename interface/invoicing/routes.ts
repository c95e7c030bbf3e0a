// The invoicing pages: the tax-invoice workbench and its records, offline invoicing (and its
// older page).
import { layoutPage, type AreaRoutes } from '../frame/router';

export const invoicingRoutes: AreaRoutes = {
  layout: [
    layoutPage('auto-playwright/invoice', 'autoInvoice', () => import('./AutoInvoicePage.vue')),
    layoutPage('invoicesClient', 'invoicesClient', () => import('./offline/OfflineInvoicePage.vue')),
    layoutPage('invoicesClientLegacy', 'invoicesClientLegacy', () => import('./legacy/LegacyIndex.vue')),
    layoutPage('auto-playwright/invoice/records', 'invoiceIssueRecords', () => import('./records/InvoiceIssueRecordsPage.vue')),
  ],
};
