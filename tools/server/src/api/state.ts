// In-memory state of the API, seeded from the fixture files. Passwords are kept as scrypt hashes.
import { randomBytes, scryptSync, timingSafeEqual, randomUUID } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { DrugLogins, drugLoginOwner, type EnterpriseDrugSeed } from './drugAccount.js';
import { displayTime, isoTime, seedShiftDays, shiftDisplayTime, shiftIsoTime } from './seedDates.js';

/** A membership as the server keeps it: a user's own, or an organisation's shared by its users. */
export interface MembershipRecord {
  uniqueId: string;
  level: string;
  isActive: boolean;
  /** ISO time with offset. */
  expiresAt: string;
  source: string;
  lastOrderId: string | null;
  remark: string | null;
}

/**
 * A membership in a fixture: the record's own fields, or the older summary form
 * ({isMember, status, inherited, expiresAt}); an inherited one is the organisation's, not the user's.
 */
export type MembershipSeed = Partial<MembershipRecord> & { isMember?: boolean; status?: string; inherited?: boolean };

export interface UserSeed {
  uniqueId: string;
  account: string;
  password: string;
  role: string;
  nickname: string;
  enterprise: string | null;
  isActive: boolean;
  membership?: MembershipSeed | null;
  activeDrugPlatforms?: string[];
  /** "YYYY-MM-DD HH:mm:ss"; the start time when absent. */
  createdAt?: string;
}

export interface User extends Omit<UserSeed, 'password' | 'membership' | 'createdAt'> {
  passwordHash: Buffer;
  salt: Buffer;
  timeConfig: Record<string, { startTime: string; endTime: string }>;
  groupDataSource: string[];
  membership: MembershipRecord | null;
  createdAt: string;
}

export interface ErpAccount {
  uniqueId: string;
  account: string;
  password: string;
  accountInfo: Record<string, unknown> | null;
  isActive: boolean;
}

export interface WecomMember {
  userid: string;
  name: string;
  departments: Array<{ id: number | string; name: string }>;
  [key: string]: unknown;
}

/** An enterprise organisation: its users share its membership, data source and WeCom member pool. */
export interface Enterprise {
  uniqueId: string;
  organizationName: string;
  organizationCode: string;
  isActive: boolean;
  providerCode: string;
  requiresLogin: boolean;
  offlineInvoiceAvailable: boolean;
  erpAccounts: ErpAccount[];
  membership: MembershipRecord | null;
  wecomMembers: WecomMember[] | null;
  /** The fixture file of the enterprise's own ERP and 药师帮 order data (erpData.ts); absent: the shared files. */
  erpData?: string;
}

type EnterpriseSeed = Omit<Enterprise, 'organizationCode' | 'isActive' | 'membership' | 'wecomMembers' | 'erpAccounts'> &
  Partial<Pick<Enterprise, 'organizationCode' | 'isActive' | 'wecomMembers'>> & {
    membership?: MembershipSeed | null;
    erpAccounts?: Array<Omit<ErpAccount, 'accountInfo' | 'isActive'> & Partial<ErpAccount>>;
  };

export interface MembershipLevel {
  label: string;
  value: string;
  rank: number;
}

export interface MembershipPlan {
  planKey: string;
  name: string;
  level: string;
  priceCent: number;
  days: number;
  isActive: boolean;
  sortOrder: number;
  remark: string | null;
}

/** One row of the membership ledger (every grant, extension, enabling and pause). */
export interface LedgerRow {
  uniqueId: string;
  /** "YYYY-MM-DD HH:mm:ss", local time of the server's zone (+08:00). */
  createdAt: string;
  ownerType: 'user' | 'enterprise';
  userUniqueId: string | null;
  enterpriseUniqueId: string | null;
  action: 'grant' | 'extend' | 'enable' | 'disable';
  source: string;
  planKey: string | null;
  priceYuan: number | null;
  days: number;
  beforeLevel: string | null;
  afterLevel: string | null;
  beforeExpiresAt: string | null;
  afterExpiresAt: string | null;
  /** The administrator's user id; null for the system. */
  operatorUniqueId: string | null;
  orderId: string | null;
  remark: string | null;
}

