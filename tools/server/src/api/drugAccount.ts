// Drug-platform logins: POST /drugAccount/createDrugAccount logs in to a platform (at the services
// origin) and keeps the login for the user's enterprise when the user has one, else for the user.
// The user record's `activeDrugPlatforms` lists the account codes of the logins its owner holds.
// `platformCall` makes the platform requests of the other modules with that stored login, logging
// in again once when the platform has forgotten the session. Passwords are kept in memory only and
// are never logged or returned.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ApiFailure, ok } from './envelope.js';
import { isRecord, requireUser, text, type ApiRequest, type ApiRoute } from './context.js';
import type { ServiceCall, ServiceClient } from './services.js';
import type { User } from './state.js';

export interface DrugPlatform {
  /** The name the page sends as `platform`. */
  name: string;
  /** The account code of `activeDrugPlatforms`; null for platforms no page asks about. */
  code: string | null;
  /** The service's path segment under /platforms/ at the services origin. */
  service: string;
}

export const DRUG_PLATFORMS: DrugPlatform[] = [
  { name: '药师帮后台', code: 'ysb_back', service: 'ysb-back' },
  { name: '药师帮商城', code: null, service: 'ysb-mall' },
  { name: '一药城JBP供应商后台', code: null, service: 'yyc-jbp' },
  { name: '一药城MP后台', code: 'yyc_mp_back', service: 'yyc-mp' },
  { name: '药帮忙后台', code: 'ybm_back', service: 'ybm-back' },
  { name: '药九九后台', code: 'yjj_back', service: 'yjj-back' },
];

interface DrugLogin {
  platform: DrugPlatform;
  account: string;
  password: string;
  /** The platform's session cookie; empty until the first use of a seeded login. */
  cookie: string;
}

/** An enterprise seed's drug-platform logins (fixtures/enterprises.json). */
export interface EnterpriseDrugSeed {
  uniqueId: string;
  drugAccounts?: Array<{ platform: string; account: string; password: string }>;
}

interface UserSeedPlatforms {
  uniqueId: string;
  enterprise: string | null;
  activeDrugPlatforms?: string[];
}

/** Whose logins a user works with: the enterprise's when the user has one, else the user's own. */
export function drugLoginOwner(user: Pick<User, 'uniqueId' | 'enterprise'>): string {
  return user.enterprise ? `enterprise:${user.enterprise}` : `user:${user.uniqueId}`;
}

export class DrugLogins {
  private byOwner = new Map<string, Map<string, DrugLogin>>();

  /**
   * Seeds the logins of the fixtures: an enterprise's `drugAccounts`, and for a user seed's
   * `activeDrugPlatforms` codes the platform's first stand-in account (when the owner has none).
   */
  constructor(fixturesDir: string, users: UserSeedPlatforms[], enterprises: EnterpriseDrugSeed[]) {
    const accounts = JSON.parse(readFileSync(join(fixturesDir, 'drug-platforms.json'), 'utf8')) as Record<
      string,
      Array<{ account: string; password: string }>
    >;
    for (const e of enterprises) {
      for (const a of e.drugAccounts ?? []) {
        const platform = DRUG_PLATFORMS.find((p) => p.name === a.platform);
        if (platform) this.set(`enterprise:${e.uniqueId}`, { platform, account: a.account, password: a.password, cookie: '' });
      }
    }
    for (const u of users) {
      for (const code of u.activeDrugPlatforms ?? []) {
        const platform = DRUG_PLATFORMS.find((p) => p.code === code);
        const first = platform ? accounts[platform.service]?.[0] : undefined;
        const owner = drugLoginOwner(u);
        if (platform && first && !this.byOwner.get(owner)?.has(platform.name)) {
          this.set(owner, { platform, account: first.account, password: first.password, cookie: '' });
        }
      }
    }
  }

  set(owner: string, login: DrugLogin): void {
    let logins = this.byOwner.get(owner);
    if (!logins) this.byOwner.set(owner, (logins = new Map()));
    logins.set(login.platform.name, login);
  }

  get(owner: string, platformName: string): DrugLogin | undefined {
    return this.byOwner.get(owner)?.get(platformName);
  }

  /** The account codes of the owner's logins, in platform order. */
  codes(owner: string): string[] {
    const logins = this.byOwner.get(owner);
    return DRUG_PLATFORMS.filter((p) => p.code && logins?.has(p.name)).map((p) => p.code as string);
  }
}

async function platformLogin(services: ServiceClient, platform: DrugPlatform, account: string, password: string): Promise<string> {
  const r = await services.call(platform.name, `/platforms/${platform.service}/login`, { body: { account, password } });
  const data = isRecord(r.body?.data) ? r.body.data : {};
  if (r.body?.code !== 0 || !text(data.cookie)) {
    throw new ApiFailure(`${platform.name}登录失败：${text(r.body?.message) || `HTTP ${r.status}`}`);
  }
  return text(data.cookie);
}

/** What a platform answered: its `data` on success, else its refusal message and code. */
export type PlatformResult = { ok: true; data: unknown; message: string } | { ok: false; message: string; code: number };

/**
 * Calls a platform with the stored login of the user's owner. No login: an ApiFailure that says
 * which platform to log in to. A forgotten session is renewed once with the stored credentials.
 */
export async function platformCall(r: ApiRequest, platformName: string, path: string, call: ServiceCall = {}): Promise<PlatformResult> {
  const user = requireUser(r);
  const platform = DRUG_PLATFORMS.find((p) => p.name === platformName)!;
  const login = r.state.drugLogins.get(drugLoginOwner(user), platformName);
  if (!login) throw new ApiFailure(`未登录${platformName}，请先在【医药登录】登录${platformName}账号`);
  for (let attempt = 0; ; attempt++) {
    if (!login.cookie) login.cookie = await platformLogin(r.services, platform, login.account, login.password);
    const reply = await r.services.call(platformName, `/platforms/${platform.service}${path}`, {
      ...call,
      headers: { ...(call.headers ?? {}), Cookie: login.cookie },
    });
    if (reply.status === 401 && attempt === 0) {
      login.cookie = '';
      continue;
    }
    if (!reply.body) throw new ApiFailure(`${platformName}返回的数据无法识别（HTTP ${reply.status}）`, 502);
    const code = Number(reply.body.code);
    if (code === 0) return { ok: true, data: reply.body.data, message: text(reply.body.message) };
    return { ok: false, message: text(reply.body.message) || `${platformName}请求失败`, code: code || 500 };
  }
}

export const drugAccountRoutes: ApiRoute[] = [
  {
    method: 'POST',
    path: '/drugAccount/createDrugAccount',
    handler: async (r) => {
      const user = requireUser(r);
      const b = await r.http.json();
      if (!isRecord(b)) throw new ApiFailure('请求体格式错误');
      const account = text(b.account).trim();
      const password = text(b.password);
      if (!account || !password) throw new ApiFailure('账号或密码不能为空');
      const platform = DRUG_PLATFORMS.find((p) => p.name === text(b.platform));
      if (!platform) throw new ApiFailure(`不支持的平台：${text(b.platform)}`);
      const cookie = await platformLogin(r.services, platform, account, password);
      const owner = drugLoginOwner(user);
      r.state.drugLogins.set(owner, { platform, account, password, cookie });
      return ok(
        {
          platform: platform.name,
          account,
          accountCode: platform.code,
          scope: user.enterprise ? 'enterprise' : 'personal',
          activeDrugPlatforms: r.state.drugLogins.codes(owner),
        },
        `${platform.name}登录成功`,
      );
    },
  },
];
