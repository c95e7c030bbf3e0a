// What an API handler gets: the request, the signed-in user (absent on the sign-in paths) and the state.
import type { RequestContext } from '../app.js';
import { ApiFailure } from './envelope.js';
import type { ApiState, User } from './state.js';
import type { ServiceClient } from './services.js';

export interface ApiRequest {
  http: RequestContext;
  state: ApiState;
  /** The signed-in user; set for every path that needs a token. */
  user: User | undefined;
  token: string;
  query: URLSearchParams;
  /** The third-party services (drug platforms, WeCom) at the services origin. */
  services: ServiceClient;
}

export type ApiHandler = (r: ApiRequest) => unknown | Promise<unknown>;

export interface ApiRoute {
  method: string;
  /** Path under /api/brivane, beginning with "/"; ":name" segments match one segment. */
  path: string;
  /** Reachable without a token (sign-in, registration, password reset, codes for an account). */
  open?: boolean;
  handler: ApiHandler;
}

export function requireUser(r: ApiRequest): User {
  if (!r.user) throw new Error('no user');
  return r.user;
}

export function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** Keeps a write for GET /__control/records (tests read what reached the outside systems). */
export function recordWrite(r: ApiRequest, data: unknown): void {
  const u = requireUser(r);
  r.state.writes.push({
    path: r.http.url.pathname.replace(/^\/api\/brivane/, ''),
    userUniqueId: u.uniqueId,
    enterprise: u.enterprise,
    at: new Date().toISOString(),
    data: structuredClone(data),
  });
}

export const SUPER_ADMIN = 'super_admin_permission';

/** Administration paths serve the super administrator only. */
export function requireSuperAdmin(r: ApiRequest): User {
  const u = requireUser(r);
  if (u.role !== SUPER_ADMIN) throw new ApiFailure('没有权限执行该操作', 403);
  return u;
}

export async function jsonBody(r: ApiRequest): Promise<Record<string, unknown>> {
  const b = await r.http.json();
  if (!isRecord(b)) throw new ApiFailure('请求体格式错误');
  return b;
}

/** Checks and consumes the administrator's verification code of the given type. */
export function takeAdminCode(r: ApiRequest, admin: User, type: string, code: unknown): void {
  if (!r.state.takeVerifyCode(admin.account, type, text(code).trim())) throw new ApiFailure('验证码错误或已过期');
}

/** Page and page size of a paged list: whole numbers, the size 1 to 100. */
export function paging(q: URLSearchParams): { page: number; pageSize: number } {
  const int = (v: string | null, d: number) => {
    const n = Number(v);
    return Number.isInteger(n) && n > 0 ? n : d;
  };
  return { page: int(q.get('page'), 1), pageSize: Math.min(100, int(q.get('pageSize'), 20)) };
}
