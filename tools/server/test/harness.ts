// Starts the built server on a free loopback port for one test file and stops it afterwards.
import { after, before } from 'node:test';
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

export interface ApiReply {
  status: number;
  body: any;
  headers: Headers;
}

/** Calls of the API face of a running server, and sign-in. */
export function apiCaller(server: () => RunningServer) {
  const call = async (
    method: string,
    path: string,
    opts: { token?: string; body?: unknown; headers?: Record<string, string> } = {},
  ): Promise<ApiReply> => {
    const r = await fetch(`${server().origin}/api/brivane${path}`, {
      method,
      headers: {
        'Content-Type': 'application/json',
        ...(opts.token !== undefined ? { Authorization: `Bearer ${opts.token}` } : {}),
        ...(opts.headers ?? {}),
      },
      body: opts.body === undefined ? undefined : JSON.stringify(opts.body),
    });
    const text = await r.text();
    return { status: r.status, body: text ? JSON.parse(text) : null, headers: r.headers };
  };
  const login = async (account: string, password: string): Promise<string> => {
    const r = await call('POST', `/user/login?account=${encodeURIComponent(account)}&password=${encodeURIComponent(password)}`, { body: {} });
    if (r.body?.ok !== true) throw new Error(`sign-in of ${account} failed: ${r.body?.msg}`);
    return r.body.data.accessToken as string;
  };
  return { call, login };
}

/** The server of one test file: started before its tests, stopped after them. */
export function serverForFile(env: Record<string, string> = {}): () => RunningServer {
  let server: RunningServer | undefined;
  before(async () => {
    server = await startServer(env);
  });
  after(async () => {
    await server?.stop();
  });
  return () => server!;
}
