// The enterprise's saved ERP accounts and the ERP gateway under /httperp. The gateway never runs
// the statement text it receives: it recognises known statements by their SHA-256 digest
// (fixtures/erp-statements.json) and answers from the fixture data. Bills of lading and billing
// work on the lists of fixtures/erp-billing.json: imported customers and billed orders leave them.
// Everything but the session and the ERP login, and the deletion of a saved account, is for the
// roles erp_internal and super_admin_permission only.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ApiFailure, ok } from './envelope.js';
import { isRecord, recordWrite, requireUser, text, type ApiRequest, type ApiRoute } from './context.js';
import type { Enterprise, ErpGatewaySession } from './state.js';
import { callerErpData, type ErpBillingFixture, type ErpResult } from './erpData.js';
import { erpReconciliationRoutes } from './erpReconciliation.js';
import { erpSupplyRoutes } from './erpSupply.js';

const ERP_ROLES = new Set(['erp_internal', 'super_admin_permission']);

/** Refuses (ok false, not the session code) users whose role may not use the ERP tools. */
export function requireErpRole(r: ApiRequest): void {
  if (!ERP_ROLES.has(requireUser(r).role)) throw new ApiFailure('当前账号没有 ERP 工具权限', 403);
}

export function enterpriseOf(r: ApiRequest): Enterprise {
  const u = requireUser(r);
  const e = u.enterprise ? r.state.enterprises.get(u.enterprise) : undefined;
  if (!e) throw new ApiFailure('当前账号未绑定企业机构');
  return e;
}

function header(r: ApiRequest, name: string): string {
  const v = r.http.req.headers[name.toLowerCase()];
  return Array.isArray(v) ? (v[0] ?? '') : (v ?? '');
}

export function gatewaySession(r: ApiRequest): ErpGatewaySession {
  const s = r.state.erpSessions.get(header(r, 'dsid'));
  if (!s || s.JSESSIONID !== header(r, 'JSESSIONID')) throw new ApiFailure('ERP会话无效，请重新登录ERP账号');
  return s;
}

export function loggedInSession(r: ApiRequest): ErpGatewaySession {
  const s = gatewaySession(r);
  if (!s.staff) throw new ApiFailure('ERP账号未登录');
  return s;
}

type StatementKind = 'procReviewList' | 'procReviewApprove' | 'custoApproList' | 'custoApproDetail' | 'salesReviewApprove';

let statementKinds: Map<string, StatementKind> | null = null;
function kindOf(fixturesDir: string, statement: string): StatementKind | undefined {
  statementKinds ??= new Map(
    Object.entries(JSON.parse(readFileSync(join(fixturesDir, 'erp-statements.json'), 'utf8')) as Record<string, StatementKind>),
  );
  return statementKinds.get(createHash('sha256').update(statement, 'utf8').digest('hex'));
}

const REQUIRED_PARAMS: Record<StatementKind, string[]> = {
  procReviewList: ['SHID', 'ZHIYID', 'USERNAME', 'JIGID'],
  procReviewApprove: ['SHID', 'USERNAME', 'ZHIYID', 'SHENHYJ', 'DANJBH'],
  custoApproList: ['SHID', 'USERNAME', 'ZHIYID', 'JIGID'],
  custoApproDetail: ['WANGLDWID'],
  salesReviewApprove: ['KEHSX', 'USERNAME', 'ZHIYID', 'SHENHYJ', 'SHID', 'WANGLDWMC', 'KEHLX', 'LIANXR', 'DANJBH', 'WANGLDWID'],
};


// ---- bills of lading and billing ----

export type { ErpResult, ErpBillingFixture } from './erpData.js';

export const PURCHASE_DEPARTMENT = '采购部';
const CUSTOMER_FIELDS = ['WANGLDWMC', 'FENQ', 'FENL', 'KEHSX', 'KEHWTXQ', 'SHOUHDH'];
const CUSTOMER_CHOICES: Record<string, string[]> = {
  FENQ: ['省外', '省内'],
  FENL: ['经营企业', '零售药店', '批发企业', '生产企业', '医疗机构'],
  KEHSX: ['村卫生站', '公立医院', '零售药店', '私立医院', '药品经营企业', '医疗机构'],
};
export const MAX_BILL_OF_LADING_ROWS = 10;

