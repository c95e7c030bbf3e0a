// Every area's pages in the frame's router: called once at start, before the first navigation
// (installAreas does), and by tests that navigate.
import { addAreaRoutes } from './frame/router';
import { accountRoutes } from './account/routes';
import { adminRoutes } from './admin/routes';
import { automationRoutes } from './automation/routes';
import { erpRoutes } from './erp/routes';
import { invoicingRoutes } from './invoicing/routes';
import { platformsRoutes } from './platforms/routes';
import { wecomRoutes } from './wecom/routes';

const areaRoutes = [accountRoutes, invoicingRoutes, automationRoutes, platformsRoutes, wecomRoutes, erpRoutes, adminRoutes];

export function installRoutes(): void {
  for (const routes of areaRoutes) addAreaRoutes(routes);
}
