// In-memory state of the API, seeded from the fixture files. Passwords are kept as scrypt hashes.
import { randomBytes, scryptSync, timingSafeEqual, randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { DrugLogins, drugLoginOwner, type EnterpriseDrugSeed } from './drugAccount.js';

export interface Membership {
  isMember?: boolean;
  status?: string;
  inherited?: boolean;
  expiresAt?: string | null;
}

export interface UserSeed {
  uniqueId: string;
  account: string;
  password: string;
  role: string;
  nickname: string;
  enterprise: string | null;
  isActive: boolean;
  membership?: Membership;
  activeDrugPlatforms?: string[];
}

export interface User extends Omit<UserSeed, 'password'> {
  passwordHash: Buffer;
  salt: Buffer;
  timeConfig: Record<string, { startTime: string; endTime: string }>;
  groupDataSource: string[];
}

export interface ErpAccount {
  uniqueId: string;
  account: string;
  password: string;
  accountInfo: Record<string, unknown> | null;
  isActive: boolean;
}

export interface Enterprise {
  uniqueId: string;
  organizationName: string;
  providerCode: string;
  requiresLogin: boolean;
  offlineInvoiceAvailable: boolean;
  erpAccounts: ErpAccount[];
}

export interface ErpStaff {
  username: string;
  password: string;
  accountInfo: Record<string, unknown>;
}

export interface ErpFixture {
  staff: ErpStaff[];
  procReview: unknown[];
  custoAppro: unknown[];
}

export interface ErpGatewaySession {
  dsid: string;
  JSESSIONID: string;
  captcha: string;
  staff: ErpStaff | null;
}

export const ROLE_TEXT: Record<string, string> = {
  super_admin_permission: '超级管理员',
  admin: '管理员',
  user: '普通用户',
  erp_internal: 'ERP内部用户',
};

function hash(password: string, salt: Buffer): Buffer {
  return scryptSync(password, salt, 32);
}

export class ApiState {
  users = new Map<string, User>();
  enterprises = new Map<string, Enterprise>();
  tokens = new Map<string, string>();
  /** account + "|" + type -> code */
  verifyCodes = new Map<string, string>();
  erp: ErpFixture;
  erpSessions = new Map<string, ErpGatewaySession>();
  /** Drug-platform logins by owner (enterprise or user). */
  drugLogins: DrugLogins;
  private nextId = 1;

  constructor(fixturesDir: string) {
    const read = <T>(name: string): T => JSON.parse(readFileSync(join(fixturesDir, name), 'utf8')) as T;
    const userSeeds = read<UserSeed[]>('users.json');
    for (const seed of userSeeds) this.addUser(seed);
    const enterpriseSeeds = read<Array<Enterprise & EnterpriseDrugSeed>>('enterprises.json');
    this.drugLogins = new DrugLogins(fixturesDir, userSeeds, enterpriseSeeds);
    // The seeded drug-platform logins (with their passwords) live in drugLogins only.
    for (const { drugAccounts: _drugAccounts, ...e } of enterpriseSeeds) {
      this.enterprises.set(e.uniqueId, {
        ...e,
        erpAccounts: e.erpAccounts.map((a) => ({ ...a, accountInfo: a.accountInfo ?? null, isActive: a.isActive ?? true })),
      });
    }
    this.erp = read<ErpFixture>('erp.json');
  }

  newId(prefix: string): string {
    return `${prefix}-${this.nextId++}-${randomBytes(3).toString('hex')}`;
  }

  addUser(seed: UserSeed): User {
    const salt = randomBytes(16);
    const { password, ...rest } = seed;
    const user: User = {
      ...rest,
      salt,
      passwordHash: hash(password, salt),
      timeConfig: { autoBill: { startTime: '', endTime: '' }, autoSendExcel: { startTime: '', endTime: '' } },
      groupDataSource: [],
    };
    this.users.set(user.uniqueId, user);
    return user;
  }

  setPassword(user: User, password: string): void {
    user.salt = randomBytes(16);
    user.passwordHash = hash(password, user.salt);
  }

  checkPassword(user: User, password: string): boolean {
    return timingSafeEqual(hash(password, user.salt), user.passwordHash);
  }

  findByAccount(account: string): User | undefined {
    for (const u of this.users.values()) if (u.account === account) return u;
    return undefined;
  }

  issueToken(user: User): string {
    const token = randomBytes(32).toString('hex');
    this.tokens.set(token, user.uniqueId);
    return token;
  }

  userForToken(token: string): User | undefined {
    const id = this.tokens.get(token);
    return id ? this.users.get(id) : undefined;
  }

  /** Ends every session of a user (role change, disabling). */
  revokeTokens(userId: string): void {
    for (const [t, id] of this.tokens) if (id === userId) this.tokens.delete(t);
  }

  newVerifyCode(account: string, type: string): string {
    const code = String(100000 + (randomBytes(4).readUInt32BE() % 900000));
    this.verifyCodes.set(`${account}|${type}`, code);
    return code;
  }

  /** Checks and consumes a code. */
  takeVerifyCode(account: string, type: string, code: string): boolean {
    const key = `${account}|${type}`;
    const want = this.verifyCodes.get(key);
    if (!want || want !== code) return false;
    this.verifyCodes.delete(key);
    return true;
  }

  newErpSession(dsid: string): ErpGatewaySession {
    const s = { dsid, JSESSIONID: randomUUID().replace(/-/g, '').toUpperCase(), captcha: String(randomBytes(2).readUInt16BE() % 10000).padStart(4, '0'), staff: null };
    this.erpSessions.set(dsid, s);
    return s;
  }

  /** The user record the API hands out (login reply and /user/me). */
  userRecord(user: User, accessToken: string): Record<string, unknown> {
    const ent = user.enterprise ? this.enterprises.get(user.enterprise) : undefined;
    const m = user.membership ?? {};
    const expiresAtText = m.expiresAt ? m.expiresAt.replace('T', ' ').slice(0, 19) : null;
    const remainingDays = m.expiresAt ? Math.max(0, Math.ceil((Date.parse(m.expiresAt) - Date.now()) / 86400000)) : 0;
    return {
      accessToken,
      uniqueId: user.uniqueId,
      account: user.account,
      password: '',
      role: user.role,
      roleText: ROLE_TEXT[user.role] ?? user.role,
      nickname: user.nickname,
      groupDataSource: user.groupDataSource,
      memberDataSource: [],
      enterpriseOrganization: ent ? { uniqueId: ent.uniqueId, organizationName: ent.organizationName } : null,
      offlineInvoiceAvailable: ent ? ent.offlineInvoiceAvailable : false,
      offlineInvoiceDisabledReason: ent ? (ent.offlineInvoiceAvailable ? '' : '企业机构未开通线下开票') : '当前账号未绑定企业机构',
      activeDrugPlatforms: this.drugLogins.codes(drugLoginOwner(user)),
      timeConfig: user.timeConfig,
      membership: {
        uniqueId: m.isMember ? `mem-${user.uniqueId}` : '',
        isActive: m.status === 'active',
        isMember: Boolean(m.isMember),
        status: m.status ?? 'inactive',
        statusText: m.status === 'active' ? '已开通' : m.status === 'expired' ? '已过期' : '未开通',
        expiresAt: m.expiresAt ?? null,
        expiresAtText,
        remainingDays,
        level: null,
        levelText: null,
        levelRank: null,
        source: null,
        sourceText: null,
        lastOrderId: null,
        remark: null,
        ownerType: m.inherited ? 'enterprise' : 'user',
        inherited: Boolean(m.inherited),
        enterpriseUniqueId: m.inherited && ent ? ent.uniqueId : null,
        enterpriseName: m.inherited && ent ? ent.organizationName : null,
      },
    };
  }
}