/** The billing lists of the caller's enterprise. */
export function billingState(r: ApiRequest, fixturesDir: string): ErpBillingFixture {
  return callerErpData(r, fixturesDir).billing;
}

/** The logged-in 采购部 session whose staff the body's account information names. */
export function purchaseSession(r: ApiRequest, accountInfo: unknown): ErpGatewaySession {
  const s = loggedInSession(r);
  const info = s.staff!.accountInfo;
  if (!isRecord(accountInfo) || accountInfo.zhiYId !== info.zhiYId) throw new ApiFailure('ERP账号信息与会话不一致');
  if (info.buMMc !== PURCHASE_DEPARTMENT) throw new ApiFailure('需要采购部ERP账号');
  return s;
}

/** A real calendar day written "YYYY-MM-DD". */
export function isDay(v: unknown): v is string {
  const m = typeof v === 'string' ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(v) : null;
  if (!m) return false;
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  return d.toISOString().slice(0, 10) === v;
}

function customerProblem(row: Record<string, unknown>): string | undefined {
  const missing = CUSTOMER_FIELDS.filter((f) => text(row[f]).trim() === '');
  if (missing.length) return `缺少字段：${missing.join(',')}`;
  for (const [field, choices] of Object.entries(CUSTOMER_CHOICES)) {
    if (!choices.includes(text(row[field]))) return `${field} 取值无效：${text(row[field])}`;
  }
  if (!isDay(row.KEHWTXQ)) return `客户委托有效期格式错误：${text(row.KEHWTXQ)}`;
  return undefined;
}

function importCustomer(fixture: ErpBillingFixture, row: unknown): ErpResult {
  if (!isRecord(row)) return { ok: false, msg: '客户记录格式错误', WANGLDWMC: '' };
  const name = text(row.WANGLDWMC);
  const problem = customerProblem(row);
  if (problem) return { ok: false, msg: problem, WANGLDWMC: name };
  const list = Object.values(fixture.billOfLading).find((l) => l.some((c) => c.WANGLDWMC === name));
  if (!list) return { ok: false, msg: '客户不在待提单列表中', WANGLDWMC: name };
  const refusal = fixture.importRefusals[name];
  if (refusal) return { ok: false, msg: refusal, WANGLDWMC: name };
  list.splice(list.findIndex((c) => c.WANGLDWMC === name), 1);
  return { ok: true, msg: '提单成功', WANGLDWMC: name };
}

function billOrder(fixture: ErpBillingFixture, platform: string, orderId: string, notes: unknown, details: unknown[]): ErpResult {
  const list = fixture.billingOrders[platform] ?? [];
  const i = list.findIndex((o) => text(o.ORDER_ID) === orderId);
  if (i < 0) return { ok: false, msg: `订单 ${orderId} 不在待开单列表中`, WANGLDWMC: '' };
  const order = list[i];
  const name = text(order.WANGLDWMC);
  if (text(notes).trim() === '') return { ok: false, msg: '备注不能为空', WANGLDWMC: name };
  const detail = details.find((d) => isRecord(d) && text(d.ORDER_ID) === orderId);
  if (!isRecord(detail) || text(detail.DANJBH) !== text(order.DANJBH)) return { ok: false, msg: '开单明细缺少该订单', WANGLDWMC: name };
  const refusal = fixture.billingRefusals[orderId];
  if (refusal) return { ok: false, msg: refusal, WANGLDWMC: name };
  list.splice(i, 1);
  return { ok: true, msg: `开单成功：${text(order.DANJBH)}`, WANGLDWMC: name };
}

