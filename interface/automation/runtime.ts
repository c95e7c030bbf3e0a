// The automation runtime: finds or starts the sidecar, keeps `automationSocket` connected to it
// (heartbeat, reconnection with growing delays, one retry), offers one operation per request type
// and stops everything when the window closes or the application updates.
import { nextTick, reactive, readonly } from 'vue';
import { hostWindow, invoke, isDesktopHost } from '../frame/host';
import { apiBaseUrl } from '../frame/api/config';
import { useUserInfoStore } from '../frame/stores/user';
import { automationTimings } from './timings';
import { ensureComponentInstalled, isInstallCancelled, refreshComponentStatus } from './installer';
import {
  automationProtocolVersion,
  automationSocket,
  sidecarEndpoint,
  type AutomationReply,
  type SidecarReadyMessage,
} from './socket';

export const READY_STORAGE_KEY = 'auto_playwright_sidecar_ready';
/** The API base passed to the host when it starts the sidecar (the server client's base). */
export const automationApiBase = apiBaseUrl;

const TEXT_START_CANCELLED = '应用正在退出，已取消启动自动化 Sidecar';
const TEXT_RESOLVE_CANCELLED = '应用正在退出，已取消连接自动化 Sidecar';
const TEXT_HEARTBEAT_LOST = '自动化服务心跳超时，正在重新连接';
const TEXT_STALE = '自动化连接已失效，正在重新连接';

const CONNECTION_TEXTS = [
  '自动化 WebSocket 已关闭',
  '自动化 WebSocket 已断开',
  '自动化 WebSocket 未连接',
  '自动化 WebSocket 连接失败',
  '自动化 WebSocket 连接超时',
  '自动化服务心跳超时',
  '自动化服务暂时不可达',
];

export function isAutomationConnectionError(error: unknown): boolean {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return CONNECTION_TEXTS.some((t) => message.includes(t));
}

const closingState = reactive({ active: false, message: '正在关闭，正在清理自动化进程…' });
/** The closing mask's state (read-only). */
export const windowClosingState = readonly(closingState);

let currentReady: SidecarReadyMessage | null = null;
let resolveInFlight: Promise<SidecarReadyMessage> | null = null;
let exiting = false;
let keepAlive = false;
let connectInFlight: Promise<void> | null = null;
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
let heartbeatTimer: ReturnType<typeof setTimeout> | null = null;
let heartbeatInFlight = false;
let reconnectAttempts = 0;
let shutdownInFlight: Promise<void> | null = null;
let shuttingDown = false;
let windowClosing = false;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// ---- the stored ready message ----

export function readStoredReady(): SidecarReadyMessage | null {
  let raw: string | null;
  try {
    raw = localStorage.getItem(READY_STORAGE_KEY);
  } catch {
    return null;
  }
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw);
    if (
      v &&
      typeof v === 'object' &&
      v.type === 'ready' &&
      v.host === '127.0.0.1' &&
      typeof v.port === 'number' &&
      v.port !== 0 &&
      typeof v.token === 'string' &&
      v.token !== '' &&
      v.protocol === 'auto-playwright-ws' &&
      v.protocolVersion === automationProtocolVersion &&
      typeof v.sidecarVersion === 'string' &&
      v.sidecarVersion !== '' &&
      typeof v.savedAt === 'number'
    ) {
      const { type, host, port, token, protocol, protocolVersion, sidecarVersion } = v;
      return { type, host, port, token, protocol, protocolVersion, sidecarVersion };
    }
  } catch {
    // unreadable: removed below
  }
  localStorage.removeItem(READY_STORAGE_KEY);
  return null;
}

export function storeReady(ready: SidecarReadyMessage): void {
  localStorage.setItem(READY_STORAGE_KEY, JSON.stringify({ ...ready, savedAt: Date.now() }));
}

export function clearStoredReady(): void {
  try {
    localStorage.removeItem(READY_STORAGE_KEY);
    sessionStorage.removeItem(READY_STORAGE_KEY);
  } catch {
    // storage unavailable: nothing stored
  }
  currentReady = null;
}

