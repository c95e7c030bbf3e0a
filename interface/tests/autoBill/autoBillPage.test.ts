import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, nextTick } from 'vue';
import { mount, type VueWrapper } from '@vue/test-utils';
import Antd, { message } from 'ant-design-vue';
import { upsertByKey, useAutoBillPage } from '../../erp/autoBill/autoBillPage';
import { parseProductCodes } from '../../erp/autoBill/codeConfig';
import CodeConfigModal from '../../erp/autoBill/CodeConfigModal.vue';
import TimeRangeConfig from '../../erp/autoBill/TimeRangeConfig.vue';
import { useKxERPStore } from '../../erp/kxERPStore';
import { installErpArea } from '../../erp/area';
import { useUserInfoStore } from '../../frame/stores/user';
import { getEnterpriseErpAccounts } from '../../frame/api/client';
import { envelope, failure, feedbackSpies, freshPinia, scriptServer, type Reply, type SentRequest } from '../helpers';
import { fakeGateway, fakeScheduler } from './fakes';

installErpArea();

const account = (uniqueId: string, accountName: string, info: Record<string, string>, isActive = true) => ({
  uniqueId,
  account: accountName,
  password: '',
  isActive,
  providerCode: 'de_rur',
  accountInfo: info,
});
const items = [
  account('a-cg', 'kzcg01', { zhiYMc: ' 周采购 ', buMMc: '采购部' }),
  account('a-xs', 'kzxs01', { zhiYMc: '', zhiYBh: '102', buMMc: '' }),
  account('a-old', 'kzcg09', { zhiYMc: '郑采购', buMMc: '采购部' }, false),
  account('a-bare', 'kzbare', {}),
];

interface Server {
  config: { billingAccountUniqueId: string | null; reviewAccountUniqueId: string | null };
  accounts: typeof items;
  refuseSave?: string;
}

function serve(s: Server) {
  return scriptServer((r: SentRequest): Reply => {
    if (r.url === '/enterpriseErpAccounts/current') return envelope({ providerCode: 'de_rur', requiresLogin: true, items: s.accounts });
    if (r.url === '/autoBillConfig/erpAccountConfig' && r.method === 'GET') return envelope(s.config);
    if (r.url === '/autoBillConfig/erpAccountConfig') {
      if (s.refuseSave) return failure(s.refuseSave);
      s.config = r.data as Server['config'];
      return envelope(s.config);
    }
    if (r.url === '/autoBillConfig/codeConfig' && r.method === 'GET') return envelope({ provDrugCodes: ['A1', 'B2'] });
    if (r.url === '/autoBillConfig/codeConfig') return envelope({ provDrugCodes: (r.data as { provDrugCodes: string[] }).provDrugCodes });
    if (r.url === '/user/timeConfig') return envelope({});
    return failure(`unexpected ${r.url}`);
  });
}

let wrapper: VueWrapper | null = null;
function mountPage(overrides: Parameters<typeof useAutoBillPage>[0] = {}) {
  let page!: ReturnType<typeof useAutoBillPage>;
  wrapper = mount(defineComponent({ setup: () => ((page = useAutoBillPage(overrides)), () => h('div')) }));
  return page;
}

function signIn(enterpriseActive = true) {
  useUserInfoStore().applyUserRecord({
    uniqueId: 'u-kz',
    accessToken: 't',
    role: 'erp_internal',
    enterpriseOrganization: { uniqueId: 'ent-kz', organizationName: '康泽', isActive: enterpriseActive },
    activeDrugPlatforms: ['ysb_back'],
    timeConfig: { autoBill: { startTime: '00:00:00', endTime: '23:59:59' }, autoSendExcel: { startTime: '09:00:00', endTime: '18:00:00' } },
  });
}

beforeEach(() => {
  localStorage.clear();
  freshPinia();
  signIn();
  const store = useKxERPStore();
  store.setAccountSession({ accountUniqueId: 'a-cg', account: 'kzcg01', accountInfo: { buMMc: '采购部' }, dsid: 'D1', JSESSIONID: 'J1' });
  store.setAccountSession({ accountUniqueId: 'a-xs', account: 'kzxs01', accountInfo: { buMMc: '销售部' }, dsid: 'D2', JSESSIONID: 'J2' });
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.useRealTimers();
});