function billingRoutes(fixturesDir: string): ApiRoute[] {
  const fixture = (r: ApiRequest) => billingState(r, fixturesDir);
  return [
    {
      method: 'GET',
      path: '/httperp/getBillOfLadingList',
      handler: (r) => {
        loggedInSession(r);
        const rows = fixture(r).billOfLading[r.query.get('notes') ?? ''];
        if (!rows) throw new ApiFailure('不支持的提单来源');
        return ok({ rows });
      },
    },
    {
      method: 'POST',
      path: '/httperp/billOfLading',
      handler: async (r) => {
        const b = await r.http.json();
        if (!isRecord(b) || !Array.isArray(b.billList)) throw new ApiFailure('请求体应为 {billList, erpAccountInfo}');
        purchaseSession(r, b.erpAccountInfo);
        if (b.billList.length === 0) throw new ApiFailure('提单数据为空');
        if (b.billList.length > MAX_BILL_OF_LADING_ROWS) throw new ApiFailure(`单次提单不能超过${MAX_BILL_OF_LADING_ROWS}条`);
        const info = b.billList.map((row) => importCustomer(fixture(r), row));
        recordWrite(r, { billList: b.billList, info });
        return ok({ info });
      },
    },
    {
      method: 'POST',
      path: '/httperp/updateCertificate',
      handler: (r) => {
        loggedInSession(r);
        recordWrite(r, {});
        return ok({ info: fixture(r).certificates });
      },
    },
    {
      method: 'POST',
      path: '/httperp/getBillingList',
      handler: async (r) => {
        purchaseSession(r, await r.http.json());
        const rows = fixture(r).billingOrders[r.query.get('platform') ?? ''];
        if (!rows) throw new ApiFailure('不支持的平台');
        return ok({ rows });
      },
    },
    {
      method: 'POST',
      path: '/httperp/billing',
      handler: async (r) => {
        const b = await r.http.json();
        const data = isRecord(b) ? b.data : undefined;
        if (!isRecord(b) || !isRecord(data) || !isRecord(data.notesDict) || !Array.isArray(data.billingDetailsRows)) {
          throw new ApiFailure('请求体应为 {data: {platform, notesDict, billingDetailsRows}, erpAccountInfo}');
        }
        purchaseSession(r, b.erpAccountInfo);
        const platform = text(data.platform);
        if (!fixture(r).billingOrders[platform]) throw new ApiFailure('不支持的平台');
        const orders = Object.entries(data.notesDict);
        if (orders.length === 0) throw new ApiFailure('未选择开单订单');
        const details = data.billingDetailsRows;
        const billList = orders.map(([orderId, notes]) => billOrder(fixture(r), platform, orderId, notes, details));
        recordWrite(r, { platform, notesDict: data.notesDict, billingDetailsRows: details, billList });
        return ok({ billList });
      },
    },
  ];
}

/**
 * An approval: every document number of `DANJBH` (several joined with ",") must be waiting; the
 * approved documents leave their list.
 */
function approve(r: ApiRequest, list: Array<Record<string, unknown>>, params: Record<string, unknown>, what: string) {
  const numbers = text(params.DANJBH)
    .split(',')
    .map((n) => n.trim());
  if (numbers.length === 0 || numbers.some((n) => n === '')) throw new ApiFailure('缺少单据编号');
  const unknown = numbers.filter((n) => !list.some((d) => d.DANJBH === n));
  if (unknown.length) throw new ApiFailure(`${what}审核单据不存在或已审核：${unknown.join(',')}`);
  for (const n of numbers) list.splice(list.findIndex((d) => d.DANJBH === n), 1);
  recordWrite(r, { ...params });
  return ok(null, '审核成功');
}

/** Gateway paths every signed-in user may call: opening an ERP session and logging in to it. */
const OPEN_GATEWAY_PATHS = new Set(['/httperp/session', '/httperp/erpLogin']);

function needsErpRole(route: ApiRoute): boolean {
  if (route.method === 'DELETE') return true;
  if (route.path.startsWith('/erpReconciliation/')) return true;
  return route.path.startsWith('/httperp/') && !OPEN_GATEWAY_PATHS.has(route.path);
}

function withErpRole(route: ApiRoute): ApiRoute {
  return needsErpRole(route) ? { ...route, handler: (r) => (requireErpRole(r), route.handler(r)) } : route;
}

