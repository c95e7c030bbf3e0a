// The module `externalResource`: database connections with their offline-invoicing ERP adapter, SQL
// mappings and field mappings on the server; and what the three forms compute (the connection
// body, the parameter list, the field-mapping rows and what saving sends).
import { apiClient, definedParams, unwrapApiResult } from '../frame/api/client';

export type StandardFields = Record<string, Record<string, string>>;

export interface DataSourceRecord {
  id?: number;
  uniqueId?: string;
  sourceCode: string;
  sourceName: string;
  dbType: string;
  host: string;
  port: number | null;
  databaseName: string;
  username: string;
  password: string;
  connectConfig: Record<string, unknown>;
  invoiceErpProvider: string | null;
  invoiceErpProviderName?: string;
  isActive: boolean;
  healthStatus?: string;
  enterpriseOrganization?: { uniqueId: string; organizationName: string } | null;
  validateConnection: boolean;
  [key: string]: unknown;
}

export interface ErpProviderRecord {
  code: string;
  displayName: string;
  boundDataSource: { id: number; sourceName: string } | null;
}

export interface SqlMappingRecord {
  id?: number;
  dataSourceUniqueId: string;
  dataSourceName?: string;
  sqlMappingName: string;
  displayName: string;
  sql: string;
  paramNames: string[];
  testParams: Record<string, string>;
  isActive: boolean;
  [key: string]: unknown;
}

export interface FieldMappingRecord {
  id?: number;
  sqlMappingId: number;
  standardField: string;
  sourceField: string;
  fieldType: string;
  isRequired: boolean;
  defaultValue: string;
  transformRule: Record<string, unknown>;
}

const P = '/externalResource';

export const listStandardFields = () => unwrapApiResult('获取标准字段', apiClient.get<StandardFields>(`${P}/standardFields`));
export const listDataSources = () => unwrapApiResult('获取外部数据库连接', apiClient.get<DataSourceRecord[]>(`${P}/dataSources`));
export const listInvoiceErpProviders = () => unwrapApiResult('获取线下开票 ERP 适配器', apiClient.get<ErpProviderRecord[]>(`${P}/invoiceErpProviders`));

export function saveDataSource(body: Record<string, unknown>): Promise<unknown> {
  const request = body.id ? apiClient.put(`${P}/dataSources/${body.id}`, body) : apiClient.post(`${P}/dataSources`, body, { retry: true });
  return unwrapApiResult('保存外部数据库连接', request);
}

export const testDataSource = (id: number) =>
  unwrapApiResult('测试外部数据库连接', apiClient.post<{ ok: boolean; message?: string }>(`${P}/dataSources/${id}/test`, {}, { retry: true }));
export const deleteDataSource = (id: number) => unwrapApiResult('删除外部数据库连接', apiClient.delete(`${P}/dataSources/${id}`));

export const listSqlMappings = (dataSourceUniqueId?: string) =>
  unwrapApiResult('获取SQL映射', apiClient.get<SqlMappingRecord[]>(`${P}/sqlMappings`, { params: definedParams({ dataSourceUniqueId: dataSourceUniqueId || undefined }) }));

export function saveSqlMapping(record: SqlMappingRecord): Promise<unknown> {
  const request = record.id ? apiClient.put(`${P}/sqlMappings/${record.id}`, record) : apiClient.post(`${P}/sqlMappings`, record, { retry: true });
  return unwrapApiResult('保存SQL映射', request);
}

export const validateSqlMapping = (record: SqlMappingRecord) =>
  unwrapApiResult('校验SQL映射', apiClient.post<{ valid: boolean; errors?: string[] }>(`${P}/sqlMappings/validate`, record, { retry: String(record.id ?? '') }));
export const previewSqlMapping = (record: SqlMappingRecord) =>
  unwrapApiResult(
    '试运行SQL映射',
    apiClient.post<Array<Record<string, unknown>>>(
      `${P}/sqlMappings/preview`,
      { sqlMappingId: Number(record.id), params: record.testParams ?? {} },
      { retry: String(record.id ?? '') },
    ),
  );
export const deleteSqlMapping = (id: number) => unwrapApiResult('删除SQL映射', apiClient.delete(`${P}/sqlMappings/${id}`));

export const listFieldMappings = (sqlMappingId?: number) =>
  unwrapApiResult('获取字段映射', apiClient.get<FieldMappingRecord[]>(`${P}/fieldMappings`, { params: definedParams({ sqlMappingId: sqlMappingId || undefined }) }));

export function saveFieldMapping(record: FieldMappingRecord): Promise<unknown> {
  const request = record.id ? apiClient.put(`${P}/fieldMappings/${record.id}`, record) : apiClient.post(`${P}/fieldMappings`, record, { retry: true });
  return unwrapApiResult('保存字段映射', request);
}

export const deleteFieldMapping = (id: number) => unwrapApiResult('删除字段映射', apiClient.delete(`${P}/fieldMappings/${id}`));

// ---- form defaults -----------------------------------------------------------------------------

export function connectionDefaults(): DataSourceRecord {
  return {
    sourceCode: '',
    sourceName: '',
    dbType: 'mysql',
    host: '',
    port: 3306,
    databaseName: '',
    username: '',
    password: '',
    connectConfig: {},
    invoiceErpProvider: null,
    isActive: true,
    validateConnection: false,
  };
}