describe('the ERP accounts of auto billing', () => {
  it('lists the active accounts by name, account and department; the saved choice shows only when still usable', async () => {
    serve({ config: { billingAccountUniqueId: 'a-cg', reviewAccountUniqueId: 'a-old' }, accounts: items });
    const page = mountPage();
    await vi.waitFor(() => expect(page.accountsLoaded.value).toBe(true));
    expect(page.accounts.value).toEqual([
      { value: 'a-cg', label: '周采购（kzcg01 / 采购部）' },
      { value: 'a-xs', label: '102（kzxs01 / 未知部门）' },
      { value: 'a-bare', label: 'kzbare（kzbare / 未知部门）' },
    ]);
    expect([page.billingAccount.value, page.reviewAccount.value]).toEqual(['a-cg', null]);
    expect(page.accountAlert.value).toBe('请选择开单账号和审核账号；未完整选择时不能启动自动提单。');
  });

  it('a list that failed here is taken from the next good read of it anywhere: the accounts, the saved choice, the start', async () => {
    feedbackSpies();
    const server: Server = { config: { billingAccountUniqueId: 'a-cg', reviewAccountUniqueId: 'a-xs' }, accounts: items };
    let listFails = true;
    scriptServer((r: SentRequest): Reply => {
      if (r.url === '/enterpriseErpAccounts/current' && listFails) return failure('X');
      if (r.url === '/enterpriseErpAccounts/current') return envelope({ providerCode: 'de_rur', requiresLogin: true, items: server.accounts });
      if (r.url === '/autoBillConfig/erpAccountConfig') return envelope(server.config);
      return failure(`unexpected ${r.url}`);
    });
    const page = mountPage();
    await vi.waitFor(() => expect(page.accountsLoaded.value).toBe(true));
    expect(page.accountAlert.value).toBe('尚未添加可用的 ERP 账号，请先前往“ERP账号”添加并登录。');
    // ERP登录 reads the list (or the automatic sign-in does): the page takes it.
    listFails = false;
    await getEnterpriseErpAccounts();
    expect(page.accounts.value.map((a) => a.value)).toEqual(['a-cg', 'a-xs', 'a-bare']);
    expect([page.billingAccount.value, page.reviewAccount.value, page.accountAlert.value, page.canStart.value]).toEqual(['a-cg', 'a-xs', '', true]);
    // A later read without the review account (deleted at ERP登录): its select empties.
    server.accounts = items.filter((i) => i.uniqueId !== 'a-xs');
    await getEnterpriseErpAccounts();
    expect([page.billingAccount.value, page.reviewAccount.value]).toEqual(['a-cg', null]);
    expect(page.accountAlert.value).toBe('请选择开单账号和审核账号；未完整选择时不能启动自动提单。');
  });

  it('the enterprise follows the user record: made active by its next read, the accounts and the saved choice load', async () => {
    signIn(false);
    const sent = serve({ config: { billingAccountUniqueId: 'a-cg', reviewAccountUniqueId: 'a-xs' }, accounts: items });
    const page = mountPage();
    await nextTick();
    expect([sent.length, page.accounts.value]).toEqual([0, []]);
    // The current user's record read at start says the enterprise is active.
    signIn(true);
    await vi.waitFor(() => expect([page.billingAccount.value, page.reviewAccount.value]).toEqual(['a-cg', 'a-xs']));
    expect([page.enterpriseAlert.value, page.accountAlert.value, page.canStart.value]).toEqual(['', '', true]);
  });

  it('a change is saved at once; a refused save puts both selects back', async () => {
    const { error, messageSuccess } = feedbackSpies();
    const server: Server = { config: { billingAccountUniqueId: 'a-cg', reviewAccountUniqueId: null }, accounts: items };
    const sent = serve(server);
    const page = mountPage();
    await vi.waitFor(() => expect(page.accountsLoaded.value).toBe(true));
    page.chooseAccount('review', 'a-xs');
    await vi.waitFor(() => expect(messageSuccess).toHaveBeenCalledWith('自动开单 ERP 账号选择已更新'));
    expect(sent.at(-1)!.data).toEqual({ billingAccountUniqueId: 'a-cg', reviewAccountUniqueId: 'a-xs' });
    server.refuseSave = '开单账号不存在或已停用';
    page.chooseAccount('billing', 'a-bare');
    await vi.waitFor(() =>
      expect(error).toHaveBeenCalledWith({ message: '保存自动开单 ERP 账号配置失败', description: '开单账号不存在或已停用', conditions: [expect.any(String)] }),
    );
    expect([page.billingAccount.value, page.reviewAccount.value]).toEqual(['a-cg', 'a-xs']);
  });

  it('without an active enterprise: nothing is loaded, the start is disabled, 编码配置 refuses', async () => {
    signIn(false);
    const sent = serve({ config: { billingAccountUniqueId: 'a-cg', reviewAccountUniqueId: 'a-xs' }, accounts: items });
    const warning = vi.spyOn(message, 'warning').mockImplementation(() => undefined as never);
    const page = mountPage();
    await nextTick();
    expect([page.accountsLoaded.value, page.accounts.value, page.billingAccount.value, page.canStart.value]).toEqual([true, [], null, false]);
    expect(page.enterpriseAlert.value).toBe('自动提单属于企业资产，当前账号未加入可用的企业机构。');
    await page.openCodeConfig();
    expect(warning).toHaveBeenCalledWith('当前账号未加入可用的企业机构，不能使用编码配置');
    expect(sent).toHaveLength(0);
  });
});