// ---- the sidecar process ----

export function probeSidecar(ready: SidecarReadyMessage): Promise<boolean> {
  return new Promise<boolean>((resolve) => {
    let decided = false;
    let ws: WebSocket | null = null;
    const probeId = `probe_${Date.now()}`;
    const decide = (ok: boolean) => {
      if (decided) return;
      decided = true;
      clearTimeout(timer);
      try {
        ws?.close();
      } catch {
        // ignored
      }
      resolve(ok);
    };
    const timer = setTimeout(() => decide(false), automationTimings.probeTimeoutMs);
    try {
      ws = new WebSocket(sidecarEndpoint(ready));
    } catch {
      decide(false);
      return;
    }
    ws.onopen = () => {
      try {
        ws?.send(JSON.stringify({ id: probeId, type: 'ping' }));
      } catch {
        decide(false);
      }
    };
    ws.onmessage = (message: MessageEvent) => {
      try {
        const m = JSON.parse(String(message.data));
        decide(m !== null && typeof m === 'object' && m.id === probeId && m.type === 'pong' && m.ok === true);
      } catch {
        decide(false);
      }
    };
    ws.onerror = () => decide(false);
    ws.onclose = () => decide(false);
  });
}

export async function startSidecarProcess(): Promise<SidecarReadyMessage> {
  if (exiting) throw new Error(TEXT_START_CANCELLED);
  let ready: SidecarReadyMessage;
  try {
    ready = await invoke<SidecarReadyMessage>('start_managed_sidecar', { apiBase: automationApiBase });
  } finally {
    // Started or not, the host may have activated a pending version or rolled one back.
    if (!exiting) void refreshComponentStatus();
  }
  if (exiting) {
    await invoke('terminate_automation_sidecar_processes');
    throw new Error(TEXT_START_CANCELLED);
  }
  currentReady = ready;
  storeReady(ready);
  return ready;
}

export function resolveSidecarReady(): Promise<SidecarReadyMessage> {
  if (resolveInFlight) return resolveInFlight;
  exiting = false;
  resolveInFlight = (async () => {
    try {
      if (currentReady) {
        const ok = await probeSidecar(currentReady);
        if (exiting) throw new Error(TEXT_RESOLVE_CANCELLED);
        if (ok && currentReady) return currentReady;
        clearStoredReady();
      }
      const stored = readStoredReady();
      const storedOk = stored ? await probeSidecar(stored) : false;
      if (exiting) throw new Error(TEXT_RESOLVE_CANCELLED);
      if (stored && storedOk) {
        currentReady = stored;
        return stored;
      }
      clearStoredReady();
      await ensureComponentInstalled();
      return await startSidecarProcess();
    } finally {
      resolveInFlight = null;
    }
  })();
  return resolveInFlight;
}

export async function terminateSidecar(): Promise<void> {
  exiting = true;
  try {
    await invoke('terminate_automation_sidecar_processes');
  } finally {
    clearStoredReady();
    // A page that is going away (window close, application update) has nothing left to show.
    if (!shuttingDown) void refreshComponentStatus();
  }
}

// ---- connection ----

function cancelReconnect(): void {
  if (reconnectTimer !== null) clearTimeout(reconnectTimer);
  reconnectTimer = null;
}

function cancelHeartbeat(): void {
  if (heartbeatTimer !== null) clearTimeout(heartbeatTimer);
  heartbeatTimer = null;
}

function scheduleReconnect(): void {
  if (!keepAlive || automationSocket.connected || reconnectTimer !== null) return;
  const delay = Math.min(automationTimings.reconnectMaxMs, automationTimings.reconnectBaseMs * 2 ** reconnectAttempts);
  reconnectAttempts += 1;
  reconnectTimer = setTimeout(() => {
    reconnectTimer = null;
    connectAutomation().catch(() => scheduleReconnect());
  }, delay);
}

