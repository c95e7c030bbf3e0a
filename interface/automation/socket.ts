// The one WebSocket to the running sidecar ("auto-playwright-ws" version 1): opens it with a time
// limit, numbers requests and matches their replies, times them out, hands task events to their
// subscribers and announces every change of the connection state.
import { automationTimings } from './timings';

export const automationProtocolVersion = 1;

/** The sidecar's ready line, as `start_managed_sidecar` answers it. */
export interface SidecarReadyMessage {
  type: 'ready';
  host: string;
  port: number;
  token: string;
  protocol: string;
  protocolVersion: number;
  sidecarVersion: string;
}

export type ConnectionStateName = 'connecting' | 'connected' | 'error' | 'disconnected';

export interface ConnectionStateChange {
  state: ConnectionStateName;
  expected: boolean;
  reason?: string;
}

/** A reply of the sidecar: `id`, `ok`, on failure `error.message`, result fields beside them. */
export type AutomationReply = Record<string, any>;
/** A "task_event" message (fields read by the task store). */
export type AutomationTaskEvent = Record<string, any> & { type: 'task_event' };

export const TEXT_CONNECT_TIMEOUT = '自动化 WebSocket 连接超时';
export const TEXT_CONNECT_FAILED = '自动化 WebSocket 连接失败';
export const TEXT_CLOSED = '自动化 WebSocket 已关闭';
export const TEXT_ABORTED = '自动化 WebSocket 连接异常';
export const TEXT_DISCONNECTED = '自动化 WebSocket 已断开';
export const TEXT_DISCONNECT_REASON = '自动化 WebSocket 已主动断开';
export const TEXT_NOT_CONNECTED = '自动化 WebSocket 未连接';
export const TEXT_REQUEST_FAILED = '自动化请求失败';

/** "ws://127.0.0.1:{port}/ws?token={token}", the token percent-encoded as a URI component. */
export function sidecarEndpoint(ready: Pick<SidecarReadyMessage, 'port' | 'token'>): string {
  return `ws://127.0.0.1:${ready.port}/ws?token=${encodeURIComponent(ready.token)}`;
}

interface PendingRequest {
  resolve: (reply: AutomationReply) => void;
  reject: (error: Error) => void;
  timer: ReturnType<typeof setTimeout>;
}

function isOpen(ws: WebSocket | null): boolean {
  return ws !== null && ws.readyState === 1; // WebSocket.OPEN
}

export class AutomationSocketClient {
  private ws: WebSocket | null = null;
  private nextId = 1;
  private pending = new Map<string, PendingRequest>();
  private taskEventHandlers = new Set<(event: AutomationTaskEvent) => void>();
  private connectionStateHandlers = new Set<(change: ConnectionStateChange) => void>();
  private intentionalClose = false;

  get connected(): boolean {
    return isOpen(this.ws);
  }

