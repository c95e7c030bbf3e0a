// The workbench tests' sidecar: the host fake starts a scripted peer (FakeWebSocket) on a new
// port each time, answering requests through `sidecar.answer`; `sidecar.event` sends a task event
// on the open socket; `sidecar.kill` ends it (the page then reconnects to a new one).
import { vi } from 'vitest';
import { createPinia, getActivePinia, setActivePinia, type StoreGeneric } from 'pinia';
import { FakeWebSocket, fakeSidecarPeer } from '../automation/fakeWebSocket';
import { createFakeHostBridge, type FakeHostBridge } from '../../frame/host-fake.js';
import { setHostBridge } from '../../frame/host';
import { useUserInfoStore } from '../../frame/stores/user';
import { automationSocket } from '../../automation/socket';
import { resetComponentInstallerForTests } from '../../automation/installer';
import { setAutomationTimings } from '../../automation/timings';
import { resetAutomationRuntimeForTests } from '../../automation/runtime';
import { resetOfflineRequestFlagForTests } from '../../invoicing/offlineRequestFlag';

export interface FakeSidecar {
  host: FakeHostBridge;
  /** Fields of the reply to a request (null: no reply); by default `{}`. */
  answer: (frame: any) => Record<string, unknown> | null;
  /** Every frame the page sent, over all sockets. */
  frames: () => any[];
  /** A task event on the current socket. */
  event: (fields: Record<string, unknown>) => void;
  /** The sidecar process ends: its socket closes and the next start brings a new one. */
  kill: () => void;
  starts: number;
}

export function setupFakeSidecar(): FakeSidecar {
  setActivePinia(createPinia());
  FakeWebSocket.reset();
  vi.stubGlobal('WebSocket', FakeWebSocket);
  localStorage.clear();
  sessionStorage.clear();
  let nextPort = 41001;
  const sidecar: FakeSidecar = {
    host: createFakeHostBridge({
      handlers: {
        initialize_sidecar_component: () => ({ available: true, activeVersion: '1.0.0' }),
        start_managed_sidecar: () => {
          const port = nextPort++;
          sidecar.starts += 1;
          FakeWebSocket.onCreate = fakeSidecarPeer(port, (frame) => sidecar.answer(frame));
          return { type: 'ready', host: '127.0.0.1', port, token: `t${port}`, protocol: 'auto-playwright-ws', protocolVersion: 1, sidecarVersion: '1.0.0' };
        },
        terminate_automation_sidecar_processes: () => {
          sidecar.kill();
          return null;
        },
        resolve_browser_path: (a) => ({ browserPath: String(a.inputPath), browserName: 'Chromium' }),
      },
    }),
    answer: () => ({}),
    frames: () => FakeWebSocket.instances.flatMap((ws) => ws.sent),
    event: (fields) => FakeWebSocket.last().receive({ type: 'task_event', ...fields }),
    kill: () => {
      FakeWebSocket.onCreate = fakeSidecarPeer(1); // probes of the dead one fail
      for (const ws of FakeWebSocket.instances) if (ws.readyState === 1) ws.peerClose();
    },
    starts: 0,
  };
  setHostBridge(sidecar.host);
  resetComponentInstallerForTests();
  resetAutomationRuntimeForTests();
  resetOfflineRequestFlagForTests();
  setAutomationTimings();
  useUserInfoStore().userInfo.accessToken = 'access-token';
  return sidecar;
}

export async function teardownFakeSidecar(): Promise<void> {
  // Stores subscribed to the page's one socket: end them with their test.
  const stores = (getActivePinia() as unknown as { _s?: Map<string, StoreGeneric> } | undefined)?._s;
  for (const store of [...(stores?.values() ?? [])]) store.$dispose();
  resetAutomationRuntimeForTests();
  automationSocket.disconnect();
  await vi.runOnlyPendingTimersAsync();
  vi.unstubAllGlobals();
  setHostBridge(undefined);
}