describe('starting and pausing', () => {
  it('checks the selects, saves a changed choice silently, reloads, and refuses an account deleted meanwhile', async () => {
    feedbackSpies();
    const warning = vi.spyOn(message, 'warning').mockImplementation(() => undefined as never);
    const server: Server = { config: { billingAccountUniqueId: null, reviewAccountUniqueId: null }, accounts: items };
    const sent = serve(server);
    const page = mountPage({ gateway: fakeGateway().gateway, reportScheduler: fakeScheduler() });
    await vi.waitFor(() => expect(page.accountsLoaded.value).toBe(true));
    await page.start();
    expect(warning).toHaveBeenLastCalledWith('请选择开单账号');
    page.billingAccount.value = 'a-cg';
    await page.start();
    expect(warning).toHaveBeenLastCalledWith('请选择审核账号');
    page.reviewAccount.value = 'a-xs';
    // The review account is deactivated before the start reloads the list.
    server.accounts = items.map((a) => (a.uniqueId === 'a-xs' ? { ...a, isActive: false } : a));
    const before = sent.length;
    await page.start();
    expect(warning).toHaveBeenLastCalledWith('已选择的审核账号已删除或停用，请重新选择');
    expect(sent.slice(before).map((r) => `${r.method} ${r.url}`)).toEqual([
      'PUT /autoBillConfig/erpAccountConfig',
      'GET /enterpriseErpAccounts/current',
      'GET /autoBillConfig/erpAccountConfig',
    ]);
    expect([page.starting.value, page.active.value, page.runningShown.value]).toEqual([false, false, false]);
  });

  it('a second press while the start is prepared does nothing; the pause is immediate; the start returns when the run has ended', async () => {
    feedbackSpies();
    const server: Server = { config: { billingAccountUniqueId: 'a-cg', reviewAccountUniqueId: 'a-xs' }, accounts: items };
    const sent = serve(server);
    const { gateway } = fakeGateway();
    const page = mountPage({ gateway, reportScheduler: fakeScheduler() });
    await vi.waitFor(() => expect(page.accountsLoaded.value).toBe(true));
    const before = sent.length;
    const first = page.start();
    const second = page.start();
    await second;
    await vi.waitFor(() => expect(page.runningShown.value).toBe(true));
    expect(sent.slice(before).filter((r) => r.url === '/enterpriseErpAccounts/current')).toHaveLength(1);
    expect(page.busy.value).toBe(true);
    expect(page.canStart.value).toBe(false);
    page.pause();
    expect(page.runningShown.value).toBe(false);
    await first;
    expect([page.active.value, page.runner.isRunning()]).toEqual([false, false]);
    expect(page.logs.value.at(-1)).toMatch(/自动提单已退出$/);
  });

  it('a prerequisite refusal is a warning message; another error the notification "自动提单启动失败"', async () => {
    const { error } = feedbackSpies();
    const warning = vi.spyOn(message, 'warning').mockImplementation(() => undefined as never);
    serve({ config: { billingAccountUniqueId: 'a-cg', reviewAccountUniqueId: 'a-xs' }, accounts: items });
    useUserInfoStore().userInfo.activeDrugPlatforms = [];
    // The page's own report scheduler: it refuses the reversed report window.
    const page = mountPage({ gateway: fakeGateway().gateway });
    await vi.waitFor(() => expect(page.accountsLoaded.value).toBe(true));
    await page.start();
    expect(warning).toHaveBeenLastCalledWith('当前用户未登录药师帮后台，请先在医药登录中登录平台账号');
    useUserInfoStore().userInfo.activeDrugPlatforms = ['ysb_back'];
    useUserInfoStore().userInfo.timeConfig.autoSendExcel = { startTime: '18:00:00', endTime: '09:00:00' };
    await page.start();
    expect(error).toHaveBeenLastCalledWith({ message: '自动提单启动失败', description: 'endTime must be later than startTime on the same day' });
    expect(page.logs.value).toEqual([]);
  });

  it('the run is disposed with the page: no exit line', async () => {
    feedbackSpies();
    serve({ config: { billingAccountUniqueId: 'a-cg', reviewAccountUniqueId: 'a-xs' }, accounts: items });
    const page = mountPage({ gateway: fakeGateway().gateway, reportScheduler: fakeScheduler() });
    await vi.waitFor(() => expect(page.accountsLoaded.value).toBe(true));
    const run = page.start();
    await vi.waitFor(() => expect(page.runner.isRunning()).toBe(true));
    wrapper!.unmount();
    wrapper = null;
    await run;
    expect(page.runner.isRunning()).toBe(false);
    expect(page.logs.value.join('\n')).not.toContain('自动提单已退出');
  });
});

