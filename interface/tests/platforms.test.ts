import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { watch } from 'vue';
import { deferred, envelope, failure, feedbackSpies, freshPinia, scriptServer, type Reply } from './helpers';
import { setHostBridge } from '../frame/host';
import { createFakeHostBridge, type FakeHostBridge } from '../frame/host-fake.js';
import { createLimiter } from '../platforms/limiter';
import { getActivityDetailRecords, searchMall, startGroupBuy, type SignUpBody, type SignUpResult, type WholesaleRecord } from '../platforms/ysbApi';
import { platformEntry, useGroupBuy } from '../platforms/groupBuy';
import { buildSurveyItems, runSurvey } from '../platforms/priceSurvey';
import { readDate, shortDate, themeStarted } from '../platforms/activityCards';

const home = '/home/tester';
const priceFile = `${home}/.brivane/lowestPriceFile.json`;

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('limiter', () => {
  it('runs at most its limit at once, first in first out, and a rejecting task frees its place', async () => {
    const limiter = createLimiter(2);
    const started: number[] = [];
    const gates = Array.from({ length: 5 }, () => deferred<number>());
    const results = gates.map((g, i) =>
      limiter.run(() => {
        started.push(i);
        return g.promise;
      }),
    );
    await settle();
    expect([started, limiter.active, limiter.pending]).toEqual([[0, 1], 2, 3]);
    gates[1].reject(new Error('失败的任务'));
    await expect(results[1]).rejects.toThrow('失败的任务');
    await settle();
    expect(started).toEqual([0, 1, 2]);
    gates[0].resolve(0);
    await settle();
    expect(started).toEqual([0, 1, 2, 3]);
    for (const i of [2, 3]) gates[i].resolve(i);
    await settle();
    expect([started, limiter.active]).toEqual([[0, 1, 2, 3, 4], 1]);
    gates[4].resolve(4);
    expect(await Promise.all([results[0], results[2], results[3], results[4]])).toEqual([0, 2, 3, 4]);
    expect(limiter.active).toBe(0);
    // A task that throws before returning a promise is a rejection too.
    await expect(
      limiter.run(() => {
        throw new Error('同步错误');
      }),
    ).rejects.toThrow('同步错误');
    expect(limiter.active).toBe(0);
  });
});

describe('药师帮 calls: result mapping', () => {
  beforeEach(() => {
    freshPinia();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });

  const body: SignUpBody = { themeId: 1, wholesaleDrug: { wholesaleId: 2, drugName: 'x', pack: '', factoryName: '' }, lowestPrice: 0 };
  it.each<[string, Reply, Partial<SignUpResult>]>([
    ['a sign-up', envelope(null, { msg: '报名成功' }), { ok: true, code: 200, msg: '报名成功' }],
    ['the platform check', failure('商品价格检测不通过：低于限价', 422), { ok: true, code: 203, msg: '商品价格检测不通过：低于限价' }],
    ['another refusal', failure('上一次导入尚未结束', 429), { ok: false, code: 429, msg: '上一次导入尚未结束' }],
    ['a failed request', 'network-error', { ok: false, code: 500, msg: '药师帮报团失败: AxiosError: Network Error' }],
  ])('startGroupBuy: %s', async (_n, reply, want) => {
    scriptServer(() => reply);
    expect(await startGroupBuy(body)).toMatchObject(want);
  });

  it.each<[string, Reply, boolean, string]>([
    ['listings', envelope({ wholesales: [{ wholesaleid: 1, order_amount: 2 }], totalPage: 1 }), true, ''],
    ['an empty list', envelope({ wholesales: [], totalPage: 0 }), false, '搜索商品-阿莫西林:数据为空'],
    ['a refusal', failure('未登录药师帮商城'), false, '未登录药师帮商城'],
    ['a failed request', 'network-error', false, '搜索商品:AxiosError: Network Error'],
  ])('searchMall: %s', async (_n, reply, ok, msg) => {
    scriptServer(() => reply);
    const r = await searchMall('阿莫西林', 1);
    expect(r.ok).toBe(ok);
    if (!ok) expect(r.msg).toBe(msg);
  });

  it.each<[string, Reply, boolean, string]>([
    ['records', envelope({ alreadyWholesaleListForDetailList: { results: [{}] } }), true, ''],
    ['no records', envelope({ alreadyWholesaleListForDetailList: { results: [] } }), false, '获取拼团详情记录-77:数据为空'],
    ['a refusal', failure('拼团详情暂不可用'), false, '拼团详情暂不可用'],
    ['a failed request', 'network-error', false, '获取拼团详情记录:AxiosError: Network Error'],
  ])('getActivityDetailRecords: %s', async (_n, reply, ok, msg) => {
    const sent = scriptServer(() => reply);
    const r = await getActivityDetailRecords(77);
    expect(sent[0].params).toEqual({ wholesaleId: 77 });
    expect(r.ok).toBe(ok);
    if (!ok) expect(r.msg).toBe(msg);
  });
});