function scheduleHeartbeat(): void {
  cancelHeartbeat();
  if (!keepAlive || !automationSocket.connected) return;
  heartbeatTimer = setTimeout(() => {
    heartbeatTimer = null;
    if (!keepAlive || !automationSocket.connected) return;
    if (heartbeatInFlight) {
      scheduleHeartbeat();
      return;
    }
    heartbeatInFlight = true;
    automationSocket
      .request('ping', undefined, automationTimings.heartbeatTimeoutMs)
      .catch(() => automationSocket.abort(TEXT_HEARTBEAT_LOST))
      .finally(() => {
        heartbeatInFlight = false;
        scheduleHeartbeat();
      });
  }, automationTimings.heartbeatIntervalMs);
}

automationSocket.onConnectionState((change) => {
  if (change.state === 'connected') {
    reconnectAttempts = 0;
    cancelReconnect();
    scheduleHeartbeat();
    return;
  }
  cancelHeartbeat();
  if (change.state === 'disconnected' && !change.expected) scheduleReconnect();
});

export function connectAutomation(): Promise<void> {
  keepAlive = true;
  if (automationSocket.connected) return Promise.resolve();
  if (connectInFlight) return connectInFlight;
  connectInFlight = (async () => {
    try {
      const ready = await resolveSidecarReady();
      await automationSocket.connect(ready);
    } catch (error) {
      if (isInstallCancelled(error)) {
        keepAlive = false;
        cancelReconnect();
      } else {
        scheduleReconnect();
      }
      throw error;
    } finally {
      connectInFlight = null;
    }
  })();
  return connectInFlight;
}

export async function ensureAutomationConnected(): Promise<void> {
  try {
    await connectAutomation();
  } catch (error) {
    if (!isAutomationConnectionError(error)) throw error;
    await sleep(automationTimings.retryPauseMs);
    await connectAutomation();
  }
}

export async function automationRequest(type: string, payload?: unknown, timeoutMs = 120000): Promise<AutomationReply> {
  try {
    await ensureAutomationConnected();
    return await automationSocket.request(type, payload, timeoutMs);
  } catch (error) {
    if (!isAutomationConnectionError(error)) throw error;
    if (automationSocket.connected) automationSocket.abort(TEXT_STALE);
    await sleep(automationTimings.retryPauseMs);
    await ensureAutomationConnected();
    return await automationSocket.request(type, payload, timeoutMs);
  }
}

// ---- one operation per request type ----

export async function wsDetectBrowserPath(): Promise<string> {
  const reply = await automationRequest('detect_browser_path', undefined, 10000);
  return String(reply.browser_path || reply.browserPath || '');
}

export interface RunFlowParams {
  flow_code: string;
  action_code: string;
  input: Record<string, unknown>;
  browser_path: string;
  access_token: string;
}

export async function wsRunFlow(params: RunFlowParams): Promise<{ taskId: string; task: any; restored: boolean; msg: string }> {
  const reply = await automationRequest('run_flow', params, 120000);
  if (!reply.task_id) throw new Error('自动化任务没有返回 task_id');
  return { taskId: String(reply.task_id), task: reply.task, restored: Boolean(reply.restored), msg: reply.msg ? String(reply.msg) : '' };
}

export async function wsGetRunningTasks(filter: Record<string, unknown> = {}): Promise<any[]> {
  const reply = await automationRequest('get_running_tasks', filter, 10000);
  return Array.isArray(reply.tasks) ? reply.tasks : [];
}

const figure = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? n : 0;
};

export async function wsGetRuntimeMetrics(): Promise<{ currentMemoryBytes: number; peakMemoryBytes: number; runningTaskCount: number }> {
  if (!automationSocket.connected) throw new Error('自动化服务未连接');
  const reply = await automationSocket.request('get_runtime_metrics', undefined, 5000);
  const result = reply.result;
  if (!result || typeof result !== 'object') throw new Error('自动化服务没有返回运行指标');
  return {
    currentMemoryBytes: figure(result.currentMemoryBytes),
    peakMemoryBytes: figure(result.peakMemoryBytes),
    runningTaskCount: figure(result.runningTaskCount),
  };
}

