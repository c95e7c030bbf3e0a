// What the membership page shows of the stored summary: the description rows and the alert.
import type { MembershipSummary } from '../frame/stores/user';
import { membershipStatusColor } from './membershipApi';

export interface MembershipView {
  tagColor?: string;
  tagText: string;
  rows: Array<{ label: string; value: string }>;
  alertType: 'success' | 'warning';
  alertText: string;
}

const orDash = (v: unknown) => (v === null || v === undefined || v === '' ? '-' : String(v));

export function membershipView(m: Partial<MembershipSummary> | undefined): MembershipView {
  const s = m ?? {};
  const owner = s.ownerType === 'enterprise' ? `${s.enterpriseName || '所属机构'}（机构共享）` : '个人会员';
  let alertText = '当前账号未开通会员。';
  if (s.isMember && s.inherited) alertText = '当前账号正在使用所属机构的共享会员权益。';
  else if (s.isMember) alertText = '会员有效，可以正常使用已开通等级内的功能。';
  else if (s.status === 'expired') alertText = '会员已过期，请续费后继续使用会员功能。';
  else if (s.status === 'disabled') alertText = '会员已停用，请联系管理员处理。';
  return {
    tagColor: membershipStatusColor(s.status),
    tagText: s.statusText ?? '',
    rows: [
      { label: '会员等级', value: orDash(s.levelText) },
      { label: '权益归属', value: owner },
      { label: '有效期至', value: orDash(s.expiresAtText) },
      { label: '剩余天数', value: s.isMember ? `${s.remainingDays ?? 0} 天` : '-' },
      { label: '开通来源', value: orDash(s.sourceText) },
      { label: '备注', value: orDash(s.remark) },
    ],
    alertType: s.isMember ? 'success' : 'warning',
    alertText,
  };
}
