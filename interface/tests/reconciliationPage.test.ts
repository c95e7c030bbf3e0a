import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Modal } from 'ant-design-vue';
import { useKxERPStore } from '../erp/kxERPStore';
import { useReconciliation } from '../erp/reconciliationPage';
import { reconciliationRequiredHeaders } from '../erp/reconciliation';
import { installErpArea } from '../erp/area';
import { useUserInfoStore } from '../frame/stores/user';
import { getEnterpriseErpAccounts } from '../frame/api/client';
import { envelope, failure, feedbackSpies, flush, freshPinia, scriptServer, type Reply, type SentRequest } from './helpers';
import { xlsxOf } from './sheets';

installErpArea();

const account = (uniqueId: string, extra: Record<string, unknown> = {}) => ({
  uniqueId,
  account: `${uniqueId}-acc`,
  password: 'x',
  accountInfo: { zhiYMc: `${uniqueId}-名`, buMMc: '销售部' },
  isActive: true,
  providerCode: 'de_rur',
  ...extra,
});

const accountList = {
  providerCode: 'de_rur',
  requiresLogin: true,
  items: [
    account('A'),
    account('B', { accountInfo: { zhiYMc: ' ', buMMc: '' } }),
    account('OFF', { isActive: false }),
    account('OTHER', { providerCode: 'kingdee' }),
  ],
};

const documents = [
  { orderId: 'Y1', documentId: 'D1', documentDate: '2025-11-02', originalAmount: '100.00', settleableAmount: '100.00', note: '药师帮订单' },
  { orderId: 'M1', documentId: 'D2', documentDate: '2025-11-03', originalAmount: '20.5', settleableAmount: '', note: '药帮忙订单' },
];

const sheet = () =>
  xlsxOf([
    [...reconciliationRequiredHeaders],
    ['2025-11-01 10:00', 'Y1', '仁心', '100', '99', '1'],
    ['2025-11-04 10:00', 'M1', '康泰', '20.50', '20', '0.5'],
    ['abc', 'Z9', '坏日期', '1', '1', '0'],
  ]);

interface Script {
  [route: string]: (req: SentRequest) => Reply | Promise<Reply>;
}

function server(script: Script = {}) {
  const routes: Script = {
    'GET /enterpriseErpAccounts/current': () => envelope(accountList),
    'GET /erpReconciliation/account-selection': () => envelope({ accountUniqueId: 'A' }),
    'PUT /erpReconciliation/account-selection': (req) => envelope({ accountUniqueId: (req.data as { accountUniqueId: string }).accountUniqueId }),
    'GET /erpReconciliation/options': () => envelope({ salespeople: [{ label: '王', value: 'S1' }], settlementMethods: [{ label: '月结', value: 'YJ' }] }),
    'POST /erpReconciliation/documents/search': () => envelope(documents),
    'POST /erpReconciliation/save': () => envelope({ detailCount: 1 }),
    ...script,
  };
  return scriptServer((req) => {
    const route = routes[`${req.method} ${req.url}`];
    return route ? route(req) : failure(`unexpected ${req.method} ${req.url}`);
  });
}

const file = (name = '对账.xlsx', bytes: Uint8Array = sheet()) => ({ name, bytes: () => bytes });

beforeEach(() => {
  localStorage.clear();
  freshPinia();
  useUserInfoStore().applyUserRecord({ uniqueId: 'u1', accessToken: 't', role: 'erp_internal', enterpriseOrganization: { uniqueId: 'e1', organizationName: '企业' } });
  const erp = useKxERPStore();
  erp.setAccountSession({ accountUniqueId: 'A', account: 'A-acc', accountInfo: { buMMc: '销售部' }, dsid: 'D-A', JSESSIONID: 'J-A' });
  erp.setAccountSession({ accountUniqueId: 'B', account: 'B-acc', accountInfo: { buMMc: '采购部' }, dsid: 'D-B', JSESSIONID: 'J-B' });
});
afterEach(() => useKxERPStore().clearSession());

/** A page that has loaded, read the sheet with a salesperson chosen and queried. */
async function queriedPage(script: Script = {}) {
  const sent = server(script);
  const r = useReconciliation();
  await r.start();
  r.setSalesperson('S1');
  await r.readFile(file());
  return { r, sent };
}