export function wsRefreshSiteLoginQrcode(payload: { taskId?: string; siteCode: string }): Promise<AutomationReply> {
  return automationRequest('refresh_site_login_qrcode', payload, 10000);
}

export function wsTaskCommand(payload: { taskId: string; commandType: string; payload?: unknown }): Promise<AutomationReply> {
  return automationRequest('task_command', payload, 10000);
}

export function wsCancelTask(taskId: string): Promise<AutomationReply> {
  return automationRequest('cancel_task', { task_id: taskId }, 10000);
}

export function wsCloseBrowserContexts(payload: { site_code: string }): Promise<AutomationReply> {
  return automationRequest('close_browser_contexts', payload, 10000);
}

export async function reportAutomationClientError(report: {
  source: string;
  message: string;
  details?: unknown;
  access_token?: string;
}): Promise<void> {
  if (!automationSocket.connected) return;
  try {
    const payload: Record<string, unknown> = { source: report.source, message: report.message };
    if (report.details !== undefined) payload.details = report.details;
    payload.access_token = report.access_token || useUserInfoStore().userInfo.accessToken;
    await automationSocket.request('client_error', payload, 5000);
  } catch (error) {
    console.warn('上报自动化前端错误失败', error);
  }
}

// ---- stopping ----

export async function stopAutomationRuntime(): Promise<void> {
  keepAlive = false;
  reconnectAttempts = 0;
  cancelReconnect();
  cancelHeartbeat();
  try {
    await terminateSidecar();
  } finally {
    automationSocket.disconnect();
  }
}

export function shutdownAutomation(reason: string): Promise<void> {
  if (shutdownInFlight) return shutdownInFlight;
  shuttingDown = true;
  shutdownInFlight = (async () => {
    try {
      console.info(`[automation] 正在停止自动化运行环境：${reason}`);
      await stopAutomationRuntime();
      console.info(`[automation] 自动化运行环境已停止：${reason}`);
    } finally {
      shutdownInFlight = null;
      shuttingDown = false;
    }
  })();
  return shutdownInFlight;
}

function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 16);
  });
}

/** The shutdown, but never longer than the closing limit: a host that does not answer must not
 *  keep the window open for ever. */
function shutdownForClose(): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`停止自动化运行环境超过 ${Math.round(automationTimings.closeShutdownLimitMs / 1000)} 秒未完成`)),
      automationTimings.closeShutdownLimitMs,
    );
    shutdownAutomation('window-close').then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

async function handleCloseRequest(): Promise<void> {
  if (windowClosing) return;
  windowClosing = true;
  closingState.active = true;
  await nextTick();
  await nextFrame();
  try {
    await shutdownForClose();
  } catch (error) {
    console.error('停止自动化运行环境失败，继续关闭应用', error);
  }
  try {
    await hostWindow.destroy();
  } catch (error) {
    windowClosing = false;
    closingState.active = false;
    console.error('销毁应用窗口失败', error);
  }
}

/** Takes over the window's close request (a no-op outside the desktop host). */
export async function registerWindowCloseHandler(): Promise<void> {
  if (!isDesktopHost()) return;
  await hostWindow.onCloseRequested(() => {
    void handleCloseRequest();
  });
}

/** Tests: back to the state of a freshly loaded page. */
export function resetAutomationRuntimeForTests(): void {
  cancelReconnect();
  cancelHeartbeat();
  currentReady = null;
  resolveInFlight = null;
  exiting = false;
  keepAlive = false;
  connectInFlight = null;
  heartbeatInFlight = false;
  reconnectAttempts = 0;
  shutdownInFlight = null;
  shuttingDown = false;
  windowClosing = false;
  closingState.active = false;
}

/** Tests: whether the connection is wanted. */
export function automationKeepAlive(): boolean {
  return keepAlive;
}
