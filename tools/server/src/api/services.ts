// The API's client for the third-party services it works with (the drug platforms' back offices
// and mall, WeCom). They live at the services origin, a setting of the server (main.ts); by default
// the stand-in faces of this very server. Nothing here contacts a real service on its own.
import { ApiFailure } from './envelope.js';

export interface ServiceReply {
  status: number;
  /** The parsed JSON body; null when the body is empty or not JSON. */
  body: Record<string, unknown> | null;
}

export interface ServiceCall {
  method?: string;
  query?: Record<string, string | number>;
  body?: unknown;
  headers?: Record<string, string>;
}

/** The time a service may take before the API gives up on it. */
const SERVICE_TIMEOUT_MS = 60000;

export class ServiceClient {
  constructor(private readonly origin: () => string) {}

  /** Calls `path` at the services origin; a service that cannot be reached is an ApiFailure. */
  async call(serviceName: string, path: string, call: ServiceCall = {}): Promise<ServiceReply> {
    const url = new URL(this.origin() + path);
    for (const [k, v] of Object.entries(call.query ?? {})) url.searchParams.set(k, String(v));
    let response: Response;
    try {
      response = await fetch(url, {
        method: call.method ?? (call.body === undefined ? 'GET' : 'POST'),
        headers: { ...(call.body === undefined ? {} : { 'Content-Type': 'application/json' }), ...(call.headers ?? {}) },
        body: call.body === undefined ? undefined : JSON.stringify(call.body),
        signal: AbortSignal.timeout(SERVICE_TIMEOUT_MS),
      });
    } catch (e) {
      throw new ApiFailure(`${serviceName}服务不可用：${e instanceof Error ? e.message : String(e)}`, 502);
    }
    const text = await response.text();
    let body: Record<string, unknown> | null = null;
    try {
      const parsed: unknown = text ? JSON.parse(text) : null;
      body = typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : null;
    } catch {
      body = null;
    }
    return { status: response.status, body };
  }
}