export function erpRoutes(fixturesDir: string): ApiRoute[] {
  const routes: ApiRoute[] = [
    {
      method: 'GET',
      path: '/enterpriseErpAccounts/current',
      handler: (r) => {
        const e = enterpriseOf(r);
        return ok({
          providerCode: e.providerCode,
          requiresLogin: e.requiresLogin,
          items: e.erpAccounts.map((a) => ({ ...a, providerCode: e.providerCode })),
        });
      },
    },
    {
      method: 'POST',
      path: '/enterpriseErpAccounts/current',
      handler: async (r) => {
        const e = enterpriseOf(r);
        const b = await r.http.json();
        if (!isRecord(b) || !text(b.account)) throw new ApiFailure('ERP账号不能为空');
        const account = text(b.account);
        let saved = e.erpAccounts.find((a) => a.account === account);
        if (!saved) {
          saved = { uniqueId: r.state.newId('erpacc'), account, password: '', accountInfo: null, isActive: true };
          e.erpAccounts.push(saved);
        }
        saved.password = text(b.password);
        saved.accountInfo = isRecord(b.accountInfo) ? b.accountInfo : null;
        return ok({ ...saved, providerCode: e.providerCode }, '保存成功');
      },
    },
    {
      method: 'DELETE',
      path: '/enterpriseErpAccounts/current/:id',
      handler: (r) => {
        const e = enterpriseOf(r);
        const i = e.erpAccounts.findIndex((a) => a.uniqueId === r.http.params.id);
        if (i < 0) throw new ApiFailure('ERP账号不存在');
        e.erpAccounts.splice(i, 1);
        return ok(true, '删除成功');
      },
    },
    {
      method: 'GET',
      path: '/httperp/session',
      handler: (r) => {
        const dsid = r.query.get('dsid') ?? '';
        if (!/^[0-9A-F-]{36}$/.test(dsid)) throw new ApiFailure('会话标识格式错误');
        const s = r.state.newErpSession(dsid);
        return ok({ captcha: s.captcha, JSESSIONID: s.JSESSIONID });
      },
    },
    {
      method: 'POST',
      path: '/httperp/erpLogin',
      handler: (r) => {
        const s = gatewaySession(r);
        if ((r.query.get('captcha') ?? '') !== s.captcha) throw new ApiFailure('验证码错误');
        const staff = r.state.erp.staff.find((x) => x.username === r.query.get('username') && x.password === r.query.get('password'));
        if (!staff) throw new ApiFailure('ERP用户名或密码错误');
        s.staff = staff;
        return ok(staff.accountInfo, '登录成功');
      },
    },
    {
      method: 'POST',
      path: '/httperp/departmentExec',
      handler: async (r) => {
        loggedInSession(r);
        const b = await r.http.json();
        if (!Array.isArray(b) || b.length !== 2 || typeof b[0] !== 'string' || !isRecord(b[1]))
          throw new ApiFailure('请求体应为 [语句, 参数]');
        const kind = kindOf(fixturesDir, b[0]);
        if (!kind) throw new ApiFailure('不支持的语句');
        const params = b[1];
        const missing = REQUIRED_PARAMS[kind].filter((k) => !(k in params));
        if (missing.length) throw new ApiFailure(`缺少参数：${missing.join(',')}`);
        const data = callerErpData(r, fixturesDir);
        switch (kind) {
          case 'procReviewList':
            return ok(data.procReview);
          case 'custoApproList':
            return ok(data.custoAppro);
          case 'custoApproDetail':
            return ok(data.custoAppro.filter((c) => c.WANGLDWID === params.WANGLDWID));
          case 'procReviewApprove':
            return approve(r, data.procReview, params, '采购');
          case 'salesReviewApprove':
            return approve(r, data.custoAppro, params, '客户资质');
        }
      },
    },
    ...billingRoutes(fixturesDir),
    ...erpReconciliationRoutes(fixturesDir),
    ...erpSupplyRoutes(fixturesDir),
  ];
  return routes.map(withErpRole);
}
