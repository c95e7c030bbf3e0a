// User administration: the records of the user list, the loading of the three lists together, the
// dialog forms and their code types.
import { getRoleAllType, getUserList } from '../frame/api/user';
import { getMembershipLevels, type MembershipLevel } from '../account/membershipApi';
import type { VerifyCodeType } from '../frame/api/user';
import { FALLBACK_LEVEL } from './planForm';
import type { NumberBounds } from '../frame/numberRules';

export interface AdminMembership {
  uniqueId?: string;
  status?: string;
  statusText?: string;
  inherited?: boolean;
  expiresAtText?: string | null;
  level?: string | null;
  isActive?: boolean;
}

export interface AdminUserRecord {
  userUniqueId: string;
  account: string;
  nickname?: string | null;
  createdAt?: string | null;
  role: string;
  roleText?: string;
  isActive: boolean;
  enterpriseOrganization?: { uniqueId?: string; organizationName?: string } | null;
  membership?: AdminMembership | null;
}

export interface RoleOption {
  label: string;
  value: string;
}

export interface UserAdminLists {
  users: AdminUserRecord[];
  roles: RoleOption[];
  levels: MembershipLevel[];
}

/** The three lists, requested at the same time; either all of them or, on any failure, none. */
export async function loadUserAdminLists(): Promise<UserAdminLists> {
  const [users, roles, levels] = await Promise.all([getUserList(), getRoleAllType(), getMembershipLevels()]);
  return { users: users as unknown as AdminUserRecord[], roles, levels };
}

/** The user as the dialogs name it: nickname, else account. */
export const userLabel = (u: Pick<AdminUserRecord, 'nickname' | 'account'>) => u.nickname || u.account;

export function nicknameForm(u: AdminUserRecord) {
  return { targetUserUniqueId: u.userUniqueId, account: u.account, nickname: u.nickname ?? '' };
}

export function roleForm(u: AdminUserRecord, roleKey: string, roles: RoleOption[]) {
  return {
    targetUserUniqueId: u.userUniqueId,
    account: u.account,
    nickname: u.nickname ?? '',
    targetRoleKey: roleKey,
    targetRoleText: roles.find((r) => r.value === roleKey)?.label ?? roleKey,
    verifyCode: '',
  };
}

/** 会员天数 of the membership dialogs (a user's, an organisation's): whole days, at least 1. */
export const membershipDaysBounds: NumberBounds = { label: '会员天数', min: 1, decimals: 0 };

export function membershipForm(u: AdminUserRecord, levels: MembershipLevel[]) {
  return {
    targetUserUniqueId: u.userUniqueId,
    targetLabel: userLabel(u),
    level: u.membership?.level || levels[0]?.value || FALLBACK_LEVEL,
    days: 30 as number | null,
    remark: '',
    verifyCode: '',
  };
}

export function accountFlagForm(u: AdminUserRecord, isActive: boolean) {
  return { targetUserUniqueId: u.userUniqueId, account: u.account, nickname: u.nickname ?? '', isActive, verifyCode: '' };
}

export function membershipSwitchForm(u: AdminUserRecord, isActive: boolean) {
  return {
    targetUserUniqueId: u.userUniqueId,
    targetLabel: userLabel(u),
    isActive,
    remark: isActive ? '管理员启用会员' : '管理员暂停会员',
    verifyCode: '',
  };
}

export const accountFlagCodeType = (isActive: boolean): VerifyCodeType => (isActive ? 'enable_user' : 'disable_user');
/** Switching a membership on is a recharge; switching it off a pause (users and organisations alike). */
export const membershipSwitchCodeType = (isActive: boolean): VerifyCodeType => (isActive ? 'recharge_member' : 'pause_member');

/** A field of the reply's `data` when it is there, else the value asked for. */
export function replyField<T>(data: unknown, key: string, asked: T): T {
  if (data && typeof data === 'object' && key in data) {
    const v = (data as Record<string, unknown>)[key];
    if (v !== undefined && v !== null) return v as T;
  }
  return asked;
}
