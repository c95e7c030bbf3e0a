// The administration pages (system management).
import { layoutPage, type AreaRoutes } from '../frame/router';

const rechargeRecords = () => import('./RechargeRecords.vue');

export const adminRoutes: AreaRoutes = {
  layout: [
    layoutPage('admin/user', 'adminUser', () => import('./AdminUserPage.vue')),
    layoutPage('admin/enterprise-organization', 'adminEnterpriseOrganization', () => import('./EnterpriseOrganizationPage.vue')),
    layoutPage('admin/membershipPlan', 'adminMembershipPlan', () => import('./MembershipPlanAdminPage.vue')),
    layoutPage('admin/recharge-records', 'adminRechargeRecords', rechargeRecords),
    layoutPage('admin/membership-change-log', 'adminMembershipChangeLog', () => import('./MembershipChangeLogPage.vue')),
    // The same page as adminRechargeRecords, for one user.
    layoutPage('admin/user/:userUniqueId/recharge-records', 'adminUserRechargeRecords', rechargeRecords),
    layoutPage('admin/external-resource', 'adminExternalResource', () => import('./ExternalResourcePage.vue')),
    layoutPage('admin/log', 'adminSystemLog', () => import('./SystemLogPage.vue')),
  ],
};
