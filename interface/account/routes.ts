// The account area's pages: the sign-in page (beside the layout) and the user's own membership pages.
import { layoutPage, type AreaRoutes } from '../frame/router';

export const accountRoutes: AreaRoutes = {
  top: [{ path: '/login', name: 'login', component: () => import('./AuthPage.vue') }],
  layout: [
    layoutPage('account/membership', 'membership', () => import('./MembershipPage.vue')),
    layoutPage('account/membership/plans', 'membershipPlans', () => import('./MembershipPlansPage.vue')),
    layoutPage('account/membership/records', 'membershipRecords', () => import('./MembershipRecordsPage.vue')),
  ],
};
