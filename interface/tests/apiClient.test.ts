import { beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h } from 'vue';
import { mount } from '@vue/test-utils';
import {
  apiClient,
  followRead,
  getEnterpriseErpAccounts,
  readOfGet,
  useEnterpriseErpAccounts,
  isAuthExemptUrl,
  isSessionBlocked,
  isSessionLost,
  isAbortError,
  requireApiData,
  unwrapApiResult,
  SessionBlockedError,
  SESSION_NOTICE_KEY,
} from '../frame/api/client';
import { failOperation, raiseOperation, reportOperation } from '../frame/api/operations';
import { getCurrentUser, SIGN_IN_NOTICE_KEY, userLogin } from '../frame/api/user';
import { notices } from '../frame/notices';
import { apiBaseUrl } from '../frame/api/config';
import { useUserInfoStore } from '../frame/stores/user';
import { usePageTabsStore } from '../frame/stores/tabs';
import { useKxERPStore } from '../erp/kxERPStore';
import { router } from '../frame/router';
import * as capture from '../frame/errorCapture';
import { envelope, failure, feedbackSpies, flush, freshPinia, scriptServer } from './helpers';
import { installErpArea } from '../erp/area';
import { AUTO_LOGIN_NOTICE_KEY } from '../erp/erpApi';
import { installRoutes } from '../routes';

installRoutes();
installErpArea();

beforeEach(async () => {
  localStorage.clear();
  sessionStorage.clear();
  freshPinia();
  capture.resetRepeatTable();
});

function signIn() {
  useUserInfoStore().applyUserRecord({ accessToken: 'tok-1', uniqueId: 'u1', role: 'user' });
  usePageTabsStore().openTab({ key: 'home', title: '首页', pathName: 'home' });
}

describe('request preparation', () => {
  it('the base ends in /api/brivane/ and paths join with one slash', async () => {
    expect(apiBaseUrl).toMatch(/^https?:\/\/[^/]+\/api\/brivane\/$/);
    const sent = scriptServer(() => envelope(1));
    await apiClient.get('/user/me');
    expect(sent[0].url).toBe('/user/me');
  });

  it('a local host build may name the origin on its bridge; anything else keeps the built-in one', async () => {
    const cases: Array<[unknown, string]> = [
      ['http://127.0.0.1:41234/', 'http://127.0.0.1:41234/api/brivane/'],
      [undefined, apiBaseUrl],
      [42, apiBaseUrl],
    ];
    for (const [apiOrigin, expected] of cases) {
      vi.resetModules();
      window.__BRIVANE_HOST__ = { apiOrigin } as unknown as Window['__BRIVANE_HOST__'];
      try {
        expect((await import('../frame/api/config')).apiBaseUrl).toBe(expected);
      } finally {
        delete window.__BRIVANE_HOST__;
      }
    }
  });

  it('without a login every request carries an empty bearer token and empty ERP headers', async () => {
    const sent = scriptServer(() => envelope(1));
    await apiClient.post('/anything', { a: 1 }, { headers: { authorization: 'Bearer forged' } });
    const h = sent[0].headers;
    // Header values lose trailing blanks on the way out (as in every browser).
    const auth = Object.keys(h).filter((k) => k.toLowerCase() === 'authorization');
    expect(auth).toHaveLength(1);
    expect(h[auth[0]]).toMatch(/^Bearer ?$/);
    const accept = Object.entries(h).filter(([k]) => k.toLowerCase() === 'accept');
    expect(accept).toEqual([[expect.any(String), 'application/json']]);
    expect([h.dsid, h.JSESSIONID]).toEqual(['', '']);
  });

  it('fills in the default ERP pair only where the caller set none, in any letter case', async () => {
    useKxERPStore().setAccountSession({ accountUniqueId: 'a', account: 'cg', accountInfo: {}, dsid: 'D1', JSESSIONID: 'J1' });
    const sent = scriptServer(() => envelope(1));
    await apiClient.get('/x', { headers: { DSID: 'mine' } });
    await apiClient.get('/x', { headers: { jsessionid: 'mine-j' } });
    await apiClient.get('/x');
    expect(sent.map((r) => [r.headers.DSID ?? r.headers.dsid, r.headers.jsessionid ?? r.headers.JSESSIONID])).toEqual([
      ['mine', 'J1'],
      ['D1', 'mine-j'],
      ['D1', 'J1'],
    ]);
  });

  it.each([
    ['/ysbBack/getOrders', 600000],
    ['/ysbBack/getOrders?page=2', 600000],
    ['/ysbBack/getOrders#x', 600000],
    ['/ysbBack/getOrdersDetail', 360000],
    ['/user/me', 360000],
  ])('time-out of %s is %i ms', async (url, timeout) => {
    const sent = scriptServer(() => envelope(1));
    await apiClient.get(url);
    expect(sent[0].timeout).toBe(timeout);
  });

  it('an /httperp request without any ERP session fails before it is sent, unless SKIP-AUTH', async () => {
    const { error } = feedbackSpies();
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const sent = scriptServer(() => envelope(1));
    await expect(apiClient.post('/httperp/billing', {})).rejects.toThrow('ERP账户未配置');
    expect(sent).toHaveLength(0);
    expect(error).toHaveBeenCalledWith({ message: 'ERP账户未配置', description: '请先添加ERP账户' });
    expect(consoleError).toHaveBeenCalledWith('请求失败:', 'ERP账户未配置');
    await apiClient.get('/httperp/session', { headers: { 'SKIP-AUTH': true } });
    expect(sent).toHaveLength(1);
  });
});

