// The automation area's page: the user configuration (browser path).
import { layoutPage, type AreaRoutes } from '../frame/router';

export const automationRoutes: AreaRoutes = {
  layout: [layoutPage('userConfig', 'userConfig', () => import('./UserConfig.vue'))],
};
