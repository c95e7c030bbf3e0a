// Stand-ins for the pharmaceutical platforms the API logs in to and works on, each under
// "/platforms/<service>/": a login for every platform (accounts in fixtures/drug-platforms.json),
// the 药师帮 back office (themes, wholesale products, group-buy sign-ups; fixtures/ysb-back.json)
// and the 药师帮 mall (search pages and group-buy records; fixtures/ysb-mall.json).
//
// Replies are {code, message, data}: code 0 on success, 401 when the session cookie is missing or
// unknown, another code for a refusal. Only the API calls these paths (through the services origin).
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { sendJson, type App, type Face, type RequestContext } from '../app.js';

export const PLATFORM_PREFIX = '/platforms';
export const SESSION_COOKIE = 'platform_session';

interface Account {
  account: string;
  password: string;
}

interface ThemeSeed {
  id: number;
  title: string;
  beginInDays: number;
  endInDays: number;
  applyEndInDays: number;
  editEndInDays: number;
  wsThroughAmount?: number;
  wsAmount?: number;
  wsAmountLimit: number;
  disabled?: boolean;
}

interface Wholesale {
  wholesaleId: number;
  drugName: string;
  pack: string;
  factoryName: string;
  status: number;
  wholesaleType: number;
  price: number;
  themeIds: number[];
}

interface YsbBackFixture {
  themes: ThemeSeed[];
  wholesales: Wholesale[];
  signUpRules: Record<'checkFailed' | 'importBusy' | 'failing', { wholesaleId: number; msg: string }>;
}

interface MallPage {
  withOrders: number;
  without: number;
}

interface MallSearch {
  totalPage: number;
  pages: MallPage[];
}

interface YsbMallFixture {
  defaultSearch: MallSearch;
  searches: Record<string, MallSearch>;
  failingDetailIds: number[];
}

const DAY_MS = 86400000;
const two = (n: number) => String(n).padStart(2, '0');

/** "YYYY-MM-DD HH:mm:ss" in local time, or with "T" between date and time. */
function dateText(at: number, withT = false): string {
  const d = new Date(at);
  const date = `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
  const time = `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  return `${date}${withT ? 'T' : ' '}${time}`;
}

function remainText(at: number, now: number): string {
  if (at <= now) return '';
  const days = Math.floor((at - now) / DAY_MS);
  const hours = Math.floor(((at - now) % DAY_MS) / 3600000);
  return days > 0 ? `剩余${days}天${hours}小时` : `剩余${hours}小时`;
}

function reply(ctx: RequestContext, code: number, message: string, data: unknown = null): void {
  sendJson(ctx.res, code === 401 ? 401 : 200, { code, message, data });
}

function numberList(v: unknown): number[] | null {
  if (!Array.isArray(v)) return null;
  const out = v.map(Number);
  return out.every((n) => Number.isFinite(n)) ? out : null;
}

/** A stable number for a text (mall listing ids). */
function textSeed(text: string): number {
  return createHash('sha256').update(text, 'utf8').digest().readUInt32BE(0);
}

class PlatformSessions {
  private sessions = new Map<string, { service: string; account: string }>();

  constructor(private readonly accounts: Record<string, Account[]>) {}

  knows(service: string): boolean {
    return service in this.accounts;
  }

  login(service: string, account: string, password: string): string | null {
    const ok = (this.accounts[service] ?? []).some((a) => a.account === account && a.password === password);
    if (!ok) return null;
    const cookie = randomBytes(24).toString('hex');
    this.sessions.set(cookie, { service, account });
    return cookie;
  }

  /** The session's account when the request carries a live session cookie of that service. */
  account(ctx: RequestContext, service: string): string | null {
    const cookies = String(ctx.req.headers.cookie ?? '').split(';').map((c) => c.trim());
    const value = cookies.find((c) => c.startsWith(`${SESSION_COOKIE}=`))?.slice(SESSION_COOKIE.length + 1) ?? '';
    const s = this.sessions.get(value);
    return s && s.service === service ? s.account : null;
  }

  /** Ends every session (tests: the platform forgets its logins). */
  clear(): void {
    this.sessions.clear();
  }
}

