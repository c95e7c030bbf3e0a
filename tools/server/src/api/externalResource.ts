// /externalResource/: database connections with their offline-invoicing ERP adapter, SQL mappings
// and field mappings. Super administrator only. Nothing here connects to a database or runs the
// statement text: a connection test answers from the fixture, and the statement check looks at the
// text's shape and its declared parameters only; trial runs answer rows from the fixture.
import { ApiFailure, ok } from './envelope.js';
import { isRecord, jsonBody, requireSuperAdmin, text, type ApiRequest, type ApiRoute } from './context.js';
import type { ApiState, DataSource, FieldMapping, SqlMapping } from './state.js';

export const DB_TYPES = ['mysql', 'sqlserver'];
export const FIELD_TYPES = ['string', 'int', 'decimal', 'datetime', 'bool'];

function idParam(r: ApiRequest): number {
  const id = Number(r.http.params.id);
  if (!Number.isInteger(id) || id <= 0) throw new ApiFailure('标识格式错误');
  return id;
}

function nextId(list: Array<{ id: number }>): number {
  return list.reduce((m, x) => Math.max(m, x.id), 0) + 1;
}

function record<T>(v: unknown, what: string): T {
  if (!isRecord(v)) throw new ApiFailure(`${what}格式错误`);
  return v as T;
}

// ---- connections -------------------------------------------------------------------------------

/** A connection as the list hands it out: never with its password. */
function dataSourceRecord(state: ApiState, d: DataSource): Record<string, unknown> {
  const { password: _password, reachable: _reachable, enterpriseUniqueId, ...rest } = d;
  const ent = enterpriseUniqueId ? state.enterprises.get(enterpriseUniqueId) : undefined;
  return {
    ...rest,
    invoiceErpProviderName: d.invoiceErpProvider ? (state.external.providers.find((p) => p.code === d.invoiceErpProvider)?.displayName ?? '') : '',
    enterpriseOrganization: ent ? { uniqueId: ent.uniqueId, organizationName: ent.organizationName } : null,
  };
}

function findDataSource(r: ApiRequest): DataSource {
  const id = idParam(r);
  const d = r.state.external.dataSources.find((x) => x.id === id);
  if (!d) throw new ApiFailure('数据库连接不存在');
  return d;
}

/** The stand-in's connection test: fixture connections answer as recorded, new ones unless the host ends in ".invalid". */
function testConnection(d: DataSource): { ok: boolean; message: string } {
  if (!d.reachable) return { ok: false, message: `连接失败：无法连接到 ${d.host}:${d.port}` };
  return { ok: true, message: `连接成功：${d.dbType} ${d.host}:${d.port}/${d.databaseName}` };
}

function dataSourceFields(state: ApiState, b: Record<string, unknown>, self?: DataSource): Omit<DataSource, 'id' | 'uniqueId' | 'healthStatus' | 'enterpriseUniqueId'> {
  const sourceCode = text(b.sourceCode).trim();
  const sourceName = text(b.sourceName).trim();
  if (!sourceCode || !sourceName) throw new ApiFailure('连接编码和连接名称不能为空');
  if (state.external.dataSources.some((d) => d !== self && d.sourceCode === sourceCode)) throw new ApiFailure('连接编码已存在');
  const dbType = text(b.dbType);
  if (!DB_TYPES.includes(dbType)) throw new ApiFailure('数据库类型不支持');
  const host = text(b.host).trim();
  if (!host) throw new ApiFailure('主机不能为空');
  const port = b.port;
  if (typeof port !== 'number' || !Number.isInteger(port) || port < 1 || port > 65535) throw new ApiFailure('端口应为 1-65535 的整数');
  const provider = b.invoiceErpProvider ?? null;
  if (provider !== null) {
    if (typeof provider !== 'string' || !state.external.providers.some((p) => p.code === provider)) throw new ApiFailure('ERP 适配器不存在');
    if (state.external.dataSources.some((d) => d !== self && d.invoiceErpProvider === provider)) throw new ApiFailure('该适配器已绑定其他数据库连接');
  }
  const password = 'password' in b ? text(b.password) : (self?.password ?? '');
  return {
    sourceCode,
    sourceName,
    dbType,
    host,
    port,
    databaseName: text(b.databaseName).trim(),
    username: text(b.username).trim(),
    password,
    connectConfig: isRecord(b.connectConfig) ? b.connectConfig : {},
    invoiceErpProvider: provider as string | null,
    isActive: b.isActive !== false,
    reachable: self && self.host === host && self.port === port ? self.reachable : !host.endsWith('.invalid'),
  };
}

