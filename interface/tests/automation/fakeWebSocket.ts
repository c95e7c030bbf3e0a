// A fake browser WebSocket for the automation tests: records what the page sends, lets the test
// open, fail, close and answer each socket. `FakeWebSocket.onCreate` may script a peer.
export class FakeWebSocket {
  static instances: FakeWebSocket[] = [];
  static onCreate: ((ws: FakeWebSocket) => void) | null = null;

  readyState = 0;
  sent: any[] = [];
  closeCalled = false;
  createdAt = Date.now();
  onopen: ((e: unknown) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  onclose: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;

  constructor(public url: string) {
    FakeWebSocket.instances.push(this);
    FakeWebSocket.onCreate?.(this);
  }

  static reset(): void {
    FakeWebSocket.instances = [];
    FakeWebSocket.onCreate = null;
  }

  static last(): FakeWebSocket {
    return FakeWebSocket.instances[FakeWebSocket.instances.length - 1];
  }

  send(text: string): void {
    if (this.readyState !== 1) throw new Error('InvalidStateError');
    this.sent.push(JSON.parse(text));
  }

  /** The page closes: the close event follows on a later turn, as in a browser. */
  close(): void {
    this.closeCalled = true;
    if (this.readyState >= 2) return;
    this.readyState = 2;
    setTimeout(() => this.peerClose(), 0);
  }

  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }

  fail(): void {
    this.onerror?.({});
  }

  peerClose(): void {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.({});
  }

  receive(message: unknown): void {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) });
  }

  /** Answers the last frame sent with `fields` (ok true unless given). */
  reply(fields: Record<string, unknown> = {}): void {
    const last = this.sent[this.sent.length - 1];
    this.receive({ id: last.id, ok: true, ...fields });
  }
}

/** A scripted sidecar on `port`: sockets open, pings get pongs, `answer` replies to the rest
 *  (null: no reply). Everything happens on microtasks, so no fake time passes. */
export function fakeSidecarPeer(
  port: number,
  answer: (frame: any, ws: FakeWebSocket) => Record<string, unknown> | null = () => ({}),
): (ws: FakeWebSocket) => void {
  return (ws) => {
    if (!ws.url.startsWith(`ws://127.0.0.1:${port}/`)) {
      queueMicrotask(() => {
        ws.fail();
        ws.peerClose();
      });
      return;
    }
    queueMicrotask(() => ws.open());
    const send = ws.send.bind(ws);
    ws.send = (text: string) => {
      send(text);
      const frame = JSON.parse(text);
      const fields = frame.type === 'ping' ? { type: 'pong' } : answer(frame, ws);
      if (fields) queueMicrotask(() => ws.readyState === 1 && ws.receive({ id: frame.id, ok: true, ...fields }));
    };
  };
}
