import type { MembershipSummary } from '../stores/user';

/** The colour of a membership status: active green, expired orange, disabled red, else the kit's default (undefined). */
export function membershipStatusColor(status: string | null | undefined): string | undefined {
  return ({ active: 'green', expired: 'orange', disabled: 'red' } as Record<string, string>)[status ?? ''];
}

/** The header's membership tag: colour (undefined = the kit's default) and text. */
export function membershipTag(m: Partial<MembershipSummary> | undefined): { color?: string; text: string } {
  const color = membershipStatusColor(m?.status);
  if (!m?.isMember) return { color, text: m?.statusText || '普通用户' };
  let text = m.inherited ? '机构会员' : '会员';
  if (m.expiresAtText) text += ` · ${m.expiresAtText.slice(0, 10)} 到期`;
  return { color, text };
}
