// Starts the built server on a free loopback port for one test file and stops it afterwards.
import assert from 'node:assert/strict';
import { spawn, type ChildProcess } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const mainJs = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'main.js');

export interface RunningServer {
  origin: string;
  stop(): Promise<void>;
}

export function startServer(env: Record<string, string> = {}): Promise<RunningServer> {
  return new Promise((resolve, reject) => {
    const child: ChildProcess = spawn(process.execPath, [mainJs, '--port', '0'], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`server did not start: ${out}`));
    }, 60000); // a loaded machine can take this long to start node
    child.stdout!.on('data', (d: Buffer) => {
      out += d.toString();
      const m = /listening on (http:\/\/[^\s]+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({
          origin: m[1],
          stop: () =>
            new Promise<void>((done) => {
              child.once('exit', () => done());
              child.kill('SIGTERM');
            }),
        });
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`server exited with ${code}: ${out}`));
    });
  });
}

/** `check`'s first truthy answer, asked every 20 ms; fails after `ms`. */
export async function until<T>(what: string, check: () => Promise<T | undefined | false>, ms = 30000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

export interface ApiReply {
  status: number;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  body: any;
  text: string;
  headers: Headers;
}

export interface CallOptions {
  token?: string;
  body?: unknown;
  headers?: Record<string, string>;
}

/** Calls to the API face of a running server, and sign-in of seeded accounts. */
export function apiCaller(origin: string) {
  const call = async (method: string, path: string, opts: CallOptions = {}): Promise<ApiReply> => {
    const r = await fetch(`${origin}/api/brivane${path}`, {
      method,
      headers: {
        'Content-Type': 'application/json',
        ...(opts.token !== undefined ? { Authorization: `Bearer ${opts.token}` } : {}),
        ...(opts.headers ?? {}),
      },
      body: opts.body === undefined ? undefined : JSON.stringify(opts.body),
    });
    const text = await r.text();
    return { status: r.status, body: text ? JSON.parse(text) : null, text, headers: r.headers };
  };
  const login = async (account: string, password: string): Promise<string> => {
    const r = await call('POST', `/user/login?account=${encodeURIComponent(account)}&password=${encodeURIComponent(password)}`, { body: {} });
    if (r.body?.ok !== true) throw new Error(`sign-in of ${account} failed: ${r.body?.msg}`);
    return r.body.data.accessToken;
  };
  /** Sets the fault rules of the server (it must run with BRIVANE_SERVER_CONTROL=1). */
  const faults = async (rules: unknown[]): Promise<void> => {
    await fetch(`${origin}/__control/faults`, { method: rules.length ? 'POST' : 'DELETE', headers: { 'Content-Type': 'application/json' }, body: rules.length ? JSON.stringify({ rules }) : undefined });
  };
  return { call, login, faults };
}

/** The seeded accounts' passwords (fixtures/users.json). */
export const SEEDED = {
  super: ['super@brivane.test', 'Super#2026pass'],
  admin: ['admin@brivane.test', 'Admin#2026pass'],
  erp: ['erp@brivane.test', 'Erp#2026pass'],
  user: ['13800000001', 'User#2026pass'],
} as const;

/**
 * For a test file: starts a server with the control paths before its tests, signs in every seeded
 * account, and stops the server after them. The returned holder is filled once the tests run.
 */
export function useSeededServer(before: (fn: () => Promise<void>) => void, after: (fn: () => Promise<void>) => void) {
  const held = {
    server: undefined as unknown as RunningServer,
    api: undefined as unknown as ReturnType<typeof apiCaller>,
    tokens: { super: '', admin: '', erp: '', user: '' } as Record<keyof typeof SEEDED, string>,
  };
  before(async () => {
    held.server = await startServer({ BRIVANE_SERVER_CONTROL: '1' });
    held.api = apiCaller(held.server.origin);
    for (const k of Object.keys(SEEDED) as Array<keyof typeof SEEDED>) held.tokens[k] = await held.api.login(SEEDED[k][0], SEEDED[k][1]);
  });
  after(async () => {
    await held.server?.stop();
  });
  return held;
}
