// The server's routing core. Each face (API, release host, ...) lives in src/faces/<name>.ts and
// exports `face: Face`; main.ts loads every face it finds, so adding a face touches no other file.
import type { IncomingMessage, ServerResponse } from 'node:http';

export interface RequestContext {
  req: IncomingMessage;
  res: ServerResponse;
  url: URL;
  /** Named parts of the matched path (":name" segments). */
  params: Record<string, string>;
  /** The request body as text (read at most once; a longer body than 8 MiB throws HttpError(413)). */
  text(): Promise<string>;
  /** The request body parsed as JSON; throws HttpError(400) on bad JSON or JSON nested too deeply. */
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
/** What is read and dropped of a body beyond the limit, so that the client hears the 413; more ends the connection. */
const DISCARD_LIMIT = 64 * 1024 * 1024;
/** The deepest nesting of arrays and objects read from a body, as the desktop host allows. */
export const JSON_MAX_DEPTH = 128;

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
        return t.trim() === '' ? {} : parseJson(t);
      },
    };
    try {
      if (!decodablePath(url.pathname)) throw new HttpError(400, 'malformed path');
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

/** A path whose every "%" starts an escape of two hexadecimal digits (and whose escapes form UTF-8). */
function decodablePath(pathname: string): boolean {
  try {
    decodeURIComponent(pathname);
    return true;
  } catch {
    return false;
  }
}

/** The nesting depth of a JSON text (arrays and objects; brackets inside strings do not count). */
export function jsonDepth(text: string): number {
  let depth = 0;
  let deepest = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) i++;
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) inString = true;
    else if (c === 0x5b || c === 0x7b) deepest = Math.max(deepest, ++depth);
    else if (c === 0x5d || c === 0x7d) depth--;
  }
  return deepest;
}

/** A JSON body nested deeper than JSON_MAX_DEPTH. */
export class JsonTooDeepError extends HttpError {
  constructor() {
    super(400, `JSON nested deeper than ${JSON_MAX_DEPTH} levels`);
  }
}

/** JSON of a request body; HttpError(400) for text that is no JSON, JsonTooDeepError for one nested too deeply. */
export function parseJson(text: string): unknown {
  if (jsonDepth(text) > JSON_MAX_DEPTH) throw new JsonTooDeepError();
  try {
    return JSON.parse(text);
  } catch {
    throw new HttpError(400, 'invalid JSON body');
  }
}

/**
 * The body as text. A body over BODY_LIMIT is refused with 413 once it has been read (dropped as it
 * arrives), so that the client, still sending, hears the answer instead of a reset connection; one
 * that goes on past DISCARD_LIMIT ends the connection.
 */
function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length']);
    if (declared > DISCARD_LIMIT) {
      reject(new HttpError(413, 'request body too large'));
      req.resume();
      return;
    }
    const chunks: Buffer[] = [];
    let size = 0;
    req.on('data', (c: Buffer) => {
      size += c.length;
      if (size > DISCARD_LIMIT) {
        reject(new HttpError(413, 'request body too large'));
        req.destroy();
        return;
      }
      if (size > BODY_LIMIT) chunks.length = 0;
      else chunks.push(c);
    });
    req.on('end', () => {
      if (size > BODY_LIMIT) reject(new HttpError(413, 'request body too large'));
      else resolve(Buffer.concat(chunks).toString('utf8'));
    });
    req.on('error', reject);
  });
}

export function sendJson(res: ServerResponse, status: number, value: unknown): void {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}