const record = (id: string, drugName: string): WholesaleRecord => ({ wholesaleId: id, drugName, pack: `${id}-规格`, factoryName: '厂家' });

/** A platform entry with scripted calls: products P1..P3, themes T1, T2 (and a disabled T3). */
function testEntry(outcomes: Record<string, () => SignUpResult>, themesFail = false) {
  const bodies: SignUpBody[] = [];
  const all = [record('P1', '甲药'), record('P2', '乙药'), record('P3', '丙药')];
  const entry = platformEntry('ysb', '药师帮后台', {
    GetSelectedProductFunc: async (keyword) => all.filter((w) => w.drugName.includes(keyword)),
    GetGroupThemesFunc: async () =>
      themesFail
        ? undefined
        : [
            { id: 'T1', title: '春季团' },
            { id: 'T2', title: '慢病团' },
            { id: 'T3', title: '停用团', disabled: true },
          ],
    StartSignUpFunc: async (body) => {
      bodies.push(body);
      await settle();
      return outcomes[String(body.wholesaleDrug.wholesaleId)]();
    },
  });
  return { entry, bodies };
}

const lines = (logs: { logs: { value: string[] } }) => logs.logs.value.map((l) => l.replace(/^【[^】]*】 /, ''));

describe('group buying', () => {
  let host: FakeHostBridge;
  beforeEach(() => {
    freshPinia();
    host = createFakeHostBridge({ home, dirs: [`${home}/.brivane`], files: { [priceFile]: JSON.stringify({ ysb: { P2: { id: 'P2', lowestPrice: 7 } } }) } });
    setHostBridge(host);
  });
  afterEach(() => {
    setHostBridge(undefined);
    vi.useRealTimers();
  });

  it('a 2 × 3 run: one request per pair with its price, results in three logs, progress in sixths, ticks cleared; a retry', async () => {
    feedbackSpies();
    let busy = 0;
    const { entry, bodies } = testEntry({
      P1: () => ({ ok: true, code: 200, msg: '报名成功' }),
      P2: () => ({ ok: true, code: 203, msg: '商品价格检测不通过' }),
      P3: () => (busy++ < 3 ? { ok: false, code: 429, msg: '上一次导入尚未结束，请稍后再试' } : { ok: true, code: 200, msg: '报名成功' }),
    });
    const gb = useGroupBuy({ entries: [entry] });
    await gb.initialLoad();
    const e = gb.entries.ysb;
    expect([e.isActive, e.productSelectionData.map((r) => r.lowestPrice)]).toEqual([true, [0, 7, 0]]);

    e.selectedCardIds = ['T1', 'T2'];
    e.selectedProductRowKeys = ['P1', 'P2', 'P3'];
    // P1 priced, then hidden by a search: it keeps its tick and its price.
    e.productSelectionData[0].lowestPrice = 3.5;
    gb.saveLowestPrice('ysb', e.productSelectionData[0]);
    e.keyword = '乙';
    await gb.searchProducts('ysb');
    expect(e.productSelectionData.map((r) => r.id)).toEqual(['P2']);

    const steps: number[] = [];
    watch(gb.progress, (v) => steps.push(v), { flush: 'sync' });
    await gb.startGroupBuyRun();
    expect(bodies.map((b) => `${b.themeId}:${b.wholesaleDrug.wholesaleId}:${b.lowestPrice}`)).toEqual([
      'T1:P1:3.5',
      'T1:P2:7',
      'T1:P3:0',
      'T2:P1:3.5',
      'T2:P2:7',
      'T2:P3:0',
    ]);
    expect(steps).toEqual([16.67, 33.33, 50, 66.67, 83.33, 100, 0]);
    expect(lines(gb.logs.info)).toEqual(['药师帮后台-主题: 春季团, 甲药: 报名成功', '药师帮后台-主题: 慢病团, 甲药: 报名成功', '抱报团成功数量: 2']);
    expect(lines(gb.logs.warning)).toEqual(['药师帮后台-主题: 春季团, 乙药 : 商品价格检测不通过', '药师帮后台-主题: 慢病团, 乙药 : 商品价格检测不通过']);
    expect(lines(gb.logs.error)).toEqual([
      '药师帮后台-主题: 春季团, 丙药-报团失败: 上一次导入尚未结束，请稍后再试',
      '药师帮后台-主题: 慢病团, 丙药-报团失败: 上一次导入尚未结束，请稍后再试',
    ]);
    expect([e.keyword, e.selectedCardIds, e.selectedProductRowKeys, gb.running.value]).toEqual(['', [], [], false]);
    expect(e.groupBuyRetryPairs).toEqual([
      { themeId: 'T1', wholesaleId: 'P3' },
      { themeId: 'T2', wholesaleId: 'P3' },
    ]);
    expect(gb.retryEnabled()).toBe(true);

    // The first retry fails once more for one pair: that pair stays for the next retry.
    e.selectedCardIds = ['T1'];
    await gb.retryGroupBuyRun();
    expect(bodies.slice(6).map((b) => `${b.themeId}:${b.wholesaleDrug.wholesaleId}:${b.lowestPrice}`)).toEqual(['T1:P3:0', 'T2:P3:0']);
    expect(lines(gb.logs.info)).toEqual(['药师帮后台-主题: 慢病团, 丙药: 报名成功', '重新请求抱报团成功数量: 1']);
    expect(e.groupBuyRetryPairs).toEqual([{ themeId: 'T1', wholesaleId: 'P3' }]);
    expect(e.selectedCardIds).toEqual(['T1']);
    await gb.retryGroupBuyRun();
    expect(lines(gb.logs.info)).toEqual(['药师帮后台-主题: 春季团, 丙药: 报名成功', '重新请求抱报团成功数量: 1']);
    expect(gb.retryEnabled()).toBe(false);
    // The price edited before the search was written all the same (and no timer outlives the test).
    await vi.waitFor(() => expect(JSON.parse(host.files.get(priceFile)!).ysb.P1).toEqual({ id: 'P1', lowestPrice: 3.5 }));
  });

  it.each([
    ['no theme', [], ['P1'], '主题不全', '请选择【药师帮后台】报团主题'],
    ['no product', ['T1'], [], '选品不全', '请选择【药师帮后台】报团商品'],
  ])('%s: nothing sent, logs and ticks kept', async (_n, themes, products, title, text) => {
    const spies = feedbackSpies();
    const { entry, bodies } = testEntry({});
    const gb = useGroupBuy({ entries: [entry] });
    await gb.initialLoad();
    gb.logs.error.pushLog('上一次的错误');
    gb.entries.ysb.selectedCardIds = themes;
    gb.entries.ysb.selectedProductRowKeys = products;
    await gb.startGroupBuyRun();
    expect(bodies).toEqual([]);
    expect(spies.warning).toHaveBeenCalledWith({ message: title, description: text });
    expect([gb.logs.error.count.value, gb.entries.ysb.selectedCardIds, gb.running.value]).toEqual([1, themes, false]);
  });

  it('with the theme call failing the entry stays out of runs: the run logs a count of 0', async () => {
    const { entry, bodies } = testEntry({}, true);
    const gb = useGroupBuy({ entries: [entry] });
    await gb.initialLoad();
    expect(gb.entries.ysb.isActive).toBe(false);
    await gb.startGroupBuyRun();
    expect([bodies.length, lines(gb.logs.info)]).toEqual([0, ['抱报团成功数量: 0']]);
  });

  it('quick edits of a price make one write, under the platform key taken at the edit; a rebuilt row starts afresh', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { entry } = testEntry({});
    const gb = useGroupBuy({ entries: [entry] });
    await gb.initialLoad();
    const row = gb.entries.ysb.productSelectionData[0];
    const writes = () => host.calls.filter((c) => c.name === 'plugin:fs|write_text_file').length;
    for (const v of [1, 12, 12.5]) {
      row.lowestPrice = v;
      gb.saveLowestPrice('ysb', row);
      await vi.advanceTimersByTimeAsync(300);
    }
    expect(writes()).toBe(0);
    await vi.advanceTimersByTimeAsync(60);
    await vi.waitFor(() => expect(writes()).toBe(1));
    expect(JSON.parse(host.files.get(priceFile)!).ysb.P1).toEqual({ id: 'P1', lowestPrice: 12.5 });

    // An edit pending when a search rebuilds the rows still runs with the old row's value.
    row.lowestPrice = 4;
    gb.saveLowestPrice('ysb', row);
    await gb.searchProducts('ysb');
    const fresh = gb.entries.ysb.productSelectionData[0];
    expect(fresh).not.toBe(row);
    fresh.lowestPrice = 5;
    gb.saveLowestPrice('other', fresh);
    await vi.advanceTimersByTimeAsync(360);
    await vi.waitFor(() => expect(writes()).toBe(3));
    const file = JSON.parse(host.files.get(priceFile)!);
    expect([file.ysb.P1.lowestPrice, file.other.P1.lowestPrice]).toEqual([4, 5]);
  });
});