function ysbBackRoutes(app: App, sessions: PlatformSessions, fixture: YsbBackFixture): void {
  const base = `${PLATFORM_PREFIX}/ysb-back`;
  const started = Date.now();
  const at = (days: number) => started + days * DAY_MS;
  /** Sign-ups already refused once because the previous import was still running, by theme. */
  const busyAnswered = new Set<number>();
  const signedUp = new Map<string, number>();

  const themeRecord = (t: ThemeSeed, now: number, i: number) => ({
    id: t.id,
    title: t.title,
    beginDate: dateText(at(t.beginInDays), i % 2 === 1),
    endDate: dateText(at(t.endInDays)),
    applyEndDate: dateText(at(t.applyEndInDays)),
    applyRemainText: remainText(at(t.applyEndInDays), now),
    editEndDate: dateText(at(t.editEndInDays), true),
    editRemainText: remainText(at(t.editEndInDays), now),
    ...(t.wsThroughAmount !== undefined ? { wsThroughAmount: t.wsThroughAmount } : {}),
    ...(t.wsAmount !== undefined ? { wsAmount: t.wsAmount } : {}),
    wsAmountLimit: t.wsAmountLimit,
    disabled: Boolean(t.disabled) || at(t.applyEndInDays) < now,
  });

  const authed = (ctx: RequestContext): boolean => {
    if (sessions.account(ctx, 'ysb-back')) return true;
    reply(ctx, 401, '登录已过期，请重新登录');
    return false;
  };

  app.route('GET', `${base}/groupThemes`, (ctx) => {
    if (!authed(ctx)) return;
    const now = Date.now();
    // Themes still open for sign-up or editing, and the ones the platform shows as closed.
    const shown = fixture.themes.filter((t) => at(t.endInDays) >= now || t.disabled);
    reply(ctx, 0, 'success', shown.map((t, i) => themeRecord(t, now, i)));
  });

  app.route('GET', `${base}/allThemes`, (ctx) => {
    if (!authed(ctx)) return;
    reply(ctx, 0, 'success', fixture.themes.map((t) => ({ id: t.id, title: t.title })));
  });

  app.route('POST', `${base}/wholesales`, async (ctx) => {
    if (!authed(ctx)) return;
    const q = (await ctx.json()) as Record<string, unknown>;
    let rows = fixture.wholesales;
    const types = numberList(q.wholesaleType);
    if (types && types.length) rows = rows.filter((w) => types.includes(w.wholesaleType));
    if (q.status === 0 || q.status === 1) rows = rows.filter((w) => w.status === q.status);
    const themes = numberList(q.promotionTypeId);
    if (themes && themes.length) rows = rows.filter((w) => w.themeIds.some((id) => themes.includes(id)));
    const keyword = typeof q.keyword === 'string' ? q.keyword.trim() : '';
    if (keyword) rows = rows.filter((w) => w.drugName.includes(keyword) || w.factoryName.includes(keyword));
    const drugName = typeof q.drugName === 'string' ? q.drugName.trim() : '';
    if (drugName) rows = rows.filter((w) => w.drugName.includes(drugName));
    const results = rows.map(({ themeIds: _themes, ...w }) => ({ ...w }));
    reply(ctx, 0, 'success', { results, total: results.length });
  });

  app.route('POST', `${base}/groupBuy/apply`, async (ctx) => {
    if (!authed(ctx)) return;
    const b = (await ctx.json()) as Record<string, unknown>;
    const theme = fixture.themes.find((t) => t.id === Number(b.themeId));
    const product = fixture.wholesales.find((w) => w.wholesaleId === Number(b.wholesaleId));
    if (!theme) return reply(ctx, 404, '报团主题不存在');
    if (!product) return reply(ctx, 404, '商品不存在');
    if (theme.disabled || at(theme.applyEndInDays) < Date.now()) return reply(ctx, 409, '该主题已停止报名');
    const rules = fixture.signUpRules;
    if (product.wholesaleId === rules.importBusy.wholesaleId && !busyAnswered.has(theme.id)) {
      busyAnswered.add(theme.id);
      return reply(ctx, 429, rules.importBusy.msg);
    }
    if (product.wholesaleId === rules.checkFailed.wholesaleId) return reply(ctx, 422, rules.checkFailed.msg);
    if (product.wholesaleId === rules.failing.wholesaleId) return reply(ctx, 409, rules.failing.msg);
    const lowestPrice = Number(b.lowestPrice ?? 0);
    signedUp.set(`${theme.id}:${product.wholesaleId}`, lowestPrice);
    reply(ctx, 0, lowestPrice > 0 ? `报名成功，最低价 ${lowestPrice.toFixed(2)}` : '报名成功');
  });
}

