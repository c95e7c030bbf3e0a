import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeWebSocket } from './fakeWebSocket';
import { AutomationSocketClient, sidecarEndpoint, type ConnectionStateChange, type SidecarReadyMessage } from '../../automation/socket';

const ready: SidecarReadyMessage = {
  type: 'ready',
  host: '127.0.0.1',
  port: 41234,
  token: 'a b/c?d&é',
  protocol: 'auto-playwright-ws',
  protocolVersion: 1,
  sidecarVersion: '1.0.0',
};

let client: AutomationSocketClient;
let states: ConnectionStateChange[];

async function connected(): Promise<FakeWebSocket> {
  const p = client.connect(ready);
  const ws = FakeWebSocket.last();
  ws.open();
  await p;
  return ws;
}

beforeEach(() => {
  vi.useFakeTimers();
  FakeWebSocket.reset();
  vi.stubGlobal('WebSocket', FakeWebSocket);
  client = new AutomationSocketClient();
  states = [];
  client.onConnectionState((c) => states.push(c));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('AutomationSocketClient', () => {
  it('builds the endpoint with the token percent-encoded', () => {
    expect(sidecarEndpoint(ready)).toBe('ws://127.0.0.1:41234/ws?token=a%20b%2Fc%3Fd%26%C3%A9');
    expect(sidecarEndpoint({ port: 1, token: "-_.!~*'()" })).toBe("ws://127.0.0.1:1/ws?token=-_.!~*'()");
  });

  it('numbers requests across reconnections and sends frames without an absent payload', async () => {
    let ws = await connected();
    expect(states).toEqual([
      { state: 'connecting', expected: false },
      { state: 'connected', expected: false },
    ]);
    const a = client.request('ping', undefined, 5000);
    const b = client.request('get_running_tasks', {}, 10000);
    expect(ws.sent).toEqual([
      { id: 'req_1', type: 'ping' },
      { id: 'req_2', type: 'get_running_tasks', payload: {} },
    ]);
    expect(Object.keys(ws.sent[0])).toEqual(['id', 'type']);
    ws.receive({ id: 'req_2', ok: true, tasks: [] });
    ws.receive({ id: 'req_1', type: 'pong', ok: true });
    await expect(a).resolves.toEqual({ id: 'req_1', type: 'pong', ok: true });
    await expect(b).resolves.toEqual({ id: 'req_2', ok: true, tasks: [] });

    ws.peerClose();
    ws = await connected();
    void client.request('ping');
    expect(ws.sent[0].id).toBe('req_3');
  });

  it('settles requests by their reply, drops unknown and late replies, warns on junk', async () => {
    const ws = await connected();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const cases: Array<[Record<string, unknown>, string | null]> = [
      [{ ok: false, error: { message: 'task not found: x' } }, 'task not found: x'],
      [{ ok: false, error: { message: '' } }, '自动化请求失败'],
      [{ ok: false }, '自动化请求失败'],
      [{ ok: true, task: null }, null],
      [{ result: 1 }, null],
    ];
    for (const [fields, failure] of cases) {
      const p = client.request('cancel_task', { task_id: 'x' }, 1000);
      const settled = p.then(
        (v) => ({ v }),
        (e: Error) => ({ e: e.message }),
      );
      ws.receive({ id: ws.sent.at(-1).id, ...fields }); // `ok` missing counts as success
      expect(await settled).toEqual(failure === null ? { v: { id: ws.sent.at(-1).id, ...fields } } : { e: failure });
    }

    const slow = client.request('detect_browser_path', undefined, 1000);
    const slowResult = slow.catch((e: Error) => e.message);
    vi.advanceTimersByTime(1000);
    expect(await slowResult).toBe('自动化请求超时：detect_browser_path');
    ws.receive({ id: ws.sent.at(-1).id, ok: true }); // late: no effect
    ws.receive({ id: 'req_999', ok: true });
    ws.receive('not json {');
    ws.receive('[1,2]');
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('忽略无法解析的自动化 WebSocket 消息');
    expect(client.connected).toBe(true);
  });

  it('hands task events to subscribers, never to a waiting request', async () => {
    const ws = await connected();
    const seen: unknown[] = [];
    client.onTaskEvent((e) => seen.push(['first', e.event]));
    client.onTaskEvent((e) => seen.push(['second', e.event]));
    let settled = false;
    const p = client.request('run_flow', {}, 1000).finally(() => (settled = true));
    ws.receive({ type: 'task_event', id: 'req_1', task_id: 't', event: 'queued', ok: false });
    await Promise.resolve();
    expect(seen).toEqual([
      ['first', 'queued'],
      ['second', 'queued'],
    ]);
    expect(settled).toBe(false);
    ws.reply({ task_id: 't' });
    await expect(p).resolves.toMatchObject({ task_id: 't' });
  });

  it('times out a socket that neither opens nor fails', async () => {
    const p = client.connect(ready).catch((e: Error) => e.message);
    vi.advanceTimersByTime(5000);
    expect(await p).toBe('自动化 WebSocket 连接超时');
    expect(FakeWebSocket.last().closeCalled).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(states).toEqual([
      { state: 'connecting', expected: false },
      { state: 'error', expected: false, reason: '自动化 WebSocket 连接超时' },
      { state: 'disconnected', expected: false, reason: '自动化 WebSocket 已关闭' },
    ]);
    // Ready for another attempt.
    await connected();
    expect(client.connected).toBe(true);
  });

  it('reports an error before opening, then the close', async () => {
    const p = client.connect(ready).catch((e: Error) => e.message);
    const ws = FakeWebSocket.last();
    ws.fail();
    ws.fail(); // later errors are ignored
    ws.peerClose();
    expect(await p).toBe('自动化 WebSocket 连接失败');
    expect(states.map((s) => [s.state, s.reason])).toEqual([
      ['connecting', undefined],
      ['error', '自动化 WebSocket 连接失败'],
      ['disconnected', '自动化 WebSocket 已关闭'],
    ]);
  });

  it('fails pending requests on each way to no socket', async () => {
    const ways: Array<[string, (ws: FakeWebSocket) => void, string, ConnectionStateChange]> = [
      ['close', (ws) => ws.peerClose(), '自动化 WebSocket 已关闭', { state: 'disconnected', expected: false, reason: '自动化 WebSocket 已关闭' }],
      ['abort', () => client.abort('自动化服务心跳超时，正在重新连接'), '自动化服务心跳超时，正在重新连接', { state: 'disconnected', expected: false, reason: '自动化服务心跳超时，正在重新连接' }],
      ['abort default', () => client.abort(), '自动化 WebSocket 连接异常', { state: 'disconnected', expected: false, reason: '自动化 WebSocket 连接异常' }],
      ['disconnect', () => client.disconnect(), '自动化 WebSocket 已断开', { state: 'disconnected', expected: true, reason: '自动化 WebSocket 已主动断开' }],
    ];
    for (const [name, way, failure, announced] of ways) {
      const ws = await connected();
      states.length = 0;
      const pending = [client.request('ping'), client.request('run_flow', {})].map((p) => p.catch((e: Error) => e.message));
      way(ws);
      expect(await Promise.all(pending), name).toEqual([failure, failure]);
      await vi.advanceTimersByTimeAsync(1); // the dropped socket's own close event announces nothing
      expect(states, name).toEqual([announced]);
      await expect(client.request('ping')).rejects.toThrow('自动化 WebSocket 未连接');
    }
  });

  it('an abort during a connect fails the attempt when the close arrives and announces only the abort', async () => {
    const p = client.connect(ready).catch((e: Error) => e.message);
    states.length = 0;
    client.abort();
    await vi.advanceTimersByTimeAsync(1);
    expect(await p).toBe('自动化 WebSocket 已关闭');
    expect(states).toEqual([{ state: 'disconnected', expected: false, reason: '自动化 WebSocket 连接异常' }]);
    vi.advanceTimersByTime(10000);
    expect(states).toHaveLength(1);
  });

  it('a socket that cannot be created fails the connect with the connection text', async () => {
    vi.stubGlobal(
      'WebSocket',
      class {
        constructor() {
          throw new SyntaxError('bad url');
        }
      },
    );
    await expect(client.connect({ ...ready, port: 70000 })).rejects.toThrow('自动化 WebSocket 连接失败');
    expect(states.map((s) => s.state)).toEqual(['connecting', 'error']);
    vi.stubGlobal('WebSocket', FakeWebSocket);
    await connected();
  });

  it('connect while connected returns at once', async () => {
    await connected();
    await client.connect(ready);
    expect(FakeWebSocket.instances).toHaveLength(1);
  });
});
