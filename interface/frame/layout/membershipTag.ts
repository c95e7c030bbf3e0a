import type { MembershipSummary } from '../stores/user';

/** The header's membership tag: colour (undefined = the kit's default) and text. */
export function membershipTag(m: Partial<MembershipSummary> | undefined): { color?: string; text: string } {
  const colors: Record<string, string> = { active: 'green', expired: 'orange', disabled: 'red' };
  const color = colors[m?.status ?? ''];
  if (!m?.isMember) return { color, text: m?.statusText || '普通用户' };
  let text = m.inherited ? '机构会员' : '会员';
  if (m.expiresAtText) text += ` · ${m.expiresAtText.slice(0, 10)} 到期`;
  return { color, text };
}