function ysbMallRoutes(app: App, sessions: PlatformSessions, fixture: YsbMallFixture): void {
  const base = `${PLATFORM_PREFIX}/ysb-mall`;
  const authed = (ctx: RequestContext): boolean => {
    if (sessions.account(ctx, 'ysb-mall')) return true;
    reply(ctx, 401, '登录已过期，请重新登录');
    return false;
  };

  app.route('POST', `${base}/search`, async (ctx) => {
    if (!authed(ctx)) return;
    const b = (await ctx.json()) as Record<string, unknown>;
    const keyword = typeof b.keyword === 'string' ? b.keyword : '';
    const page = Math.max(1, Math.floor(Number(b.page) || 1));
    const search = fixture.searches[keyword] ?? fixture.defaultSearch;
    const spec = search.pages[page - 1];
    const seed = (textSeed(keyword) % 90000) + 10000;
    const wholesales = [];
    if (spec) {
      for (let j = 0; j < spec.withOrders + spec.without; j++) {
        const wholesaleid = seed * 1000 + page * 50 + j;
        const withOrders = j < spec.withOrders;
        wholesales.push({
          wholesaleid,
          title: `${keyword} 拼团${page}-${j + 1}`,
          price: Math.round((5 + (wholesaleid % 4000) / 100) * 100) / 100,
          order_amount: withOrders ? 3 + (wholesaleid % 40) : 0,
          shopName: `药店${(wholesaleid % 97) + 1}号`,
        });
      }
    }
    reply(ctx, 0, 'success', { wholesales, totalPage: search.totalPage, page });
  });

  app.route('GET', `${base}/activityDetail`, (ctx) => {
    if (!authed(ctx)) return;
    const id = Number(ctx.url.searchParams.get('wholesaleId'));
    if (!Number.isFinite(id) || id <= 0) return reply(ctx, 400, 'wholesaleId 无效');
    if (fixture.failingDetailIds.includes(id)) return reply(ctx, 500, '拼团详情暂不可用');
    const results = Array.from({ length: 1 + (id % 4) }, (_, k) => ({
      buyerName: `买家${(id + k) % 53}`,
      amount: 1 + ((id + k) % 9),
      price: Math.round((5 + ((id + k) % 4000) / 100) * 100) / 100,
      createTime: dateText(Date.now() - (k + 1) * 3600000),
    }));
    reply(ctx, 0, 'success', { alreadyWholesaleListForDetailList: { results, total: results.length } });
  });
}

export const face: Face = {
  name: 'platforms',
  register(app: App) {
    const read = <T>(name: string): T => JSON.parse(readFileSync(join(app.options.fixturesDir, name), 'utf8')) as T;
    const sessions = new PlatformSessions(read<Record<string, Account[]>>('drug-platforms.json'));

    app.route('POST', `${PLATFORM_PREFIX}/:service/login`, async (ctx) => {
      const service = ctx.params.service;
      if (!sessions.knows(service)) return reply(ctx, 404, '平台不存在');
      const b = (await ctx.json()) as Record<string, unknown>;
      const cookie = sessions.login(service, String(b.account ?? ''), String(b.password ?? ''));
      if (!cookie) return reply(ctx, 403, '账号或密码错误');
      reply(ctx, 0, '登录成功', { cookie: `${SESSION_COOKIE}=${cookie}` });
    });

    ysbBackRoutes(app, sessions, read<YsbBackFixture>('ysb-back.json'));
    ysbMallRoutes(app, sessions, read<YsbMallFixture>('ysb-mall.json'));

    if (process.env.BRIVANE_SERVER_CONTROL === '1') {
      app.route('DELETE', '/__control/platform-sessions', (ctx) => {
        sessions.clear();
        sendJson(ctx.res, 200, { ok: true });
      });
    }
  },
};
