// The older invoice service at "/api/pur-sales-inv" on the API host: plain JSON (no envelope
// code), four operations on one list of stored invoice rows. Every request must carry the two
// identification headers of the build (BRIVANE_LEGACY_USER_TYPE, BRIVANE_LEGACY_USER_ID; local
// defaults below) and the bearer token of an "erp_internal" user or a super administrator.
import type { IncomingMessage } from 'node:http';
import { HttpError, JsonTooDeepError, parseJson, sendJson, type App, type RequestContext } from '../app.js';
import type { ApiState } from './state.js';
import { notJsonReply, type Faults } from './faults.js';

export const LEGACY_PREFIX = '/api/pur-sales-inv';
export const LEGACY_USER_TYPE = process.env.BRIVANE_LEGACY_USER_TYPE || '36b59b096285f4f561814f7b27d81151a382f5c6c1aff2283c8acdf055685db1';
export const LEGACY_USER_ID = process.env.BRIVANE_LEGACY_USER_ID || 'DTy2JdZuHcygtJeZl/RC01qghy27clbtvlojVJCAxJxBtxUFfYu11aWrk7cT8BWg';
export const LEGACY_ALLOWED_HEADERS = 'Authorization, Content-Type, Accept, userType, x-user-id';

type Row = Record<string, unknown> & { id: number };

function header(req: IncomingMessage, name: string): string {
  const v = req.headers[name.toLowerCase()];
  return Array.isArray(v) ? (v[0] ?? '') : (v ?? '');
}

const FIELDS = ['merchant_no', 'amount', 'start_time', 'end_time', 'category', 'invoice_type', 'notes', 'tax_no', 'storeName', 'create_time', 'orderId', 'platform_type', 'is_handle', 'is_error'];

export interface LegacyDeps {
  state: ApiState;
  faults: Faults;
  rows: Array<Record<string, unknown>>;
  /** Sets the CORS headers of a page's origin; true when the origin is admitted. */
  cors(ctx: RequestContext, allowedHeaders: string): boolean;
}

export function registerLegacyInvoice(app: App, deps: LegacyDeps): void {
  const rows: Row[] = deps.rows.map((r, i) => ({ ...r, id: Number(r.id) || i + 1 }));
  let nextId = rows.reduce((m, r) => Math.max(m, r.id), 0) + 1;

  app.before((ctx) => {
    if (!ctx.url.pathname.startsWith(LEGACY_PREFIX + '/')) return;
    deps.cors(ctx, LEGACY_ALLOWED_HEADERS);
    if (ctx.req.method === 'OPTIONS') {
      ctx.res.writeHead(204);
      ctx.res.end();
    }
  });

  /** Checks the caller; answers and gives false when it is refused. */
  function admitted(ctx: RequestContext): boolean {
    if (header(ctx.req, 'userType') !== LEGACY_USER_TYPE || header(ctx.req, 'x-user-id') !== LEGACY_USER_ID) {
      sendJson(ctx.res, 401, { ok: false, msg: '身份标识无效' });
      return false;
    }
    const m = /^Bearer (.+)$/.exec(header(ctx.req, 'authorization'));
    const user = m ? deps.state.userForToken(m[1].trim()) : undefined;
    if (!user || !user.isActive) {
      sendJson(ctx.res, 401, { ok: false, msg: '登录已失效，请重新登录' });
      return false;
    }
    if (user.role !== 'erp_internal' && user.role !== 'super_admin_permission') {
      sendJson(ctx.res, 403, { ok: false, msg: '没有权限访问' });
      return false;
    }
    return true;
  }

  /** Fault rules of the control face, matched on the whole path (e.g. "/api/pur-sales-inv/addInvoiceData"). */
  async function faulted(ctx: RequestContext): Promise<boolean> {
    const fault = deps.faults.take(ctx.url.pathname);
    if (!fault) return false;
    switch (fault.kind) {
      case 'drop':
        ctx.req.socket.destroy();
        return true;
      case 'notJson': {
        const page = notJsonReply(fault);
        ctx.res.writeHead(page.status, page.headers);
        ctx.res.end(page.body);
        return true;
      }
      case 'notOk':
        sendJson(ctx.res, fault.status ?? 200, { ok: false, msg: fault.msg ?? '' });
        return true;
      case 'slow':
        await new Promise((r) => setTimeout(r, fault.delayMs ?? 1000));
        return false;
      case 'hold':
        await deps.faults.held();
        return false;
      default:
        return false;
    }
  }

  const route = (method: string, path: string, handle: (ctx: RequestContext) => Promise<void> | void) =>
    app.route(method, LEGACY_PREFIX + path, async (ctx) => {
      if ((await faulted(ctx)) || !admitted(ctx)) return;
      await handle(ctx);
    });

  route('GET', '/getInvoiceData', ({ res }) => sendJson(res, 200, { ok: true, msg: '查询成功', data: rows }));

  route('POST', '/addInvoiceData', async (ctx) => {
    let list: unknown;
    try {
      list = parseJson(await ctx.text());
    } catch (e) {
      if (!(e instanceof HttpError) || e.status !== 400) throw e;
      return sendJson(ctx.res, 400, { ok: false, msg: e instanceof JsonTooDeepError ? '请求体嵌套过深' : '请求体不是 JSON' });
    }
    if (!Array.isArray(list) || list.some((x) => typeof x !== 'object' || x === null || Array.isArray(x))) {
      return sendJson(ctx.res, 400, { ok: false, msg: '请求体应为发票行列表' });
    }
    for (const item of list as Array<Record<string, unknown>>) {
      const row: Row = { id: nextId++ };
      for (const f of FIELDS) if (f in item) row[f] = item[f];
      rows.push(row);
    }
    sendJson(ctx.res, 200, { ok: true, msg: '添加成功', data: list.length });
  });

  const rowOf = (ctx: RequestContext) => rows.find((r) => String(r.id) === ctx.params.id);

  route('POST', '/updateMerchantNo/:id', (ctx) => {
    const row = rowOf(ctx);
    const merchantNo = ctx.url.searchParams.get('merchantNo') ?? '';
    if (!row) return sendJson(ctx.res, 200, { ok: false, msg: '记录不存在' });
    if (!merchantNo.trim()) return sendJson(ctx.res, 200, { ok: false, msg: '客商编码不能为空' });
    row.merchant_no = merchantNo;
    sendJson(ctx.res, 200, { ok: true, msg: '修改成功' });
  });

  route('POST', '/delInvoices/:id', (ctx) => {
    const row = rowOf(ctx);
    if (!row) return sendJson(ctx.res, 200, { ok: false, msg: '记录不存在' });
    rows.splice(rows.indexOf(row), 1);
    sendJson(ctx.res, 200, { ok: true, msg: '删除成功' });
  });
}
