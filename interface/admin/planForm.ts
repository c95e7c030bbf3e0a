// The plan form of the plan administration page: periods, the generated key, the sort order, the
// body sent and the checks made before any request.
import type { MembershipLevel, MembershipPlan, MembershipPlanBody } from '../account/membershipApi';
import type { NumberBounds } from '../frame/numberRules';

export type PlanPeriod = 'month' | 'quarter' | 'year' | 'custom';

export const planPeriods: Array<{ value: PlanPeriod; label: string; days: number | null; weight: number }> = [
  { value: 'month', label: '月卡（30天）', days: 30, weight: 1 },
  { value: 'quarter', label: '季卡（90天）', days: 90, weight: 2 },
  { value: 'year', label: '年卡（365天）', days: 365, weight: 3 },
  { value: 'custom', label: '自定义', days: null, weight: 9 },
];

/** The level every form falls back on when no level list arrived. */
export const FALLBACK_LEVEL = 'starter';

export interface PlanForm {
  name: string;
  level: string;
  period: PlanPeriod;
  priceYuan: number | null;
  days: number | null;
  isActive: boolean;
  remark: string;
  verifyCode: string;
}

export function newPlanForm(levels: MembershipLevel[]): PlanForm {
  return {
    name: '',
    level: levels[0]?.value ?? FALLBACK_LEVEL,
    period: 'month',
    priceYuan: 0,
    days: 30,
    isActive: true,
    remark: '',
    verifyCode: '',
  };
}

/** The period of an existing plan: by its key's ending, else by its days, else custom. */
export function periodOfPlan(plan: Pick<MembershipPlan, 'planKey' | 'days'>): PlanPeriod {
  for (const p of planPeriods) {
    if (p.value === 'custom') break;
    if (plan.planKey.endsWith(`_${p.value}`) || plan.days === p.days) return p.value;
  }
  return 'custom';
}

export function planFormFromRow(row: MembershipPlan): PlanForm {
  return {
    name: row.name,
    level: row.level,
    period: periodOfPlan(row),
    priceYuan: Number((Number(row.priceCent || 0) / 100).toFixed(2)),
    days: row.days,
    isActive: row.isActive,
    remark: row.remark ?? '',
    verifyCode: '',
  };
}

/** The days a period fixes; custom keeps the days it has. */
export function daysForPeriod(period: PlanPeriod, current: number | null): number | null {
  return planPeriods.find((p) => p.value === period)?.days ?? current;
}

export function generatePlanKey(level: string, period: PlanPeriod, days: number | null): string {
  if (!level) return '';
  if (period === 'custom') return `${level}_${days || 0}d`;
  return `${level}_${period}`;
}

export function planSortOrder(levels: MembershipLevel[], level: string, period: PlanPeriod): number {
  const rank = levels.find((l) => l.value === level)?.rank ?? 0;
  const weight = planPeriods.find((p) => p.value === period)?.weight ?? 0;
  return rank * 100 + weight;
}

export function buildPlanBody(form: PlanForm, levels: MembershipLevel[]): MembershipPlanBody {
  const remark = form.remark.trim();
  return {
    planKey: generatePlanKey(form.level, form.period, form.days),
    name: form.name.trim(),
    level: form.level,
    priceCent: Math.round(Number(form.priceYuan || 0) * 100),
    days: Number(form.days || 0),
    isActive: form.isActive,
    sortOrder: planSortOrder(levels, form.level, form.period),
    remark: remark || null,
    verifyCode: form.verifyCode.trim(),
  };
}

const DAYS_REFUSED = '开通天数必须大于 0';

/** 开通天数 under its field: whole days, at least 1. */
export const planDaysBounds: NumberBounds = { label: '开通天数', min: 1, decimals: 0, message: DAYS_REFUSED };

/** 价格 under its field, in yuan with two decimals: empty stands for 0 (taken once the field is left); a text that is no price is refused. */
export const planPriceBounds: NumberBounds = { label: '价格', min: 0, decimals: 2, optional: true };

/** The first check a body fails, in order, or null. */
export function planBodyProblem(body: MembershipPlanBody): string | null {
  if (!body.name || !body.level) return '请完整填写套餐名称和会员等级';
  if (!(body.days > 0)) return DAYS_REFUSED;
  if (!body.verifyCode) return '请输入超管邮箱验证码';
  return null;
}