describe('loading the page', () => {
  it('asks for the options and the account choice together; one settlement method is chosen; only active accounts of the adapter are offered', async () => {
    feedbackSpies();
    const held: Array<() => void> = [];
    const sent = server({
      'GET /erpReconciliation/options': () => new Promise((done) => held.push(() => done(envelope({ salespeople: [], settlementMethods: [{ label: '月结', value: 'YJ' }] })))),
    });
    const r = useReconciliation();
    const started = r.start();
    await flush();
    await flush();
    expect(sent.map((s) => s.url).sort()).toEqual(['/enterpriseErpAccounts/current', '/erpReconciliation/account-selection', '/erpReconciliation/options']);
    held[0]();
    await started;
    expect(r.settlementMethod.value).toBe('YJ');
    expect(r.accounts.value).toEqual([
      { label: 'A-名（A-acc / 销售部）', value: 'A' },
      { label: 'B-acc（B-acc / 未知部门）', value: 'B' },
    ]);
    expect([r.chosenAccount.value, r.savedAccount.value, r.accountLoaded.value]).toEqual(['A', 'A', true]);
  });

  it('a saved choice that is no longer usable counts as none; a failed load leaves no accounts but a loaded choice, said once', async () => {
    const spies = feedbackSpies();
    server({ 'GET /erpReconciliation/account-selection': () => envelope({ accountUniqueId: 'OFF' }) });
    const r = useReconciliation();
    await r.start();
    expect([r.chosenAccount.value, r.saveBlockReason.value]).toEqual([undefined, '请先选择保存 ERP 账号']);

    server({ 'GET /enterpriseErpAccounts/current': () => failure('无权限') });
    const again = useReconciliation();
    await again.loadAccountChoice();
    expect([again.accounts.value, again.chosenAccount.value, again.accountLoaded.value]).toEqual([[], undefined, true]);
    // The client has said it: the page says nothing more.
    expect(spies.error.mock.calls).toEqual([[{ message: '获取企业 ERP 账号异常', description: 'Error: 无权限', conditions: [expect.any(String)] }]]);
  });

  it('choosing an account saves it; a failed save (said once) and a choice outside the list go back to the saved one', async () => {
    const spies = feedbackSpies();
    const sent = server();
    const r = useReconciliation();
    await r.start();
    await r.chooseAccount('B');
    expect(sent.at(-1)).toMatchObject({ method: 'PUT', data: { accountUniqueId: 'B' } });
    expect([r.chosenAccount.value, r.savedAccount.value]).toEqual(['B', 'B']);
    expect(spies.messageSuccess).toHaveBeenCalledWith('对账 ERP 账号选择已保存');

    await r.chooseAccount('OFF');
    expect(r.chosenAccount.value).toBe('B');
    expect(spies.messageWarning).toHaveBeenCalledWith('请选择当前企业账号列表中的 ERP 账号');

    server({ 'PUT /erpReconciliation/account-selection': () => failure('保存失败了') });
    await r.chooseAccount('A');
    expect([r.chosenAccount.value, r.savedAccount.value]).toEqual(['B', 'B']);
    expect(spies.error.mock.calls).toEqual([[{ message: '保存对账 ERP 账号选择异常', description: 'Error: 保存失败了', conditions: [expect.any(String)] }]]);
  });
});

