// User, organisation, external resource and system log administration: dialog forms and code
// types, option rules, the member pool and tick order, the parameter list, the connection body,
// field-mapping submit and removal sets, the log query, and the latest reply winning.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import Antd from 'ant-design-vue';
import {
  accountFlagCodeType,
  accountFlagForm,
  membershipForm,
  membershipSwitchCodeType,
  membershipSwitchForm,
  replyField,
  roleForm,
  type AdminUserRecord,
} from '../admin/userAdmin';
import { dataSourceOption, memberPoolRows, mergeTicks, orgDataSourceTag, orgMembershipTag, searchMembers, tickedMembers, type OrganizationRecord } from '../admin/orgAdmin';
import {
  adapterOptions,
  connectionBody,
  connectionForm,
  fieldRows,
  normaliseParamNames,
  rebuildTestParams,
  removedMappingIds,
  renameTestValue,
  submitMappings,
  withServerIds,
  type DataSourceRecord,
  type SqlMappingRecord,
} from '../admin/externalResource';
import { clampTailLines, fetchSystemLogContent, fetchSystemLogFiles, fetchSystemLogTypes, initialLogQuery, initialLogType } from '../admin/systemLog';
import { useLedgerList, initialLedgerFilters } from '../admin/ledgerList';
import { useUserInfoStore } from '../frame/stores/user';
import QueryTemplateForm from '../admin/external/QueryTemplateForm.vue';
import SystemLogPage from '../admin/SystemLogPage.vue';
import type { MembershipPage } from '../account/membershipApi';
import { envelope, failure, feedbackSpies, freshPinia, queryOf, scriptServer } from './helpers';

beforeEach(() => {
  localStorage.clear();
  freshPinia();
});

const user = (x: Partial<AdminUserRecord> = {}): AdminUserRecord => ({ userUniqueId: 'u-1', account: 'a@x', nickname: '阿', role: 'user', isActive: true, ...x });

describe('user administration dialogs', () => {
  it('each form opens on its values', () => {
    const roles = [{ label: 'ERP内部用户', value: 'erp_internal' }];
    expect(roleForm(user(), 'erp_internal', roles)).toMatchObject({ targetRoleKey: 'erp_internal', targetRoleText: 'ERP内部用户', verifyCode: '' });
    expect(roleForm(user(), 'mystery', roles).targetRoleText).toBe('mystery');
    expect(membershipSwitchForm(user({ nickname: '' }), true)).toEqual({ targetUserUniqueId: 'u-1', targetLabel: 'a@x', isActive: true, remark: '管理员启用会员', verifyCode: '' });
    expect(membershipSwitchForm(user(), false).remark).toBe('管理员暂停会员');
    expect(accountFlagForm(user(), false)).toMatchObject({ isActive: false, verifyCode: '' });
  });

  it.each([
    ['the user\'s level', { level: 'pro' }, [{ label: 'x', value: 'starter', rank: 1 }], 'pro'],
    ['the first level', null, [{ label: 'x', value: 'gold', rank: 1 }], 'gold'],
    ['"starter" without levels', {}, [], 'starter'],
  ])('the membership dialog opens on %s, 30 days', (_name, membership, levels, level) => {
    expect(membershipForm(user({ membership }), levels)).toMatchObject({ level, days: 30, remark: '', verifyCode: '' });
  });

  it('code types: enabling or disabling an account, switching a membership on or off', () => {
    expect([accountFlagCodeType(true), accountFlagCodeType(false), membershipSwitchCodeType(true), membershipSwitchCodeType(false)]).toEqual([
      'enable_user',
      'disable_user',
      'recharge_member',
      'pause_member',
    ]);
  });

  it('a reply field patches the row when present, else the value asked for', () => {
    expect([replyField({ nickname: '服' }, 'nickname', '问'), replyField(true, 'nickname', '问'), replyField({ isActive: false }, 'isActive', true), replyField(null, 'isActive', true)]).toEqual([
      '服',
      '问',
      false,
      true,
    ]);
  });
});

