// AutoBillRunner: the unattended loop of auto billing. While it runs it works in cycles inside the
// daily execution window: it moves the platforms' customers into the ERP (bills of lading),
// refreshes their certificates, submits their qualification review, bills the pending orders with
// the buyers' notes (leaving out orders with configured product codes) and submits the
// procurement review; beside the cycles it keeps the daily report's timer. A stop aborts every
// request of the run that takes the signal and leaves no timer or listener behind.
import { chunkArray, errorMessage } from '../../frame/format';
import { fetchCodeConfig } from './autoBillApi';
import { autoBillErpGateway } from './gateway';
import { AutoBillPlatformRegistry } from './registry';
import { createDailyReportScheduler } from './report';
import { autoBillTimings } from './timings';
import { ysbAutoBillAdapter } from './ysbAdapter';
import type {
  AutoBillAccountSelection,
  AutoBillErpGateway,
  AutoBillPlatformAdapter,
  AutoBillRuntime,
  DailyReportScheduler,
  FailureRecord,
  SkippedRecord,
  TimeRange,
} from './types';

export const defaultAutoBillRegistry = new AutoBillPlatformRegistry().register(ysbAutoBillAdapter);
export const defaultAutoBillPlatforms: readonly string[] = Object.freeze(['ysb']);

/** A refusal to start (shown as a warning, not as a failure). */
export class AutoBillPrerequisiteError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'AutoBillPrerequisiteError';
  }
}

/** true after `ms`, false at once or as soon as the signal aborts; nothing is left behind either way. */
export function abortableDelay(ms: number, signal: AbortSignal): Promise<boolean> {
  if (signal.aborted) return Promise.resolve(false);
  return new Promise((resolve) => {
    const onAbort = () => {
      clearTimeout(timer);
      resolve(false);
    };
    const timer = setTimeout(() => {
      signal.removeEventListener('abort', onAbort);
      resolve(true);
    }, ms);
    signal.addEventListener('abort', onAbort, { once: true });
  });
}

const shanghaiClock = new Intl.DateTimeFormat('en-GB', { timeZone: 'Asia/Shanghai', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });

function minutesOf(text: string): number {
  const [h, m] = String(text ?? '').split(':');
  if (h === undefined || m === undefined || h.trim() === '' || m.trim() === '') return NaN;
  return Number(h) * 60 + Number(m);
}

/** Whether the Shanghai wall-clock time lies in [start, end) by hour and minute; an empty or reversed window never opens. */
export function isWithinExecutionWindow(startTime: string, endTime: string, now: Date = new Date()): boolean {
  const parts = shanghaiClock.formatToParts(now);
  const part = (type: string) => Number(parts.find((p) => p.type === type)?.value);
  const current = part('hour') * 60 + part('minute');
  const start = minutesOf(startTime);
  const end = minutesOf(endTime);
  if (!(end > start)) return false;
  return start <= current && current < end;
}

export interface AutoBillRunnerOptions {
  hasActiveEnterprise(): boolean;
  getActiveDrugPlatforms(): readonly unknown[];
  getUserUniqueId(): string;
  getExecutionTimeRange(): TimeRange;
  getReportTimeRange(): TimeRange;
  getErpAccountSelection(): { billingAccountUniqueId: string | null | undefined; reviewAccountUniqueId: string | null | undefined };
  pushLog(text: string): void;
  recordFailure(record: FailureRecord): void;
  recordSkipped(record: SkippedRecord): void;
}

export interface AutoBillRunnerOverrides {
  registry?: AutoBillPlatformRegistry;
  gateway?: AutoBillErpGateway;
  reportScheduler?: DailyReportScheduler;
}

export interface AutoBillRunner {
  isRunning(): boolean;
  /** Resolves when the run has ended; prerequisite and registry errors reach the caller. */
  start(platformCodes?: readonly string[]): Promise<void>;
  /** Stops the run with the log line "自动提单已退出". */
  stop(): void;
  /** Stops the run without a log line (the page is going away). */
  dispose(): void;
  validatePrerequisites(adapters: AutoBillPlatformAdapter[]): AutoBillAccountSelection;
  createRuntime(signal: AbortSignal): AutoBillRuntime;
  run(adapters: AutoBillPlatformAdapter[], accounts: AutoBillAccountSelection, signal: AbortSignal): Promise<void>;
  loadConfiguredCodes(adapters: AutoBillPlatformAdapter[], signal: AbortSignal): Promise<Map<string, Set<string>>>;
  submitPlatformCustomers(adapter: AutoBillPlatformAdapter, accounts: AutoBillAccountSelection, signal: AbortSignal): Promise<boolean>;
  submitPlatformBills(adapter: AutoBillPlatformAdapter, codes: ReadonlySet<string>, accounts: AutoBillAccountSelection, signal: AbortSignal): Promise<boolean>;
}

const CYCLE_RULE = '='.repeat(67);
const hasRange = (r: TimeRange | undefined) => Boolean(r?.startTime) && Boolean(r?.endTime);