describe('the spreadsheet and the query', () => {
  it('a dropped sheet is read and, with salesperson and method chosen, queried at once over its own dates', async () => {
    const spies = feedbackSpies();
    const { r, sent } = await queriedPage();
    expect(spies.messageSuccess).toHaveBeenCalledWith('已读取 2 条 Excel 数据，跳过 1 行无效接单时间');
    expect(sent.at(-1)).toMatchObject({ url: '/erpReconciliation/documents/search', data: { startDate: '2025-11-01', endDate: '2025-11-04', salespersonId: 'S1', settlementMethod: 'YJ' } });
    expect(sent.at(-1)!.headers).toMatchObject({ dsid: 'D-B', JSESSIONID: 'J-B' });
    expect(spies.messageSuccess).toHaveBeenCalledWith('查询到 2 条 ERP 单据');
    expect(r.result.value!.matchedCount).toBe(2);
  });

  it('without a salesperson it asks for one; a .csv is refused unread; a bad sheet keeps the previous one', async () => {
    const spies = feedbackSpies();
    const sent = server();
    const r = useReconciliation();
    await r.start();
    await r.readFile(file());
    expect(spies.messageInfo).toHaveBeenCalledWith('请选择业务员和结算方式后查询对账');
    expect(sent.some((s) => s.url.includes('search'))).toBe(false);
    const read = r.excel.value;
    const bytes = vi.fn(() => sheet());
    await r.readFile({ name: '订单.CSV', bytes });
    expect(bytes).not.toHaveBeenCalled();
    expect(spies.messageWarning).toHaveBeenCalledWith('请选择 .xlsx 或 .xls 文件');
    await r.readFile(file('坏.XLS', xlsxOf([['接单时间', '订单ID']])));
    expect(spies.error).toHaveBeenCalledWith({
      message: 'Excel 读取失败',
      description: `缺少：药店名、订单总额(不含运费)、收支(元)、交易费；必须包含：${reconciliationRequiredHeaders.join('、')}`,
    });
    expect(r.excel.value).toBe(read);
    await r.readFile({ name: '打不开.xlsx', bytes: () => Promise.reject(new Error('不允许访问该路径：/x.xlsx')) });
    expect(spies.error).toHaveBeenLastCalledWith({ message: 'Excel 读取失败', description: '不允许访问该路径：/x.xlsx' });
    expect(r.reading.value).toBe(false);
  });

  it('a reply is dropped when the sheet or the filter changed after it was sent', async () => {
    const spies = feedbackSpies();
    let answer!: () => void;
    server({ 'POST /erpReconciliation/documents/search': () => new Promise((done) => (answer = () => done(envelope(documents)))) });
    const r = useReconciliation();
    await r.start();
    r.setSalesperson('S1');
    const reading = r.readFile(file());
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'));
    expect(r.querying.value).toBe(true);
    r.setDateRange(['2025-11-01', '2025-11-30']);
    answer();
    await reading;
    expect([r.documents.value, r.result.value, r.querying.value]).toEqual([[], undefined, false]);
    expect(spies.messageSuccess).not.toHaveBeenCalledWith('查询到 2 条 ERP 单据');
  });

  it('the platform filter matches the stored documents again without a request', async () => {
    feedbackSpies();
    const { r, sent } = await queriedPage();
    const requests = sent.length;
    r.receiptAmount.value = 5;
    r.setPlatformFilter('药帮忙');
    expect(sent.length).toBe(requests);
    expect(r.result.value!.rows.find((x) => x.orderId === 'Y1')!.reason).toBe('ERP 未找到该订单');
    expect([r.filteredDocuments.value.length, r.receiptAmount.value, r.page.value]).toEqual([1, null, 1]);
    r.setPlatformFilter(undefined);
    expect(r.result.value!.matchedCount).toBe(2);
  });

  it('a refused search keeps the old documents; an empty one warns', async () => {
    const spies = feedbackSpies();
    const { r } = await queriedPage();
    server({ 'POST /erpReconciliation/documents/search': () => failure('') });
    await r.query();
    expect(spies.messageError).toHaveBeenCalledWith('查询 ERP 待对账单据失败');
    expect(r.documents.value).toHaveLength(2);
    server({ 'POST /erpReconciliation/documents/search': () => envelope(null) });
    await r.query();
    expect(spies.messageWarning).toHaveBeenCalledWith('当前条件未查询到 ERP 待对账单据');
  });
});

