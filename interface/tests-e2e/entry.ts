// End-to-end entry: the real interface plus stand-in pages for a few layout routes whose pages
// are built elsewhere, so that the guard's role check and the tab strip can be exercised.
import { router } from '../frame/router';
import StubPage from './StubPage.vue';

const stubRoutes: Array<[string, string]> = [
  ['adminUser', 'admin/user'],
  ['membership', 'account/membership'],
];
for (const [name, path] of stubRoutes) router.addRoute('layout', { path, name, component: StubPage });

void import('../main');