describe('organisation administration', () => {
  const ds = (x: Partial<DataSourceRecord>): DataSourceRecord => ({ ...connectionForm(), uniqueId: 'ds', sourceName: '库', dbType: 'mysql', ...x });

  it('data-source options: the adapter text, and bound to another organisation is disabled', () => {
    const cases: Array<[Partial<DataSourceRecord>, string, boolean]> = [
      [{ invoiceErpProvider: 'de_rur', invoiceErpProviderName: '德瑞ERP', enterpriseOrganization: { uniqueId: 'ent-a', organizationName: 'A' } }, '库 / mysql / 德瑞ERP (de_rur)', false],
      [{ invoiceErpProvider: 'de_rur', enterpriseOrganization: { uniqueId: 'ent-b', organizationName: 'B' } }, '库 / mysql / de_rur (de_rur)', true],
      [{ invoiceErpProvider: null, enterpriseOrganization: null }, '库 / mysql / 未绑定适配器', false],
    ];
    for (const [x, label, disabled] of cases) expect(dataSourceOption(ds(x), 'ent-a')).toEqual({ value: 'ds', label, disabled });
  });

  it('the membership and data-source cells', () => {
    const org = (x: Partial<OrganizationRecord>): OrganizationRecord => ({
      uniqueId: 'e',
      organizationName: 'n',
      organizationCode: 'c',
      isActive: true,
      membership: {},
      dataSource: null,
      users: [],
      wecomMemberDataSource: null,
      drugAccountPlatforms: [],
      ...x,
    });
    expect(orgMembershipTag(org({}))).toEqual({ color: undefined, text: '未开通' });
    expect(orgMembershipTag(org({ membership: { status: 'expired', statusText: '已过期' } }))).toEqual({ color: 'orange', text: '已过期' });
    expect(orgMembershipTag(org({ isActive: false, membership: { status: 'active', statusText: '生效中', effectiveStatusText: '机构已停用' } }))).toEqual({ color: undefined, text: '机构已停用' });
    expect(orgDataSourceTag(org({}))).toEqual({ color: 'warning', text: '未绑定' });
    expect(orgDataSourceTag(org({ dataSource: { uniqueId: 'd', sourceName: '主库', providerCode: 'de_rur', providerName: '德瑞ERP' } }))).toEqual({ color: 'blue', text: '主库 / 德瑞ERP (de_rur)' });
    expect(orgDataSourceTag(org({ dataSource: { uniqueId: 'd', sourceName: '主库', providerCode: '', providerName: '' } }))).toEqual({ color: 'warning', text: '主库 / 未绑定适配器' });
  });

  it('pool rows are the loaded members, then saved ones not loaded; ticks keep their order and skip unknown ids', () => {
    const m = (userid: string, name = userid) => ({ userid, name, departments: [] });
    const loaded = [m('ZhangWei', '张伟'), m('LiNa', '李娜')];
    const saved = [m('LiNa', '旧名'), m('gone', '已离职成员')];
    const rows = memberPoolRows(loaded, saved);
    expect(rows.map((r) => r.name)).toEqual(['张伟', '李娜', '已离职成员']);
    expect(searchMembers(rows, ' zhang ').map((r) => r.userid)).toEqual(['ZhangWei']);
    expect(searchMembers(rows, '离职').map((r) => r.userid)).toEqual(['gone']);
    let ticks = mergeTicks([], ['gone']);
    ticks = mergeTicks(ticks, ['gone', 'ZhangWei', 'LiNa']);
    ticks = mergeTicks(ticks, ['LiNa', 'ZhangWei']);
    ticks = mergeTicks(ticks, ['ZhangWei', 'LiNa', 'gone']);
    expect(ticks).toEqual(['ZhangWei', 'LiNa', 'gone']);
    expect(tickedMembers(rows, ['gone', 'nobody', 'ZhangWei']).map((r) => r.userid)).toEqual(['gone', 'ZhangWei']);
    expect(tickedMembers(rows, [])).toEqual([]);
  });
});