// ---- SQL mappings -----------------------------------------------------------------------------

function normaliseNames(v: unknown): string[] {
  if (!Array.isArray(v)) return [];
  const out: string[] = [];
  for (const x of v) {
    const n = text(x).trim();
    if (n && !out.includes(n)) out.push(n);
  }
  return out;
}

/** Placeholders ":name" of a statement, outside quoted texts. */
function placeholders(sql: string): string[] {
  const bare = sql.replace(/'(?:[^']|'')*'/g, "''").replace(/"(?:[^"]|"")*"/g, '""');
  const out: string[] = [];
  for (const m of bare.matchAll(/(?<![:\w]):([A-Za-z_]\w*)/g)) if (!out.includes(m[1])) out.push(m[1]);
  return out;
}

/** The stand-in's statement check: one read-only statement, every placeholder declared, every declared name used and given a test value. */
export function checkSqlMapping(m: Pick<SqlMapping, 'sql' | 'paramNames' | 'testParams'>): string[] {
  const errors: string[] = [];
  const sql = m.sql.trim().replace(/;\s*$/, '');
  if (!sql) return ['SQL语句不能为空'];
  if (!/^(select|with)\b/i.test(sql)) errors.push('只允许查询语句（SELECT）');
  if (sql.includes(';')) errors.push('只允许一条语句');
  const used = placeholders(sql);
  for (const p of used) if (!m.paramNames.includes(p)) errors.push(`参数未声明：${p}`);
  for (const p of m.paramNames) {
    if (!used.includes(p)) errors.push(`参数未在SQL中使用：${p}`);
    else if (!text(m.testParams[p]).trim()) errors.push(`缺少试运行参数：${p}`);
  }
  return errors;
}

function sqlMappingRecord(state: ApiState, m: SqlMapping): Record<string, unknown> {
  return { ...m, dataSourceName: state.external.dataSources.find((d) => d.uniqueId === m.dataSourceUniqueId)?.sourceName ?? '' };
}

function sqlMappingFields(state: ApiState, b: Record<string, unknown>, self?: SqlMapping): Omit<SqlMapping, 'id'> {
  const dataSourceUniqueId = text(b.dataSourceUniqueId);
  if (!state.external.dataSources.some((d) => d.uniqueId === dataSourceUniqueId)) throw new ApiFailure('数据源不存在');
  const sqlMappingName = text(b.sqlMappingName).trim();
  if (!/^[A-Za-z_][\w]*$/.test(sqlMappingName)) throw new ApiFailure('SQL映射名称只能包含字母、数字和下划线');
  if (state.external.sqlMappings.some((m) => m !== self && m.sqlMappingName === sqlMappingName)) throw new ApiFailure('SQL映射名称已存在');
  const paramNames = normaliseNames(b.paramNames);
  const given = isRecord(b.testParams) ? b.testParams : {};
  const testParams: Record<string, string> = {};
  for (const p of paramNames) testParams[p] = text(given[p]);
  return {
    dataSourceUniqueId,
    sqlMappingName,
    displayName: text(b.displayName).trim(),
    sql: text(b.sql),
    paramNames,
    testParams,
    isActive: b.isActive !== false,
  };
}

function findSqlMapping(state: ApiState, id: number): SqlMapping {
  const m = state.external.sqlMappings.find((x) => x.id === id);
  if (!m) throw new ApiFailure('SQL映射不存在');
  return m;
}

// ---- field mappings ---------------------------------------------------------------------------

