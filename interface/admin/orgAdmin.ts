// Organisation administration: the calls of the page, the four lists loaded together, and what the
// dialogs compute (data-source options, the member pool rows, tick order).
import { apiClient, unwrapApiResult } from '../frame/api/client';
import { getUserList } from '../frame/api/user';
import { getMembershipLevels, membershipStatusColor, type MembershipLevel } from '../account/membershipApi';
import type { WecomMember } from '../wecom/wecomApi';
import { listDataSources, type DataSourceRecord } from './externalResource';
import type { AdminUserRecord } from './userAdmin';

export interface OrgMembership {
  uniqueId?: string;
  status?: string;
  effectiveStatusText?: string;
  statusText?: string;
  level?: string | null;
  levelText?: string | null;
  expiresAtText?: string | null;
  isActive?: boolean;
}

export interface OrganizationRecord {
  uniqueId: string;
  organizationName: string;
  organizationCode: string;
  isActive: boolean;
  membership: OrgMembership;
  dataSource: { uniqueId: string; sourceName: string; providerCode?: string; providerName?: string } | null;
  users: Array<{ userUniqueId: string; nickname?: string; account: string }>;
  wecomMemberDataSource: WecomMember[] | null;
  drugAccountPlatforms: string[];
}

const P = '/enterpriseOrganizations';

export const listEnterpriseOrganizations = () => unwrapApiResult('获取企业机构', apiClient.get<OrganizationRecord[]>(P));

export function saveEnterpriseOrganization(uniqueId: string, body: { organizationName: string; isActive: boolean }): Promise<unknown> {
  return unwrapApiResult('保存企业机构', uniqueId ? apiClient.put(`${P}/${encodeURIComponent(uniqueId)}`, body) : apiClient.post(P, body, { retry: true }));
}

export const bindOrganizationUsers = (uniqueId: string, userUniqueIds: string[]) =>
  unwrapApiResult('绑定企业机构用户', apiClient.put(`${P}/${encodeURIComponent(uniqueId)}/users`, { userUniqueIds: userUniqueIds.map(String) }));

export const bindOrganizationDataSource = (uniqueId: string, dataSourceUniqueId: string | null) =>
  unwrapApiResult('绑定企业机构数据源', apiClient.put(`${P}/${encodeURIComponent(uniqueId)}/data-source`, { dataSourceUniqueId }));

export const setOrganizationWecomMembers = (uniqueId: string, members: WecomMember[]) =>
  unwrapApiResult('配置企业微信成员', apiClient.put(`${P}/${encodeURIComponent(uniqueId)}/wecom-members`, { members }));

export interface OrgLists {
  organizations: OrganizationRecord[];
  users: AdminUserRecord[];
  dataSources: DataSourceRecord[];
  levels: MembershipLevel[];
}

/** The four lists, requested at the same time and applied together (or, on a failure, not at all). */
export async function loadOrgLists(): Promise<OrgLists> {
  const [organizations, users, dataSources, levels] = await Promise.all([listEnterpriseOrganizations(), getUserList(), listDataSources(), getMembershipLevels()]);
  return { organizations, users: users as unknown as AdminUserRecord[], dataSources, levels };
}

/** The membership cell's tag: status colour while the organisation is enabled, else the default. */
export function orgMembershipTag(org: OrganizationRecord): { color?: string; text: string } {
  const m = org.membership ?? {};
  return { color: org.isActive ? membershipStatusColor(m.status) : undefined, text: m.effectiveStatusText || m.statusText || '未开通' };
}

/** The ERP data source cell: "未绑定", or the source with its adapter. */
export function orgDataSourceTag(org: OrganizationRecord): { color: string; text: string } {
  const ds = org.dataSource;
  if (!ds) return { color: 'warning', text: '未绑定' };
  const adapter = ds.providerName || ds.providerCode || '未绑定适配器';
  const code = ds.providerName && ds.providerCode ? ` (${ds.providerCode})` : '';
  return { color: ds.providerCode ? 'blue' : 'warning', text: `${ds.sourceName} / ${adapter}${code}` };
}

export function dataSourceOption(ds: DataSourceRecord, orgUniqueId: string) {
  const adapter = ds.invoiceErpProvider ? `${ds.invoiceErpProviderName || ds.invoiceErpProvider} (${ds.invoiceErpProvider})` : '未绑定适配器';
  const owner = ds.enterpriseOrganization?.uniqueId;
  return { value: ds.uniqueId as string, label: `${ds.sourceName} / ${ds.dbType} / ${adapter}`, disabled: Boolean(owner) && owner !== orgUniqueId };
}

/** The pool dialog's rows: the loaded members, then the saved pool members that were not loaded. */
export function memberPoolRows(loaded: WecomMember[], saved: WecomMember[] | null | undefined): WecomMember[] {
  const ids = new Set(loaded.map((m) => m.userid));
  return [...loaded, ...(saved ?? []).filter((m) => !ids.has(m.userid))];
}

export function searchMembers(rows: WecomMember[], text: string): WecomMember[] {
  const q = text.trim().toLowerCase();
  if (!q) return rows;
  return rows.filter((m) => (m.name ?? '').toLowerCase().includes(q) || (m.userid ?? '').toLowerCase().includes(q));
}

/** A new tick list in tick order: the ticks that stay keep their place, new ones go to the end. */
export function mergeTicks(before: string[], after: string[]): string[] {
  const next = new Set(after);
  return [...before.filter((k) => next.has(k)), ...after.filter((k) => !before.includes(k))];
}

/** The records of the ticked ids, in tick order, skipping ids that are not among the rows. */
export function tickedMembers(rows: WecomMember[], ticked: string[]): WecomMember[] {
  return ticked.map((id) => rows.find((m) => m.userid === id)).filter((m): m is WecomMember => m !== undefined);
}
