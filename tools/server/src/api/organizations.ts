// /enterpriseOrganizations: the organisations with their membership, data source, users, WeCom
// member pool and platform accounts; creation, editing and the three bindings. Super administrator only.
import { ApiFailure, ok } from './envelope.js';
import { isRecord, jsonBody, requireSuperAdmin, text, type ApiRequest, type ApiRoute } from './context.js';
import { DRUG_PLATFORMS } from './drugAccount.js';
import { membershipState, type ApiState, type Enterprise, type WecomMember } from './state.js';

const NAME_MAX = 128;

function findOrg(r: ApiRequest): Enterprise {
  const ent = r.state.enterprises.get(r.http.params.id);
  if (!ent) throw new ApiFailure('企业机构不存在');
  return ent;
}

export function orgRecord(state: ApiState, ent: Enterprise): Record<string, unknown> {
  const ds = state.external.dataSources.find((d) => d.enterpriseUniqueId === ent.uniqueId);
  const provider = ds?.invoiceErpProvider ? state.external.providers.find((p) => p.code === ds.invoiceErpProvider) : undefined;
  const membership: Record<string, unknown> = {};
  if (ent.membership) {
    const st = membershipState(ent.membership);
    const summary = state.membershipSummary(ent.membership);
    Object.assign(membership, {
      uniqueId: summary.uniqueId,
      status: st.status,
      statusText: st.statusText,
      effectiveStatusText: ent.isActive ? st.statusText : '机构已停用',
      level: summary.level,
      levelText: summary.levelText,
      expiresAtText: summary.expiresAtText,
      isActive: summary.isActive,
    });
  }
  return {
    uniqueId: ent.uniqueId,
    organizationName: ent.organizationName,
    organizationCode: ent.organizationCode,
    isActive: ent.isActive,
    membership,
    dataSource: ds
      ? { uniqueId: ds.uniqueId, sourceName: ds.sourceName, providerCode: ds.invoiceErpProvider ?? '', providerName: provider?.displayName ?? '' }
      : null,
    users: [...state.users.values()]
      .filter((u) => u.enterprise === ent.uniqueId)
      .map((u) => ({ userUniqueId: u.uniqueId, nickname: u.nickname, account: u.account })),
    wecomMemberDataSource: ent.wecomMembers,
    drugAccountPlatforms: DRUG_PLATFORMS.filter((p) => state.drugLogins.get(`enterprise:${ent.uniqueId}`, p.name)).map((p) => p.name),
  };
}

function orgFields(b: Record<string, unknown>): { organizationName: string; isActive: boolean } {
  const organizationName = text(b.organizationName).trim();
  if (!organizationName) throw new ApiFailure('机构名称不能为空');
  if ([...organizationName].length > NAME_MAX) throw new ApiFailure('机构名称不能超过128个字符');
  if (typeof b.isActive !== 'boolean') throw new ApiFailure('机构状态应为布尔值');
  return { organizationName, isActive: b.isActive };
}

function checkNameFree(state: ApiState, name: string, self?: Enterprise): void {
  for (const e of state.enterprises.values()) if (e !== self && e.organizationName === name) throw new ApiFailure('机构名称已存在');
}

function nextCode(state: ApiState): string {
  let max = 0;
  for (const e of state.enterprises.values()) {
    const m = /^ORG(\d+)$/.exec(e.organizationCode);
    if (m) max = Math.max(max, Number(m[1]));
  }
  return `ORG${String(max + 1).padStart(4, '0')}`;
}

function wecomMember(v: unknown): WecomMember {
  if (!isRecord(v) || !text(v.userid)) throw new ApiFailure('企业微信成员格式错误');
  const departments = Array.isArray(v.departments) ? v.departments.filter(isRecord).map((d) => ({ id: d.id as number | string, name: text(d.name) })) : [];
  return { ...v, userid: text(v.userid), name: text(v.name), departments };
}