describe('replies', () => {
  it('resolves with the body of a non-2xx reply and rejects when there is none', async () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    scriptServer((r) => (r.url === '/with-body' ? { status: 500, ...failure('服务器忙') } : { status: 502 }));
    await expect(apiClient.get('/with-body')).resolves.toMatchObject({ ok: false, msg: '服务器忙' });
    await expect(apiClient.get('/empty')).rejects.toThrow('502');
    expect(consoleError).toHaveBeenCalledWith('请求失败:', expect.stringContaining('502'));
  });

  it('hands ok-false replies and failed requests to the error capture, except /systemLog/write', async () => {
    const send = vi.spyOn(capture.reportSender, 'send');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    scriptServer((r) => (r.url.startsWith('/net') ? 'network-error' : failure('不行')));
    await apiClient.get('/a');
    await apiClient.get('/systemLog/write');
    await apiClient.get('/net').catch(() => {});
    await apiClient.get('/systemLog/write/x').catch(() => {});
    expect(send.mock.calls.map((c) => [c[0].source, c[0].message])).toEqual([
      ['api.response', '不行'],
      ['api.request', 'Network Error'],
    ]);
  });
});

describe('session invalid (40001)', () => {
  it('logs out once when several replies under way come back with 40001', async () => {
    const { warning } = feedbackSpies();
    await router.push('/login');
    signIn();
    await router.replace('/layout/home').catch(() => {});
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    scriptServer(async () => {
      await gate;
      return failure('登录已过期', 40001);
    });
    const pending = [apiClient.get('/a'), apiClient.get('/b'), apiClient.get('/c')];
    await flush();
    release();
    const replies = await Promise.all(pending);
    expect(replies.every((r) => r.code === 40001)).toBe(true);
    expect(warning).toHaveBeenCalledTimes(1);
    expect(warning).toHaveBeenCalledWith({ key: SESSION_NOTICE_KEY, message: '登录已失效', description: '登录已过期' });
    expect(useUserInfoStore().userInfo.accessToken).toBe('');
    expect(usePageTabsStore().tabs).toEqual([]);
    await flush();
    expect(router.currentRoute.value.name).toBe('login');
  });

  it('numeric-text code counts; an empty message says 请重新登录', async () => {
    const { warning } = feedbackSpies();
    signIn();
    scriptServer(() => ({ status: 401, body: { ok: false, msg: '', code: '40001' } }));
    await apiClient.get('/a');
    expect(warning).toHaveBeenCalledWith({ key: SESSION_NOTICE_KEY, message: '登录已失效', description: '请重新登录' });
  });

  it('blocks every request except sign-in paths and SKIP-AUTH until a successful sign-in', async () => {
    feedbackSpies();
    signIn();
    const sent = scriptServer((r) => {
      if (r.url === '/user/login') return r.params?.password === 'good' ? envelope({}) : failure('密码错误');
      if (r.url === '/first') return failure('', 40001);
      return envelope(1);
    });
    await apiClient.get('/first');
    expect(isSessionBlocked()).toBe(true);
    sent.length = 0;

    const blocked = await apiClient.get('/user/me').catch((e) => e);
    expect(blocked).toBeInstanceOf(SessionBlockedError);
    expect(blocked.message).toBe('登录已失效，请重新登录');
    expect(blocked.authSessionInvalidBlocked).toBe(true);
    await apiClient.post('/verifyCode/sendVerifyCode', {});
    await apiClient.get('/httperp/session', { headers: { 'SKIP-AUTH': true } });
    await apiClient.post('/user/login', {}, { params: { password: 'bad' } });
    expect(isSessionBlocked()).toBe(true);
    await apiClient.post('/user/login', {}, { params: { password: 'good' } });
    expect(isSessionBlocked()).toBe(false);
    await apiClient.get('/user/me');
    expect(sent.map((r) => r.url)).toEqual(['/verifyCode/sendVerifyCode', '/httperp/session', '/user/login', '/user/login', '/user/me']);
  });

  it.each([
    ['an exempt URL', '/user/login', {}],
    ['a SKIP-AUTH request', '/httperp/erpLogin', { 'SKIP-AUTH': true }],
  ])('a 40001 reply to %s does not log out', async (_name, url, headers) => {
    const { warning } = feedbackSpies();
    signIn();
    scriptServer(() => failure('x', 40001));
    await apiClient.post(url, {}, { headers });
    expect(warning).not.toHaveBeenCalled();
    expect(isSessionBlocked()).toBe(false);
    expect(useUserInfoStore().userInfo.accessToken).toBe('tok-1');
  });

  it('a lost session is said once, by its own notice: the calls it fails show nothing of their own, and still fail', async () => {
    // The styles of the server's operations, each a call of its own path.
    const calls: Array<[string, () => Promise<unknown>]> = [
      ['raise (获取当前用户)', () => getCurrentUser()],
      ['raise, a new error with the message', () => raiseOperation('w', () => apiClient.get('/w'), { rethrow: 'message' })],
      ['unwrapApiResult', () => unwrapApiResult('x', apiClient.get('/x'))],
      ['report', () => reportOperation('y', () => apiClient.get('/y'), () => 1)],
      ['fail', () => failOperation('z', () => apiClient.get('/z'))],
    ];
    // Each call as the one whose reply loses the session, then while the session is blocked.
    for (const [name, call] of calls) {
      const { warning, error, messageError } = feedbackSpies();
      signIn();
      scriptServer(() => failure('登录已失效，请重新登录', 40001));
      const outcomes = [await call().catch((e) => e), await call().catch((e) => e)];
      expect(warning.mock.calls, name).toEqual([[{ key: SESSION_NOTICE_KEY, message: '登录已失效', description: '登录已失效，请重新登录' }]]);
      expect([error.mock.calls, messageError.mock.calls], name).toEqual([[], []]);
      // The callers still hear of the failure (a report-style call resolves with nothing).
      expect(
        outcomes.map((o) => o === undefined || isSessionLost(o)),
        name,
      ).toEqual([true, true]);
      vi.restoreAllMocks();
    }
  });

  it('a successful sign-in closes the notices of a failed sign-in and of the lost session', async () => {
    const { warning, error } = feedbackSpies();
    const close = vi.spyOn(notices, 'close').mockImplementation(() => undefined);
    signIn();
    scriptServer((r) => {
      if (r.url !== '/user/login') return failure('登录已失效，请重新登录', 40001);
      if (r.params?.password === 'down') return 'network-error';
      return r.params?.password === 'good' ? envelope({ accessToken: 'tok-2' }) : failure('账号或密码错误');
    });
    await apiClient.get('/user/me');
    expect(await userLogin('a@b.c', 'bad')).toBeUndefined();
    expect(await userLogin('a@b.c', 'down')).toBeUndefined();
    expect(warning.mock.calls).toEqual([[{ key: SESSION_NOTICE_KEY, message: '登录已失效', description: '登录已失效，请重新登录' }]]);
    expect(error.mock.calls).toEqual([
      [{ key: SIGN_IN_NOTICE_KEY, message: '用户登录错误', description: '账号或密码错误' }],
      [{ key: SIGN_IN_NOTICE_KEY, message: '用户登录异常', description: 'AxiosError: Network Error' }],
    ]);
    // (The lost session closed the ERP area's notice of the user's accounts.)
    const closed = () => close.mock.calls.map(([key]) => key).filter((key) => key !== AUTO_LOGIN_NOTICE_KEY);
    expect(closed()).toEqual([]);
    expect(await userLogin('a@b.c', 'good')).toEqual({ accessToken: 'tok-2' });
    expect(closed().sort()).toEqual([SESSION_NOTICE_KEY, SIGN_IN_NOTICE_KEY].sort());
  });

  it('isAuthExemptUrl', () => {
    expect(['/user/login?a=1', '/user/createUser', '/user/resetUserPassword', '/verifyCode/sendAdminVerifyCode'].every(isAuthExemptUrl)).toBe(true);
    expect(['/user/me', '/user/loginHistory'.replace('login', 'logs'), ''].some(isAuthExemptUrl)).toBe(false);
  });
});

