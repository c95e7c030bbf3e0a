// The end-to-end build of the interface (Chromium stage): the real interface, a handle on the
// automation runtime and the component installer for scenarios that drive them without the
// workbench page, and the router (the layout check walks its routes).
import * as runtime from '../../automation/runtime';
import { router } from '../../frame/router';
import { automationSocket } from '../../automation/socket';
import * as installer from '../../automation/installer';
const events: unknown[] = [];
const states: unknown[] = [];
automationSocket.onTaskEvent((e) => events.push(e));
automationSocket.onConnectionState((c) => states.push(c));
(window as unknown as Record<string, unknown>).__automation = {
  runtime,
  socket: automationSocket,
  installer,
  installState: installer.componentInstallState,
  events,
  states,
};

(window as unknown as Record<string, unknown>).__router = router;

void import('../../main');