export function createAutoBillRunner(options: AutoBillRunnerOptions, overrides: AutoBillRunnerOverrides = {}): AutoBillRunner {
  const registry = overrides.registry ?? defaultAutoBillRegistry;
  const gateway = overrides.gateway ?? autoBillErpGateway;
  const scheduler = overrides.reportScheduler ?? createDailyReportScheduler();
  const log = (text: string) => options.pushLog(text);
  let running = false;
  let controller: AbortController | null = null;

  const activeFor = (signal: AbortSignal) => () => running && controller?.signal === signal && !signal.aborted;

  function halt(withLogLine: boolean) {
    const wasRunning = running;
    running = false;
    controller?.abort();
    scheduler.stop();
    if (withLogLine && wasRunning) log('自动提单已退出');
  }

  const runner: AutoBillRunner = {
    isRunning: () => running,

    async start(platformCodes = defaultAutoBillPlatforms) {
      if (running) return;
      const adapters = registry.resolve(platformCodes);
      const accounts = runner.validatePrerequisites(adapters);
      running = true;
      const own = new AbortController();
      controller = own;
      try {
        await runner.run(adapters, accounts, own.signal);
      } finally {
        // A stop followed by a new start may have replaced this run's controller meanwhile.
        if (controller === own) {
          running = false;
          controller = null;
          scheduler.stop();
        }
      }
    },

    stop: () => halt(true),
    dispose: () => halt(false),

    validatePrerequisites(adapters) {
      if (adapters.length === 0) throw new AutoBillPrerequisiteError('至少需要启用一个自动提单平台');
      if (!options.hasActiveEnterprise()) throw new AutoBillPrerequisiteError('当前账号未加入可用的企业机构，不能使用自动提单');
      if (!hasRange(options.getExecutionTimeRange())) throw new AutoBillPrerequisiteError('请先配置自动提单执行时间');
      if (!hasRange(options.getReportTimeRange())) throw new AutoBillPrerequisiteError('请先配置自动发送报告时间');
      const active = new Set((options.getActiveDrugPlatforms() ?? []).map((p) => String(p)));
      const missing = adapters.filter((a) => !active.has(a.accountPlatformCode));
      if (missing.length > 0) {
        throw new AutoBillPrerequisiteError(`当前用户未登录${missing.map((a) => a.label).join('、')}后台，请先在医药登录中登录平台账号`);
      }
      const selection = options.getErpAccountSelection();
      if (!selection.billingAccountUniqueId) throw new AutoBillPrerequisiteError('请选择开单账号');
      if (!selection.reviewAccountUniqueId) throw new AutoBillPrerequisiteError('请选择审核账号');
      const accounts: AutoBillAccountSelection = Object.freeze({
        billingAccountUniqueId: selection.billingAccountUniqueId,
        reviewAccountUniqueId: selection.reviewAccountUniqueId,
      });
      try {
        gateway.validateAccounts(accounts);
      } catch (e) {
        throw new AutoBillPrerequisiteError(errorMessage(e));
      }
      return accounts;
    },

    createRuntime(signal) {
      return { signal, isActive: activeFor(signal), pushLog: log, recordFailure: (r) => options.recordFailure(r) };
    },

    async run(adapters, accounts, signal) {
      const isActive = activeFor(signal);
      const report = options.getReportTimeRange();
      scheduler.start(report, options.getUserUniqueId(), log, (r) => options.recordFailure(r));
      log(`已开启自动发送Excel表, 时间: ${report.startTime}~${report.endTime}`);
      const codes = await runner.loadConfiguredCodes(adapters, signal);
      if (!isActive()) return;

      while (isActive()) {
        try {
          if (!(await cycle(adapters, accounts, codes, signal))) return;
        } catch (e) {
          if (signal.aborted) return;
          log(`异常: ${errorMessage(e)}`);
          halt(true);
          return;
        }
        // The closing step of every cycle.
        if (!isActive()) return;
        log('等待10秒后, 继续执行...');
        log(CYCLE_RULE);
        if (!(await abortableDelay(autoBillTimings.cycleWaitMs, signal))) return;
      }
    },

    async loadConfiguredCodes(adapters, signal) {
      const isActive = activeFor(signal);
      const codes = new Map<string, Set<string>>();
      for (const adapter of adapters) {
        if (!adapter.codeConfigPlatformCode) {
          codes.set(adapter.code, new Set());
          continue;
        }
        while (isActive()) {
          try {
            const list = await fetchCodeConfig(adapter.codeConfigPlatformCode, signal);
            const set = new Set(list.map((c) => c.trim()).filter((c) => c !== ''));
            codes.set(adapter.code, set);
            log(`${adapter.label}编码配置加载完成，共 ${set.size} 个编码`);
            break;
          } catch (e) {
            if (signal.aborted) return codes;
            log(`${adapter.label}编码配置获取失败，本轮不提单，10秒后重试：${errorMessage(e)}`);
            if (!(await abortableDelay(autoBillTimings.codeRetryWaitMs, signal))) return codes;
          }
        }
      }
      return codes;
    },

    async submitPlatformCustomers(adapter, accounts, signal) {
      const candidates = await gateway.listCustomerCandidates(adapter.customerImportNote, accounts, signal);
      if (candidates.length === 0) {
        log(`${adapter.label}-本轮没有需要提单的客户数据`);
        return false;
      }
      const runtime = runner.createRuntime(signal);
      const prepared: Record<string, unknown>[] = [];
      for (const candidate of candidates) {
        if (!runtime.isActive()) return false;
        const preparation = await adapter.prepareCustomer(candidate, runtime);
        if (preparation.kind === 'failure') {
          if (runtime.isActive()) options.recordFailure({ key: candidate.key, displayName: candidate.name || candidate.key, message: preparation.message });
          continue;
        }
        prepared.push(gateway.prepareCustomerForSubmission(candidate, preparation));
      }
      if (prepared.length === 0) {
        log(`${adapter.label}-本轮没有可提交的客户数据`);
        return false;
      }
      for (const group of chunkArray(prepared, 10)) {
        if (!runtime.isActive()) return false;
        for (const failure of await gateway.submitCustomers(adapter.customerImportNote, group, accounts, signal)) options.recordFailure(failure);
      }
      return true;
    },

    async submitPlatformBills(adapter, codes, accounts, signal) {
      const candidates = await gateway.listBillingCandidates(adapter.billingPlatformName, accounts, signal);
      if (candidates.length === 0) {
        log(`${adapter.label}: 无提单数据`);
        return false;
      }
      const runtime = runner.createRuntime(signal);
      let notes;
      try {
        notes = await adapter.loadOrderNotes(runtime);
      } catch (e) {
        if (!signal.aborted) log(`${adapter.label}-获取订单备注失败，本轮跳过开单：${errorMessage(e)}`);
        return false;
      }
      const kept = [];
      for (const candidate of candidates) {
        if (!runtime.isActive()) return false;
        const preparation = await adapter.prepareBillingCandidate(candidate, codes, runtime);
        if (preparation.kind === 'failure') {
          if (runtime.isActive()) options.recordFailure({ key: candidate.key, displayName: candidate.customerName || candidate.key, message: preparation.message });
        } else if (preparation.kind === 'skip') {
          const displayName = [candidate.customerName, candidate.orderId].filter((p) => p !== '').join('-') || candidate.key;
          options.recordSkipped({ key: candidate.key, displayName, count: preparation.matchedCodes.length, provDrugCodes: [...preparation.matchedCodes] });
          log(`${candidate.customerName}-${candidate.orderId}：已跳过 ${preparation.matchedCodes.length} 个商品，provDrugCode：${preparation.matchedCodes.join('、')}`);
        } else {
          if (preparation.message) log(preparation.message);
          kept.push(candidate);
        }
      }
      if (kept.length === 0) {
        log(`${adapter.label}: 本轮没有需要开单的订单`);
        return false;
      }
      for (const failure of await gateway.submitBills(adapter.billingPlatformName, notes, kept, accounts, signal)) options.recordFailure(failure);
      return true;
    },
  };

  /** One cycle; false when the run is to end (stopped meanwhile). */
  async function cycle(adapters: AutoBillPlatformAdapter[], accounts: AutoBillAccountSelection, codes: Map<string, Set<string>>, signal: AbortSignal): Promise<boolean> {
    const isActive = activeFor(signal);
    const range = options.getExecutionTimeRange();
    if (!isWithinExecutionWindow(range.startTime, range.endTime)) {
      log(`不在执行时间范围(${range.startTime}~${range.endTime})，等待中...`);
      return abortableDelay(autoBillTimings.outsideWindowWaitMs, signal);
    }
    log('开始提单...');
    let customersSubmitted = false;
    for (const adapter of adapters) {
      if (!isActive()) return false;
      if (await runner.submitPlatformCustomers(adapter, accounts, signal)) customersSubmitted = true;
    }
    if (customersSubmitted) {
      log('正在更新证件...');
      for (const failure of await gateway.updateCertificates(accounts, signal)) options.recordFailure(failure);
      if (!isActive()) return false;
      log('更新提单数据证件完成');
      log('开始提交, 审核销售提单数据...');
      const reviewed = await gateway.reviewSalesCustomers(
        adapters.map((a) => a.customerImportNote),
        accounts,
        signal,
      );
      log(reviewed ? '销售提单数据审核完成' : '销售提单数据审核数据为空...');
    }
    if (!isActive()) return false;
    log('开始开单...');
    let billed = false;
    for (const adapter of adapters) {
      if (!isActive()) return false;
      if (await runner.submitPlatformBills(adapter, codes.get(adapter.code) ?? new Set(), accounts, signal)) billed = true;
    }
    if (!billed) return true;
    log('开单完成');
    log('开始提交采购审核...');
    const results = await gateway.reviewProcurement(accounts, signal);
    results.forEach((r, i) => log(r.ok ? `提交开单采购审核: ${i + 1}/${results.length}` : `开单采购审核提交失败...: ${r.displayName}`));
    if (!isActive()) return false;
    log('采购数据审核完成');
    log('自动提单流程完成');
    return true;
  }

  return runner;
}
