// The drug-platform pages: group buying, price adjustment, the platform logins.
import { layoutPage, type AreaRoutes } from '../frame/router';

export const platformsRoutes: AreaRoutes = {
  layout: [
    layoutPage('groupBuy', 'groupBuy', () => import('./GroupBuyPage.vue')),
    layoutPage('priceAdjustment', 'priceAdjustment', () => import('./PriceAdjustmentPage.vue')),
    layoutPage('integration/drugLogin', 'inteDrugLogin', () => import('./InteDrugLogin.vue')),
  ],
};
