// A scripted ERP gateway and platform adapter for the runner's tests, and the runner's options
// collected in arrays.
import { vi } from 'vitest';
import { AutoBillPlatformRegistry } from '../../erp/autoBill/registry';
import { createAutoBillRunner, type AutoBillRunnerOptions } from '../../erp/autoBill/runner';
import type {
  AutoBillErpGateway,
  AutoBillPlatformAdapter,
  BillingCandidate,
  CustomerCandidate,
  DailyReportScheduler,
  FailureRecord,
  SkippedRecord,
  TimeRange,
} from '../../erp/autoBill/types';

export const customer = (name: string, extra: Partial<CustomerCandidate> = {}): CustomerCandidate => ({
  key: name,
  name,
  phone: '',
  category: '零售药店',
  customerAttribute: '零售药店',
  raw: { WANGLDWMC: name },
  ...extra,
});

export const order = (orderId: string, name = `客户${orderId}`): BillingCandidate => ({
  key: `${name}-${orderId}`,
  documentNumber: `D${orderId}`,
  customerName: name,
  orderId,
  raw: {},
});

export function fakeGateway(overrides: Partial<AutoBillErpGateway> = {}) {
  const calls: string[] = [];
  const gateway: AutoBillErpGateway = {
    validateAccounts: vi.fn(),
    listCustomerCandidates: vi.fn(async () => (calls.push('listCustomerCandidates'), [customer('甲')])),
    prepareCustomerForSubmission: vi.fn((c: CustomerCandidate) => ({ ...c.raw })),
    submitCustomers: vi.fn(async () => (calls.push('submitCustomers'), [])),
    updateCertificates: vi.fn(async () => (calls.push('updateCertificates'), [])),
    reviewSalesCustomers: vi.fn(async () => (calls.push('reviewSalesCustomers'), true)),
    listBillingCandidates: vi.fn(async () => (calls.push('listBillingCandidates'), [order('1')])),
    submitBills: vi.fn(async () => (calls.push('submitBills'), [])),
    reviewProcurement: vi.fn(async () => (calls.push('reviewProcurement'), [
      { key: 'A', displayName: 'A', ok: true },
      { key: 'B', displayName: '乙供应商', ok: false },
    ])),
    ...overrides,
  };
  return { gateway, calls };
}

export function fakeAdapter(overrides: Partial<AutoBillPlatformAdapter> = {}): AutoBillPlatformAdapter {
  return {
    code: 'ysb',
    label: '药师帮',
    accountPlatformCode: 'ysb_back',
    customerImportNote: '药师帮客户引入',
    billingPlatformName: '药师帮',
    codeConfigPlatformCode: '',
    prepareCustomer: vi.fn(async () => ({ kind: 'ready' as const })),
    loadOrderNotes: vi.fn(async () => ({})),
    prepareBillingCandidate: vi.fn(async () => ({ kind: 'ready' as const })),
    ...overrides,
  };
}

export function fakeScheduler(): DailyReportScheduler & { started: TimeRange[]; stops: number } {
  const s = {
    started: [] as TimeRange[],
    stops: 0,
    start(range: TimeRange) {
      s.started.push(range);
    },
    stop() {
      s.stops++;
    },
  };
  return s;
}

export interface RunnerSetup {
  options?: Partial<AutoBillRunnerOptions>;
  gateway?: AutoBillErpGateway;
  adapter?: AutoBillPlatformAdapter;
  scheduler?: DailyReportScheduler;
}

/** A runner over fakes; its log, failures and skipped records land in arrays. */
export function fakeRunner(setup: RunnerSetup = {}) {
  const logs: string[] = [];
  const failures: FailureRecord[] = [];
  const skipped: SkippedRecord[] = [];
  const adapter = setup.adapter ?? fakeAdapter();
  const { gateway, calls } = setup.gateway ? { gateway: setup.gateway, calls: [] as string[] } : fakeGateway();
  const scheduler = setup.scheduler ?? fakeScheduler();
  const options: AutoBillRunnerOptions = {
    hasActiveEnterprise: () => true,
    getActiveDrugPlatforms: () => ['ysb_back'],
    getUserUniqueId: () => 'u1',
    getExecutionTimeRange: () => ({ startTime: '00:00:00', endTime: '23:59:59' }),
    getReportTimeRange: () => ({ startTime: '09:00:00', endTime: '18:00:00' }),
    getErpAccountSelection: () => ({ billingAccountUniqueId: 'acc-bill', reviewAccountUniqueId: 'acc-review' }),
    pushLog: (t) => logs.push(t),
    recordFailure: (r) => failures.push(r),
    recordSkipped: (r) => skipped.push(r),
    ...setup.options,
  };
  const registry = new AutoBillPlatformRegistry().register(adapter);
  const runner = createAutoBillRunner(options, { registry, gateway, reportScheduler: scheduler });
  return { runner, logs, failures, skipped, gateway, calls, adapter, scheduler, options };
}
