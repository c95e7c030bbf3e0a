// The WeCom pages: notification settings and the message send records (own and all).
import { layoutPage, type AreaRoutes } from '../frame/router';

export const wecomRoutes: AreaRoutes = {
  layout: [
    layoutPage('wecomNotification', 'wecomNotification', () => import('./WeComNotificationSender.vue')),
    layoutPage('account/message-send-records', 'accountMessageSendRecords', () => import('./AccountMessageSendRecords.vue')),
    layoutPage('admin/record', 'adminRecord', () => import('./AdminRecord.vue')),
  ],
};