describe('receipt amount and saving', () => {
  it('fills the income sum; an unreadable unsettled amount clears the amount and names the rows', async () => {
    feedbackSpies();
    const warning = vi.spyOn(Modal, 'warning').mockImplementation(() => ({}) as never);
    const { r } = await queriedPage();
    r.fillIncome();
    expect(r.receiptAmount.value).toBe(119);
    r.fillSettleable();
    expect(r.receiptAmount.value).toBeNull();
    expect(warning).toHaveBeenCalledWith({
      title: '当前未结算金额无法回填',
      content: '有效明细中有 1 条“当前未结算金额”无法解析。实收金额保持为空，您仍可手动填写后保存。',
    });
  });

  it('saves with the chosen account\'s own session: two-decimal items, no platformFilter when none; salesperson and filter stay', async () => {
    const spies = feedbackSpies();
    const { r, sent } = await queriedPage();
    expect(r.saveBlockReason.value).toBe('SHISJE 不能为空');
    r.receiptAmount.value = 119.5;
    expect(r.saveBlockReason.value).toBe('');
    const key = r.dropKey.value;
    await r.save();
    const save = sent.at(-1)!;
    expect(save.url).toBe('/erpReconciliation/save');
    expect(save.headers).toMatchObject({ dsid: 'D-A', JSESSIONID: 'J-A' });
    expect(save.data).toEqual({
      startDate: '2025-11-01',
      endDate: '2025-11-04',
      salespersonId: 'S1',
      settlementMethod: 'YJ',
      actualReceiptAmount: 119.5,
      items: [
        { orderId: 'Y1', originalAmount: '100.00' },
        { orderId: 'M1', originalAmount: '20.50' },
      ],
      erpAccountUniqueId: 'A',
    });
    expect(spies.messageSuccess).toHaveBeenCalledWith('ERP W23 保存成功，共 1 条明细');
    expect([r.excel.value, r.dateRange.value, r.settlementMethod.value, r.result.value, r.receiptAmount.value]).toEqual([undefined, undefined, undefined, undefined, null]);
    expect([r.salespersonId.value, r.dropKey.value]).toEqual(['S1', key + 1]);
    // "重置" chooses the only settlement method again.
    r.reset();
    expect([r.settlementMethod.value, r.salespersonId.value]).toEqual(['YJ', undefined]);
  });

  it('the platform filter travels when chosen; the save is refused while the choice is not saved or has no session', async () => {
    const spies = feedbackSpies();
    const { r, sent } = await queriedPage();
    r.setPlatformFilter('药师帮');
    r.receiptAmount.value = 1;
    await r.save();
    expect(sent.at(-1)!.data).toMatchObject({ platformFilter: '药师帮', items: [{ orderId: 'Y1', originalAmount: '100.00' }] });

    const second = await queriedPage();
    second.r.receiptAmount.value = 1;
    second.r.chosenAccount.value = 'B';
    const before = second.sent.length;
    await second.r.save();
    expect(spies.messageWarning).toHaveBeenCalledWith('请先选择并保存当前企业的 ERP 账号');
    second.r.chosenAccount.value = 'A';
    useKxERPStore().removeAccountSession('A');
    await second.r.save();
    expect(spies.error).toHaveBeenCalledWith({ message: '保存 ERP W23 对账单失败', description: '已选择的对账 ERP 账号未登录或会话不可用，请前往ERP账号重新登录' });
    expect(second.sent.length).toBe(before);
    expect(second.r.saving.value).toBe(false);
  });

  it('a refused save keeps everything for another try', async () => {
    const spies = feedbackSpies();
    const { r } = await queriedPage({ 'POST /erpReconciliation/save': () => failure('ERP会话与所选账号不一致') });
    r.receiptAmount.value = 1;
    await r.save();
    expect(spies.messageError).toHaveBeenCalledWith('ERP会话与所选账号不一致');
    expect(r.result.value).toBeDefined();
    expect(r.excel.value).toBeDefined();
  });
});

describe('the accounts follow the enterprise\'s list', () => {
  it('a list that failed here is taken from the next good read of it anywhere, with the saved choice among it', async () => {
    feedbackSpies();
    let listFails = true;
    server({ 'GET /enterpriseErpAccounts/current': () => (listFails ? failure('获取企业 ERP 账号失败') : envelope(accountList)) });
    const r = useReconciliation();
    await r.start();
    expect([r.accounts.value, r.chosenAccount.value, r.saveBlockReason.value]).toEqual([[], undefined, '请先选择保存 ERP 账号']);
    // ERP登录 reads the list (or the automatic sign-in does): the page offers the accounts, the saved one chosen.
    listFails = false;
    await getEnterpriseErpAccounts();
    expect(r.accounts.value.map((a) => a.value)).toEqual(['A', 'B']);
    expect([r.chosenAccount.value, r.savedAccount.value]).toEqual(['A', 'A']);
  });
});
