// /user/membership/: levels and plans on sale (every signed-in user), plan administration, the
// membership ledger (change log and recharge records) and the administrator's grants, extensions,
// pauses and resumptions. Every change needs the administrator's code of its own type.
import { ApiFailure, ok } from './envelope.js';
import { jsonBody, paging, requireSuperAdmin, requireUser, takeAdminCode, text, type ApiRequest, type ApiRoute } from './context.js';
import {
  ACTION_TEXT,
  SOURCE_TEXT,
  displayTime,
  isoTime,
  type ApiState,
  type Enterprise,
  type LedgerRow,
  type MembershipPlan,
  type MembershipRecord,
  type User,
} from './state.js';

const DAY_MS = 86400000;
const MAX_DAYS = 36500;

function planBody(b: Record<string, unknown>, state: ApiState, requireKey: boolean): Omit<MembershipPlan, 'planKey'> & { planKey: string } {
  const planKey = text(b.planKey).trim();
  if (requireKey && !planKey) throw new ApiFailure('套餐标识不能为空');
  const name = text(b.name).trim();
  if (!name) throw new ApiFailure('套餐名称不能为空');
  const level = text(b.level);
  if (!state.levelOf(level)) throw new ApiFailure('会员等级不存在');
  const priceCent = b.priceCent;
  if (typeof priceCent !== 'number' || !Number.isInteger(priceCent) || priceCent < 0) throw new ApiFailure('价格应为不小于 0 的整数（分）');
  const days = b.days;
  if (typeof days !== 'number' || !Number.isInteger(days) || days <= 0 || days > MAX_DAYS) throw new ApiFailure('开通天数必须大于 0');
  const sortOrder = typeof b.sortOrder === 'number' && Number.isFinite(b.sortOrder) ? Math.trunc(b.sortOrder) : 0;
  const remark = typeof b.remark === 'string' && b.remark.trim() ? b.remark.trim() : null;
  return { planKey, name, level, priceCent, days, isActive: b.isActive !== false, sortOrder, remark };
}

function findPlan(r: ApiRequest): MembershipPlan {
  const plan = r.state.membership.plans.find((p) => p.planKey === r.http.params.planKey);
  if (!plan) throw new ApiFailure('会员套餐不存在');
  return plan;
}

function sortedPlans(plans: MembershipPlan[]): MembershipPlan[] {
  return [...plans].sort((a, b) => a.sortOrder - b.sortOrder || a.planKey.localeCompare(b.planKey));
}

interface Owner {
  ownerType: 'user' | 'enterprise';
  user?: User;
  ent?: Enterprise;
  get(): MembershipRecord | null;
  set(rec: MembershipRecord): void;
}

function ownerOf(r: ApiRequest, b: Record<string, unknown>): Owner {
  const userId = text(b.targetUserUniqueId);
  const entId = text(b.targetEnterpriseUniqueId);
  if (userId && entId) throw new ApiFailure('只能指定一个会员对象');
  if (userId) {
    const user = r.state.users.get(userId);
    if (!user) throw new ApiFailure('用户不存在');
    return { ownerType: 'user', user, get: () => user.membership, set: (rec) => (user.membership = rec) };
  }
  if (entId) {
    const ent = r.state.enterprises.get(entId);
    if (!ent) throw new ApiFailure('企业机构不存在');
    return { ownerType: 'enterprise', ent, get: () => ent.membership, set: (rec) => (ent.membership = rec) };
  }
  throw new ApiFailure('请指定会员对象');
}

function shownExpiry(rec: MembershipRecord | null): string | null {
  return rec ? displayTime(Date.parse(rec.expiresAt)) : null;
}

function addLedgerRow(r: ApiRequest, owner: Owner, admin: User, row: Partial<LedgerRow> & Pick<LedgerRow, 'action'>): void {
  r.state.membership.ledger.push({
    uniqueId: r.state.newId('log'),
    createdAt: displayTime(Date.now()),
    ownerType: owner.ownerType,
    userUniqueId: owner.user?.uniqueId ?? null,
    enterpriseUniqueId: owner.ent?.uniqueId ?? null,
    source: 'manual',
    planKey: null,
    priceYuan: null,
    days: 0,
    beforeLevel: null,
    afterLevel: null,
    beforeExpiresAt: null,
    afterExpiresAt: null,
    operatorUniqueId: admin.uniqueId,
    orderId: null,
    remark: null,
    ...row,
  });
}

