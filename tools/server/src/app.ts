// The server's routing core. Each face (API, release host, ...) lives in src/faces/<name>.ts and
// exports `face: Face`; main.ts loads every face it finds, so adding a face touches no other file.
import type { IncomingMessage, ServerResponse } from 'node:http';

export interface RequestContext {
  req: IncomingMessage;
  res: ServerResponse;
  url: URL;
  /** Named parts of the matched path (":name" segments). */
  params: Record<string, string>;
  /** The request body as text (read at most once; limited to 8 MiB). */
  text(): Promise<string>;
  /** The request body parsed as JSON; throws HttpError(400) on bad JSON. */
  json(): Promise<unknown>;
}

export type Handler = (ctx: RequestContext) => unknown | Promise<unknown>;

export class HttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

export interface ServerOptions {
  /** Directory holding the fixture files (seed data). */
  fixturesDir: string;
  /** Origins allowed by CORS besides loopback ones. */
  corsOrigins: string[];
  /**
   * Origin of the third-party services the API reaches (drug platforms, WeCom). Empty: this
   * server's own stand-in faces, at the origin it listens on.
   */
  servicesOrigin?: string;
}

export interface Face {
  name: string;
  register(app: App): void | Promise<void>;
}

interface Route {
  method: string;
  segments: string[] | null;
  prefix: string | null;
  handler: Handler;
}

const BODY_LIMIT = 8 * 1024 * 1024;

export class App {
  private routes: Route[] = [];
  private preHandlers: Handler[] = [];

  /** Set by the entry point once the server listens ("http://host:port"). */
  listeningOrigin = '';

  constructor(readonly options: ServerOptions) {}

  /** Where the API reaches the third-party services (a setting; the stand-ins by default). */
  servicesOrigin(): string {
    return (this.options.servicesOrigin || this.listeningOrigin).replace(/\/+$/, '');
  }

  /** A route with an exact path; ":name" segments match one path segment. */
  route(method: string, path: string, handler: Handler): void {
    this.routes.push({ method: method.toUpperCase(), segments: path.split('/'), prefix: null, handler });
  }

  /** A route for every path under a prefix (e.g. static files). */
  prefix(method: string, prefix: string, handler: Handler): void {
    this.routes.push({ method: method.toUpperCase(), segments: null, prefix, handler });
  }

  /** Runs before routing for every request; a handler that ends the response stops the request. */
  before(handler: Handler): void {
    this.preHandlers.push(handler);
  }

  async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    let bodyText: Promise<string> | null = null;
    const ctx: RequestContext = {
      req,
      res,
      url,
      params: {},
      text: () => (bodyText ??= readBody(req)),
      json: async () => {
        const t = await ctx.text();
        if (t.trim() === '') return {};
        try {
          return JSON.parse(t);
        } catch {
          throw new HttpError(400, 'invalid JSON body');
        }
      },
    };
    try {
      for (const pre of this.preHandlers) {
        await pre(ctx);
        if (res.writableEnded || res.destroyed) return;
      }
      const method = req.method === 'HEAD' ? 'GET' : (req.method ?? 'GET');
      let pathMatched = false;
      for (const r of this.routes) {
        const params = match(r, url.pathname);
        if (!params) continue;
        pathMatched = true;
        if (r.method !== method && r.method !== '*') continue;
        ctx.params = params;
        await r.handler(ctx);
        return;
      }
      throw new HttpError(pathMatched ? 405 : 404, pathMatched ? 'method not allowed' : 'not found');
    } catch (e) {
      if (res.destroyed) return;
      const status = e instanceof HttpError ? e.status : 500;
      const message = e instanceof Error ? e.message : String(e);
      if (!(e instanceof HttpError)) console.error(`[server] ${req.method} ${url.pathname}:`, e);
      if (!res.headersSent) {
        res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8' });
      }
      res.end(message);
    }
  }
}

function match(r: Route, pathname: string): Record<string, string> | null {
  if (r.prefix !== null) return pathname.startsWith(r.prefix) ? {} : null;
  const parts = pathname.split('/');
  const segs = r.segments!;
  if (parts.length !== segs.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < segs.length; i++) {
    if (segs[i].startsWith(':')) {
      if (parts[i] === '') return null;
      params[segs[i].slice(1)] = decodeURIComponent(parts[i]);
    } else if (segs[i] !== parts[i]) return null;
  }
  return params;
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    req.on('data', (c: Buffer) => {
      size += c.length;
      if (size > BODY_LIMIT) {
        reject(new HttpError(413, 'request body too large'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

export function sendJson(res: ServerResponse, status: number, value: unknown): void {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}