describe('requireApiData and unwrapApiResult', () => {
  it.each([
    [{ ok: true, msg: '', data: null }, '获取X失败'],
    [{ ok: true, msg: 'hi' }, '获取X失败'],
    [{ ok: false, msg: '', data: 1 }, '获取X失败'],
    [{ msg: '', data: 1 }, '获取X失败'],
    [{ ok: false, msg: '没有权限', data: 1 }, '没有权限'],
  ])('%j throws %s', (env, text) => {
    expect(() => requireApiData(env as never, '获取X')).toThrow(text);
  });

  it('returns data, including falsy values other than null', () => {
    expect(requireApiData({ ok: true, msg: '', data: 0 }, 'x')).toBe(0);
    expect(requireApiData({ ok: true, msg: '', data: false }, 'x')).toBe(false);
  });

  it('unwrapApiResult notifies "<operation>异常" with the error text form and throws on', async () => {
    const { error } = feedbackSpies();
    await expect(unwrapApiResult('获取当前用户', Promise.resolve({ ok: false, msg: '' }))).rejects.toThrow('获取当前用户失败');
    expect(error).toHaveBeenCalledWith({ message: '获取当前用户异常', description: 'Error: 获取当前用户失败' });
    await expect(unwrapApiResult('x', Promise.reject(new TypeError('boom')))).rejects.toThrow('boom');
    expect(error).toHaveBeenLastCalledWith({ message: 'x异常', description: 'TypeError: boom' });
  });
});