function fieldMappingFields(state: ApiState, b: Record<string, unknown>, self?: FieldMapping): Omit<FieldMapping, 'id'> {
  const sqlMappingId = Number(b.sqlMappingId);
  findSqlMapping(state, sqlMappingId);
  const standardField = text(b.standardField).trim();
  const sourceField = text(b.sourceField).trim();
  if (!standardField || !sourceField) throw new ApiFailure('标准字段和SQL返回字段不能为空');
  if (state.external.fieldMappings.some((f) => f !== self && f.sqlMappingId === sqlMappingId && f.standardField === standardField))
    throw new ApiFailure(`该标准字段已有映射：${standardField}`);
  const fieldType = text(b.fieldType);
  if (!FIELD_TYPES.includes(fieldType)) throw new ApiFailure('字段类型不支持');
  return {
    sqlMappingId,
    standardField,
    sourceField,
    fieldType,
    isRequired: b.isRequired === true,
    defaultValue: text(b.defaultValue),
    transformRule: isRecord(b.transformRule) ? b.transformRule : {},
  };
}

function findFieldMapping(r: ApiRequest): FieldMapping {
  const id = idParam(r);
  const f = r.state.external.fieldMappings.find((x) => x.id === id);
  if (!f) throw new ApiFailure('字段映射不存在');
  return f;
}

const P = '/externalResource';