describe('external resources', () => {
  it('connection body: an edit without a typed password sends none; a new one sends it empty; no read-only fields', () => {
    const row = { ...connectionForm(), id: 3, uniqueId: 'ds-3', invoiceErpProvider: '', invoiceErpProviderName: '德瑞', enterpriseOrganization: { uniqueId: 'e', organizationName: 'E' }, healthStatus: 'healthy' };
    const edit = connectionForm(row);
    expect(edit.password).toBe('');
    const body = connectionBody(edit);
    expect(body).not.toHaveProperty('password');
    expect(body).not.toHaveProperty('enterpriseOrganization');
    expect(body).not.toHaveProperty('invoiceErpProviderName');
    expect(body.invoiceErpProvider).toBeNull();
    expect(connectionBody({ ...edit, password: 'new' }).password).toBe('new');
    expect(connectionBody(connectionForm())).toMatchObject({ password: '', port: 3306, dbType: 'mysql', validateConnection: false, connectConfig: {} });
  });

  it('adapter options: bound to another connection is disabled and says so; the own one stays', () => {
    const providers = [
      { code: 'de_rur', displayName: '德瑞ERP', boundDataSource: { id: 1, sourceName: '主库' } },
      { code: 'k3', displayName: '金蝶', boundDataSource: null },
    ];
    expect(adapterOptions(providers, 2)).toEqual([
      { value: 'de_rur', label: '德瑞ERP (de_rur) - 已绑定 主库', disabled: true },
      { value: 'k3', label: '金蝶 (k3)', disabled: false },
    ]);
    expect(adapterOptions(providers, 1)[0]).toEqual({ value: 'de_rur', label: '德瑞ERP (de_rur)', disabled: false });
  });

  it('parameter names are trimmed, without empties or repeats; test values follow the names and renames', () => {
    expect(normaliseParamNames([' a', 'a ', '', '  ', 'b', 'a'])).toEqual(['a', 'b']);
    expect(rebuildTestParams(['a', 'c'], { a: '1', b: '2' })).toEqual({ a: '1', c: '' });
    expect(renameTestValue({ kaisrq: '2026' }, 'kaisrq', 'startDate')).toEqual({ kaisrq: '2026', startDate: '2026' });
    expect(renameTestValue({ a: '1', b: '2' }, 'a', 'b')).toEqual({ a: '1', b: '2' });
    expect(renameTestValue({ a: '1' }, 'a', '  ')).toEqual({ a: '1' });
  });

  it('the form keeps a renamed parameter\'s value, and leaving an entry normalises the list', async () => {
    const model: SqlMappingRecord = { id: 1, dataSourceUniqueId: 'ds', sqlMappingName: 'q', displayName: '', sql: 'SELECT 1', paramNames: ['kaisrq'], testParams: { kaisrq: '2026-01-01' }, isActive: true };
    const w = mount(QueryTemplateForm, { props: { model, dataSources: [] }, global: { plugins: [Antd] } });
    const entries = () => w.findAll('.param-entry__input');
    await entries()[0].setValue('kaisrq2');
    expect(model.paramNames).toEqual(['kaisrq2']);
    expect(model.testParams).toEqual({ kaisrq2: '2026-01-01' });
    await w.find('.param-add').trigger('click');
    await entries()[1].setValue('  kaisrq2 ');
    await entries()[1].trigger('blur');
    expect(entries().map((e) => (e.element as HTMLInputElement).value)).toEqual(['kaisrq2']);
    expect(model).toMatchObject({ paramNames: ['kaisrq2'], testParams: { kaisrq2: '2026-01-01' } });
    // Another record opened from outside: the entries follow its names.
    await w.setProps({ model: { ...model, id: 2, paramNames: ['x', 'y'], testParams: {} } });
    expect(entries().map((e) => (e.element as HTMLInputElement).value)).toEqual(['x', 'y']);
    w.unmount();
  });

  it.each([
    ['添加参数', (w: VueWrapper) => w.find('.param-add'), ['kaisrq', 'ksrq', '']],
    ['删除 of the last entry', (w: VueWrapper) => w.findAll('.param-entry')[3].find('button'), ['kaisrq', 'ksrq']],
  ])('a press on %s that takes the focus from an empty or repeated entry lands; the list shrinks after the click', async (_name, target, after) => {
    const model: SqlMappingRecord = { id: 1, dataSourceUniqueId: 'ds', sqlMappingName: 'q', displayName: '', sql: 'SELECT 1', paramNames: [], testParams: {}, isActive: true };
    const w = mount(QueryTemplateForm, { props: { model, dataSources: [] }, global: { plugins: [Antd] }, attachTo: document.body });
    const entries = () => w.findAll('.param-entry__input').map((e) => (e.element as HTMLInputElement).value);
    for (const text of ['kaisrq', '', 'ksrq', ' kaisrq']) {
      await w.find('.param-add').trigger('click');
      const inputs = w.findAll('.param-entry__input');
      await inputs[inputs.length - 1].setValue(text);
    }
    expect(model.paramNames).toEqual(['kaisrq', 'ksrq']);
    const rowsAtPress = w.findAll('.param-entry').length;
    // The press: the pointer goes down on the button, the entry loses the focus.
    const button = target(w);
    button.element.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    await w.findAll('.param-entry__input')[1].trigger('blur');
    await flushPromises();
    // Nothing moved under the pointer before the release.
    expect(w.findAll('.param-entry')).toHaveLength(rowsAtPress);
    expect(target(w).element).toBe(button.element);
    button.element.dispatchEvent(new Event('pointerup', { bubbles: true }));
    await button.trigger('click');
    await new Promise((r) => setTimeout(r, 0));
    await flushPromises();
    expect(entries()).toEqual(after);
    expect(model.paramNames).toEqual(['kaisrq', 'ksrq']);
    w.unmount();
  });

  it('field-mapping rows: unknown types as string; submit the filled rows, remove the cleared mapped ones', () => {
    const fields = { drugCode: 'string', stock: 'decimal', extra: 'json', spec: 'string' };
    const existing = [
      { id: 7, sqlMappingId: 1, standardField: 'drugCode', sourceField: 'SPBH', fieldType: 'string', isRequired: false, defaultValue: '', transformRule: {} },
      { id: 8, sqlMappingId: 1, standardField: 'stock', sourceField: 'KC', fieldType: 'int', isRequired: false, defaultValue: '0', transformRule: { scale: 2 } },
    ];
    const rows = fieldRows(fields, existing);
    expect(rows.map((r) => [r.standardField, r.id, r.sourceField, r.fieldType])).toEqual([
      ['drugCode', 7, 'SPBH', 'string'],
      ['stock', 8, 'KC', 'int'],
      ['extra', undefined, '', 'string'],
      ['spec', undefined, '', 'string'],
    ]);
    rows[0].sourceField = '  ';
    rows[2].sourceField = ' EXTRA ';
    expect(submitMappings(rows, 1)).toEqual([
      { id: 8, sqlMappingId: 1, standardField: 'stock', sourceField: 'KC', fieldType: 'int', isRequired: false, defaultValue: '0', transformRule: { scale: 2 } },
      { sqlMappingId: 1, standardField: 'extra', sourceField: 'EXTRA', fieldType: 'string', isRequired: false, defaultValue: '', transformRule: {} },
    ]);
    expect(removedMappingIds(rows)).toEqual([7]);
  });

  it('after a partly failed save the rows take the server\'s ids and keep what was typed', () => {
    const rows = [
      { id: 7, standardField: 'drugCode', sourceField: '', fieldType: 'string', defaultValue: '', transformRule: {} },
      { standardField: 'extra', sourceField: 'EXTRA', fieldType: 'string', defaultValue: '', transformRule: {} },
      { standardField: 'spec', sourceField: 'GG', fieldType: 'string', defaultValue: '', transformRule: {} },
    ];
    // The delete of 7 and the creation of "extra" went through; "spec" failed.
    const server = [{ id: 12, sqlMappingId: 1, standardField: 'extra', sourceField: 'EXTRA', fieldType: 'string', isRequired: false, defaultValue: '', transformRule: {} }];
    const next = withServerIds(rows, server);
    expect(next.map((r) => [r.standardField, r.id, r.sourceField])).toEqual([
      ['drugCode', undefined, ''],
      ['extra', 12, 'EXTRA'],
      ['spec', undefined, 'GG'],
    ]);
    expect(removedMappingIds(next)).toEqual([]);
    expect(submitMappings(next, 1).map((m) => m.id)).toEqual([12, undefined]);
  });
});

