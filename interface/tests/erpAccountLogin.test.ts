import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import Antd from 'ant-design-vue';
import ErpAccountLogin from '../erp/ErpAccountLogin.vue';
import { useKxERPStore } from '../erp/kxERPStore';
import { installErpArea } from '../erp/area';
import { useUserInfoStore } from '../frame/stores/user';
import { getEnterpriseErpAccounts } from '../frame/api/client';
import { envelope, failure, feedbackSpies, freshPinia, scriptServer, type Reply, type SentRequest } from './helpers';

installErpArea();

const saved = [
  { uniqueId: 'a1', account: 'cg01', password: 'secret-1', isActive: true, accountInfo: { zhiYMc: ' 采购一 ', buMMc: '采购部' } },
  { uniqueId: 'a2', account: 'kf01', password: 'secret-2', isActive: false, accountInfo: { zhiYMc: '', zhiYBh: 'KF003', buMMc: '' } },
  { uniqueId: 'a3', account: 'xs09', password: 'secret-3', isActive: true, accountInfo: null },
];

let wrapper: VueWrapper | null = null;
let items: unknown[];

function serve(overrides: Record<string, (req: SentRequest) => Reply> = {}) {
  return scriptServer((req) => {
    const own = overrides[`${req.method} ${req.url}`];
    if (own) return own(req);
    switch (`${req.method} ${req.url}`) {
      case 'GET /enterpriseErpAccounts/current':
        return envelope({ providerCode: 'de_rur', requiresLogin: true, items });
      case 'GET /httperp/session':
        return envelope({ captcha: '1234', JSESSIONID: 'JS-NEW' });
      case 'POST /httperp/erpLogin':
        return req.params?.password === 'good' ? envelope({ buMMc: '采购部', zhiYMc: '采购二', zhiYId: 'ZY4' }) : failure('ERP用户名或密码错误');
      case 'POST /enterpriseErpAccounts/current': {
        const b = req.data as { account: string; accountInfo: Record<string, unknown> };
        const added = { uniqueId: 'a4', account: b.account, password: 'p', isActive: true, accountInfo: b.accountInfo };
        items = [...items, added];
        return envelope(added);
      }
      case 'DELETE /enterpriseErpAccounts/current/a1':
        items = items.slice(1);
        return envelope(true);
      default:
        return failure(`unexpected ${req.method} ${req.url}`);
    }
  });
}