describe('the caller\'s abort signal', () => {
  it('aborting a request under way rejects it at once, silently: nothing captured, nothing on the console', async () => {
    const spyRequest = vi.spyOn(capture, 'captureApiRequestError');
    const spyConsole = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const sent = scriptServer(() => new Promise(() => undefined));
    const controller = new AbortController();
    const pending = apiClient.get('/ysbBack/getOrders', { params: { status: '2' }, signal: controller.signal });
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    controller.abort();
    const error = await pending.catch((e: unknown) => e);
    expect(isAbortError(error)).toBe(true);
    expect(spyRequest).not.toHaveBeenCalled();
    expect(spyConsole).not.toHaveBeenCalled();
  });

  it('an aborted signal sends nothing; callers without a signal keep their requests as before', async () => {
    const sent = scriptServer(() => envelope('ok'));
    const controller = new AbortController();
    controller.abort();
    const error = await apiClient.post('/x', {}, { signal: controller.signal }).catch((e: unknown) => e);
    expect(isAbortError(error)).toBe(true);
    expect(sent).toHaveLength(0);
    const reply = await apiClient.get('/x', { params: { a: 1 } });
    expect([reply.data, sent[0].signal, sent[0].timeout]).toEqual(['ok', undefined, 360000]);
  });

  it('a network failure is still a failure, not an abort', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    scriptServer(() => 'network-error');
    const error = await apiClient.get('/x', { signal: new AbortController().signal }).catch((e: unknown) => e);
    expect(isAbortError(error)).toBe(false);
  });
});

describe('following a read', () => {
  it('every good reply of the read, whoever asks, hands its data to the followers; failures, other reads and a stopped follower get nothing', async () => {
    const replies: Record<string, () => ReturnType<typeof envelope> | ReturnType<typeof failure>> = {
      '/list?': () => envelope({ n: 1 }),
      '/list?page=2': () => envelope({ n: 2 }),
      '/other?': () => envelope({ n: 3 }),
    };
    scriptServer((r) => replies[`${r.url}?${new URLSearchParams(r.params as Record<string, string>)}`]());
    const seen: unknown[] = [];
    const stop = followRead(readOfGet('/list'), (data) => seen.push(data));
    // A follower that fails takes the reply from neither its caller nor the other followers.
    const stopBroken = followRead(readOfGet('/list'), () => {
      throw new Error('broken');
    });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await apiClient.get('/list')).toEqual({ ok: true, msg: '', data: { n: 1 }, code: 200 });
    await apiClient.get('/list', { params: { page: 2 } });
    await apiClient.get('/other');
    replies['/list?'] = () => failure('忙');
    await apiClient.get('/list');
    // A change to the same path is no read.
    await apiClient.post('/list', {}).catch(() => undefined);
    expect(seen).toEqual([{ n: 1 }]);
    expect(logged).toHaveBeenCalledTimes(1);
    stopBroken();
    replies['/list?'] = () => envelope({ n: 4 });
    await apiClient.get('/list');
    stop();
    await apiClient.get('/list');
    expect(seen).toEqual([{ n: 1 }, { n: 4 }]);
    expect(logged).toHaveBeenCalledTimes(1);
  });

  it('a component follows while it lives: the enterprise\'s ERP account list read by anyone reaches it until it is unmounted', async () => {
    scriptServer(() => envelope({ providerCode: 'de_rur', requiresLogin: true, items: [{ uniqueId: 'a', account: 'cg01' }] }));
    const lists: unknown[] = [];
    const wrapper = mount(defineComponent({ setup: () => (useEnterpriseErpAccounts((list) => lists.push(list.items)), () => h('div')) }));
    await getEnterpriseErpAccounts();
    wrapper.unmount();
    await getEnterpriseErpAccounts();
    expect(lists).toEqual([[{ uniqueId: 'a', account: 'cg01' }]]);
  });
});
