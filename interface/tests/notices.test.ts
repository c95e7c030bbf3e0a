// The frame's notices on the kit's own notifications (happy-dom): each thing said once while it is
// shown, a failure's cause said once for the calls it failed, a keyed notice closed by its key,
// the 300 s starting anew when the same is said again, the place below the header; a notice that
// goes once what it says is no longer so (the read that failed succeeded, the platform's login
// made), in whatever way it was given, and stays its 300 s while it is still so.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NOTICE_SECONDS, notices } from '../frame/notices';
import { HEADER_HEIGHT } from '../frame/layout/header';
import { apiClient, unwrapApiResult } from '../frame/api/client';
import { failOperation, notifyFailure, raiseOperation, reportOperation } from '../frame/api/operations';
import { readJsonFile } from '../frame/dataFiles';
import { errorMessage } from '../frame/format';
import { fetchCodeConfig, fetchErpAccountConfig, fetchYsbOrders } from '../erp/autoBill/autoBillApi';
import { loadYycWarehouses } from '../erp/supply/yyc';
import { inspectBuyerProfile, searchOfflineInvoiceDemands } from '../invoicing/offline/offlineInvoiceApi';
import { setHostBridge } from '../frame/host';
import { createFakeHostBridge } from '../frame/host-fake.js';
import { installPlatformsArea } from '../platforms/area';
import { missingLogin } from '../platforms/drugPlatformLogins';
import { envelope, failure, freshPinia, scriptServer, type Reply } from './helpers';

/** The notices on the screen: [title, text] (those leaving aside). */
function onScreen(): Array<[string, string]> {
  return [...document.querySelectorAll('.ant-notification-notice')]
    .filter((n) => !/-leave/.test(n.className))
    .map((n) => [n.querySelector('.ant-notification-notice-message')?.textContent ?? '', n.querySelector('.ant-notification-notice-description')?.textContent ?? '']);
}

/** Until the kit has drawn what it was given (it opens its notices after a promise and a render). */
async function drawn() {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
}

const CAUSE = '未登录药师帮后台，请先在【医药登录】登录药师帮后台账号';