/** The connection form for a row (or a new one): the password always empty, no test on save. */
export function connectionForm(row?: Partial<DataSourceRecord>): DataSourceRecord {
  const form = { ...connectionDefaults(), ...(row ?? {}) };
  return { ...form, connectConfig: { ...(form.connectConfig ?? {}) }, password: '', validateConnection: false };
}

export function sqlMappingForm(dataSources: DataSourceRecord[], row?: Partial<SqlMappingRecord>): SqlMappingRecord {
  const form: SqlMappingRecord = {
    dataSourceUniqueId: dataSources[0]?.uniqueId ?? '',
    sqlMappingName: '',
    displayName: '',
    sql: 'SELECT * FROM table_name',
    paramNames: [],
    testParams: {},
    isActive: true,
    ...(row ?? {}),
  };
  return { ...form, paramNames: [...(form.paramNames ?? [])], testParams: { ...(form.testParams ?? {}) } };
}

export function fieldMappingForm(sqlMappings: SqlMappingRecord[], row?: Partial<FieldMappingRecord>): FieldMappingRecord {
  return {
    sqlMappingId: sqlMappings[0]?.id ?? 0,
    standardField: '',
    sourceField: '',
    fieldType: 'string',
    isRequired: false,
    defaultValue: '',
    transformRule: {},
    ...(row ?? {}),
  };
}

// ---- connections -------------------------------------------------------------------------------

/**
 * The connection as saving sends it: no adapter is null; an existing connection without a typed
 * password leaves `password` out, so that the server keeps the stored one; the read-only
 * organisation and adapter name stay behind.
 */
export function connectionBody(form: DataSourceRecord): Record<string, unknown> {
  const { enterpriseOrganization: _org, invoiceErpProviderName: _name, ...body } = { ...form, invoiceErpProvider: form.invoiceErpProvider || null };
  if (body.id && !body.password) delete (body as Record<string, unknown>).password;
  return body;
}

export function adapterOptions(providers: ErpProviderRecord[], formId: number | undefined) {
  return providers.map((p) => {
    const other = p.boundDataSource && p.boundDataSource.id !== formId ? p.boundDataSource : null;
    return {
      value: p.code,
      label: `${p.displayName} (${p.code})${other ? ` - 已绑定 ${other.sourceName}` : ''}`,
      disabled: other !== null,
    };
  });
}

// ---- parameter list ----------------------------------------------------------------------------

/** Entries trimmed, empty ones and repeats dropped (the first stays), order kept. */
export function normaliseParamNames(entries: string[]): string[] {
  const out: string[] = [];
  for (const e of entries) {
    const name = (e ?? '').trim();
    if (name && !out.includes(name)) out.push(name);
  }
  return out;
}

/** One test value per name: the value it had, else empty; values of names that are gone drop. */
export function rebuildTestParams(names: string[], old: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const n of names) out[n] = old[n] ?? '';
  return out;
}

/** Renaming an entry moves its test value to the new name, unless that name has a value already. */
export function renameTestValue(params: Record<string, string>, before: string, after: string): Record<string, string> {
  const from = before.trim();
  const to = after.trim();
  if (!from || !to || from === to || !params[from] || params[to]) return params;
  return { ...params, [to]: params[from] };
}

export const sameNames = (a: string[], b: string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

// ---- field mappings ----------------------------------------------------------------------------

export const FIELD_TYPES = ['string', 'int', 'decimal', 'datetime', 'bool'];

export interface FieldRow {
  id?: number;
  standardField: string;
  sourceField: string;
  fieldType: string;
  defaultValue: string;
  transformRule: Record<string, unknown>;
}

/**
 * One row per standard field of the resource, in its order; a field with an existing mapping of
 * the SQL mapping takes its id, source field, type, default and rule. Unknown types count as string.
 */
export function fieldRows(fields: Record<string, string> | undefined, existing: FieldMappingRecord[]): FieldRow[] {
  return Object.entries(fields ?? {}).map(([standardField, type]) => {
    const row: FieldRow = { standardField, sourceField: '', fieldType: FIELD_TYPES.includes(type) ? type : 'string', defaultValue: '', transformRule: {} };
    const m = existing.find((x) => x.standardField === standardField);
    if (!m) return row;
    return { ...row, id: m.id, sourceField: m.sourceField ?? '', fieldType: m.fieldType || row.fieldType, defaultValue: m.defaultValue ?? '', transformRule: m.transformRule ?? {} };
  });
}

export function submitMappings(rows: FieldRow[], sqlMappingId: number): FieldMappingRecord[] {
  return rows
    .filter((r) => r.sourceField.trim() !== '')
    .map((r) => ({
      ...(r.id ? { id: r.id } : {}),
      sqlMappingId,
      standardField: r.standardField,
      sourceField: r.sourceField.trim(),
      fieldType: r.fieldType,
      isRequired: false,
      defaultValue: r.defaultValue ?? '',
      transformRule: r.transformRule ?? {},
    }));
}

export function removedMappingIds(rows: FieldRow[]): number[] {
  return rows.filter((r) => r.id && r.sourceField.trim() === '').map((r) => Number(r.id));
}

/**
 * After a save of which some requests failed: the rows take the ids the server now holds for their
 * fields (a created mapping gets its id, a deleted one loses it), keeping what was typed, so that
 * a second OK updates instead of creating a second mapping.
 */
export function withServerIds(rows: FieldRow[], current: FieldMappingRecord[]): FieldRow[] {
  return rows.map((r) => {
    const m = current.find((x) => x.standardField === r.standardField);
    const { id: _old, ...rest } = r;
    return m?.id ? { ...rest, id: m.id } : rest;
  });
}
