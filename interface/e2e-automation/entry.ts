// The real interface plus a handle on the automation runtime for the end-to-end test (the
// workbench that would normally drive it is not part of this run).
import '../main';
import * as runtime from '../automation/runtime';
import { automationSocket } from '../automation/socket';
import { componentInstallState } from '../automation/installer';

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