/** A ledger row as the lists hand it out, with the owner's and the operator's names and the texts. */
function ledgerRecord(state: ApiState, row: LedgerRow): Record<string, unknown> {
  const user = row.userUniqueId ? state.users.get(row.userUniqueId) : undefined;
  const ent = row.enterpriseUniqueId ? state.enterprises.get(row.enterpriseUniqueId) : undefined;
  const op = row.operatorUniqueId ? state.users.get(row.operatorUniqueId) : undefined;
  const levelText = (l: string | null) => (l ? (state.levelOf(l)?.label ?? l) : null);
  return {
    ...row,
    organizationName: ent?.organizationName ?? '',
    organizationCode: ent?.organizationCode ?? '',
    userNickname: user?.nickname ?? '',
    userAccount: user?.account ?? '',
    actionText: ACTION_TEXT[row.action] ?? row.action,
    sourceText: SOURCE_TEXT[row.source] ?? row.source,
    beforeLevelText: levelText(row.beforeLevel),
    afterLevelText: levelText(row.afterLevel),
    operatorNickname: op?.nickname ?? '',
    operatorAccount: op?.account ?? '',
  };
}

function contains(hay: unknown, needle: string): boolean {
  return typeof hay === 'string' && hay.toLowerCase().includes(needle);
}

/** The ledger filtered by the list query, newest first, one page of it. */
function ledgerPage(r: ApiRequest, keep: (row: LedgerRow) => boolean, keywordFields: string[]): unknown {
  const q = r.query;
  const { page, pageSize } = paging(q);
  const source = q.get('source') ?? '';
  const action = q.get('action') ?? '';
  const keyword = (q.get('keyword') ?? '').trim().toLowerCase();
  const userKeyword = (q.get('userKeyword') ?? '').trim().toLowerCase();
  const start = q.get('createdAtStart') ?? '';
  const end = q.get('createdAtEnd') ?? '';
  const rows = r.state.membership.ledger
    .map((row, index) => ({ row, index }))
    .sort((a, b) => b.row.createdAt.localeCompare(a.row.createdAt) || b.index - a.index)
    .map(({ row }) => row)
    .filter(keep)
    .filter((row) => !source || row.source === source)
    .filter((row) => !action || row.action === action)
    .filter((row) => !start || row.createdAt.slice(0, 10) >= start)
    .filter((row) => !end || row.createdAt.slice(0, 10) <= end)
    .map((row) => ledgerRecord(r.state, row))
    .filter((rec) => !keyword || keywordFields.some((f) => contains(rec[f], keyword)))
    .filter(
      (rec) =>
        !userKeyword ||
        String(rec.userUniqueId ?? '').toLowerCase() === userKeyword ||
        contains(rec.userAccount, userKeyword) ||
        contains(rec.userNickname, userKeyword),
    );
  return { items: rows.slice((page - 1) * pageSize, page * pageSize), total: rows.length, page, pageSize };
}

