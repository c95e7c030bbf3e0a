import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AutoBillPrerequisiteError, abortableDelay, isWithinExecutionWindow } from '../../erp/autoBill/runner';
import { setAutoBillTimings } from '../../erp/autoBill/timings';
import { installErpArea } from '../../erp/area';
import { envelope, failure, freshPinia, scriptServer } from '../helpers';
import { customer, fakeAdapter, fakeGateway, fakeRunner, fakeScheduler, order } from './fakes';
import type { CustomerCandidate } from '../../erp/autoBill/types';

installErpArea();

const RULE = '='.repeat(67);
/** Lets every pending promise job run (no timer moves). */
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  localStorage.clear();
  freshPinia();
  setAutoBillTimings();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('prerequisites', () => {
  // Each case breaks its own condition and every later one: the first in order must win.
  const cases: Array<[string, number]> = [
    ['至少需要启用一个自动提单平台', 0],
    ['当前账号未加入可用的企业机构，不能使用自动提单', 1],
    ['请先配置自动提单执行时间', 2],
    ['请先配置自动发送报告时间', 3],
    ['当前用户未登录药师帮后台，请先在医药登录中登录平台账号', 4],
    ['请选择开单账号', 5],
    ['请选择审核账号', 6],
    ['已选择的审核账号未登录或会话不可用，请前往ERP账号重新登录', 7],
  ];
  it.each(cases)('%s', async (text, broken) => {
    const breaks = (i: number) => broken <= i;
    const { gateway } = fakeGateway({
      validateAccounts: () => {
        throw new Error('已选择的审核账号未登录或会话不可用，请前往ERP账号重新登录');
      },
    });
    const { runner, logs, scheduler } = fakeRunner({
      gateway,
      options: {
        hasActiveEnterprise: () => !breaks(1),
        getExecutionTimeRange: () => (breaks(2) ? { startTime: '08:00:00', endTime: '' } : { startTime: '00:00:00', endTime: '23:59:59' }),
        getReportTimeRange: () => (breaks(3) ? { startTime: '', endTime: '18:00:00' } : { startTime: '09:00:00', endTime: '18:00:00' }),
        getActiveDrugPlatforms: () => (breaks(4) ? ['ybm_back'] : ['ysb_back']),
        getErpAccountSelection: () => ({ billingAccountUniqueId: breaks(5) ? '' : 'a', reviewAccountUniqueId: breaks(6) ? null : 'b' }),
      },
    });
    const error = await runner.start(broken === 0 ? [] : undefined).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(AutoBillPrerequisiteError);
    expect((error as Error).message).toBe(text);
    expect((error as Error).name).toBe('AutoBillPrerequisiteError');
    expect([runner.isRunning(), logs, (scheduler as ReturnType<typeof fakeScheduler>).started]).toEqual([false, [], []]);
  });

  it('an unknown platform is a plain error of the registry; a start on a running runner returns at once', async () => {
    const { runner } = fakeRunner();
    await expect(runner.start(['ybm'])).rejects.toThrow('自动提单平台未注册：ybm');
    const first = runner.start();
    await settle();
    expect(runner.isRunning()).toBe(true);
    await expect(runner.start()).resolves.toBeUndefined();
    runner.stop();
    await first;
  });
});