async function mountPage() {
  const pinia = freshPinia();
  useUserInfoStore().applyUserRecord({ uniqueId: 'u1', accessToken: 't', role: 'erp_internal', enterpriseOrganization: { uniqueId: 'e1', organizationName: '企业' } });
  wrapper = mount(ErpAccountLogin, { global: { plugins: [Antd, pinia] }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

const entries = () => wrapper!.findAll('.erp-login__item').map((li) => [li.find('.erp-login__name').text(), li.find('.erp-login__department').text()]);
const loginButton = () => wrapper!.find('.erp-login__form button');

async function typeCredentials(account: string, password: string) {
  await wrapper!.find('[data-field="erp-account"] input, input[data-field="erp-account"]').setValue(account);
  await wrapper!.find('input[type="password"]').setValue(password);
}

beforeEach(() => {
  localStorage.clear();
  items = saved.slice();
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  useKxERPStore().clearSession();
});

describe('ERP account login page', () => {
  it('lists every saved account (inactive too) by staff name, staff number or user name, "未登录" without a department, never a password', async () => {
    feedbackSpies();
    serve();
    await mountPage();
    expect(entries()).toEqual([
      ['采购一', '采购部'],
      ['KF003', '未登录'],
      ['xs09', '未登录'],
    ]);
    expect(wrapper!.text()).not.toMatch(/secret/);
  });

  it('a login opens a session, logs in, starts the refresh, reloads the list and empties the fields', async () => {
    const spies = feedbackSpies();
    const sent = serve();
    await mountPage();
    expect(loginButton().attributes('disabled')).toBeDefined();
    await typeCredentials(' cg02 ', 'good ');
    expect(loginButton().attributes('disabled')).toBeUndefined();
    await loginButton().trigger('click');
    await flushPromises();
    expect(sent.slice(1).map((r) => `${r.method} ${r.url}`)).toEqual([
      'GET /httperp/session',
      'POST /httperp/erpLogin',
      'POST /enterpriseErpAccounts/current',
      'GET /enterpriseErpAccounts/current',
    ]);
    expect(sent[2].params).toMatchObject({ username: 'cg02', password: 'good', captcha: '1234' });
    expect(useKxERPStore().hasRefreshTimer()).toBe(true);
    expect(entries().at(-1)).toEqual(['采购二', '采购部']);
    expect(spies.messageSuccess).toHaveBeenCalledWith('ERP登录成功');
    expect((wrapper!.find('input[type="password"]').element as HTMLInputElement).value).toBe('');
  });

  it('a refused login keeps the fields; Enter with an empty account sends nothing', async () => {
    const spies = feedbackSpies();
    const sent = serve();
    await mountPage();
    await typeCredentials('', 'bad');
    await wrapper!.find('input[type="password"]').trigger('keydown', { key: 'Enter', keyCode: 13 });
    await flushPromises();
    expect(sent).toHaveLength(1);
    await typeCredentials('cg02', 'bad');
    await loginButton().trigger('click');
    await flushPromises();
    expect(spies.error).toHaveBeenCalledWith({ message: 'ERP登录失败', description: 'ERP用户名或密码错误', conditions: [expect.any(String)] });
    expect((wrapper!.find('input[type="password"]').element as HTMLInputElement).value).toBe('bad');
    expect(useKxERPStore().hasRefreshTimer()).toBe(false);
  });

  it('once the login saved the account, a failed reload shows only its own notification', async () => {
    const spies = feedbackSpies();
    let lists = 0;
    serve({ 'GET /enterpriseErpAccounts/current': () => (++lists === 1 ? envelope({ providerCode: 'de_rur', requiresLogin: true, items }) : failure('列表不可用')) });
    await mountPage();
    await typeCredentials('cg02', 'good');
    await loginButton().trigger('click');
    await flushPromises();
    expect(spies.messageSuccess).toHaveBeenCalledWith('ERP登录成功');
    expect(spies.messageError).not.toHaveBeenCalled();
    expect(spies.error.mock.calls.map((c) => (c[0] as { message: string }).message)).toEqual(['获取企业 ERP 账号异常']);
    expect(useKxERPStore().getAccountSession('a4')).toBeDefined();
  });

  it('a list that failed as the page was first shown is taken from the next good read of it (the automatic sign-in\'s, another page\'s)', async () => {
    feedbackSpies();
    let fails = true;
    serve({ 'GET /enterpriseErpAccounts/current': () => (fails ? failure('忙') : envelope({ providerCode: 'de_rur', requiresLogin: true, items })) });
    await mountPage();
    expect(entries()).toEqual([]);
    fails = false;
    await getEnterpriseErpAccounts();
    await flushPromises();
    expect(entries().map(([name]) => name)).toEqual(['采购一', 'KF003', 'xs09']);
  });

  it('" × " deletes the account, its session and reloads; a failed deletion keeps the list', async () => {
    const spies = feedbackSpies();
    const sent = serve();
    await mountPage();
    useKxERPStore().setAccountSession({ accountUniqueId: 'a1', account: 'cg01', accountInfo: {}, dsid: 'D', JSESSIONID: 'J' });
    await wrapper!.findAll('.erp-login__delete')[0].trigger('click');
    await flushPromises();
    expect(sent.map((r) => `${r.method} ${r.url}`).slice(-2)).toEqual(['DELETE /enterpriseErpAccounts/current/a1', 'GET /enterpriseErpAccounts/current']);
    expect(useKxERPStore().getAccountSession('a1')).toBeUndefined();
    expect(spies.messageSuccess).toHaveBeenCalledWith('ERP账号已删除');
    expect(entries()).toHaveLength(2);
    const before = sent.length;
    await wrapper!.findAll('.erp-login__delete')[0].trigger('click');
    await vi.waitFor(() => expect(spies.error).toHaveBeenCalledWith(expect.objectContaining({ message: '删除企业 ERP 账号异常' })));
    expect(sent.length).toBe(before + 1);
  });
});