describe('编码配置 and the time windows', () => {
  it('the dialog opens with the saved codes, saves what parseProductCodes takes, and refuses while busy', async () => {
    const { messageSuccess } = feedbackSpies();
    const warning = vi.spyOn(message, 'warning').mockImplementation(() => undefined as never);
    const sent = serve({ config: { billingAccountUniqueId: 'a-cg', reviewAccountUniqueId: 'a-xs' }, accounts: items });
    const page = mountPage({ gateway: fakeGateway().gateway, reportScheduler: fakeScheduler() });
    await page.openCodeConfig();
    expect([page.codeDialogOpen.value, page.codeList.value]).toEqual([true, ['A1', 'B2']]);
    await page.saveCodes(parseProductCodes(' C3，A1, ,C3'));
    expect([page.codeDialogOpen.value, page.codeList.value]).toEqual([false, ['C3', 'A1']]);
    expect(messageSuccess).toHaveBeenCalledWith('编码配置保存成功');
    expect(sent.at(-1)).toMatchObject({ method: 'PUT', params: { platformCode: 'ysb_back' }, data: { provDrugCodes: ['C3', 'A1'] } });
    const run = page.start();
    await vi.waitFor(() => expect(page.runningShown.value).toBe(true));
    await page.openCodeConfig();
    expect(warning).toHaveBeenCalledWith('请先暂停自动提单，再修改编码配置');
    page.pause();
    await run;
  });

  it('a time window is sent only with both times; a cleared one changes the local record only', async () => {
    const { messageSuccess } = feedbackSpies();
    const sent = serve({ config: { billingAccountUniqueId: null, reviewAccountUniqueId: null }, accounts: [] });
    const page = mountPage();
    await page.changeRange('autoSendExcel', { startTime: '10:00:00', endTime: '11:00:00' });
    await page.changeRange('autoBill', { startTime: '', endTime: '' });
    expect(sent.filter((r) => r.url === '/user/timeConfig').map((r) => r.data)).toEqual([{ autoSendExcel: { startTime: '10:00:00', endTime: '11:00:00' } }]);
    expect(messageSuccess).toHaveBeenCalledWith('自动发送报告时间已更新');
    expect(useUserInfoStore().userInfo.timeConfig.autoBill).toEqual({ startTime: '', endTime: '' });
    expect(page.canStart.value).toBe(false);
  });

  it.each([
    ['A1, B2，C3', ['A1', 'B2', 'C3']],
    [' A1 ,,A1，', ['A1']],
    ['', []],
  ])('parseProductCodes(%j)', (text, codes) => {
    expect(parseProductCodes(text)).toEqual(codes);
  });

  it('the dialog shows the codes joined with "，" whenever it opens, and emits the parsed list', async () => {
    const w = mount(CodeConfigModal, { props: { open: false, provDrugCodes: ['A1', 'B2'] }, global: { plugins: [Antd] }, attachTo: document.body });
    await w.setProps({ open: true });
    const area = document.body.querySelector('textarea[data-field="codes"]') as HTMLTextAreaElement;
    expect(area.value).toBe('A1，B2');
    area.value = 'X9, Y8，X9';
    area.dispatchEvent(new Event('input'));
    await nextTick();
    (document.body.querySelector('.code-config-modal .ant-btn-primary') as HTMLButtonElement).click();
    expect(w.emitted('save')).toEqual([[['X9', 'Y8']]]);
    w.unmount();
  });

  it('TimeRangeConfig shows the summary and emits both times, or empty texts when cleared', async () => {
    const w = mount(TimeRangeConfig, { props: { startTime: '08:00:00', endTime: '18:30:00', summaryPrefix: '自动开单执行时间' }, global: { plugins: [Antd] } });
    expect(w.text()).toContain('自动开单执行时间：08:00:00 ~ 18:30:00');
    await w.setProps({ endTime: '' });
    expect(w.text()).toContain('未配置时间范围');
    const picker = w.findComponent({ name: 'ARangePicker' }).exists() ? w.findComponent({ name: 'ARangePicker' }) : w.findComponent({ name: 'ATimeRangePicker' });
    picker.vm.$emit('change', null);
    expect(w.emitted('change')).toEqual([[{ startTime: '', endTime: '' }]]);
    expect(w.emitted('update:startTime')).toEqual([['']]);
  });

  it('failure records keep one entry per key, the latest, in the order of first appearance', () => {
    const list = [{ key: 'a', m: 1 }, { key: 'b', m: 1 }];
    upsertByKey(list, { key: 'a', m: 2 });
    upsertByKey(list, { key: 'c', m: 1 });
    expect(list).toEqual([{ key: 'a', m: 2 }, { key: 'b', m: 1 }, { key: 'c', m: 1 }]);
  });
});
