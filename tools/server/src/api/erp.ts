// The enterprise's saved ERP accounts and the ERP gateway under /httperp. The gateway never runs
// the statement text it receives: it recognises known statements by their SHA-256 digest
// (fixtures/erp-statements.json) and answers from the fixture data.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ApiFailure, ok } from './envelope.js';
import { isRecord, requireUser, text, type ApiRequest, type ApiRoute } from './context.js';
import type { Enterprise, ErpGatewaySession } from './state.js';

function enterpriseOf(r: ApiRequest): Enterprise {
  const u = requireUser(r);
  const e = u.enterprise ? r.state.enterprises.get(u.enterprise) : undefined;
  if (!e) throw new ApiFailure('当前账号未绑定企业机构');
  return e;
}

function header(r: ApiRequest, name: string): string {
  const v = r.http.req.headers[name.toLowerCase()];
  return Array.isArray(v) ? (v[0] ?? '') : (v ?? '');
}

function gatewaySession(r: ApiRequest): ErpGatewaySession {
  const s = r.state.erpSessions.get(header(r, 'dsid'));
  if (!s || s.JSESSIONID !== header(r, 'JSESSIONID')) throw new ApiFailure('ERP会话无效，请重新登录ERP账号');
  return s;
}

function loggedInSession(r: ApiRequest): ErpGatewaySession {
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

export function erpRoutes(fixturesDir: string): ApiRoute[] {
  return [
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
        switch (kind) {
          case 'procReviewList':
            return ok(r.state.erp.procReview);
          case 'custoApproList':
            return ok(r.state.erp.custoAppro);
          case 'custoApproDetail':
            return ok(r.state.erp.custoAppro.filter((c) => isRecord(c) && c.WANGLDWID === params.WANGLDWID));
          default:
            return ok(null, '审核成功');
        }
      },
    },
    {
      method: 'POST',
      path: '/httperp/getBillingList',
      handler: (r) => {
        loggedInSession(r);
        return ok({ rows: [] });
      },
    },
  ];
}
