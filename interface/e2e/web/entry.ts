// The end-to-end build of the interface (Chromium stage): the real interface, stand-in pages for
// layout routes whose pages are not built yet (so that the guard's role check and the tab strip
// can be exercised), and a handle on the automation runtime for scenarios that drive it without
// the workbench page.
import { router } from '../../frame/router';
import * as runtime from '../../automation/runtime';
import { automationSocket } from '../../automation/socket';
import { componentInstallState } from '../../automation/installer';
import StubPage from './StubPage.vue';

const stubRoutes: Array<[string, string]> = [
  ['adminUser', 'admin/user'],
  ['membership', 'account/membership'],
];
for (const [name, path] of stubRoutes) {
  // A page that has been built keeps its own route.
  if (!router.hasRoute(name)) router.addRoute('layout', { path, name, component: StubPage });
}

const events: unknown[] = [];
const states: unknown[] = [];
automationSocket.onTaskEvent((e) => events.push(e));
automationSocket.onConnectionState((c) => states.push(c));
(window as unknown as Record<string, unknown>).__automation = {
  runtime,
  socket: automationSocket,
  installState: componentInstallState,
  events,
  states,
};

void import('../../main');