export interface MembershipFixture {
  /** The day the seeded membership dates are written as of ("YYYY-MM-DD"; seedDates.ts). */
  datesAsOf?: string;
  levels: MembershipLevel[];
  plans: MembershipPlan[];
  ledger: LedgerRow[];
}

/** A database connection. The stored password never leaves the server. */
export interface DataSource {
  id: number;
  uniqueId: string;
  sourceCode: string;
  sourceName: string;
  dbType: string;
  host: string;
  port: number;
  databaseName: string;
  username: string;
  password: string;
  connectConfig: Record<string, unknown>;
  invoiceErpProvider: string | null;
  isActive: boolean;
  healthStatus: string;
  enterpriseUniqueId: string | null;
  /** Stand-in only: whether a connection test succeeds. */
  reachable: boolean;
}

export interface ErpProvider {
  code: string;
  displayName: string;
}

export interface SqlMapping {
  id: number;
  dataSourceUniqueId: string;
  sqlMappingName: string;
  displayName: string;
  sql: string;
  paramNames: string[];
  testParams: Record<string, string>;
  isActive: boolean;
}

export interface FieldMapping {
  id: number;
  sqlMappingId: number;
  standardField: string;
  sourceField: string;
  fieldType: string;
  isRequired: boolean;
  defaultValue: string;
  transformRule: Record<string, unknown>;
}

export interface ExternalFixture {
  standardFields: Record<string, Record<string, string>>;
  providers: ErpProvider[];
  dataSources: DataSource[];
  sqlMappings: SqlMapping[];
  fieldMappings: FieldMapping[];
  /** Trial-run answers by SQL mapping name (the stand-in never runs a statement). */
  previewRows: Record<string, Array<Record<string, unknown>>>;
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

/** A write the API made on an outside system (ERP, drug platform) or a setting it changed; GET /__control/records. */
export interface WriteRecord {
  /** API path of the request. */
  path: string;
  userUniqueId: string;
  enterprise: string | null;
  at: string;
  data: unknown;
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

export const SOURCE_TEXT: Record<string, string> = {
  manual: '超管开通',
  system: '系统赠送',
  wechat_pay: '微信支付',
  alipay: '支付宝',
};

export const ACTION_TEXT: Record<string, string> = { grant: '开通', extend: '延期', enable: '启用', disable: '暂停' };

// The server shows times in its own zone (+08:00) as "YYYY-MM-DD HH:mm:ss" and stores expiry times with that offset.
export { displayTime, isoTime };

export interface MembershipState {
  status: 'active' | 'expired' | 'disabled' | 'inactive';
  statusText: string;
  isMember: boolean;
}

export function membershipState(rec: MembershipRecord | null, now = Date.now()): MembershipState {
  if (!rec) return { status: 'inactive', statusText: '未开通', isMember: false };
  if (!rec.isActive) return { status: 'disabled', statusText: '已暂停', isMember: false };
  if (Date.parse(rec.expiresAt) <= now) return { status: 'expired', statusText: '已过期', isMember: false };
  return { status: 'active', statusText: '生效中', isMember: true };
}

function membershipFromSeed(seed: MembershipSeed | null | undefined, owner: string): MembershipRecord | null {
  if (!seed || seed.inherited || !seed.expiresAt) return null;
  return {
    uniqueId: seed.uniqueId ?? `mem-${owner}`,
    level: seed.level ?? 'starter',
    isActive: seed.isActive ?? seed.status !== 'disabled',
    expiresAt: seed.expiresAt,
    source: seed.source ?? 'manual',
    lastOrderId: seed.lastOrderId ?? null,
    remark: seed.remark ?? null,
  };
}

function readOptional<T>(dir: string, name: string, fallback: T): T {
  const file = join(dir, name);
  return existsSync(file) ? (JSON.parse(readFileSync(file, 'utf8')) as T) : fallback;
}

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
  membership: MembershipFixture;
  external: ExternalFixture;
  /** Drug-platform logins by owner (enterprise or user). */
  drugLogins: DrugLogins;
  /**
   * The fixtures' passwords of seeded users not yet checked, hashed at their first check: each start
   * seeds some thirty users, whose hashes (scrypt's cost on purpose) took most of its processor time.
   */
  private readonly unhashed = new Map<User, string>();
  /** Writes to outside systems and settings, in order (GET /__control/records). */
  writes: WriteRecord[] = [];
  private nextId = 1;
  /** Whole days the seeded membership dates moved forward at start (seedDates.ts). */
  readonly seedShiftDays: number;
  private readonly startedAt = displayTime(Date.now());