  connect(ready: SidecarReadyMessage): Promise<void> {
    if (this.connected) return Promise.resolve();
    this.intentionalClose = false;
    this.notifyConnectionState({ state: 'connecting', expected: false });
    return new Promise<void>((resolve, reject) => {
      let settled = false;
      let ws: WebSocket;
      try {
        ws = new WebSocket(sidecarEndpoint(ready));
      } catch {
        // A socket that cannot even be created fails like one that reports an error.
        this.notifyConnectionState({ state: 'error', expected: false, reason: TEXT_CONNECT_FAILED });
        reject(new Error(TEXT_CONNECT_FAILED));
        return;
      }
      this.ws = ws;
      const timer = setTimeout(() => {
        if (settled) return;
        settled = true;
        try {
          ws.close();
        } catch {
          // the socket is dropped either way
        }
        this.notifyConnectionState({ state: 'error', expected: false, reason: TEXT_CONNECT_TIMEOUT });
        reject(new Error(TEXT_CONNECT_TIMEOUT));
      }, automationTimings.connectTimeoutMs);
      ws.onopen = () => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        this.notifyConnectionState({ state: 'connected', expected: false });
        resolve();
      };
      ws.onerror = () => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        this.notifyConnectionState({ state: 'error', expected: false, reason: TEXT_CONNECT_FAILED });
        reject(new Error(TEXT_CONNECT_FAILED));
      };
      ws.onmessage = (message: MessageEvent) => this.handleMessage(message.data);
      ws.onclose = () => {
        const wasCurrent = this.ws === ws;
        if (wasCurrent) this.ws = null;
        if (!settled) {
          settled = true;
          clearTimeout(timer);
          reject(new Error(TEXT_CLOSED));
        }
        if (!wasCurrent) return;
        this.rejectAll(TEXT_CLOSED);
        this.notifyConnectionState({ state: 'disconnected', expected: this.intentionalClose, reason: TEXT_CLOSED });
      };
    });
  }

  abort(reason: string = TEXT_ABORTED): void {
    const ws = this.ws;
    this.ws = null;
    this.intentionalClose = false;
    try {
      ws?.close();
    } catch {
      // ignored: the socket is dropped
    }
    this.rejectAll(reason);
    this.notifyConnectionState({ state: 'disconnected', expected: false, reason });
  }

  disconnect(): void {
    this.intentionalClose = true;
    const ws = this.ws;
    this.ws = null;
    try {
      ws?.close();
    } catch {
      // ignored: the socket is dropped
    }
    this.rejectAll(TEXT_DISCONNECTED);
    this.notifyConnectionState({ state: 'disconnected', expected: true, reason: TEXT_DISCONNECT_REASON });
  }

  onTaskEvent(handler: (event: AutomationTaskEvent) => void): () => void {
    this.taskEventHandlers.add(handler);
    return () => this.taskEventHandlers.delete(handler);
  }

  onConnectionState(handler: (change: ConnectionStateChange) => void): () => void {
    this.connectionStateHandlers.add(handler);
    return () => this.connectionStateHandlers.delete(handler);
  }

  request(type: string, payload?: unknown, timeoutMs = 120000): Promise<AutomationReply> {
    const ws = this.ws;
    if (!ws || !isOpen(ws)) return Promise.reject(new Error(TEXT_NOT_CONNECTED));
    const id = `req_${this.nextId}`;
    this.nextId += 1;
    return new Promise<AutomationReply>((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`自动化请求超时：${type}`));
      }, timeoutMs);
      this.pending.set(id, { resolve, reject, timer });
      const frame: Record<string, unknown> = { id, type };
      if (payload !== undefined) frame.payload = payload;
      try {
        ws.send(JSON.stringify(frame));
      } catch (error) {
        clearTimeout(timer);
        this.pending.delete(id);
        reject(error instanceof Error ? error : new Error(String(error)));
      }
    });
  }

  private handleMessage(data: unknown): void {
    let message: unknown;
    try {
      message = JSON.parse(typeof data === 'string' ? data : String(data));
    } catch {
      console.warn('忽略无法解析的自动化 WebSocket 消息');
      return;
    }
    if (message === null || typeof message !== 'object' || Array.isArray(message)) return;
    const m = message as Record<string, any>;
    if (m.type === 'task_event') {
      for (const handler of [...this.taskEventHandlers]) handler(m as AutomationTaskEvent);
      return;
    }
    if (typeof m.id !== 'string') return;
    const entry = this.pending.get(m.id);
    if (!entry) return;
    clearTimeout(entry.timer);
    this.pending.delete(m.id);
    if (m.ok === false) {
      const text = m.error && typeof m.error.message === 'string' && m.error.message !== '' ? m.error.message : TEXT_REQUEST_FAILED;
      entry.reject(new Error(text));
    } else {
      entry.resolve(m);
    }
  }

  private rejectAll(reason: string): void {
    const entries = [...this.pending.values()];
    this.pending.clear();
    for (const entry of entries) {
      clearTimeout(entry.timer);
      entry.reject(new Error(reason));
    }
  }

  private notifyConnectionState(change: ConnectionStateChange): void {
    for (const handler of [...this.connectionStateHandlers]) handler(change);
  }
}

/** The page's one client. */
export const automationSocket = new AutomationSocketClient();