export const membershipRoutes: ApiRoute[] = [
  {
    method: 'GET',
    path: '/user/membership/levels',
    handler: (r) => {
      requireUser(r);
      return ok([...r.state.membership.levels].sort((a, b) => a.rank - b.rank));
    },
  },
  {
    method: 'GET',
    path: '/user/membership/plans',
    handler: (r) => {
      requireUser(r);
      return ok(sortedPlans(r.state.membership.plans.filter((p) => p.isActive)).map((p) => ({ ...p, levelText: r.state.levelOf(p.level)?.label ?? p.level })));
    },
  },
  {
    method: 'GET',
    path: '/user/membership/plans/admin',
    handler: (r) => {
      requireSuperAdmin(r);
      return ok(sortedPlans(r.state.membership.plans).map((p) => ({ ...p, levelText: r.state.levelOf(p.level)?.label ?? p.level })));
    },
  },
  {
    method: 'POST',
    path: '/user/membership/plans',
    handler: async (r) => {
      const admin = requireSuperAdmin(r);
      const b = await jsonBody(r);
      const plan = planBody(b, r.state, true);
      if (r.state.membership.plans.some((p) => p.planKey === plan.planKey)) throw new ApiFailure('套餐标识已存在');
      takeAdminCode(r, admin, 'manage_membership_plan', b.verifyCode);
      r.state.membership.plans.push(plan);
      return ok(plan, '会员套餐已新增');
    },
  },
  {
    method: 'PUT',
    path: '/user/membership/plans/:planKey',
    handler: async (r) => {
      const admin = requireSuperAdmin(r);
      const plan = findPlan(r);
      const b = await jsonBody(r);
      const next = planBody(b, r.state, false);
      takeAdminCode(r, admin, 'manage_membership_plan', b.verifyCode);
      Object.assign(plan, { ...next, planKey: plan.planKey });
      return ok(plan, '会员套餐已更新');
    },
  },
  {
    method: 'POST',
    path: '/user/membership/plans/:planKey/active',
    handler: async (r) => {
      const admin = requireSuperAdmin(r);
      const plan = findPlan(r);
      const b = await jsonBody(r);
      if (typeof b.isActive !== 'boolean') throw new ApiFailure('上架状态应为布尔值');
      takeAdminCode(r, admin, 'manage_membership_plan', b.verifyCode);
      plan.isActive = b.isActive;
      return ok(plan, b.isActive ? '会员套餐已上架' : '会员套餐已停用');
    },
  },
  {
    method: 'POST',
    path: '/user/membership/extend',
    handler: async (r) => {
      const admin = requireSuperAdmin(r);
      const b = await jsonBody(r);
      const owner = ownerOf(r, b);
      const days = b.days;
      if (typeof days !== 'number' || !Number.isInteger(days) || days <= 0 || days > MAX_DAYS) throw new ApiFailure('会员天数必须为正整数');
      const level = text(b.level);
      if (!r.state.levelOf(level)) throw new ApiFailure('会员等级不存在');
      const source = text(b.source) || 'manual';
      if (source !== 'manual') throw new ApiFailure('只能以超管开通方式调整会员');
      takeAdminCode(r, admin, 'recharge_member', b.verifyCode);
      const before = owner.get();
      const now = Date.now();
      const from = before ? Math.max(now, Date.parse(before.expiresAt)) : now;
      const remark = text(b.remark).trim() || null;
      const rec: MembershipRecord = {
        uniqueId: before?.uniqueId ?? r.state.newId('mem'),
        level,
        // Extending a paused membership adds the days; it stays paused until it is switched on.
        isActive: before?.isActive ?? true,
        expiresAt: isoTime(from + days * DAY_MS),
        source,
        lastOrderId: before?.lastOrderId ?? null,
        remark,
      };
      owner.set(rec);
      addLedgerRow(r, owner, admin, {
        action: before ? 'extend' : 'grant',
        days,
        beforeLevel: before?.level ?? null,
        afterLevel: level,
        beforeExpiresAt: shownExpiry(before),
        afterExpiresAt: shownExpiry(rec),
        remark,
      });
      return ok(r.state.membershipSummary(rec), before ? '会员已延期' : '会员已开通');
    },
  },
  {
    method: 'POST',
    path: '/user/membership/active',
    handler: async (r) => {
      const admin = requireSuperAdmin(r);
      const b = await jsonBody(r);
      const owner = ownerOf(r, b);
      if (typeof b.isActive !== 'boolean') throw new ApiFailure('会员状态应为布尔值');
      const rec = owner.get();
      if (!rec) throw new ApiFailure('尚未开通会员');
      takeAdminCode(r, admin, b.isActive ? 'recharge_member' : 'pause_member', b.verifyCode);
      rec.isActive = b.isActive;
      const remark = text(b.remark).trim() || null;
      if (remark) rec.remark = remark;
      addLedgerRow(r, owner, admin, {
        action: b.isActive ? 'enable' : 'disable',
        beforeLevel: rec.level,
        afterLevel: rec.level,
        beforeExpiresAt: shownExpiry(rec),
        afterExpiresAt: shownExpiry(rec),
        remark,
      });
      return ok(r.state.membershipSummary(rec), b.isActive ? '会员已启用' : '会员已暂停');
    },
  },
  {
    method: 'GET',
    path: '/user/membership/changeLogs/admin',
    handler: (r) => {
      requireSuperAdmin(r);
      return ok(ledgerPage(r, () => true, ['userAccount', 'userNickname', 'organizationName', 'orderId', 'remark']));
    },
  },
  {
    method: 'GET',
    path: '/user/membership/rechargeRecords/admin',
    handler: (r) => {
      requireSuperAdmin(r);
      return ok(
        ledgerPage(r, (row) => row.action === 'grant' || row.action === 'extend', ['orderId', 'remark', 'operatorNickname', 'operatorAccount']),
      );
    },
  },
];
