// Front-end error capture: component errors, uncaught errors, failed resource loads, unhandled
// rejections and failed server calls are normalised, repeats within 5 s dropped, and each accepted
// error handed to the report sender. Nothing here is shown to the user.
import type { App } from 'vue';
import type { Router } from 'vue-router';
import type { AxiosRequestConfig, AxiosResponse } from 'axios';
import { AxiosError } from 'axios';
import { useUserInfoStore } from './stores/user';

export const TRUNCATE_LIMIT = 4000;
export const TRUNCATE_MARKER = '...<truncated>';
export const REPEAT_WINDOW_MS = 5000;
export const FALLBACK_MESSAGE = '前端未知错误';

export type CaptureSource =
  | 'ui.errorHandler'
  | 'window.error'
  | 'window.resourceError'
  | 'window.unhandledrejection'
  | 'api.response'
  | 'api.request';

export interface CaptureContext {
  source: CaptureSource;
  level?: string;
  message?: string;
  filename?: string;
  lineno?: number;
  colno?: number;
  component?: string;
  info?: string;
  details?: Record<string, unknown>;
}

export interface NormalizedError {
  name: string;
  message: string;
  stack: string;
}

export interface FrontendErrorReport {
  level: string;
  source: CaptureSource;
  message: string;
  name: string;
  stack: string;
  context: Record<string, unknown>;
}

function jsonText(value: unknown): string | undefined {
  try {
    return JSON.stringify(value);
  } catch {
    return undefined;
  }
}

export function normalizeFrontendError(error: unknown): NormalizedError {
  if (error instanceof Error) return { name: error.name, message: error.message, stack: error.stack ?? '' };
  if (typeof error === 'string') return { name: 'Error', message: error, stack: '' };
  // An absent error (a failed resource load carries none) has no message of its own.
  if (error === undefined) return { name: 'UnknownError', message: '', stack: '' };
  return { name: 'UnknownError', message: jsonText(error) ?? String(error), stack: '' };
}

export function truncateForReport(value: unknown): unknown {
  if (value === null || value === undefined) return value;
  if (typeof value === 'string') return value.length > TRUNCATE_LIMIT ? value.slice(0, TRUNCATE_LIMIT) + TRUNCATE_MARKER : value;
  const text = jsonText(value);
  if (text === undefined) return String(value);
  return text.length <= TRUNCATE_LIMIT ? value : text.slice(0, TRUNCATE_LIMIT) + TRUNCATE_MARKER;
}

export function isReportExemptUrl(url: string | undefined): boolean {
  return !url || url.includes('/systemLog/write');
}

export function summarizeRequest(request: AxiosRequestConfig): Record<string, unknown> {
  return {
    url: request.url,
    method: request.method,
    baseURL: request.baseURL,
    params: truncateForReport(request.params),
    data: truncateForReport(request.data),
    timeout: request.timeout,
  };
}

let installedRouter: Router | undefined;

export function currentRouteInfo(router?: Router): Record<string, string> {
  const r = router?.currentRoute.value;
  const loc = typeof window !== 'undefined' ? window.location : undefined;
  return {
    name: r?.name ? String(r.name) : '',
    path: r?.path ?? loc?.pathname ?? '',
    fullPath: r?.fullPath ?? loc?.href ?? '',
    hash: loc?.hash ?? '',
  };
}

export function currentUserSummary(): Record<string, unknown> | undefined {
  try {
    const u = useUserInfoStore().userInfo;
    return { uniqueId: u.uniqueId, account: u.account, role: u.role, nickname: u.nickname };
  } catch {
    return undefined;
  }
}

/** The report sender. This build delivers nothing: it resolves at once. */
export const reportSender = {
  send: async (_report: FrontendErrorReport): Promise<void> => {},
};

export function sendFrontendErrorReport(report: FrontendErrorReport): Promise<void> {
  return reportSender.send(report);
}

const lastAccepted = new Map<string, number>();

/** For tests: a fresh page's repeat table. */
export function resetRepeatTable(): void {
  lastAccepted.clear();
}

export function captureFrontendError(error: unknown, context: CaptureContext): void {
  try {
    const normalized = normalizeFrontendError(error);
    const message = context.message || normalized.message || FALLBACK_MESSAGE;
    const key = [context.source, message, context.filename ?? '', context.lineno ?? ''].join('|');
    const now = Date.now();
    const last = lastAccepted.get(key);
    if (last !== undefined && now - last < REPEAT_WINDOW_MS) return;
    lastAccepted.set(key, now);
    const report: FrontendErrorReport = {
      level: context.level || 'error',
      source: context.source,
      message,
      name: normalized.name,
      stack: normalized.stack,
      context: {
        filename: context.filename,
        lineno: context.lineno,
        colno: context.colno,
        component: context.component,
        info: context.info,
        route: currentRouteInfo(),
        user: currentUserSummary(),
        time: new Date(now).toISOString(),
        ...(context.details ?? {}),
      },
    };
    sendFrontendErrorReport(report).catch((e) => console.warn('前端错误日志上报失败', e));
  } catch (e) {
    console.warn('前端错误日志上报失败', e);
  }
}

function responseSummary(response: AxiosResponse): Record<string, unknown> {
  return { status: response.status, statusText: response.statusText, data: truncateForReport(response.data) };
}

/** API hook: a 2xx reply whose body has ok false. */
export function captureApiResponseError(response: AxiosResponse, request: AxiosRequestConfig): void {
  if (isReportExemptUrl(request.url)) return;
  const body = response.data as { msg?: string } | undefined;
  captureFrontendError(new Error(body?.msg || '接口返回错误'), {
    source: 'api.response',
    details: { request: summarizeRequest(request), response: responseSummary(response) },
  });
}

/** API hook: a failed request (network failure, time-out, non-2xx status). */
export function captureApiRequestError(error: unknown, request: AxiosRequestConfig): void {
  if (isReportExemptUrl(request.url)) return;
  const details: Record<string, unknown> = {};
  if (error instanceof AxiosError) {
    if (error.config) details.request = summarizeRequest(error.config);
    if (error.response) details.response = responseSummary(error.response);
    details.code = error.code;
  }
  captureFrontendError(error, { source: 'api.request', details });
}

export function installErrorCapture(app: App, router: Router): void {
  installedRouter = router;
  app.config.errorHandler = (err, instance, info) => {
    const type = instance?.$ as { type?: { name?: string; __name?: string } } | undefined;
    captureFrontendError(err, {
      source: 'ui.errorHandler',
      component: type?.type?.name ?? type?.type?.__name ?? '',
      info,
      details: { route: currentRouteInfo(router) },
    });
    console.error(err);
  };
  window.addEventListener(
    'error',
    (event: Event) => {
      const e = event as ErrorEvent;
      const target = event.target;
      const isResource =
        target instanceof Element &&
        target !== document.documentElement &&
        (target.hasAttribute('src') || target.hasAttribute('href'));
      const details: Record<string, unknown> = {
        resourceUrl: isResource ? (target.getAttribute('src') ?? target.getAttribute('href') ?? '') : '',
        route: currentRouteInfo(installedRouter),
      };
      if (isResource) details.tagName = target.tagName;
      captureFrontendError(e.error ?? e.message, {
        source: isResource ? 'window.resourceError' : 'window.error',
        message: e.message,
        filename: e.filename,
        lineno: e.lineno,
        colno: e.colno,
        details,
      });
    },
    true,
  );
  window.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    captureFrontendError(event.reason, {
      source: 'window.unhandledrejection',
      details: { route: currentRouteInfo(installedRouter) },
    });
  });
}
