import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import Antd from 'ant-design-vue';
import { getActivePinia } from 'pinia';
import { defineComponent, KeepAlive, h, type Component } from 'vue';
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router';
import { envelope, failure, feedbackSpies, freshPinia, scriptServer, type SentRequest } from './helpers';
import { setHostBridge } from '../frame/host';
import { createFakeHostBridge } from '../frame/host-fake.js';
import { useUserInfoStore } from '../frame/stores/user';
import GroupBuyPage from '../platforms/GroupBuyPage.vue';
import PriceAdjustmentPage from '../platforms/PriceAdjustmentPage.vue';

const NOT_LOGGED_IN = '当前用户未登录药师帮后台，请先在医药登录中登录平台账号';
const theme = { id: 3101, title: '冬季爆款拼团', beginDate: '2026-12-01 00:00:00', endDate: '2026-12-31 23:59:59', wsAmount: 1, wsAmountLimit: 10 };
const wholesale = { wholesaleId: 'P1', drugName: '阿莫西林胶囊', pack: '0.25g*24粒', factoryName: '华北制药' };

let wrapper: VueWrapper | null = null;
let loggedIn: boolean;
let sent: SentRequest[];

beforeEach(() => {
  localStorage.clear();
  freshPinia();
  feedbackSpies();
  setHostBridge(createFakeHostBridge({ home: '/home/tester', dirs: ['/home/tester/.brivane'] }));
  loggedIn = false;
  // The server answers the 药师帮 calls only for a user logged in there.
  sent = scriptServer((req) => {
    if (!loggedIn) return failure(NOT_LOGGED_IN);
    if (req.url === '/ysbBack/getGroupThemes' || req.url === '/ysbBack/getAllGroupTheme') return envelope([theme]);
    if (req.url === '/ysbBack/getWholesaleByStatus') return envelope({ results: [wholesale] });
    return envelope(null);
  });
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  document.body.innerHTML = '';
  setHostBridge(undefined);
});

/** The page kept alive by the layout, as the frame does, with another page to go to. */
async function mountKeptAlive(page: Component): Promise<Router> {
  const Other = defineComponent({ name: 'OtherPage', template: '<div class="other">医药登录</div>' });
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/page', component: page },
      { path: '/other', component: Other },
    ],
  });
  await router.push('/page');
  const Layout = defineComponent({
    render: () => h(RouterView, null, { default: ({ Component: C }: { Component: Component }) => h(KeepAlive, null, [h(C)]) }),
  });
  wrapper = mount(Layout, { global: { plugins: [Antd, router, getActivePinia()!] }, attachTo: document.body });
  await flushPromises();
  return router;
}

const ysbCalls = () => sent.filter((r) => r.url.startsWith('/ysbBack/')).length;
const text = () => document.body.textContent ?? '';

async function leaveAndComeBack(router: Router, meanwhile: () => void = () => {}) {
  await router.push('/other');
  await flushPromises();
  meanwhile();
  await router.push('/page');
  await flushPromises();
}

describe.each([
  ['一键拼团', GroupBuyPage, () => document.querySelectorAll('.activity-card').length],
  ['智能调价', PriceAdjustmentPage, () => document.querySelectorAll('.ysb-price .ant-table-tbody tr.ant-table-row').length],
])('%s, kept alive', (_name, page, shown) => {
  it('loads again when shown after a login at 医药登录 changed the platforms, and only then', async () => {
    const router = await mountKeptAlive(page);
    const first = ysbCalls();
    expect(first).toBeGreaterThan(0);
    expect(shown()).toBe(0);

    // Back without a change of the logins: nothing is asked again.
    await leaveAndComeBack(router);
    expect(ysbCalls()).toBe(first);

    await leaveAndComeBack(router, () => {
      loggedIn = true;
      useUserInfoStore().userInfo.activeDrugPlatforms = ['ysb_back'];
    });
    expect(ysbCalls()).toBe(2 * first);
    expect(shown()).toBe(1);
    expect(text()).toMatch(/冬季爆款拼团|阿莫西林胶囊/);

    await leaveAndComeBack(router);
    expect(ysbCalls()).toBe(2 * first);
  });
});

describe('一键拼团 loaded again after the logins went', () => {
  it('shows no theme or product of before and keeps no tick of them', async () => {
    loggedIn = true;
    useUserInfoStore().userInfo.activeDrugPlatforms = ['ysb_back'];
    const router = await mountKeptAlive(GroupBuyPage);
    (document.querySelector('.activity-card') as HTMLElement).click();
    await flushPromises();
    expect(text()).toContain('药师帮后台(1)');

    await leaveAndComeBack(router, () => {
      loggedIn = false;
      useUserInfoStore().userInfo.activeDrugPlatforms = [];
    });
    expect(document.querySelectorAll('.activity-card')).toHaveLength(0);
    expect(text()).toContain('药师帮后台(0)');
  });
});