export const externalResourceRoutes: ApiRoute[] = [
  {
    method: 'GET',
    path: `${P}/standardFields`,
    handler: (r) => {
      requireSuperAdmin(r);
      return ok(r.state.external.standardFields);
    },
  },
  {
    method: 'GET',
    path: `${P}/invoiceErpProviders`,
    handler: (r) => {
      requireSuperAdmin(r);
      return ok(
        r.state.external.providers.map((p) => {
          const bound = r.state.external.dataSources.find((d) => d.invoiceErpProvider === p.code);
          return { ...p, boundDataSource: bound ? { id: bound.id, sourceName: bound.sourceName } : null };
        }),
      );
    },
  },
  {
    method: 'GET',
    path: `${P}/dataSources`,
    handler: (r) => {
      requireSuperAdmin(r);
      return ok(r.state.external.dataSources.map((d) => dataSourceRecord(r.state, d)));
    },
  },
  {
    method: 'POST',
    path: `${P}/dataSources`,
    handler: async (r) => {
      requireSuperAdmin(r);
      const b = record<Record<string, unknown>>(await jsonBody(r), '连接');
      const list = r.state.external.dataSources;
      const id = nextId(list);
      const d: DataSource = { id, uniqueId: `ds-${id}-${r.state.newId('x').slice(-6)}`, healthStatus: '', enterpriseUniqueId: null, ...dataSourceFields(r.state, b) };
      if (b.validateConnection === true) {
        const t = testConnection(d);
        if (!t.ok) throw new ApiFailure(`连接测试失败：${t.message}`);
        d.healthStatus = 'healthy';
      }
      list.push(d);
      return ok(dataSourceRecord(r.state, d), '连接保存成功');
    },
  },
  {
    method: 'PUT',
    path: `${P}/dataSources/:id`,
    handler: async (r) => {
      requireSuperAdmin(r);
      const d = findDataSource(r);
      const b = record<Record<string, unknown>>(await jsonBody(r), '连接');
      const next = { ...d, ...dataSourceFields(r.state, b, d) };
      if (b.validateConnection === true) {
        const t = testConnection(next);
        if (!t.ok) throw new ApiFailure(`连接测试失败：${t.message}`);
        next.healthStatus = 'healthy';
      }
      Object.assign(d, next);
      return ok(dataSourceRecord(r.state, d), '连接保存成功');
    },
  },
  {
    method: 'DELETE',
    path: `${P}/dataSources/:id`,
    handler: (r) => {
      requireSuperAdmin(r);
      const d = findDataSource(r);
      if (d.enterpriseUniqueId) throw new ApiFailure('该连接已绑定企业机构，请先解除绑定');
      if (r.state.external.sqlMappings.some((m) => m.dataSourceUniqueId === d.uniqueId)) throw new ApiFailure('该连接仍有SQL映射，请先删除');
      r.state.external.dataSources.splice(r.state.external.dataSources.indexOf(d), 1);
      return ok(true, '连接已删除');
    },
  },
  {
    method: 'POST',
    path: `${P}/dataSources/:id/test`,
    handler: (r) => {
      requireSuperAdmin(r);
      const d = findDataSource(r);
      const t = testConnection(d);
      d.healthStatus = t.ok ? 'healthy' : 'unreachable';
      return ok(t);
    },
  },
  {
    method: 'GET',
    path: `${P}/sqlMappings`,
    handler: (r) => {
      requireSuperAdmin(r);
      const ds = r.query.get('dataSourceUniqueId');
      return ok(r.state.external.sqlMappings.filter((m) => !ds || m.dataSourceUniqueId === ds).map((m) => sqlMappingRecord(r.state, m)));
    },
  },
  {
    method: 'POST',
    path: `${P}/sqlMappings/validate`,
    handler: async (r) => {
      requireSuperAdmin(r);
      const b = await jsonBody(r);
      const errors = checkSqlMapping({ sql: text(b.sql), paramNames: normaliseNames(b.paramNames), testParams: isRecord(b.testParams) ? (b.testParams as Record<string, string>) : {} });
      return ok({ valid: errors.length === 0, errors });
    },
  },
  {
    method: 'POST',
    path: `${P}/sqlMappings/preview`,
    handler: async (r) => {
      requireSuperAdmin(r);
      const b = await jsonBody(r);
      const m = findSqlMapping(r.state, Number(b.sqlMappingId));
      const params = isRecord(b.params) ? (b.params as Record<string, string>) : {};
      const errors = checkSqlMapping({ ...m, testParams: params });
      if (errors.length) throw new ApiFailure(`试运行失败：${errors.join('；')}`);
      return ok(r.state.external.previewRows[m.sqlMappingName] ?? []);
    },
  },
  {
    method: 'POST',
    path: `${P}/sqlMappings`,
    handler: async (r) => {
      requireSuperAdmin(r);
      const fields = sqlMappingFields(r.state, await jsonBody(r));
      const errors = checkSqlMapping(fields);
      if (errors.length) throw new ApiFailure(`SQL试运行失败：${errors.join('；')}`);
      const m: SqlMapping = { id: nextId(r.state.external.sqlMappings), ...fields };
      r.state.external.sqlMappings.push(m);
      return ok(sqlMappingRecord(r.state, m), 'SQL映射保存成功');
    },
  },
  {
    method: 'PUT',
    path: `${P}/sqlMappings/:id`,
    handler: async (r) => {
      requireSuperAdmin(r);
      const m = findSqlMapping(r.state, idParam(r));
      const fields = sqlMappingFields(r.state, await jsonBody(r), m);
      const errors = checkSqlMapping(fields);
      if (errors.length) throw new ApiFailure(`SQL试运行失败：${errors.join('；')}`);
      Object.assign(m, fields);
      return ok(sqlMappingRecord(r.state, m), 'SQL映射保存成功');
    },
  },
  {
    method: 'DELETE',
    path: `${P}/sqlMappings/:id`,
    handler: (r) => {
      requireSuperAdmin(r);
      const m = findSqlMapping(r.state, idParam(r));
      const ext = r.state.external;
      ext.sqlMappings.splice(ext.sqlMappings.indexOf(m), 1);
      ext.fieldMappings = ext.fieldMappings.filter((f) => f.sqlMappingId !== m.id);
      return ok(true, 'SQL映射已删除');
    },
  },
  {
    method: 'GET',
    path: `${P}/fieldMappings`,
    handler: (r) => {
      requireSuperAdmin(r);
      const id = r.query.get('sqlMappingId');
      return ok(r.state.external.fieldMappings.filter((f) => !id || f.sqlMappingId === Number(id)));
    },
  },
  {
    method: 'POST',
    path: `${P}/fieldMappings`,
    handler: async (r) => {
      requireSuperAdmin(r);
      const f: FieldMapping = { id: 0, ...fieldMappingFields(r.state, await jsonBody(r)) };
      f.id = nextId(r.state.external.fieldMappings);
      r.state.external.fieldMappings.push(f);
      return ok(f, '字段映射保存成功');
    },
  },
  {
    method: 'PUT',
    path: `${P}/fieldMappings/:id`,
    handler: async (r) => {
      requireSuperAdmin(r);
      const f = findFieldMapping(r);
      Object.assign(f, fieldMappingFields(r.state, await jsonBody(r), f));
      return ok(f, '字段映射保存成功');
    },
  },
  {
    method: 'DELETE',
    path: `${P}/fieldMappings/:id`,
    handler: (r) => {
      requireSuperAdmin(r);
      const f = findFieldMapping(r);
      r.state.external.fieldMappings.splice(r.state.external.fieldMappings.indexOf(f), 1);
      return ok(true, '字段映射已删除');
    },
  },
];
