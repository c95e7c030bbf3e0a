// The API face: everything under /api/brivane/ answers with the envelope {ok, msg, data, code}.
// Bearer tokens are checked here for every path except the sign-in ones; CORS admits the desktop
// origin and loopback pages. With BRIVANE_SERVER_CONTROL=1 the control paths under /__control/
// set fault rules, read sent verification codes and the writes made, and serve bytes to fetch
// (tests and benchmarks only).
import { ApiFailure, SESSION_INVALID, fail, sendEnvelope, type Envelope } from '../api/envelope.js';
import { ApiState } from '../api/state.js';
import { Faults, notJsonReply, type FaultRule } from '../api/faults.js';
import { userRoutes } from '../api/users.js';
import { erpRoutes } from '../api/erp.js';
import { autoBillConfigRoutes } from '../api/autoBillConfig.js';
import { forgetErpData } from '../api/erpData.js';
import { yycBackRoutes } from '../api/yycBack.js';
import { membershipRoutes } from '../api/membership.js';
import { organizationRoutes } from '../api/organizations.js';
import { externalResourceRoutes } from '../api/externalResource.js';
import { systemLogRoutes } from '../api/systemLog.js';
import { drugAccountRoutes } from '../api/drugAccount.js';
import { ysbBackOrderRoutes, ysbBackRoutes } from '../api/ysbBack.js';
import { ysbMallRoutes } from '../api/ysbMall.js';
import { WecomData, wecomRoutes } from '../api/wecom.js';
import { messageSendRecordRoutes } from '../api/messageSendRecords.js';
import { InvoiceRuntimeData, invoiceRuntimeRoutes, setInvoiceRuntimeFromControl } from '../api/invoiceRuntime.js';
import { ServiceClient } from '../api/services.js';
import type { ApiRoute } from '../api/context.js';
import { OfflineInvoiceService, loadOfflineFixture, offlineInvoiceRoutes, offlineStepDelayMs } from '../api/offlineInvoice.js';
import { issueRecordRoutes } from '../api/invoiceIssueRecords.js';
import { registerLegacyInvoice } from '../api/legacyInvoice.js';
import { HttpError, sendJson, type App, type Face, type RequestContext } from '../app.js';

export const API_PREFIX = '/api/brivane';

/** Origins of this client's own pages (the packed interface: its scheme here, and the form that
 *  scheme takes in a Windows web view) besides loopback pages. */
const DESKTOP_ORIGINS = ['brivane://localhost', 'http://brivane.localhost'];

function originAllowed(origin: string, extra: string[]): boolean {
  if (DESKTOP_ORIGINS.includes(origin) || extra.includes(origin)) return true;
  try {
    const u = new URL(origin);
    return u.protocol === 'http:' && (u.hostname === '127.0.0.1' || u.hostname === 'localhost');
  } catch {
    return false;
  }
}

function bearer(ctx: RequestContext): string {
  const h = ctx.req.headers.authorization ?? '';
  const m = /^Bearer (.*)$/.exec(h);
  return m ? m[1].trim() : '';
}

