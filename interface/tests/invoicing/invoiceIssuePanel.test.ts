import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import Antd from 'ant-design-vue';
import { createPinia, setActivePinia } from 'pinia';
import InvoiceIssuePanel from '../../invoicing/InvoiceIssuePanel.vue';
import { useInvoiceWorkbenchPreferencesStore } from '../../invoicing/automationStore';
import { normalizeSellerInfo } from '../../invoicing/sellerInfo';

let wrapper: VueWrapper | null = null;

beforeEach(() => {
  localStorage.clear();
  setActivePinia(createPinia());
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  document.body.innerHTML = '';
});

const seller = normalizeSellerInfo({
  xsfmc: '云枢医药有限公司',
  xsfnsrsbh: '91330100MA2ABCDE1X',
  kpr: '张三',
  bankAccounts: [
    { index: '0', bankCode: '102', bankName: '中国工商银行杭州分行', accountNo: '1202' },
    { index: '1', bankCode: '105', bankName: '中国建设银行杭州支行', accountNo: '3305' },
  ],
});

function mountPanel(props: Record<string, unknown>) {
  wrapper = mount(InvoiceIssuePanel, { props, global: { plugins: [Antd, createPinia()] }, attachTo: document.body });
  return wrapper;
}

const startButton = () => wrapper!.find('.issue-panel__start').element as HTMLButtonElement;
const busyWarning = () => wrapper!.text().includes('当前模式所需的企业开票运行权已被占用，后端将拒绝重复启动。');
const channel = (name: 'online' | 'offline', active: boolean) => ({ channel: name, channelText: name === 'online' ? '线上' : '线下', active });

describe('InvoiceIssuePanel', () => {
  it.each([
    ['all, offline occupied', 'all', [channel('online', false), channel('offline', true)], ['ysb_back'], true, true],
    ['offline, online occupied', 'offline', [channel('online', true), channel('offline', false)], [], false, false],
    ['online, online occupied', 'online', [channel('online', true), channel('offline', false)], ['ysb_back'], true, true],
    ['online, no platform logged in', 'online', [channel('online', false), channel('offline', false)], [], true, false],
    ['all, both free', 'all', [channel('online', false), channel('offline', false)], [], false, false],
  ])('%s: start disabled %s', async (_n, mode, channels, platforms, disabled, warning) => {
    setActivePinia(createPinia());
    wrapper = mount(InvoiceIssuePanel, {
      props: { runtimeChannels: channels, activeDrugPlatforms: platforms, runtimeStatusAvailable: true },
      global: { plugins: [Antd] },
    });
    useInvoiceWorkbenchPreferencesStore().setPreferredIssueMode(mode);
    await flushPromises();
    expect(startButton().disabled).toBe(disabled);
    expect(busyWarning()).toBe(warning);
  });

  it('emits the seller once per fingerprint while running; another account emits again; a new run gets it again', async () => {
    mountPanel({ sellerInfo: seller, isRunning: false });
    await flushPromises();
    expect(wrapper!.emitted('seller-ready')).toBeUndefined();
    await wrapper!.setProps({ isRunning: true });
    await wrapper!.setProps({ sellerInfo: { ...seller } });
    const emitted = () => (wrapper!.emitted('seller-ready') ?? []).map((e) => (e[0] as typeof seller).xsfyhzh);
    expect(emitted()).toEqual(['1202']);

    // Choosing another account (the choice is disabled while running: choose before the run).
    await wrapper!.setProps({ isRunning: false });
    const select = wrapper!.findComponent({ name: 'ASelect' });
    select.vm.$emit('update:value', '1|105|3305');
    await flushPromises();
    expect(wrapper!.text()).toContain('中国建设银行杭州支行');
    await wrapper!.setProps({ isRunning: true });
    select.vm.$emit('update:value', '1|105|3305');
    await flushPromises();
    expect(emitted()).toEqual(['1202', '3305']);

    await wrapper!.find('.issue-panel__start').trigger('click');
    expect(wrapper!.emitted('submit')).toBeUndefined(); // disabled while running
    await wrapper!.setProps({ isRunning: false });
    await wrapper!.find('.issue-panel__start').trigger('click');
    const request = wrapper!.emitted('submit')![0][0] as Record<string, any>;
    expect(request).toMatchObject({ issueMode: 'all', offlineInvoiceRequested: false, sellerInfo: { xsfkhh: '中国建设银行杭州支行', xsfyhzh: '3305' } });
  });

  it('the seller warning names the code, else 503; the offline button follows the request state', async () => {
    mountPanel({ sellerInfo: seller, sellerBusinessOk: false, isRunning: true, offlineRequested: true });
    await flushPromises();
    expect(wrapper!.text()).toContain('销售方接口响应异常，code=503，请查看“运行动态”页签或原始响应。');
    await wrapper!.setProps({ sellerEventCode: 500 });
    expect(wrapper!.text()).toContain('code=500');
    const offline = wrapper!.find('.issue-panel__offline-button');
    expect(offline.text()).toBe('已请求处理线下发票');
    expect((offline.element as HTMLButtonElement).disabled).toBe(true);
    await wrapper!.setProps({ offlineRequested: false });
    expect(offline.text()).toBe('处理线下发票');
    await offline.trigger('click');
    expect(wrapper!.emitted('request-offline')).toHaveLength(1);
  });
});