export const organizationRoutes: ApiRoute[] = [
  {
    method: 'GET',
    path: '/enterpriseOrganizations',
    handler: (r) => {
      requireSuperAdmin(r);
      return ok([...r.state.enterprises.values()].map((e) => orgRecord(r.state, e)));
    },
  },
  {
    method: 'POST',
    path: '/enterpriseOrganizations',
    handler: async (r) => {
      requireSuperAdmin(r);
      const f = orgFields(await jsonBody(r));
      checkNameFree(r.state, f.organizationName);
      const ent: Enterprise = {
        uniqueId: r.state.newId('ent'),
        organizationCode: nextCode(r.state),
        ...f,
        providerCode: '',
        requiresLogin: false,
        offlineInvoiceAvailable: false,
        erpAccounts: [],
        membership: null,
        wecomMembers: null,
      };
      r.state.enterprises.set(ent.uniqueId, ent);
      return ok(orgRecord(r.state, ent), '企业机构已创建');
    },
  },
  {
    method: 'PUT',
    path: '/enterpriseOrganizations/:id',
    handler: async (r) => {
      requireSuperAdmin(r);
      const ent = findOrg(r);
      const f = orgFields(await jsonBody(r));
      checkNameFree(r.state, f.organizationName, ent);
      Object.assign(ent, f);
      return ok(orgRecord(r.state, ent), '企业机构已保存');
    },
  },
  {
    method: 'PUT',
    path: '/enterpriseOrganizations/:id/users',
    handler: async (r) => {
      requireSuperAdmin(r);
      const ent = findOrg(r);
      const b = await jsonBody(r);
      if (!Array.isArray(b.userUniqueIds) || b.userUniqueIds.some((id) => typeof id !== 'string')) throw new ApiFailure('用户列表格式错误');
      const ids = new Set(b.userUniqueIds as string[]);
      for (const id of ids) if (!r.state.users.has(id)) throw new ApiFailure(`用户不存在：${id}`);
      // The list replaces the organisation's users: ticked ones move in (from another organisation
      // too), the others are released and fall back on a personal membership that is still valid.
      for (const u of r.state.users.values()) {
        if (ids.has(u.uniqueId)) u.enterprise = ent.uniqueId;
        else if (u.enterprise === ent.uniqueId) u.enterprise = null;
      }
      return ok(orgRecord(r.state, ent), '机构用户绑定已更新');
    },
  },
  {
    method: 'PUT',
    path: '/enterpriseOrganizations/:id/data-source',
    handler: async (r) => {
      requireSuperAdmin(r);
      const ent = findOrg(r);
      const b = await jsonBody(r);
      const id = b.dataSourceUniqueId;
      if (id !== null && typeof id !== 'string') throw new ApiFailure('数据源格式错误');
      const ds = id ? r.state.external.dataSources.find((d) => d.uniqueId === id) : undefined;
      if (id && !ds) throw new ApiFailure('数据源不存在');
      if (ds?.enterpriseUniqueId && ds.enterpriseUniqueId !== ent.uniqueId) throw new ApiFailure('该数据源已绑定其他企业机构');
      for (const d of r.state.external.dataSources) if (d.enterpriseUniqueId === ent.uniqueId) d.enterpriseUniqueId = null;
      if (ds) ds.enterpriseUniqueId = ent.uniqueId;
      return ok(orgRecord(r.state, ent), '机构 ERP 数据源绑定已更新');
    },
  },
  {
    method: 'PUT',
    path: '/enterpriseOrganizations/:id/wecom-members',
    handler: async (r) => {
      requireSuperAdmin(r);
      const ent = findOrg(r);
      const b = await jsonBody(r);
      if (!Array.isArray(b.members)) throw new ApiFailure('成员列表格式错误');
      const seen = new Set<string>();
      const members: WecomMember[] = [];
      for (const m of b.members.map(wecomMember)) {
        if (seen.has(m.userid)) continue;
        seen.add(m.userid);
        members.push(m);
      }
      ent.wecomMembers = members;
      return ok(orgRecord(r.state, ent), '企业微信成员配置已更新');
    },
  },
];
