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

/** The signed-in user when a super administrator; anyone else is refused. */
export function requireSuperAdmin(r: ApiRequest): User {
  const u = requireUser(r);
  if (u.role !== 'super_admin_permission') throw new ApiFailure('没有权限执行该操作', 403);
  return u;
}
