// Texts shared by the recharge records and the membership change log, and the administration
// pages' money texts.
import type { MembershipChangeRecord } from '../account/membershipApi';

const given = (v: unknown): v is string => typeof v === 'string' && v !== '';

/** Whose membership a record is: the organisation, else the user, else "-". */
export function ownerText(r: MembershipChangeRecord): string {
  if (r.ownerType === 'enterprise') return [r.organizationName, r.organizationCode, r.enterpriseUniqueId].find(given) ?? '-';
  if (given(r.userNickname) && given(r.userAccount)) return `${r.userNickname} / ${r.userAccount}`;
  return [r.userNickname, r.userAccount, r.userUniqueId].find(given) ?? '-';
}

/** Who made a change: nickname / account, either one, or "系统". */
export function operatorText(r: MembershipChangeRecord): string {
  if (given(r.operatorNickname) && given(r.operatorAccount)) return `${r.operatorNickname} / ${r.operatorAccount}`;
  return [r.operatorNickname, r.operatorAccount].find(given) ?? '系统';
}

/** The amount paid: "￥" and two decimals, "-" when there is none. */
export function amountText(r: MembershipChangeRecord): string {
  return r.priceYuan === null || r.priceYuan === undefined ? '-' : `￥${Number(r.priceYuan).toFixed(2)}`;
}

/** A plan's price in the administration table: " ￥" and yuan with two decimals. */
export function tablePriceText(priceCent: number): string {
  return ` ￥${(Number(priceCent || 0) / 100).toFixed(2)}`;
}

export function sourceText(r: MembershipChangeRecord): string {
  return [r.sourceText, r.source].find(given) ?? '-';
}

export function actionText(r: MembershipChangeRecord): string {
  return [r.actionText, r.action].find(given) ?? '';
}

/** "before / after" of the level columns, "-" for a missing side. */
export function levelChangeText(r: MembershipChangeRecord): string {
  const before = [r.beforeLevelText, r.beforeLevel].find(given) ?? '-';
  const after = [r.afterLevelText, r.afterLevel].find(given) ?? '-';
  return `${before} / ${after}`;
}

/** Tag colours of the action column: the recharge records colour two actions, the change log four. */
export const rechargeActionColors: Record<string, string> = { grant: 'green', extend: 'blue' };
export const changeActionColors: Record<string, string> = { grant: 'green', extend: 'blue', enable: 'cyan', disable: 'orange' };

export const sourceOptions = [
  { label: '超管开通', value: 'manual' },
  { label: '系统赠送', value: 'system' },
  { label: '微信支付', value: 'wechat_pay' },
  { label: '支付宝', value: 'alipay' },
];

export const actionOptions = [
  { label: '开通', value: 'grant' },
  { label: '延期', value: 'extend' },
  { label: '启用', value: 'enable' },
  { label: '暂停', value: 'disable' },
];
