// /erpReconciliation: the ERP's unsettled sales documents (fixtures/erp-reconciliation.json), the
// reconciliation options, each user's choice of the ERP account that saves, and the save of a
// settlement document (the ERP's W23), which settles the documents it names. The save must come
// with the ERP session of the chosen account.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ApiFailure, ok } from './envelope.js';
import { isRecord, requireUser, text, type ApiRequest, type ApiRoute } from './context.js';
import type { ApiState, ErpAccount } from './state.js';
import { enterpriseOf, isDay, loggedInSession } from './erp.js';

export interface ReconciliationOption {
  label: string;
  value: string;
}

export interface ReconciliationDocument {
  orderId: string;
  documentId: string;
  documentDate: string;
  /** 原应收金额 (YUANDJE), as the ERP holds it (text). */
  originalAmount: string;
  /** 当前未结算金额. */
  settleableAmount: string;
  note: string;
  salespersonId: string;
  settlementMethod: string;
  settled?: boolean;
}

export interface ReconciliationFixture {
  salespeople: ReconciliationOption[];
  settlementMethods: ReconciliationOption[];
  documents: ReconciliationDocument[];
}

interface ReconciliationState extends ReconciliationFixture {
  /** user uniqueId -> chosen saved ERP account */
  selections: Map<string, string>;
  saved: Array<{ documentId: string; erpAccountUniqueId: string; body: Record<string, unknown> }>;
}

export const PLATFORMS = ['药师帮', '药帮忙'];

const states = new WeakMap<ApiState, ReconciliationState>();

export function reconciliationState(state: ApiState, fixturesDir: string): ReconciliationState {
  let s = states.get(state);
  if (!s) {
    const fixture = JSON.parse(readFileSync(join(fixturesDir, 'erp-reconciliation.json'), 'utf8')) as ReconciliationFixture;
    s = { ...fixture, selections: new Map(), saved: [] };
    states.set(state, s);
  }
  return s;
}

function usableAccount(r: ApiRequest, uniqueId: string): ErpAccount {
  const account = enterpriseOf(r).erpAccounts.find((a) => a.uniqueId === uniqueId);
  if (!account || !account.isActive) throw new ApiFailure('ERP账号不存在或已停用');
  return account;
}

/** Cents of an amount text; null when it is no number. */
function cents(value: string): number | null {
  const t = value.replace(/[,，\s]/g, '');
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(t)) return null;
  return Math.round((Number(t) + 2 ** -52) * 100);
}

interface Filter {
  startDate: string;
  endDate: string;
  salespersonId: string;
  settlementMethod: string;
}

function filterOf(s: ReconciliationState, b: Record<string, unknown>): Filter {
  const f = { startDate: text(b.startDate), endDate: text(b.endDate), salespersonId: text(b.salespersonId), settlementMethod: text(b.settlementMethod) };
  if (!isDay(f.startDate) || !isDay(f.endDate) || f.startDate > f.endDate) throw new ApiFailure('单据日期范围无效');
  if (!s.salespeople.some((p) => p.value === f.salespersonId)) throw new ApiFailure('业务员不存在');
  if (!s.settlementMethods.some((m) => m.value === f.settlementMethod)) throw new ApiFailure('结算方式不存在');
  return f;
}

function openDocuments(s: ReconciliationState, f: Filter): ReconciliationDocument[] {
  return s.documents.filter(
    (d) =>
      !d.settled &&
      d.salespersonId === f.salespersonId &&
      d.settlementMethod === f.settlementMethod &&
      d.documentDate >= f.startDate &&
      d.documentDate <= f.endDate,
  );
}

async function body(r: ApiRequest): Promise<Record<string, unknown>> {
  const b = await r.http.json();
  if (!isRecord(b)) throw new ApiFailure('请求体格式错误');
  return b;
}

export function erpReconciliationRoutes(fixturesDir: string): ApiRoute[] {
  const state = (r: ApiRequest) => reconciliationState(r.state, fixturesDir);
  return [
    {
      method: 'GET',
      path: '/erpReconciliation/account-selection',
      handler: (r) => ok({ accountUniqueId: state(r).selections.get(requireUser(r).uniqueId) ?? null }),
    },
    {
      method: 'PUT',
      path: '/erpReconciliation/account-selection',
      handler: async (r) => {
        const id = text((await body(r)).accountUniqueId);
        usableAccount(r, id);
        state(r).selections.set(requireUser(r).uniqueId, id);
        return ok({ accountUniqueId: id }, '保存成功');
      },
    },
    {
      method: 'GET',
      path: '/erpReconciliation/options',
      handler: (r) => ok({ salespeople: state(r).salespeople, settlementMethods: state(r).settlementMethods }),
    },
    {
      method: 'POST',
      path: '/erpReconciliation/documents/search',
      handler: async (r) => {
        const s = state(r);
        return ok(
          openDocuments(s, filterOf(s, await body(r))).map(({ orderId, documentId, documentDate, originalAmount, settleableAmount, note }) => ({
            orderId,
            documentId,
            documentDate,
            originalAmount,
            settleableAmount,
            note,
          })),
        );
      },
    },
    {
      method: 'POST',
      path: '/erpReconciliation/save',
      handler: async (r) => {
        const s = state(r);
        const b = await body(r);
        const f = filterOf(s, b);
        const accountId = text(b.erpAccountUniqueId);
        const account = usableAccount(r, accountId);
        const chosen = s.selections.get(requireUser(r).uniqueId);
        if (chosen !== accountId) throw new ApiFailure('请先保存对账 ERP 账号选择');
        const session = loggedInSession(r);
        if (session.staff!.username !== account.account) throw new ApiFailure('ERP会话与所选账号不一致');
        const platform = b.platformFilter === undefined ? undefined : text(b.platformFilter);
        if (platform !== undefined && !PLATFORMS.includes(platform)) throw new ApiFailure('平台筛选无效');
        const receipt = b.actualReceiptAmount;
        if (typeof receipt !== 'number' || !Number.isFinite(receipt)) throw new ApiFailure('SHISJE 不能为空');
        if (!Array.isArray(b.items) || b.items.length === 0) throw new ApiFailure('没有可保存的对账明细');
        const open = openDocuments(s, f).filter((d) => platform === undefined || d.note.includes(platform));
        const settled: ReconciliationDocument[] = [];
        for (const item of b.items) {
          const orderId = isRecord(item) ? text(item.orderId) : '';
          const amount = isRecord(item) ? text(item.originalAmount) : '';
          if (!/^-?\d+\.\d{2}$/.test(amount)) throw new ApiFailure(`订单 ${orderId} 的原应收金额格式错误：${amount}`);
          const matches = open.filter((d) => d.orderId === orderId);
          if (matches.length !== 1) throw new ApiFailure(`订单 ${orderId} 没有唯一的待结算单据`);
          if (cents(matches[0].originalAmount) !== cents(amount)) throw new ApiFailure(`订单 ${orderId} 的原应收金额与 ERP 不一致`);
          if (settled.includes(matches[0])) throw new ApiFailure(`订单 ${orderId} 重复`);
          settled.push(matches[0]);
        }
        for (const d of settled) d.settled = true;
        const documentId = `W23${f.endDate.replace(/-/g, '')}${String(s.saved.length + 1).padStart(4, '0')}`;
        s.saved.push({ documentId, erpAccountUniqueId: accountId, body: b });
        return ok({ detailCount: settled.length, documentId }, '保存成功');
      },
    },
  ];
}