function matchPath(pattern: string, path: string): Record<string, string> | null {
  const a = pattern.split('/');
  const b = path.split('/');
  if (a.length !== b.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < a.length; i++) {
    if (a[i].startsWith(':')) {
      if (!b[i]) return null;
      params[a[i].slice(1)] = decodeURIComponent(b[i]);
    } else if (a[i] !== b[i]) return null;
  }
  return params;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export const face: Face = {
  name: 'api',
  register(app: App) {
    const state = new ApiState(app.options.fixturesDir);
    const faults = new Faults();
    const services = new ServiceClient(() => app.servicesOrigin());
    const wecom = new WecomData(app.options.fixturesDir, state);
    const invoiceRuntime = new InvoiceRuntimeData(app.options.fixturesDir);
    const offlineFixture = loadOfflineFixture(app.options.fixturesDir);
    const offlineInvoice = new OfflineInvoiceService(offlineFixture, offlineStepDelayMs());
    const routes: ApiRoute[] = [
      ...userRoutes,
      ...erpRoutes(app.options.fixturesDir),
      ...autoBillConfigRoutes(app.options.fixturesDir),
      ...yycBackRoutes(app.options.fixturesDir),
      ...drugAccountRoutes,
      ...ysbBackRoutes,
      ...ysbBackOrderRoutes(app.options.fixturesDir),
      ...ysbMallRoutes,
      ...wecomRoutes(wecom),
      ...messageSendRecordRoutes(wecom.records, () => wecom.bizTypes),
      ...invoiceRuntimeRoutes(invoiceRuntime),
      ...offlineInvoiceRoutes(offlineInvoice),
      ...issueRecordRoutes(structuredClone(offlineFixture.issueRecords), state),
      ...membershipRoutes,
      ...organizationRoutes,
      ...externalResourceRoutes,
      ...systemLogRoutes(),
    ];
    const control = process.env.BRIVANE_SERVER_CONTROL === '1';
    /** How many requests arrived, by "METHOD path" (GET /__control/received): a change sent twice shows here. */
    const received = new Map<string, number>();

    /** Admits a page's origin with the given request headers; true when admitted. */
    const cors = ({ req, res }: RequestContext, allowedHeaders: string): boolean => {
      const origin = req.headers.origin;
      if (!origin || !originAllowed(origin, app.options.corsOrigins)) return false;
      res.setHeader('Access-Control-Allow-Origin', origin);
      res.setHeader('Vary', 'Origin');
      res.setHeader('Access-Control-Allow-Headers', allowedHeaders);
      res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PUT, PATCH, DELETE, OPTIONS');
      res.setHeader('Access-Control-Max-Age', '600');
      return true;
    };

    // Counted as fault rules match: API paths under API_PREFIX, the legacy service's by their whole path.
    if (control) {
      app.before(({ req, url }) => {
        if (req.method === 'OPTIONS' || url.pathname.startsWith('/__control/')) return;
        const path = url.pathname.startsWith(API_PREFIX + '/') ? url.pathname.slice(API_PREFIX.length) : url.pathname;
        const key = `${req.method} ${path}`;
        received.set(key, (received.get(key) ?? 0) + 1);
      });
    }

    app.before((ctx) => {
      if (!ctx.url.pathname.startsWith(API_PREFIX + '/')) return;
      cors(ctx, 'Authorization, Content-Type, Accept, dsid, JSESSIONID, SKIP-AUTH');
      if (ctx.req.method === 'OPTIONS') {
        ctx.res.writeHead(204);
        ctx.res.end();
      }
    });

    registerLegacyInvoice(app, { state, faults, rows: offlineFixture.legacyInvoices, cors });

    app.prefix('*', API_PREFIX + '/', async (ctx) => {
      const path = ctx.url.pathname.slice(API_PREFIX.length);
      const fault = faults.take(path);
      if (fault) {
        switch (fault.kind) {
          case 'drop':
            ctx.req.socket.destroy();
            return;
          case 'slow':
            await sleep(fault.delayMs ?? 1000);
            break;
          case 'hold':
            await faults.held();
            break;
          case 'notOk':
            return sendEnvelope(ctx.res, fail(fault.msg ?? ''));
          case 'sessionInvalid':
            return sendEnvelope(ctx.res, fail(fault.msg ?? '登录已失效，请重新登录', SESSION_INVALID));
          case 'notJson': {
            const page = notJsonReply(fault);
            ctx.res.writeHead(page.status, page.headers);
            ctx.res.end(page.body);
            return;
          }
          case 'status':
            if (fault.empty) {
              ctx.res.writeHead(fault.status ?? 500);
              ctx.res.end();
              return;
            }
            return sendEnvelope(ctx.res, fail(fault.msg ?? '服务器内部错误', fault.status ?? 500), fault.status ?? 500);
        }
      }
      let params: Record<string, string> | null = null;
      const route = routes.find((r) => r.method === ctx.req.method && (params = matchPath(r.path, path)) !== null);
      if (!route) {
        const known = routes.some((r) => matchPath(r.path, path));
        return sendEnvelope(ctx.res, fail(known ? '请求方法不支持' : '接口不存在', known ? 405 : 404), known ? 405 : 404);
      }
      ctx.params = params ?? {};
      const token = bearer(ctx);
      const user = token ? state.userForToken(token) : undefined;
      if (!route.open && (!user || !user.isActive)) {
        return sendEnvelope(ctx.res, fail('登录已失效，请重新登录', SESSION_INVALID));
      }
      let reply: Envelope;
      // A body the server cannot read (not JSON, nested too deeply, too large) keeps its HTTP status.
      let status = 200;
      try {
        reply = (await route.handler({ http: ctx, state, user, token, query: ctx.url.searchParams, services })) as Envelope;
      } catch (e) {
        if (e instanceof ApiFailure) reply = fail(e.message, e.code);
        else if (e instanceof HttpError) [reply, status] = [fail(e.message, e.status), e.status];
        else throw e;
      }
      if (fault?.kind === 'dropAfter') {
        // The reply starts and breaks off: a browser would silently resend a request whose
        // connection closed before any byte came back.
        ctx.res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': '4096' });
        ctx.res.write('{"ok":');
        setTimeout(() => ctx.req.socket.destroy(), 50);
        return;
      }
      if (fault?.kind === 'nullData' && reply.ok) reply = { ...reply, data: null };
      sendEnvelope(ctx.res, reply, status);
    });

    if (!control) return;
    app.route('POST', '/__control/faults', async (ctx) => {
      const body = (await ctx.json()) as { rules?: FaultRule[] };
      faults.set(Array.isArray(body.rules) ? body.rules : []);
      sendJson(ctx.res, 200, { ok: true });
    });
    app.route('DELETE', '/__control/faults', ({ res }) => {
      faults.clear();
      sendJson(res, 200, { ok: true });
    });
    app.route('POST', '/__control/invoice-runtime', async (ctx) => {
      try {
        setInvoiceRuntimeFromControl(invoiceRuntime, state, await ctx.json());
      } catch (e) {
        if (e instanceof ApiFailure) throw new HttpError(400, e.message);
        throw e;
      }
      sendJson(ctx.res, 200, { ok: true });
    });
    // The enterprises' ERP data and 药师帮 orders read afresh from the fixtures at the next call
    // (a benchmark repeats a cycle on the same data).
    app.route('DELETE', '/__control/erp-data', ({ res }) => {
      forgetErpData(state);
      sendJson(res, 200, { ok: true });
    });
    // The writes the API made to the outside systems and its settings, in order; ?path= filters.
    app.route('GET', '/__control/records', ({ res, url }) => {
      const path = url.searchParams.get('path');
      sendJson(res, 200, { records: path ? state.writes.filter((w) => w.path === path) : state.writes });
    });
    // The day the seeded membership dates are written as of and the whole days they moved at start.
    // How many requests for ?path= (with ?method=, else any method) arrived since the start, every
    // request counted as it arrives (before fault rules), whatever became of it; a path as fault
    // rules name it.
    app.route('GET', '/__control/received', ({ res, url }) => {
      const path = url.searchParams.get('path') ?? '';
      const method = url.searchParams.get('method');
      let count = 0;
      for (const [key, n] of received) {
        const [m, p] = [key.slice(0, key.indexOf(' ')), key.slice(key.indexOf(' ') + 1)];
        if (p === path && (!method || m === method.toUpperCase())) count += n;
      }
      sendJson(res, 200, { count });
    });
    app.route('GET', '/__control/seed-dates', ({ res }) => {
      sendJson(res, 200, { datesAsOf: state.membership.datesAsOf ?? null, shiftDays: state.seedShiftDays });
    });
    // `size` bytes (at most 256 MiB) of the benchmarks' fixed pattern, byte i = (7i + ⌊i / 2048⌋) mod
    // 256, readable by the pages (CORS): what a page fetches beside what it reads through the host.
    app.route('GET', '/__control/bytes', (ctx) => {
      const size = Number(ctx.url.searchParams.get('size'));
      if (!Number.isInteger(size) || size < 0 || size > 256 * 1024 * 1024) throw new HttpError(400, 'size: 0 to 268435456');
      cors(ctx, 'Accept');
      const body = Buffer.allocUnsafe(size);
      for (let i = 0; i < size; i++) body[i] = (7 * i + (i >>> 11)) & 0xff;
      ctx.res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': size });
      ctx.res.end(body);
    });
    app.route('GET', '/__control/verify-code', ({ res, url }) => {
      const code = state.verifyCodes.get(`${url.searchParams.get('account')}|${url.searchParams.get('type')}`) ?? null;
      sendJson(res, 200, { code });
    });
  },
};