describe('price survey', () => {
  beforeEach(() => freshPinia());

  /** The mall by search name: pages of [listings with orders, without]. */
  const mall: Record<string, { totalPage: number; pages: Array<[number, number]> }> = {
    eight: { totalPage: 1, pages: [[8, 2]] },
    twoAPage: { totalPage: 4, pages: [[2, 3], [2, 3], [2, 3], [2, 3]] },
    oneAPage: { totalPage: 5, pages: [[1, 4], [1, 4], [1, 4], [1, 4], [1, 4]] },
    empty: { totalPage: 0, pages: [] },
  };

  function mallServer() {
    let id = 1;
    return scriptServer((req) => {
      if (req.url === '/ysbMall/search') {
        const { keyword, page } = req.data as { keyword: string; page: number };
        const spec = mall[keyword].pages[page - 1] ?? [0, 0];
        const wholesales = [...Array(spec[0]).fill(5), ...Array(spec[1]).fill(0)].map((order_amount) => ({ wholesaleid: id++, order_amount }));
        return envelope({ wholesales, totalPage: mall[keyword].totalPage });
      }
      return envelope({ alreadyWholesaleListForDetailList: { results: [{ buyer: 'x' }] } });
    });
  }

  it.each([
    ['8 with orders on page 1: one page, 6 details', 'eight', 1, 6, { successes: 6, failures: 0 }],
    ['2 a page: 3 pages, 6 listings, no fourth page', 'twoAPage', 3, 6, { successes: 6, failures: 0 }],
    ['1 a page: the page limit, 3 details', 'oneAPage', 3, 3, { successes: 3, failures: 0 }],
    ['an empty first page: two failures, no detail', 'empty', 1, 0, { successes: 0, failures: 2 }],
  ])('%s', async (_n, name, searches, details, counts) => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const sent = mallServer();
    const progress: number[] = [];
    const result = await runSurvey([name], { onProgress: (p) => progress.push(p) });
    expect(sent.filter((r) => r.url === '/ysbMall/search').map((r) => (r.data as { page: number }).page)).toEqual(Array.from({ length: searches }, (_, i) => i + 1));
    expect(sent.filter((r) => r.url !== '/ysbMall/search')).toHaveLength(details);
    expect(result).toEqual({ finished: 1, ...counts });
    expect(progress).toEqual([100]);
  });

  it('one item per search name (drug name + 规格) across both tabs, in tab and row order', () => {
    const row = (id: number, drugName: string, spec: string) => ({ wholesaleId: id, drugName, spec, manufacturer: '' });
    expect(buildSurveyItems([[row(1, '甲', '10mg'), row(2, '乙', '5g')], [row(3, '甲', '10mg'), row(4, '丙', '')]])).toEqual(['甲10mg', '乙5g', '丙']);
  });
});

describe('theme cards', () => {
  it.each([
    ['blank-separated', '2026-12-01 08:00:00', '2026-12-31 20:00:00', true],
    ['with "T"', '2026-12-01T08:00:00', '2026-12-31T20:00:00', true],
    ['not yet', '2026-12-14 00:00:00', '2026-12-31 20:00:00', false],
    ['ended', '2026-11-01 00:00:00', '2026-12-13 11:59:59', false],
    ['the end itself', '2026-11-01 00:00:00', '2026-12-13 12:00:00', true],
    ['unreadable', 'soon', '2026-12-31 20:00:00', false],
  ])('started: %s', (_n, beginDate, endDate, started) => {
    expect(themeStarted({ beginDate, endDate }, new Date(2026, 11, 13, 12, 0, 0))).toBe(started);
  });

  it('short dates', () => {
    expect([shortDate('2026-12-01T08:00:59'), shortDate(''), shortDate('2026-12-01 08:00')]).toEqual(['2026-12-01 08:00', '--', '2026-12-01 08:00']);
    expect(readDate('x')).toBeNull();
  });
});