describe('the cycle', () => {
  it('logs every step in order, pauses 10 s, and starts the next cycle only then', async () => {
    const { runner, logs, calls, scheduler } = fakeRunner();
    const run = runner.start();
    await settle();
    expect(logs).toEqual([
      '已开启自动发送Excel表, 时间: 09:00:00~18:00:00',
      '开始提单...',
      '正在更新证件...',
      '更新提单数据证件完成',
      '开始提交, 审核销售提单数据...',
      '销售提单数据审核完成',
      '开始开单...',
      '开单完成',
      '开始提交采购审核...',
      '提交开单采购审核: 1/2',
      '开单采购审核提交失败...: 乙供应商',
      '采购数据审核完成',
      '自动提单流程完成',
      '等待10秒后, 继续执行...',
      RULE,
    ]);
    expect(calls).toEqual([
      'listCustomerCandidates',
      'submitCustomers',
      'updateCertificates',
      'reviewSalesCustomers',
      'listBillingCandidates',
      'submitBills',
      'reviewProcurement',
    ]);
    expect((scheduler as ReturnType<typeof fakeScheduler>).started).toEqual([{ startTime: '09:00:00', endTime: '18:00:00' }]);
    await vi.advanceTimersByTimeAsync(9999);
    expect(logs.filter((l) => l === '开始提单...')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(logs.filter((l) => l === '开始提单...')).toHaveLength(2);
    runner.stop();
    await run;
    expect(logs.at(-1)).toBe('自动提单已退出');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('customers none prepared, orders none kept: no certificates, no review, no procurement', async () => {
    const { gateway, calls } = fakeGateway({
      listCustomerCandidates: vi.fn(async () => [customer('无分类', { category: '', customerAttribute: '' })]),
    });
    const adapter = fakeAdapter({
      prepareCustomer: vi.fn(async () => ({ kind: 'failure' as const, message: '未找到支持的客户证件类型，已移除当前数据：无分类' })),
      prepareBillingCandidate: vi.fn(async (c) =>
        c.orderId === '1' ? { kind: 'skip' as const, matchedCodes: ['C1', 'C2'] } : { kind: 'failure' as const, message: '药师帮-ORDER_ID 为空，已移除当前订单' },
      ),
    });
    (gateway.listBillingCandidates as ReturnType<typeof vi.fn>).mockResolvedValue([order('1', '甲药房'), order('', '乙药房')]);
    const { runner, logs, failures, skipped } = fakeRunner({ gateway, adapter });
    const run = runner.start();
    await settle();
    runner.dispose();
    await run;
    expect(logs).toEqual([
      '已开启自动发送Excel表, 时间: 09:00:00~18:00:00',
      '开始提单...',
      '药师帮-本轮没有可提交的客户数据',
      '开始开单...',
      '甲药房-1：已跳过 2 个商品，provDrugCode：C1、C2',
      '药师帮: 本轮没有需要开单的订单',
      '等待10秒后, 继续执行...',
      RULE,
    ]);
    expect(failures).toEqual([
      { key: '无分类', displayName: '无分类', message: '未找到支持的客户证件类型，已移除当前数据：无分类' },
      { key: '乙药房-', displayName: '乙药房', message: '药师帮-ORDER_ID 为空，已移除当前订单' },
    ]);
    expect(skipped).toEqual([{ key: '甲药房-1', displayName: '甲药房-1', count: 2, provDrugCodes: ['C1', 'C2'] }]);
    expect(calls).not.toContain('submitCustomers');
    expect(calls).not.toContain('reviewProcurement');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('customers go in groups of ten; a failed note load skips billing for the cycle', async () => {
    const many = Array.from({ length: 23 }, (_, i) => customer(`客户${i}`));
    const { gateway } = fakeGateway({ listCustomerCandidates: vi.fn(async () => many) });
    const adapter = fakeAdapter({ loadOrderNotes: vi.fn(async () => Promise.reject(new Error('获取药师帮订单失败'))) });
    const { runner, logs } = fakeRunner({ gateway, adapter });
    const run = runner.start();
    await settle();
    runner.dispose();
    await run;
    expect((gateway.submitCustomers as ReturnType<typeof vi.fn>).mock.calls.map((c) => (c[1] as unknown[]).length)).toEqual([10, 10, 3]);
    expect(logs).toContain('药师帮-获取订单备注失败，本轮跳过开单：获取药师帮订单失败');
    expect(logs).not.toContain('开单完成');
  });

  it('a failed list stops the run: "异常: …", then "自动提单已退出"; nothing is left running', async () => {
    const { gateway } = fakeGateway({
      listBillingCandidates: vi.fn(async () => Promise.reject(new Error('药师帮-获取开单数据失败'))),
    });
    const { runner, logs, scheduler } = fakeRunner({ gateway });
    await runner.start();
    expect(logs.slice(-2)).toEqual(['异常: 药师帮-获取开单数据失败', '自动提单已退出']);
    expect(runner.isRunning()).toBe(false);
    expect((scheduler as ReturnType<typeof fakeScheduler>).stops).toBeGreaterThan(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a stop during a request aborts it and drops its error: no "异常" line', async () => {
    let seen: AbortSignal | undefined;
    const { gateway } = fakeGateway({
      listCustomerCandidates: vi.fn(
        (_note, _accounts, signal?: AbortSignal) =>
          new Promise<CustomerCandidate[]>((_, reject) => {
            seen = signal;
            signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
          }),
      ),
    });
    const { runner, logs } = fakeRunner({ gateway });
    const run = runner.start();
    await settle();
    runner.stop();
    await run;
    expect(seen?.aborted).toBe(true);
    expect(logs.slice(-2)).toEqual(['开始提单...', '自动提单已退出']);
  });
});

describe('outside the execution window', () => {
  it('waits 60 s, then the closing 10 s: a cycle of about 70 s; a stop in the wait ends at once without the 10 s line', async () => {
    const { runner, logs } = fakeRunner({ options: { getExecutionTimeRange: () => ({ startTime: '08:00:00', endTime: '08:00:00' }) } });
    const run = runner.start();
    await settle();
    const waiting = '不在执行时间范围(08:00:00~08:00:00)，等待中...';
    expect(logs.slice(1)).toEqual([waiting]);
    await vi.advanceTimersByTimeAsync(60000);
    expect(logs.slice(1)).toEqual([waiting, '等待10秒后, 继续执行...', RULE]);
    await vi.advanceTimersByTimeAsync(10000);
    expect(logs.slice(1)).toEqual([waiting, '等待10秒后, 继续执行...', RULE, waiting]);
    await vi.advanceTimersByTimeAsync(30000);
    runner.stop();
    await run;
    expect(logs.slice(4)).toEqual([waiting, '自动提单已退出']);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('the product codes', () => {
  it('are read once per start; a failure is retried every 10 s and nothing is billed before', async () => {
    const replies = [failure('服务维护中'), envelope({ provDrugCodes: [' C1 ', 'C2', ''] })];
    const sent = scriptServer(() => replies.shift() ?? envelope({ provDrugCodes: [] }));
    const { runner, logs } = fakeRunner({ adapter: fakeAdapter({ codeConfigPlatformCode: 'ysb_back' }) });
    const run = runner.start();
    await vi.waitFor(() => expect(logs).toContain('药师帮编码配置获取失败，本轮不提单，10秒后重试：服务维护中'));
    expect(logs).not.toContain('开始提单...');
    await vi.advanceTimersByTimeAsync(10000);
    await vi.waitFor(() => expect(logs).toContain('药师帮编码配置加载完成，共 2 个编码'));
    await vi.waitFor(() => expect(logs).toContain('开始提单...'));
    runner.dispose();
    await run;
    expect(sent.map((r) => [r.url, r.params?.platformCode])).toEqual([
      ['/autoBillConfig/codeConfig', 'ysb_back'],
      ['/autoBillConfig/codeConfig', 'ysb_back'],
    ]);
  });
});

describe('abortableDelay', () => {
  it('true after the time, false at once on abort or when already aborted; no timer or listener stays', async () => {
    const controller = new AbortController();
    const remove = vi.spyOn(controller.signal, 'removeEventListener');
    const done = abortableDelay(500, controller.signal);
    await vi.advanceTimersByTimeAsync(500);
    await expect(done).resolves.toBe(true);
    expect(remove).toHaveBeenCalledTimes(1);

    const cut = abortableDelay(500, controller.signal);
    controller.abort();
    await expect(cut).resolves.toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    await expect(abortableDelay(500, controller.signal)).resolves.toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('the execution window on Shanghai time, whatever the machine zone', () => {
  const zone = process.env.TZ;
  beforeEach(() => {
    process.env.TZ = 'UTC';
  });
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });
  const at = (iso: string) => new Date(iso);
  it.each([
    ['08:30 in Shanghai is 00:30 UTC: inside 08:00–09:00', '2026-01-10T00:30:00Z', '08:00:00', '09:00:00', true],
    ['the end minute is outside', '2026-01-10T01:00:00Z', '08:00:00', '09:00:00', false],
    ['seconds of the bounds are ignored', '2026-01-10T00:00:10Z', '08:00:59', '09:00:00', true],
    ['the UTC hour alone would be outside the window', '2026-01-10T08:30:00Z', '08:00:00', '09:00:00', false],
    ['a window across midnight never opens', '2026-01-10T15:30:00Z', '22:00:00', '02:00:00', false],
    ['equal bounds never open', '2026-01-10T00:00:00Z', '08:00:00', '08:00:00', false],
    ['empty bounds never open', '2026-01-10T00:30:00Z', '', '09:00:00', false],
  ])('%s', (_name, now, start, end, inside) => {
    expect(new Date(0).getTimezoneOffset()).toBe(0);
    expect(isWithinExecutionWindow(start, end, at(now))).toBe(inside);
  });
});
