// The user scope of the recharge records page: from the route parameter `userUniqueId` and the
// query keys `account`, `nickname`, `membershipStatus` and `expiresAt`.
import type { RouteLocationNormalizedLoaded } from 'vue-router';

export interface ScopeInputs {
  userUniqueId: string;
  account: string;
  nickname: string;
  membershipStatus: string;
  expiresAt: string;
}

function first(v: unknown): string {
  const x = Array.isArray(v) ? v[0] : v;
  return typeof x === 'string' ? x : '';
}

export function scopeInputs(route: Pick<RouteLocationNormalizedLoaded, 'params' | 'query'>): ScopeInputs {
  return {
    userUniqueId: first(route.params.userUniqueId),
    account: first(route.query.account),
    nickname: first(route.query.nickname),
    membershipStatus: first(route.query.membershipStatus),
    expiresAt: first(route.query.expiresAt),
  };
}

export const inUserScope = (s: ScopeInputs) => Boolean(s.userUniqueId || s.account || s.nickname);

export function scopeSubtitle(s: ScopeInputs): string {
  if (!inUserScope(s)) return '全部用户';
  if (s.nickname && s.account) return `${s.nickname}（${s.account}）`;
  return s.nickname || s.account || s.userUniqueId;
}

/** The `userKeyword` of the list query in user scope. */
export function scopeUserKeyword(s: ScopeInputs): string {
  return s.userUniqueId || s.account || s.nickname;
}