describe('notices', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(async () => {
    // Closed as the user closes them: the next test starts with none shown.
    document.querySelectorAll<HTMLElement>('.ant-notification-notice-close').forEach((b) => b.click());
    await drawn();
    vi.useRealTimers();
  });

  it('the same notice again refreshes the one shown; one cause of several calls is said once, under their titles; another kind or cause stands apart', async () => {
    notices.error({ message: '获取药师帮批购包邮数据错误', description: CAUSE });
    notices.error({ message: '获取药师帮报团主题错误', description: CAUSE });
    notices.error({ message: '获取药师帮批购包邮数据错误', description: CAUSE });
    notices.error({ message: '药师帮后台获取所有搜索报团主题错误', description: CAUSE });
    notices.warning({ message: '读取-ysb-数据为空' });
    notices.warning({ message: '读取-ysb-数据为空' });
    notices.warning({ message: '主题不全', description: '请选择【药师帮后台】报团主题' });
    notices.error({ message: '获取当前用户异常', description: 'AxiosError: Network Error' });
    notices.warning({ message: '提示', description: CAUSE });
    await drawn();
    expect(onScreen()).toEqual([
      ['获取药师帮批购包邮数据错误、获取药师帮报团主题错误、药师帮后台获取所有搜索报团主题错误', CAUSE],
      ['读取-ysb-数据为空', ''],
      ['主题不全', '请选择【药师帮后台】报团主题'],
      ['获取当前用户异常', 'AxiosError: Network Error'],
      ['提示', CAUSE],
    ]);
  });

  it('a keyed notice: shown again under its key it replaces itself; close(key) takes only its title away, the last one closes the notice', async () => {
    notices.error({ key: 'themes', message: '获取药师帮报团主题错误', description: CAUSE });
    notices.error({ key: 'products', message: '获取药师帮批购包邮数据错误', description: CAUSE });
    notices.error({ message: '其他调用错误', description: CAUSE });
    await drawn();
    expect(onScreen()).toEqual([['获取药师帮报团主题错误、获取药师帮批购包邮数据错误、其他调用错误', CAUSE]]);

    notices.close('themes');
    await drawn();
    expect(onScreen()).toEqual([['获取药师帮批购包邮数据错误、其他调用错误', CAUSE]]);
    expect([notices.isShown('themes'), notices.isShown('products')]).toEqual([false, true]);

    // The same key with another text: the earlier title goes, the new one stands on its own.
    notices.error({ key: 'products', message: '获取药师帮批购包邮数据异常', description: 'AxiosError: Network Error' });
    await drawn();
    expect(onScreen()).toEqual([
      ['其他调用错误', CAUSE],
      ['获取药师帮批购包邮数据异常', 'AxiosError: Network Error'],
    ]);
    notices.close('products');
    notices.close('nothing shown under it');
    await drawn();
    expect(onScreen()).toEqual([['其他调用错误', CAUSE]]);
  });

  it('a notice stays 300 s, and 300 s from the last time it was said; one closed by hand is said afresh', async () => {
    expect(NOTICE_SECONDS).toBe(300);
    notices.error({ message: '获取药师帮报团主题错误', description: CAUSE });
    notices.warning({ message: '数据警告', description: '数量（12）不能大于可销库存（10）', duration: 120 });
    await drawn();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(onScreen().map(([title]) => title)).toEqual(['获取药师帮报团主题错误', '数据警告']);
    await vi.advanceTimersByTimeAsync(60_000 + 100);
    expect(onScreen().map(([title]) => title)).toEqual(['获取药师帮报团主题错误']);

    // Said again at 200 s: it stays until 500 s, then goes.
    await vi.advanceTimersByTimeAsync(80_000);
    notices.error({ message: '获取药师帮报团主题错误', description: CAUSE });
    await drawn();
    await vi.advanceTimersByTimeAsync(299_000);
    expect(onScreen()).toHaveLength(1);
    // Said a third time at 499 s (the kit's timer starts anew each time, not only every other).
    notices.error({ message: '获取药师帮报团主题错误', description: CAUSE });
    await drawn();
    await vi.advanceTimersByTimeAsync(299_000);
    expect(onScreen()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(onScreen()).toEqual([]);

    notices.error({ message: '获取药师帮报团主题错误', description: CAUSE });
    await drawn();
    [...document.querySelectorAll<HTMLElement>('.ant-notification-notice:not([class*="-leave"]) .ant-notification-notice-close')].forEach((b) => b.click());
    await drawn();
    expect(onScreen()).toEqual([]);
    notices.error({ message: '获取药师帮报团主题错误', description: CAUSE });
    await drawn();
    expect(onScreen()).toEqual([['获取药师帮报团主题错误', CAUSE]]);
  });

  it('notices open below the header, at the window\'s right', async () => {
    notices.info({ message: '提示', description: '未找到可选择的库存/单据项' });
    await drawn();
    const box = document.querySelector('.ant-notification') as HTMLElement;
    expect(box.classList.contains('ant-notification-topRight')).toBe(true);
    expect(box.style.top).toBe(`${HEADER_HEIGHT + 12}px`);
  });
});

/** The titles shown, each notice's joined (those leaving aside). */
const titlesShown = () => onScreen().map(([title]) => title);

