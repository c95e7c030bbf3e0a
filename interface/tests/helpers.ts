// Test helpers: a fresh store container with persistence, a scripted server behind the API
// client, and spies on the feedback (the frame's notices, the kit's messages).
import { vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { createPersistedState } from 'pinia-plugin-persistedstate';
import { createApp } from 'vue';
import axios, { AxiosError, AxiosHeaders, type InternalAxiosRequestConfig } from 'axios';
import { message } from 'ant-design-vue';
import { http, resetClientState } from '../frame/api/client';
import { notices } from '../frame/notices';

/** A promise settled from outside. */
export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function freshPinia() {
  const pinia = createPinia();
  pinia.use(createPersistedState());
  createApp({}).use(pinia);
  setActivePinia(pinia);
  return pinia;
}

export interface SentRequest {
  method: string;
  url: string;
  params: Record<string, unknown> | undefined;
  headers: Record<string, unknown>;
  data: unknown;
  timeout: number | undefined;
  /** The caller's abort signal, when it gave one. */
  signal: AbortSignal | undefined;
}

export type Reply = { status?: number; body?: unknown; delayMs?: number } | 'network-error';
export type Responder = (req: SentRequest) => Reply | Promise<Reply>;

/** Routes every request of the API client to `respond` and records what was sent. */
export function scriptServer(respond: Responder) {
  const sent: SentRequest[] = [];
  resetClientState();
  http.defaults.adapter = async (config: InternalAxiosRequestConfig) => {
    const headers = AxiosHeaders.from(config.headers).toJSON() as Record<string, unknown>;
    const req: SentRequest = {
      method: (config.method ?? 'get').toUpperCase(),
      url: config.url ?? '',
      params: config.params,
      headers,
      data: typeof config.data === 'string' ? JSON.parse(config.data) : config.data,
      timeout: config.timeout,
      signal: (config.signal as AbortSignal | undefined) ?? undefined,
    };
    sent.push(req);
    // As a real adapter: an abort of the caller's signal ends the request at once.
    const aborted = new Promise<never>((_, reject) => {
      const signal = req.signal;
      const cancel = () => reject(new axios.CanceledError(undefined, undefined, config));
      if (signal?.aborted) cancel();
      else signal?.addEventListener('abort', cancel, { once: true });
    });
    const abortable = <T>(p: Promise<T>) => (req.signal ? Promise.race([p, aborted]) : p);
    const reply = await abortable(Promise.resolve(respond(req)));
    if (reply === 'network-error') throw new AxiosError('Network Error', 'ERR_NETWORK', config);
    if (reply.delayMs) await abortable(new Promise((r) => setTimeout(r, reply.delayMs)));
    const status = reply.status ?? 200;
    // Each reply's body afresh, as a real adapter parses it (a failure said once is that reply's).
    const response = { data: structuredClone(reply.body ?? ''), status, statusText: String(status), headers: {}, config };
    if (status < 200 || status >= 300) {
      throw new AxiosError(`Request failed with status code ${status}`, 'ERR_BAD_RESPONSE', config, null, response);
    }
    return response;
  };
  return sent;
}

export const envelope = (data: unknown, extra: Record<string, unknown> = {}) => ({ body: { ok: true, msg: '', data, code: 200, ...extra } });
export const failure = (msg: string, code = 400) => ({ body: { ok: false, msg, data: null, code } });

export function feedbackSpies() {
  return {
    error: vi.spyOn(notices, 'error').mockImplementation(() => undefined),
    warning: vi.spyOn(notices, 'warning').mockImplementation(() => undefined),
    messageError: vi.spyOn(message, 'error').mockImplementation(() => undefined as never),
    messageSuccess: vi.spyOn(message, 'success').mockImplementation(() => undefined as never),
    messageWarning: vi.spyOn(message, 'warning').mockImplementation(() => undefined as never),
    messageInfo: vi.spyOn(message, 'info').mockImplementation(() => undefined as never),
  };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

/** The query string of a sent request as the browser sends it (decoded for reading). */
export const queryOf = (r: SentRequest) => decodeURIComponent(axios.getUri({ url: r.url, params: r.params }).split('?')[1] ?? '');