describe('system logs', () => {
  it('every call carries the user id; the file query sends what is set, an emptied keyword empty', async () => {
    useUserInfoStore().applyUserRecord({ uniqueId: 'u-super', accessToken: 't' });
    const sent = scriptServer(() => envelope({ items: [], total: 0 }));
    await fetchSystemLogTypes();
    await fetchSystemLogFiles(initialLogQuery());
    await fetchSystemLogFiles({ ...initialLogQuery(), page: 2, startDate: '2026-12-01', endDate: '2026-12-02', keyword: '' });
    await fetchSystemLogContent({ logType: 'error', fileKey: 'error-1.log' }, 'timeout', 800);
    expect(sent.map(queryOf)).toEqual([
      'userUniqueId=u-super',
      'userUniqueId=u-super&logType=global&page=1&pageSize=20',
      'userUniqueId=u-super&logType=global&page=2&pageSize=20&startDate=2026-12-01&endDate=2026-12-02&keyword=',
      'userUniqueId=u-super&logType=error&fileKey=error-1.log&keyword=timeout&tailLines=800',
    ]);
  });

  it('a reply without data counts as empty; ok false fails with "<operation>异常"', async () => {
    const { error } = feedbackSpies();
    scriptServer(() => envelope(null));
    await expect(fetchSystemLogFiles(initialLogQuery())).resolves.toEqual({ items: [], total: 0 });
    await expect(fetchSystemLogContent({ logType: 'g', fileKey: 'f' }, undefined, 500)).resolves.toEqual({});
    scriptServer(() => failure(''));
    await expect(fetchSystemLogTypes()).rejects.toThrow('查询日志类型失败');
    expect(error.mock.calls.map(([c]) => c.message)).toEqual(['查询日志类型异常']);
  });

  it('the type at mount and the line count', () => {
    const opts = (...values: string[]) => values.map((value) => ({ value, label: value }));
    expect([initialLogType('global', opts('error', 'global')), initialLogType('global', opts('error', 'access')), initialLogType('global', [])]).toEqual(['global', 'error', 'global']);
    expect([clampTailLines(0), clampTailLines(5001), clampTailLines(1200.7), clampTailLines('x'), clampTailLines(null)]).toEqual([1, 5000, 1200, 500, 1]);
  });
});