describe('notices that go once what they say is no longer so', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    freshPinia();
  });
  afterEach(async () => {
    document.querySelectorAll<HTMLElement>('.ant-notification-notice-close').forEach((b) => b.click());
    await drawn();
    vi.useRealTimers();
  });

  /** Each way a call reports a read's failure, with the read it makes. */
  const styles: Array<[string, (path: string, params?: Record<string, unknown>) => Promise<unknown>]> = [
    ['unwrapApiResult', (path, params) => unwrapApiResult('获取X', apiClient.get(path, { params })).catch(() => undefined)],
    ['raiseOperation', (path, params) => raiseOperation('获取X', () => apiClient.get(path, { params })).catch(() => undefined)],
    ['reportOperation', (path, params) => reportOperation('获取X', () => apiClient.get(path, { params }), (r) => r.data)],
    ['failOperation', (path, params) => failOperation('获取X', () => apiClient.get(path, { params })).catch(() => undefined)],
    [
      'a page of its own (notifyFailure)',
      async (path, params) => {
        try {
          const reply = await apiClient.get(path, { params });
          if (!reply.ok) notifyFailure(reply, { message: '获取X错误', description: reply.msg });
        } catch (e) {
          notifyFailure(e, { message: '获取X异常', description: String(e) });
        }
      },
    ],
    ['a POST that reads', (path, params) => reportOperation('获取X', () => apiClient.post(path, { q: 1 }, { params, reads: true }), (r) => r.data)],
  ];

  it.each(styles)('%s: a read that failed, then succeeded, closes its notice; other reads, other queries and changes leave it its 300 s', async (_, read) => {
    const failing = new Set(['/list?page=1']);
    const replies: Reply[] = [];
    scriptServer((r) => {
      const at = `${r.url}?${new URLSearchParams(r.params as Record<string, string>).toString()}`;
      const reply = failing.has(at) ? replies.shift() ?? { status: 500, body: { ok: false, msg: '服务器内部错误', code: 500 } } : envelope([1]);
      return reply;
    });
    // A failure of each kind: a refusal, a network error, a 500; a reply that is no JSON: a page, a
    // text, an empty body, a page with 502.
    const noJson: Reply[] = [{ body: '<html><body><h1>502 Bad Gateway</h1></body></html>' }, { body: '服务暂不可用' }, { body: '' }, { status: 502, body: '<html>502</html>' }];
    for (const reply of [failure('服务器维护中'), 'network-error', undefined, ...noJson] as const) {
      if (reply) replies.push(reply);
      await read('/list', { page: 1 });
      await drawn();
      expect(titlesShown(), JSON.stringify(reply)).toHaveLength(1);

      // The same path with another query, another path, a change of the same path: it stays.
      await read('/list', { page: 2 });
      await read('/other', { page: 1 });
      await apiClient.post('/list', { q: 1 }, { params: { page: 1 } });
      await apiClient.delete('/list', { params: { page: 1 } });
      await drawn();
      expect(titlesShown()).toHaveLength(1);

      // The read again, successful: the notice goes at once.
      failing.clear();
      await read('/list', { page: 1 });
      await drawn();
      expect(onScreen()).toEqual([]);
      failing.add('/list?page=1');
    }

    // Still so, it stays its 300 s.
    await read('/list', { page: 1 });
    await drawn();
    await vi.advanceTimersByTimeAsync((NOTICE_SECONDS - 1) * 1000);
    expect(titlesShown()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(onScreen()).toEqual([]);
  });

  it('the same read failing for two callers: each notice goes with the read\'s success; one cause of two reads keeps the title of the one still failing', async () => {
    let down = new Set(['/a', '/b']);
    scriptServer((r) => (down.has(r.url) ? failure('未登录药师帮后台，请先在【医药登录】登录药师帮后台账号') : envelope([])));
    const report = (operation: string, path: string) => reportOperation(operation, () => apiClient.get(path), (r) => r.data);
    await report('获取A', '/a');
    await report('获取B', '/b');
    // A page's own notice of the same failure.
    await unwrapApiResult('读取A', apiClient.get('/a')).catch(() => undefined);
    await drawn();
    expect(titlesShown()).toEqual(['获取A错误、获取B错误', '读取A异常']);
    down = new Set(['/b']);
    await apiClient.get('/a');
    await drawn();
    expect(titlesShown()).toEqual(['获取B错误']);
  });

  /** A page of 一药城 with one warehouse, as the platform sends it. */
  const warehousePage =
    '<ul class="layui-nav layui-layout-right"><li class="layui-nav-item layui-this"><a href="javascript:;">苏州中心仓</a>' +
    '<dl class="layui-nav-child"><dd><a href="switchWarehouse?warehouseId=12&merchantId=7">苏州中心仓</a></dd></dl></li></ul>';

  /**
   * Loads that take a reply they cannot use (`ok`, its data missing or of another shape) for a
   * failure, each reported as its caller reports it: the load, its path, such a reply and a good one.
   */
  const unusable: Array<[string, () => Promise<unknown>, string, Reply, Reply]> = [
    ['unwrapApiResult: no data', () => unwrapApiResult('获取X', apiClient.get('/list', { params: { page: 1 } })).catch(() => undefined), '/list', envelope(null), envelope([1])],
    [
      'failOperation: no data',
      () => failOperation('获取X', () => apiClient.get('/list', { params: { page: 1 } }), { requireData: true }).catch(() => undefined),
      '/list',
      envelope(null),
      envelope([1]),
    ],
    [
      'a POST that reads: no data',
      () => raiseOperation('查询X', () => apiClient.post('/list', { q: 1 }, { params: { page: 1 }, reads: true })).catch(() => undefined),
      '/list',
      envelope(null),
      envelope([1]),
    ],
    [
      '自动开单: codes that are no list',
      () => fetchCodeConfig().catch((e) => notifyFailure(e, { message: '获取编码配置失败', description: errorMessage(e) })),
      '/autoBillConfig/codeConfig',
      envelope({ provDrugCodes: 'YSB2002' }),
      envelope({ provDrugCodes: ['YSB2002'] }),
    ],
    [
      '自动开单: an account that is no text',
      () => fetchErpAccountConfig().catch((e) => notifyFailure(e, { message: '获取自动开单 ERP 账号配置失败', description: errorMessage(e) })),
      '/autoBillConfig/erpAccountConfig',
      envelope({ billingAccountUniqueId: 7, reviewAccountUniqueId: null }),
      envelope({ billingAccountUniqueId: 'a-cg', reviewAccountUniqueId: null }),
    ],
    [
      '自动开单: orders that are no list',
      () => fetchYsbOrders({ status: '2' }).catch((e) => notifyFailure(e, { message: '获取药师帮订单失败', description: errorMessage(e) })),
      '/ysbBack/getOrders',
      envelope({ results: null }),
      envelope({ results: [] }),
    ],
    ['供货: a page without warehouses', () => loadYycWarehouses(), '/yycBack/getAllWarehouseId', envelope({ warehouseIdList: '<html></html>' }), envelope({ warehouseIdList: warehousePage })],
  ];

  it.each(unusable)('%s: the notice of a reply the load could not use goes with its next good reply; other reads and changes leave it', async (_, load, path, bad, good) => {
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let usable = false;
    scriptServer((r) => (r.url === path && r.method !== 'PUT' && (r.params?.page ?? 1) === 1 ? (usable ? good : bad) : envelope([1])));
    for (let round = 0; round < 2; round++) {
      usable = false;
      await load();
      await drawn();
      expect(titlesShown()).toHaveLength(1);

      // Another read, the same path with another query, a change of the path: it stays.
      await apiClient.get('/other');
      await apiClient.get(path, { params: { page: 2 } });
      await apiClient.put(path, {});
      await drawn();
      expect(titlesShown()).toHaveLength(1);

      // The load again, answered as it should be: the notice goes; a reply it cannot use again says it again.
      usable = true;
      await load();
      await drawn();
      expect(onScreen()).toEqual([]);
    }
    quiet.mockRestore();
  });

  it('a change answered with a reply it cannot use: its notice is tied to no read, a read of its path leaves it', async () => {
    scriptServer((r) => (r.method === 'PUT' ? envelope(null) : envelope({ provDrugCodes: ['YSB2002'] })));
    await unwrapApiResult('保存X', apiClient.put('/autoBillConfig/codeConfig', {})).catch(() => undefined);
    await drawn();
    expect(titlesShown()).toEqual(['保存X异常']);
    await fetchCodeConfig();
    await drawn();
    expect(titlesShown()).toEqual(['保存X异常']);
  });

  /** A page that says a call's failure itself, after the way the call reports it. */
  const pageSays = (call: () => Promise<unknown>) => call().catch((e) => notifyFailure(e, { message: '页面加载失败', description: errorMessage(e) }));

  it.each([
    ['unwrapApiResult', () => pageSays(() => unwrapApiResult('获取X', apiClient.get('/list'))), [['获取X异常', 'Error: 服务器维护中']]],
    ['raiseOperation (a new error of its message)', () => pageSays(() => raiseOperation('获取X', () => apiClient.get('/list'), { rethrow: 'message' })), [['获取X异常', 'Error: 服务器维护中']]],
    ['failOperation', () => pageSays(() => failOperation('获取X', () => apiClient.get('/list'))), [['获取X失败', '服务器维护中']]],
    // A call that says nothing itself: the page says it.
    ['failOperation told to say nothing', () => pageSays(() => failOperation('获取X', () => apiClient.get('/list'), { notifyError: false })), [['页面加载失败', '服务器维护中']]],
  ])('one failure, one notice: %s', async (_, load, said) => {
    scriptServer(() => failure('服务器维护中'));
    await load();
    await drawn();
    expect(onScreen()).toEqual(said);
    // It is the failure of the read, and goes with its next success.
    scriptServer(() => envelope([1]));
    await apiClient.get('/list');
    await drawn();
    expect(onScreen()).toEqual([]);
  });

  it('a change named as one the user makes again: its failure goes with the same change\'s success, whatever its body and query; another change leaves it', async () => {
    const refused = new Set(['药师帮后台 wrong']);
    scriptServer((r) => {
      const body = r.data as { platform?: string; password?: string } | undefined;
      return refused.has(`${body?.platform} ${body?.password}`) ? failure(`${body?.platform}登录失败：账号或密码错误`) : envelope({});
    });
    const signIn = (platform: string, password: string) =>
      reportOperation('登录X', () => apiClient.post('/signIn', { platform, password }, { params: { at: password }, retry: platform }), (r) => r.data);
    await signIn('药师帮后台', 'wrong');
    await drawn();
    expect(onScreen()).toEqual([['登录X错误', '药师帮后台登录失败：账号或密码错误']]);
    // Another platform signed in, a change not named so, a read of the path: it stays.
    await signIn('药九九后台', 'right');
    await apiClient.post('/signIn', { platform: '药师帮后台', password: 'right' });
    await apiClient.get('/signIn');
    await drawn();
    expect(titlesShown()).toEqual(['登录X错误']);
    await signIn('药师帮后台', 'right');
    await drawn();
    expect(onScreen()).toEqual([]);
  });

  it('a PUT, PATCH or DELETE is the change of what its path and query name: its next success closes its failure, one of another path or query leaves it', async () => {
    let refusing = true;
    scriptServer(() => (refusing ? failure('保存失败了') : envelope({})));
    const save = (method: 'put' | 'patch' | 'delete', path: string, params: Record<string, unknown> = {}) =>
      unwrapApiResult(`${method} ${path}`, method === 'delete' ? apiClient.delete(path, { params }) : apiClient[method](path, { any: Math.random() }, { params })).catch(
        () => undefined,
      );
    for (const method of ['put', 'patch', 'delete'] as const) {
      refusing = true;
      await save(method, '/records/1', { platformCode: 'ysb_back' });
      refusing = false;
      await save(method, '/records/2', { platformCode: 'ysb_back' });
      await save(method, '/records/1', { platformCode: 'other' });
      await drawn();
      expect(titlesShown(), method).toEqual([`${method} /records/1异常`]);
      await save(method, '/records/1', { platformCode: 'ysb_back' });
      await drawn();
      expect(onScreen(), method).toEqual([]);
    }
  });

  it('a read named as one made again goes with its next success whatever its query (a session under a new id each time)', async () => {
    let refusing = true;
    scriptServer(() => (refusing ? failure('会话服务不可用') : envelope({})));
    const open = () => reportOperation('获取会话', () => apiClient.get('/session', { params: { dsid: crypto.randomUUID() }, retry: true }), (r) => r.data);
    await open();
    refusing = false;
    await apiClient.get('/session', { params: { dsid: 'another read' } });
    await drawn();
    expect(titlesShown()).toEqual(['获取会话错误']);
    await open();
    await drawn();
    expect(onScreen()).toEqual([]);
  });

  it('a login to a drug platform closes every notice that said its login was missing, however it was given; others stay', async () => {
    installPlatformsArea();
    const missingBack = '未登录药师帮后台，请先在【医药登录】登录药师帮后台账号';
    notices.error({ message: '获取药师帮报团主题错误', description: missingBack });
    notices.error({ message: '药师帮报团失败', description: `Error: ${missingBack}` });
    notices.warning({ message: '当前用户未登录药师帮后台' });
    notices.error({ message: '搜索商品错误', description: '未登录药师帮商城，请先在【医药登录】登录药师帮商城账号' });
    notices.error({ message: '获取药师帮报团主题异常', description: 'AxiosError: Network Error' });
    await drawn();
    expect(titlesShown()).toHaveLength(5);

    notices.close(missingLogin('药九九后台'));
    await drawn();
    expect(titlesShown()).toHaveLength(5);
    notices.close(missingLogin('药师帮后台'));
    await drawn();
    expect(titlesShown()).toEqual(['搜索商品错误', '获取药师帮报团主题异常']);
  });

  it.each([
    ['校验线下开票需求', (n: string) => searchOfflineInvoiceDemands({ startDate: '2024-01-01', endDate: '2024-01-31', billLadingDate: '2024-02-01', demands: [] }).catch(() => n)],
    ['校验购方开票档案', (n: string) => inspectBuyerProfile({ buyerName: n, buyerTaxNo: '91440300AB12345678' }).catch(() => n)],
  ])('%s, a check the user makes again: its failure goes with its next success, whatever it checks', async (title, check) => {
    scriptServer(() => failure('校验服务不可用'));
    await check('甲');
    await drawn();
    expect(onScreen()).toEqual([[`${title}异常`, 'Error: 校验服务不可用']]);
    scriptServer(() => envelope({ items: [] }));
    await check('乙');
    await drawn();
    expect(onScreen()).toEqual([]);
  });

  it('a file that could not be read: its notice goes once it is read', async () => {
    const host = createFakeHostBridge({ home: '/home/tester' });
    setHostBridge(host);
    try {
      expect(await readJsonFile('lowestPriceFile.json')).toBeNull();
      await drawn();
      expect(titlesShown()).toEqual(['数据读取失败']);
      host.files.set('/home/tester/.brivane/lowestPriceFile.json', '{}');
      expect(await readJsonFile('lowestPriceFile.json')).toEqual({});
      await drawn();
      expect(onScreen()).toEqual([]);
    } finally {
      setHostBridge(undefined);
    }
  });
});