// userInfoStore: the signed-in user's record, persisted in local storage without the password.
import { defineStore } from 'pinia';

export interface TimeWindow {
  startTime: string;
  endTime: string;
}

export interface MembershipSummary {
  uniqueId: string;
  isActive: boolean;
  isMember: boolean;
  status: string;
  statusText: string;
  expiresAt: string | null;
  expiresAtText: string | null;
  remainingDays: number;
  level: string | null;
  levelText: string | null;
  levelRank: number | null;
  source: string | null;
  sourceText: string | null;
  lastOrderId: string | null;
  remark: string | null;
  ownerType: string;
  inherited: boolean;
  enterpriseUniqueId: string | null;
  enterpriseName: string | null;
}

export interface EnterpriseOrganization {
  uniqueId: string;
  organizationName: string;
  [key: string]: unknown;
}

export interface UserInfo {
  accessToken: string;
  uniqueId: string;
  account: string;
  password: string;
  role: string;
  groupDataSource: string[];
  memberDataSource: unknown[];
  roleText: string;
  nickname: string;
  enterpriseOrganization: EnterpriseOrganization | null;
  offlineInvoiceAvailable: boolean;
  offlineInvoiceDisabledReason: string;
  activeDrugPlatforms: unknown[];
  timeConfig: { autoBill: TimeWindow; autoSendExcel: TimeWindow };
  membership: MembershipSummary;
  [key: string]: unknown;
}

export function defaultUserInfo(): UserInfo {
  return {
    accessToken: '',
    uniqueId: '',
    account: '',
    password: '',
    role: '',
    groupDataSource: [],
    memberDataSource: [],
    roleText: '',
    nickname: '',
    enterpriseOrganization: null,
    offlineInvoiceAvailable: false,
    offlineInvoiceDisabledReason: '当前账号未绑定企业机构',
    activeDrugPlatforms: [],
    timeConfig: {
      autoBill: { startTime: '', endTime: '' },
      autoSendExcel: { startTime: '', endTime: '' },
    },
    membership: {
      uniqueId: '',
      isActive: false,
      isMember: false,
      status: 'inactive',
      statusText: '未开通',
      expiresAt: null,
      expiresAtText: null,
      remainingDays: 0,
      level: null,
      levelText: null,
      levelRank: null,
      source: null,
      sourceText: null,
      lastOrderId: null,
      remark: null,
      ownerType: 'user',
      inherited: false,
      enterpriseUniqueId: null,
      enterpriseName: null,
    },
  };
}

function isPlainRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** Deep merge in which the defaults fix the shape and stored values win; lists are replaced whole. */
export function mergeUserInfoDefaults<T>(defaults: T, stored: unknown): T {
  if (Array.isArray(defaults)) return (Array.isArray(stored) ? stored : defaults) as T;
  if (isPlainRecord(defaults)) {
    const out: Record<string, unknown> = isPlainRecord(stored) ? { ...stored } : {};
    const from = isPlainRecord(stored) ? stored : {};
    for (const key of Object.keys(defaults)) out[key] = mergeUserInfoDefaults(defaults[key], from[key]);
    return out as T;
  }
  return (stored === undefined ? defaults : stored) as T;
}

function assignFields(target: Record<string, unknown>, source: Record<string, unknown>): void {
  for (const key of Object.keys(source)) target[key] = source[key];
}

export const useUserInfoStore = defineStore('userInfoStore', {
  state: () => ({ userInfo: defaultUserInfo() }),
  actions: {
    resetUserInfo() {
      const fresh = defaultUserInfo();
      assignFields(this.userInfo, fresh);
    },
    ensureUserInfoShape() {
      assignFields(this.userInfo, mergeUserInfoDefaults(defaultUserInfo(), this.userInfo) as Record<string, unknown>);
      this.userInfo.password = '';
    },
    /** Copies every field of a server user record over the stored one, then empties the password. */
    applyUserRecord(record: Record<string, unknown>) {
      assignFields(this.userInfo, record);
      this.userInfo.password = '';
    },
  },
  persist: {
    omit: ['userInfo.password'],
    afterHydrate: (ctx) => {
      (ctx.store as unknown as { ensureUserInfoShape(): void }).ensureUserInfoShape();
    },
  },
});
