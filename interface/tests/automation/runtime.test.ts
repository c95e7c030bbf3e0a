import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { FakeWebSocket, fakeSidecarPeer } from './fakeWebSocket';
import { createFakeHostBridge, type FakeHostBridge } from '../../frame/host-fake.js';
import { setHostBridge } from '../../frame/host';
import { useUserInfoStore } from '../../frame/stores/user';
import { automationSocket, type SidecarReadyMessage } from '../../automation/socket';
import { checkComponentUpdate, closeComponentInstall, resetComponentInstallerForTests, componentInstallState } from '../../automation/installer';
import { componentUpdateTag } from '../../invoicing/workbenchTexts';
import { setAutomationTimings } from '../../automation/timings';
import {
  READY_STORAGE_KEY,
  automationApiBase,
  automationKeepAlive,
  automationRequest,
  connectAutomation,
  registerWindowCloseHandler,
  reportAutomationClientError,
  resetAutomationRuntimeForTests,
  shutdownAutomation,
  stopAutomationRuntime,
  windowClosingState,
  wsGetRuntimeMetrics,
  wsRunFlow,
} from '../../automation/runtime';

const readyOn = (port: number): SidecarReadyMessage => ({
  type: 'ready',
  host: '127.0.0.1',
  port,
  token: `token-${port}`,
  protocol: 'auto-playwright-ws',
  protocolVersion: 1,
  sidecarVersion: '1.0.0',
});

let host: FakeHostBridge;
let nextPort: number;
let livePort: number; // the port where the fake sidecar answers
let startGate: Promise<void> | null;
let terminateGate: Promise<void> | null;
let startFailure: string | null;
let answer: (frame: any) => Record<string, unknown> | null;
const startTimes: number[] = [];

const names = () => host.calls.map((c) => c.name);
const count = (name: string) => names().filter((n) => n === name).length;

beforeEach(() => {
  vi.useFakeTimers();
  setActivePinia(createPinia());
  FakeWebSocket.reset();
  vi.stubGlobal('WebSocket', FakeWebSocket);
  localStorage.clear();
  sessionStorage.clear();
  nextPort = 40001;
  livePort = 0;
  startGate = null;
  terminateGate = null;
  startFailure = null;
  answer = () => ({});
  startTimes.length = 0;
  host = createFakeHostBridge({
    handlers: {
      initialize_sidecar_component: () => ({ available: true, activeVersion: '1.0.0' }),
      start_managed_sidecar: async () => {
        startTimes.push(Date.now());
        if (startGate) await startGate;
        if (startFailure) throw new Error(startFailure);
        livePort = nextPort++;
        FakeWebSocket.onCreate = fakeSidecarPeer(livePort, (frame) => answer(frame));
        return readyOn(livePort);
      },
      terminate_automation_sidecar_processes: async () => {
        if (terminateGate) await terminateGate;
        livePort = 0;
        for (const ws of FakeWebSocket.instances) if (ws.readyState === 1) ws.peerClose();
        return null;
      },
    },
  });
  setHostBridge(host);
  resetComponentInstallerForTests();
  resetAutomationRuntimeForTests();
  setAutomationTimings();
});

afterEach(async () => {
  resetAutomationRuntimeForTests();
  automationSocket.disconnect();
  await vi.runOnlyPendingTimersAsync();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setHostBridge(undefined);
});