  constructor(fixturesDir: string) {
    const read = <T>(name: string): T => JSON.parse(readFileSync(join(fixturesDir, name), 'utf8')) as T;
    const membership = readOptional<MembershipFixture>(fixturesDir, 'membership.json', { levels: [], plans: [], ledger: [] });
    const days = seedShiftDays(membership.datesAsOf);
    this.seedShiftDays = days;
    const later = (text: string | null) => (text === null ? null : shiftDisplayTime(text, days));
    this.membership = {
      ...membership,
      ledger: membership.ledger.map((row) => ({
        ...row,
        createdAt: shiftDisplayTime(row.createdAt, days),
        beforeExpiresAt: later(row.beforeExpiresAt),
        afterExpiresAt: later(row.afterExpiresAt),
      })),
    };
    const seeded = <T extends { membership?: MembershipSeed | null }>(seed: T): T =>
      seed.membership?.expiresAt ? { ...seed, membership: { ...seed.membership, expiresAt: shiftIsoTime(seed.membership.expiresAt, days) } } : seed;
    const userSeeds = read<UserSeed[]>('users.json').map(seeded);
    for (const seed of userSeeds) this.addUser(seed, { seeded: true });
    const enterpriseSeeds = read<Array<EnterpriseSeed & EnterpriseDrugSeed>>('enterprises.json').map(seeded);
    this.drugLogins = new DrugLogins(fixturesDir, userSeeds, enterpriseSeeds);
    // The seeded drug-platform logins (with their passwords) live in drugLogins only.
    // Seeds without a code get the next free one after the highest seeded code.
    let code = enterpriseSeeds.reduce((max, e) => Math.max(max, Number(/^ORG(\d+)$/.exec(e.organizationCode ?? '')?.[1] ?? 0)), 0);
    for (const { drugAccounts: _drugAccounts, ...e } of enterpriseSeeds) {
      if (!e.organizationCode) code += 1;
      this.enterprises.set(e.uniqueId, {
        ...e,
        organizationCode: e.organizationCode ?? `ORG${String(code).padStart(4, '0')}`,
        isActive: e.isActive ?? true,
        erpAccounts: (e.erpAccounts ?? []).map((a) => ({ ...a, accountInfo: a.accountInfo ?? null, isActive: a.isActive ?? true })),
        membership: membershipFromSeed(e.membership, e.uniqueId),
        wecomMembers: e.wecomMembers ?? null,
      });
    }
    // Older user seeds carry an organisation's membership as "inherited": it becomes the organisation's.
    for (const seed of userSeeds) {
      const ent = seed.enterprise ? this.enterprises.get(seed.enterprise) : undefined;
      if (ent && !ent.membership && seed.membership?.inherited && seed.membership.expiresAt)
        ent.membership = membershipFromSeed({ ...seed.membership, inherited: false }, ent.uniqueId);
    }
    this.erp = read<ErpFixture>('erp.json');
    this.external = readOptional<ExternalFixture>(fixturesDir, 'external-resources.json', {
      standardFields: {},
      providers: [],
      dataSources: [],
      sqlMappings: [],
      fieldMappings: [],
      previewRows: {},
    });
  }

  newId(prefix: string): string {
    return `${prefix}-${this.nextId++}-${randomBytes(3).toString('hex')}`;
  }

