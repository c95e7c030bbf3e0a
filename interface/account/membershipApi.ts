// The membership API under "/user/membership/": levels, plans, plan administration, the
// administrator's grants and switches, and the paged ledger. Every call fails only on a reply whose
// `ok` is not true (notification "<operation>异常", then thrown); a reply without `data` gives the
// call's fallback.
import { apiClient, definedParams, type ApiEnvelope } from '../frame/api/client';
import { raiseOperationOr } from '../frame/api/operations';

export { membershipStatusColor } from '../frame/layout/membershipTag';

export interface MembershipLevel {
  label: string;
  value: string;
  rank: number;
}

export interface MembershipPlan {
  planKey: string;
  name: string;
  level: string;
  levelText: string;
  priceCent: number;
  days: number;
  isActive: boolean;
  sortOrder: number;
  remark: string | null;
}

/** A plan as the administration page sends it. */
export interface MembershipPlanBody {
  planKey: string;
  name: string;
  level: string;
  priceCent: number;
  days: number;
  isActive: boolean;
  sortOrder: number;
  remark: string | null;
  verifyCode: string;
}

export interface MembershipChangeRecord {
  uniqueId: string;
  createdAt?: string | null;
  ownerType?: string | null;
  organizationName?: string | null;
  organizationCode?: string | null;
  enterpriseUniqueId?: string | null;
  userNickname?: string | null;
  userAccount?: string | null;
  userUniqueId?: string | null;
  action?: string | null;
  actionText?: string | null;
  source?: string | null;
  sourceText?: string | null;
  planKey?: string | null;
  priceYuan?: number | null;
  days?: number | null;
  beforeLevel?: string | null;
  beforeLevelText?: string | null;
  afterLevel?: string | null;
  afterLevelText?: string | null;
  beforeExpiresAt?: string | null;
  afterExpiresAt?: string | null;
  operatorNickname?: string | null;
  operatorAccount?: string | null;
  orderId?: string | null;
  remark?: string | null;
}

export interface MembershipPage {
  items: MembershipChangeRecord[];
  total: number;
  page: number;
  pageSize: number;
}

/** Query of the two ledger lists; absent keys are not sent, an empty text is sent empty. */
export interface MembershipListQuery {
  page: number;
  pageSize: number;
  source?: string;
  keyword?: string;
  createdAtStart?: string;
  createdAtEnd?: string;
  userKeyword?: string;
  action?: string;
}

/** Whose membership an administrator's change is for: a user or an organisation. */
export type MembershipTarget = { targetUserUniqueId: string } | { targetEnterpriseUniqueId: string };

/** Whose membership a change is of. */
const targetOf = (target: MembershipTarget) => ('targetUserUniqueId' in target ? `user ${target.targetUserUniqueId}` : `enterprise ${target.targetEnterpriseUniqueId}`);

export type ExtendMembershipBody = MembershipTarget & {
  days: number;
  level: string;
  source: 'manual';
  remark: string;
  verifyCode: string;
};

export type SetMembershipActiveBody = MembershipTarget & {
  isActive: boolean;
  remark: string;
  verifyCode: string;
};

const BASE = '/user/membership';

/** The path segment of a plan key: percent-encoded as one segment ("/" and blanks included). */
export function planPath(planKey: string): string {
  return `${BASE}/plans/${encodeURIComponent(planKey)}`;
}

/** The raise style of the membership calls: "<operation>异常", then an error with the error's text. */
const raise = <T>(operation: string, request: () => Promise<ApiEnvelope<T>>, fallback: () => T) =>
  raiseOperationOr(operation, request, fallback, { rethrow: 'text' });

const emptyPage = (query: MembershipListQuery) => (): MembershipPage => ({ items: [], total: 0, page: query.page, pageSize: query.pageSize });
const emptyList = <T>() => (): T[] => [];
const nothing = () => null;

export function getMembershipLevels(): Promise<MembershipLevel[]> {
  return raise('获取会员等级', () => apiClient.get<MembershipLevel[]>(`${BASE}/levels`), emptyList<MembershipLevel>());
}

export function getMembershipPlans(): Promise<MembershipPlan[]> {
  return raise('获取会员套餐', () => apiClient.get<MembershipPlan[]>(`${BASE}/plans`), emptyList<MembershipPlan>());
}

export function getAdminMembershipPlans(): Promise<MembershipPlan[]> {
  return raise('获取会员套餐管理列表', () => apiClient.get<MembershipPlan[]>(`${BASE}/plans/admin`), emptyList<MembershipPlan>());
}

export function createMembershipPlan(plan: MembershipPlanBody): Promise<unknown> {
  return raise('新增会员套餐', () => apiClient.post(`${BASE}/plans`, plan, { retry: true }), nothing);
}

export function updateMembershipPlan(planKey: string, plan: Omit<MembershipPlanBody, 'planKey'>): Promise<unknown> {
  return raise('修改会员套餐', () => apiClient.put(planPath(planKey), plan), nothing);
}

export function setMembershipPlanActive(planKey: string, isActive: boolean, verifyCode: string): Promise<unknown> {
  return raise('更新会员套餐状态', () => apiClient.post(`${planPath(planKey)}/active`, { isActive, verifyCode }, { retry: true }), nothing);
}

export function extendMembership(body: ExtendMembershipBody): Promise<unknown> {
  return raise('会员开通/延期', () => apiClient.post(`${BASE}/extend`, body, { retry: targetOf(body) }), nothing);
}

export function setMembershipActive(body: SetMembershipActiveBody): Promise<unknown> {
  return raise('会员状态更新', () => apiClient.post(`${BASE}/active`, body, { retry: targetOf(body) }), nothing);
}

export function getMembershipChangeLogs(query: MembershipListQuery): Promise<MembershipPage> {
  return raise('获取会员变更日志', () => apiClient.get<MembershipPage>(`${BASE}/changeLogs/admin`, { params: definedParams({ ...query }) }), emptyPage(query));
}

export function getRechargeRecords(query: MembershipListQuery): Promise<MembershipPage> {
  return raise('获取充值记录', () => apiClient.get<MembershipPage>(`${BASE}/rechargeRecords/admin`, { params: definedParams({ ...query }) }), emptyPage(query));
}

/** A level option's text: label, "（", rank, "级）". */
export function levelOptionLabel(level: MembershipLevel): string {
  return `${level.label}（${level.rank}级）`;
}

/** A plan price on the account pages: "¥" and yuan with two decimals. */
export function cardPriceText(priceCent: number): string {
  return `¥${(Number(priceCent || 0) / 100).toFixed(2)}`;
}