describe('ready message and start', () => {
  it('starts a sidecar once for concurrent callers and remembers its ready message', async () => {
    await Promise.all([connectAutomation(), connectAutomation(), vi.advanceTimersByTimeAsync(50)]);
    expect(count('start_managed_sidecar')).toBe(1);
    expect(host.calls.find((c) => c.name === 'start_managed_sidecar')!.args).toEqual({ apiBase: automationApiBase });
    expect(automationSocket.connected).toBe(true);
    const stored = JSON.parse(localStorage.getItem(READY_STORAGE_KEY)!);
    expect(stored).toMatchObject({ ...readyOn(40001) });
    expect(typeof stored.savedAt).toBe('number');
  });

  it('reuses a remembered sidecar that answers the probe, and only such a one', async () => {
    const running = readyOn(45000);
    const good = { ...running, savedAt: 1 };
    const cases: Array<[string, unknown, boolean]> = [
      ['answers the probe', good, true],
      ['protocol version 2', { ...good, protocolVersion: 2 }, false],
      ['host localhost', { ...good, host: 'localhost' }, false],
      ['no savedAt', { ...running }, false],
      ['empty sidecarVersion', { ...good, sidecarVersion: '' }, false],
      ['port 0', { ...good, port: 0 }, false],
      ['not JSON', '{oops', false],
    ];
    for (const [name, value, reused] of cases) {
      resetAutomationRuntimeForTests();
      automationSocket.disconnect();
      host.calls.length = 0;
      localStorage.setItem(READY_STORAGE_KEY, typeof value === 'string' ? value : JSON.stringify(value));
      FakeWebSocket.onCreate = fakeSidecarPeer(45000);
      await Promise.all([connectAutomation(), vi.advanceTimersByTimeAsync(50)]);
      expect(count('start_managed_sidecar'), name).toBe(reused ? 0 : 1);
      expect(FakeWebSocket.last().url.includes(reused ? ':45000/' : ':4000'), name).toBe(true);
    }
  });

  it('a probe whose first message is a task event fails, and a new sidecar is started', async () => {
    localStorage.setItem(READY_STORAGE_KEY, JSON.stringify({ ...readyOn(45000), savedAt: 1 }));
    FakeWebSocket.onCreate = (ws) => {
      setTimeout(() => ws.open(), 0);
      ws.send = () => setTimeout(() => ws.receive({ type: 'task_event', task_id: 't', event: 'running' }), 0);
    };
    await Promise.all([connectAutomation(), vi.advanceTimersByTimeAsync(50)]);
    expect(count('start_managed_sidecar')).toBe(1);
  });

  it('a probe that hears nothing gives up after its limit', async () => {
    localStorage.setItem(READY_STORAGE_KEY, JSON.stringify({ ...readyOn(45000), savedAt: 1 }));
    FakeWebSocket.onCreate = () => {}; // never opens
    const p = connectAutomation();
    await vi.advanceTimersByTimeAsync(1999);
    expect(count('start_managed_sidecar')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(count('start_managed_sidecar')).toBe(1);
    await Promise.all([p, vi.advanceTimersByTimeAsync(50)]);
  });
});

describe('keeping the connection', () => {
  it('reconnects with growing delays, and starts again from 500 ms after a success', async () => {
    await Promise.all([connectAutomation(), vi.advanceTimersByTimeAsync(50)]);
    startFailure = '启动自动化 Sidecar 失败';
    host.calls.length = 0;
    startTimes.length = 0;
    const lostAt = Date.now();
    FakeWebSocket.last().peerClose(); // the sidecar died: probes fail, starts fail
    livePort = 0;
    FakeWebSocket.onCreate = fakeSidecarPeer(1);
    await vi.advanceTimersByTimeAsync(500 + 1000 + 2000 + 4000 + 8000 + 10000 + 10000 + 100);
    const gaps = startTimes.map((t, i) => t - (i === 0 ? lostAt : startTimes[i - 1]));
    expect(gaps).toEqual([500, 1000, 2000, 4000, 8000, 10000, 10000]);

    startFailure = null;
    await vi.advanceTimersByTimeAsync(10000);
    expect(automationSocket.connected).toBe(true);
    const before = FakeWebSocket.instances.length;
    const lostAgain = Date.now();
    FakeWebSocket.last().peerClose();
    await vi.advanceTimersByTimeAsync(600);
    // The sidecar still runs: its probe passes and the socket reopens, 500 ms after the loss.
    expect(FakeWebSocket.instances.slice(before).map((ws) => ws.createdAt - lostAgain)).toEqual([500, 500]);
    expect(automationSocket.connected).toBe(true);
  });

  it('a heartbeat without answer aborts the socket, waiting requests fail over to one retry', async () => {
    let connectedAt = 0;
    automationSocket.onConnectionState((c) => c.state === 'connected' && (connectedAt = Date.now()));
    await Promise.all([connectAutomation(), vi.advanceTimersByTimeAsync(50)]);
    const ws = FakeWebSocket.last();
    const send = ws.send.bind(ws);
    ws.send = (text: string) => {
      const frame = JSON.parse(text);
      if (frame.type === 'ping' || frame.type === 'detect_browser_path') FakeWebSocket.prototype.send.call(ws, text); // swallowed
      else send(text);
    };
    await vi.advanceTimersByTimeAsync(connectedAt + 14999 - Date.now());
    expect(ws.sent.filter((f) => f.type === 'ping')).toHaveLength(0);
    answer = (frame) => (frame.type === 'detect_browser_path' ? { browser_path: '/usr/bin/chromium' } : {});
    const request = automationRequest('detect_browser_path', undefined, 60000);
    const outcome = request.then(
      (r) => r,
      (e: Error) => e.message,
    );
    await vi.advanceTimersByTimeAsync(1);
    expect(ws.sent.at(-1)).toMatchObject({ type: 'ping' });
    await vi.advanceTimersByTimeAsync(4999);
    expect(ws.closeCalled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(ws.closeCalled).toBe(true);
    // The waiting request failed with the heartbeat text, a connection error: retried once on a
    // fresh connection (the same sidecar, found again by its probe).
    await vi.advanceTimersByTimeAsync(400);
    const fresh = FakeWebSocket.last();
    expect(fresh).not.toBe(ws);
    expect(fresh.sent.at(-1)).toMatchObject({ type: 'detect_browser_path' });
    expect(await outcome).toMatchObject({ browser_path: '/usr/bin/chromium' });
    expect(count('start_managed_sidecar')).toBe(1);
  });

  it('retries a request once after "未连接", never after a failure reply', async () => {
    await Promise.all([connectAutomation(), vi.advanceTimersByTimeAsync(50)]);
    let failures = 0;
    answer = (frame) => {
      if (frame.type === 'cancel_task') return { ok: false, error: { message: 'task not found: x' } };
      return { task_id: 't1', task: { task_id: 't1' } };
    };
    // Lose the socket without the runtime noticing yet: the request meets "未连接".
    const spy = vi.spyOn(automationSocket, 'request').mockImplementationOnce(() => {
      failures += 1;
      return Promise.reject(new Error('自动化 WebSocket 未连接'));
    });
    const run = wsRunFlow({ flow_code: 'invoice', action_code: 'issue', input: {}, browser_path: '/b', access_token: 't' });
    await vi.advanceTimersByTimeAsync(299);
    expect(spy).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(10);
    await expect(run).resolves.toEqual({ taskId: 't1', task: { task_id: 't1' }, restored: false, msg: '' });
    expect(failures).toBe(1);
    expect(spy).toHaveBeenCalledTimes(2);

    const cancel = automationRequest('cancel_task', { task_id: 'x' }, 1000).catch((e: Error) => e.message);
    expect(await cancel).toBe('task not found: x');
    expect(spy).toHaveBeenCalledTimes(3);
  });

  it('a run reply without task id fails; metrics need a connection and a result', async () => {
    await expect(wsGetRuntimeMetrics()).rejects.toThrow('自动化服务未连接');
    answer = () => null;
    await Promise.all([connectAutomation(), vi.advanceTimersByTimeAsync(50)]);
    const ws = FakeWebSocket.last();
    const run = wsRunFlow({ flow_code: 'invoice', action_code: 'issue', input: {}, browser_path: '/b', access_token: 't' });
    await vi.advanceTimersByTimeAsync(0);
    ws.reply({ msg: 'x' });
    await expect(run).rejects.toThrow('自动化任务没有返回 task_id');
    const m1 = wsGetRuntimeMetrics();
    ws.reply({});
    await expect(m1).rejects.toThrow('自动化服务没有返回运行指标');
    const m2 = wsGetRuntimeMetrics();
    ws.reply({ result: { currentMemoryBytes: '2048', peakMemoryBytes: -5, runningTaskCount: 'x' } });
    await expect(m2).resolves.toEqual({ currentMemoryBytes: 2048, peakMemoryBytes: 0, runningTaskCount: 0 });
  });

  it('error reports go out only while connected, with the user token, and never fail', async () => {
    await reportAutomationClientError({ source: 'automationStore.connect', message: 'x' });
    expect(FakeWebSocket.instances).toHaveLength(0);
    useUserInfoStore().userInfo.accessToken = 'user-token';
    answer = () => null; // the report is never answered
    await Promise.all([connectAutomation(), vi.advanceTimersByTimeAsync(50)]);
    const ws = FakeWebSocket.last();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const report = reportAutomationClientError({ source: 'automationStore.cancelTask', message: 'boom', details: { taskId: 't' } });
    expect(ws.sent.at(-1)).toEqual({
      id: expect.any(String),
      type: 'client_error',
      payload: { source: 'automationStore.cancelTask', message: 'boom', details: { taskId: 't' }, access_token: 'user-token' },
    });
    await vi.advanceTimersByTimeAsync(5000);
    await expect(report).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith('上报自动化前端错误失败', expect.any(Error));
  });

  it('closing the install dialog stops the connecting for good', async () => {
    host.handlers.initialize_sidecar_component = () => ({ available: false });
    host.handlers.check_sidecar_component_update = () => ({ available: true, version: '1.0.0', componentStatus: { available: false } });
    resetComponentInstallerForTests();
    const p = connectAutomation().catch((e) => e);
    await vi.advanceTimersByTimeAsync(10);
    expect(componentInstallState.phase).toBe('confirm');
    closeComponentInstall();
    const error = await p;
    expect(error.code).toBe('SIDECAR_INSTALLATION_CANCELLED');
    expect(automationKeepAlive()).toBe(false);
    await vi.advanceTimersByTimeAsync(60000);
    expect(count('initialize_sidecar_component')).toBe(1);
    expect(count('start_managed_sidecar')).toBe(0);
  });
});

describe('the installed component after a start and an end', () => {
  /** The host's component store: a start activates the pending version, or rolls it back and fails. */
  function componentHost(initial: { activeVersion: string | null; pendingVersion: string | null }, startFails = false) {
    const store = { available: true, previousVersion: null as string | null, ...initial };
    host.handlers.initialize_sidecar_component = () => ({ ...store });
    host.handlers.check_sidecar_component_update = () => ({ available: false, version: store.activeVersion ?? store.pendingVersion, componentStatus: { ...store } });
    const start = host.handlers.start_managed_sidecar;
    host.handlers.start_managed_sidecar = async (args) => {
      if (startFails) {
        store.pendingVersion = null; // the new version failed and was rolled back; so did the old one
        throw new Error('启动自动化 Sidecar 失败：没有就绪消息');
      }
      if (store.pendingVersion) Object.assign(store, { previousVersion: store.activeVersion, activeVersion: store.pendingVersion, pendingVersion: null });
      return start(args);
    };
  }
  const shown = () => ({
    card: componentInstallState.pendingVersion ? `v${componentInstallState.pendingVersion} 已准备` : `已安装 v${componentInstallState.activeVersion}`,
    tag: componentUpdateTag(componentInstallState.updateStatus, componentInstallState.updateErrorMessage).text,
  });

  it.each([
    ['a fresh install, activated by the start', { activeVersion: null, pendingVersion: '1.0.0' }, false, '已安装 v1.0.0'],
    ['an update, activated by the start', { activeVersion: '1.0.0', pendingVersion: '1.1.0' }, false, '已安装 v1.1.0'],
    ['an update whose start failed and was rolled back', { activeVersion: '1.0.0', pendingVersion: '1.1.0' }, true, '已安装 v1.0.0'],
  ])('%s: the card and the tag say what is installed once the start is over', async (_name, initial, startFails, card) => {
    componentHost(initial, startFails);
    await checkComponentUpdate();
    expect(shown()).toEqual({ card: `v${initial.pendingVersion} 已准备`, tag: '自动化组件更新待重启' });
    await Promise.all([connectAutomation().catch(() => {}), vi.advanceTimersByTimeAsync(50)]);
    expect(shown()).toEqual({ card, tag: '自动化组件已是最新版' });
    expect(componentInstallState.updateCheckedAt).not.toBe(0);
  });

  it('an end reads the status again, a shutdown does not (the page is going away)', async () => {
    componentHost({ activeVersion: '1.0.0', pendingVersion: null });
    await Promise.all([connectAutomation(), vi.advanceTimersByTimeAsync(50)]);
    const reads = count('initialize_sidecar_component');
    await stopAutomationRuntime();
    await vi.advanceTimersByTimeAsync(0);
    expect(count('initialize_sidecar_component')).toBe(reads + 1);
    await Promise.all([connectAutomation(), vi.advanceTimersByTimeAsync(50)]);
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const before = count('initialize_sidecar_component');
    await shutdownAutomation('window-close');
    await vi.advanceTimersByTimeAsync(50);
    expect(count('initialize_sidecar_component')).toBe(before);
  });
});

describe('shutdown and window close', () => {
  it('terminates, forgets the ready message and disconnects, once for concurrent callers', async () => {
    await Promise.all([connectAutomation(), vi.advanceTimersByTimeAsync(50)]);
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const states: string[] = [];
    const off = automationSocket.onConnectionState((c) => states.push(`${c.state}:${c.expected}`));
    await Promise.all([shutdownAutomation('app-update'), shutdownAutomation('app-update')]);
    off();
    expect(count('terminate_automation_sidecar_processes')).toBe(1);
    expect(localStorage.getItem(READY_STORAGE_KEY)).toBeNull();
    // The terminated sidecar may close the socket first; the client's own disconnect ends it.
    expect(states.at(-1)).toBe('disconnected:true');
    expect(info.mock.calls.map((c) => c[0])).toEqual(['[automation] 正在停止自动化运行环境：app-update', '[automation] 自动化运行环境已停止：app-update']);
    await vi.advanceTimersByTimeAsync(60000);
    expect(count('start_managed_sidecar')).toBe(1); // no reconnect after a stop
  });

  it('a start that returns during the shutdown terminates again and fails', async () => {
    let open!: () => void;
    startGate = new Promise((r) => (open = r));
    const connecting = connectAutomation().catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(10);
    const stopping = shutdownAutomation('window-close');
    await vi.advanceTimersByTimeAsync(0);
    open();
    await stopping;
    expect(await connecting).toBe('应用正在退出，已取消启动自动化 Sidecar');
    expect(count('terminate_automation_sidecar_processes')).toBe(2);
    expect(localStorage.getItem(READY_STORAGE_KEY)).toBeNull();
  });

  it('a close request shows the mask, stops the automation, then destroys the window; repeats are ignored', async () => {
    await registerWindowCloseHandler();
    await Promise.all([connectAutomation(), vi.advanceTimersByTimeAsync(50)]);
    vi.spyOn(console, 'info').mockImplementation(() => {});
    let release!: () => void;
    terminateGate = new Promise((r) => (release = r));
    host.emit('window:close-requested', {});
    expect(windowClosingState.active).toBe(true);
    await vi.advanceTimersByTimeAsync(50);
    expect(count('terminate_automation_sidecar_processes')).toBe(1);
    host.emit('window:close-requested', {});
    expect(count('plugin:window|destroy')).toBe(0);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(names().slice(-2)).toEqual(['terminate_automation_sidecar_processes', 'plugin:window|destroy']);
    expect(count('plugin:window|destroy')).toBe(1);
    expect(automationSocket.connected).toBe(false);
  });

  it('a termination that never answers does not keep the window open', async () => {
    await registerWindowCloseHandler();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    terminateGate = new Promise(() => {});
    host.emit('window:close-requested', {});
    await vi.advanceTimersByTimeAsync(14000);
    expect(count('plugin:window|destroy')).toBe(0);
    await vi.advanceTimersByTimeAsync(1100);
    expect(count('plugin:window|destroy')).toBe(1);
    expect(error).toHaveBeenCalledWith('停止自动化运行环境失败，继续关闭应用', expect.any(Error));
  });

  it('a failed shutdown still closes; a failed destroy lifts the mask for another try', async () => {
    await registerWindowCloseHandler();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    host.handlers.terminate_automation_sidecar_processes = () => {
      throw new Error('结束自动化 Sidecar 进程失败');
    };
    let destroyFails = true;
    host.handlers['plugin:window|destroy'] = () => {
      if (destroyFails) throw new Error('window gone');
      return null;
    };
    host.emit('window:close-requested', {});
    await vi.advanceTimersByTimeAsync(50);
    expect(error.mock.calls.map((c) => c[0])).toEqual(['停止自动化运行环境失败，继续关闭应用', '销毁应用窗口失败']);
    expect(windowClosingState.active).toBe(false);
    destroyFails = false;
    host.emit('window:close-requested', {});
    await vi.advanceTimersByTimeAsync(50);
    expect(count('plugin:window|destroy')).toBe(2);
  });

  it('outside the desktop host the close handler is not installed', async () => {
    setHostBridge(null);
    await expect(registerWindowCloseHandler()).resolves.toBeUndefined();
  });
});