  /** A new user; a seeded one's password is hashed at its first check (see `unhashed`). */
  addUser(seed: UserSeed, { seeded = false } = {}): User {
    const salt = randomBytes(16);
    const { password, membership, createdAt, ...rest } = seed;
    const user: User = {
      ...rest,
      membership: membershipFromSeed(membership, seed.uniqueId),
      createdAt: createdAt ?? this.startedAt,
      salt,
      passwordHash: seeded ? Buffer.alloc(0) : hash(password, salt),
      timeConfig: { autoBill: { startTime: '', endTime: '' }, autoSendExcel: { startTime: '', endTime: '' } },
      groupDataSource: [],
    };
    if (seeded) this.unhashed.set(user, password);
    this.users.set(user.uniqueId, user);
    return user;
  }

  setPassword(user: User, password: string): void {
    this.unhashed.delete(user);
    user.salt = randomBytes(16);
    user.passwordHash = hash(password, user.salt);
  }

  checkPassword(user: User, password: string): boolean {
    const seeded = this.unhashed.get(user);
    if (seeded !== undefined) {
      this.unhashed.delete(user);
      user.passwordHash = hash(seeded, user.salt);
    }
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

  levelOf(key: string | null | undefined): MembershipLevel | undefined {
    return this.membership.levels.find((l) => l.value === key);
  }

  /** The membership summary of an owner's record, as the user record and the admin lists carry it. */
  membershipSummary(rec: MembershipRecord | null): Record<string, unknown> {
    const st = membershipState(rec);
    const level = this.levelOf(rec?.level);
    return {
      uniqueId: rec?.uniqueId ?? '',
      isActive: rec?.isActive ?? false,
      isMember: st.isMember,
      status: st.status,
      statusText: st.statusText,
      expiresAt: rec?.expiresAt ?? null,
      expiresAtText: rec ? displayTime(Date.parse(rec.expiresAt)) : null,
      remainingDays: st.isMember && rec ? Math.max(0, Math.ceil((Date.parse(rec.expiresAt) - Date.now()) / 86400000)) : 0,
      level: rec?.level ?? null,
      levelText: rec ? (level?.label ?? rec.level) : null,
      levelRank: level?.rank ?? null,
      source: rec?.source ?? null,
      sourceText: rec ? (SOURCE_TEXT[rec.source] ?? rec.source) : null,
      lastOrderId: rec?.lastOrderId ?? null,
      remark: rec?.remark ?? null,
    };
  }

  /** A user's membership: the organisation's for a user of one, else the user's own. */
  userMembership(user: User): Record<string, unknown> {
    const ent = user.enterprise ? this.enterprises.get(user.enterprise) : undefined;
    if (!ent) {
      return { ...this.membershipSummary(user.membership), ownerType: 'user', inherited: false, enterpriseUniqueId: null, enterpriseName: null };
    }
    const summary = this.membershipSummary(ent.membership);
    if (!ent.isActive && ent.membership) Object.assign(summary, { isMember: false, status: 'disabled', statusText: '机构已停用', remainingDays: 0 });
    return {
      ...summary,
      ownerType: 'enterprise',
      inherited: ent.membership !== null,
      enterpriseUniqueId: ent.uniqueId,
      enterpriseName: ent.organizationName,
    };
  }

  /** The user record the API hands out (login reply and /user/me). */
  userRecord(user: User, accessToken: string): Record<string, unknown> {
    const ent = user.enterprise ? this.enterprises.get(user.enterprise) : undefined;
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
      enterpriseOrganization: ent ? { uniqueId: ent.uniqueId, organizationName: ent.organizationName, isActive: ent.isActive } : null,
      offlineInvoiceAvailable: ent ? ent.offlineInvoiceAvailable : false,
      offlineInvoiceDisabledReason: ent ? (ent.offlineInvoiceAvailable ? '' : '企业机构未开通线下开票') : '当前账号未绑定企业机构',
      activeDrugPlatforms: this.drugLogins.codes(drugLoginOwner(user)),
      timeConfig: user.timeConfig,
      membership: this.userMembership(user),
    };
  }
}