describe('the latest reply wins', () => {
  it('a ledger page that answers late does not replace the newer one', async () => {
    const pending = new Map<number, (p: MembershipPage) => void>();
    const list = useLedgerList(
      (q) => new Promise((resolve) => pending.set(q.page, resolve)),
      () => ({}),
    );
    const first = list.load();
    list.filters.page = 2;
    const second = list.load();
    pending.get(2)!({ items: [{ uniqueId: 'p2' }], total: 40, page: 2, pageSize: 20 });
    await second;
    expect(list.loading.value).toBe(false);
    pending.get(1)!({ items: [{ uniqueId: 'p1' }], total: 40, page: 1, pageSize: 20 });
    await first;
    expect(list.rows.value.map((r) => r.uniqueId)).toEqual(['p2']);
    expect(list.filters).toMatchObject({ ...initialLedgerFilters(), page: 2 });
  });

  it('the log page drops a file list and a content reply that are no longer wanted', async () => {
    useUserInfoStore().applyUserRecord({ uniqueId: 'u-super', accessToken: 't' });
    const delays: Record<string, number> = {};
    scriptServer((r) => {
      const p = r.params ?? {};
      if (r.url === '/systemLog/types') return envelope([{ value: 'error', label: '错误日志', color: 'red' }]);
      if (r.url === '/systemLog/files') return { ...envelope({ items: [{ logType: 'error', fileKey: `page-${p.page}.log` }], total: 60 }), delayMs: delays[`files-${p.page}`] ?? 0 };
      return { ...envelope({ content: `content of ${p.fileKey}`, lineCount: 1 }), delayMs: delays[String(p.fileKey)] ?? 0 };
    });
    const w = mount(SystemLogPage, { global: { plugins: [Antd] }, attachTo: document.body });
    await vi.waitFor(() => expect(w.text()).toContain('page-1.log'));
    const vm = w.vm as unknown as { $: { setupState: Record<string, any> } };
    const s = vm.$.setupState;
    expect(s.query.logType).toBe('error');

    // Page 2 answers after page 3 was asked for: page 3 stays.
    delays['files-2'] = 80;
    const slow = s.pageChange(2, 20);
    const fast = s.pageChange(3, 20);
    await Promise.all([slow, fast]);
    expect(s.files.map((f: { fileKey: string }) => f.fileKey)).toEqual(['page-3.log']);
    expect(s.query.page).toBe(3);

    // The content of a file that is no longer selected is dropped.
    delays['a.log'] = 80;
    const viewA = s.view({ logType: 'error', fileKey: 'a.log' });
    const viewB = s.view({ logType: 'error', fileKey: 'b.log' });
    await Promise.all([viewA, viewB]);
    expect(s.content).toBe('content of b.log');
    // A search clears the selection; a content reply still under way is dropped too.
    delays['b.log'] = 80;
    const late = s.view({ logType: 'error', fileKey: 'b.log' });
    await s.search();
    await late;
    expect([s.selected, s.content]).toEqual([null, '']);
    w.unmount();
  });

  it('the log content card names the file of the text it shows; a file being read is named as loading', async () => {
    useUserInfoStore().applyUserRecord({ uniqueId: 'u-super', accessToken: 't' });
    let answerB: (r: ReturnType<typeof envelope> | ReturnType<typeof failure>) => void = () => undefined;
    scriptServer((r) => {
      const p = r.params ?? {};
      if (r.url === '/systemLog/types') return envelope([{ value: 'error', label: '错误日志', color: 'red' }]);
      if (r.url === '/systemLog/files') return envelope({ items: [], total: 0 });
      if (p.fileKey === 'a.log') return envelope({ content: 'alpha text', sizeText: '1.00 KB', lineCount: 12, truncated: true });
      return new Promise((resolve) => (answerB = resolve));
    });
    feedbackSpies();
    const w = mount(SystemLogPage, { global: { plugins: [Antd] }, attachTo: document.body });
    const s = (w.vm as unknown as { $: { setupState: Record<string, any> } }).$.setupState;
    await vi.waitFor(() => expect(s.loading).toBe(false));
    const card = () => w.find('.log-content');
    const meta = () => card().find('.log-content__meta').text();

    await s.view({ logType: 'error', fileKey: 'a.log', sizeText: '1.00 KB' });
    await flushPromises();
    expect(meta()).toMatch(/a\.log.*1\.00 KB.*12.*是/);

    // While b.log loads, the card still names a.log over a.log's text, and says b.log is being read.
    const viewB = s.view({ logType: 'error', fileKey: 'b.log', sizeText: '9.00 MB' });
    await flushPromises();
    expect(card().find('.log-content__loading').text()).toContain('正在读取 b.log');
    expect(meta()).toMatch(/a\.log.*1\.00 KB.*12.*是/);
    expect(meta()).not.toContain('b.log');
    expect(card().find('.log-content__text').text()).toBe('alpha text');

    // b.log fails: a.log's name, size, lines and text stay together; nothing says loading.
    answerB(failure('日志文件不存在'));
    await expect(viewB).rejects.toThrow('日志文件不存在');
    await flushPromises();
    expect(card().find('.log-content__loading').exists()).toBe(false);
    expect(meta()).toMatch(/a\.log.*1\.00 KB.*12.*是/);
    expect(card().find('.log-content__text').text()).toBe('alpha text');
    w.unmount();
  });
});
