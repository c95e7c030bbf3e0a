// The records auto billing passes between its runner, the platform adapters, the ERP gateway and
// the page.
import type { ErpAccountInfo } from '../kxERPStore';

export interface TimeRange {
  /** "HH:mm:ss", or empty. */
  startTime: string;
  endTime: string;
}

/** The two saved ERP accounts a run acts as, frozen when it starts. */
export interface AutoBillAccountSelection {
  billingAccountUniqueId: string;
  reviewAccountUniqueId: string;
}

export interface FailureRecord {
  key: string;
  displayName: string;
  message: string;
}

export interface SkippedRecord {
  key: string;
  displayName: string;
  count: number;
  provDrugCodes: string[];
}

export interface CustomerCandidate {
  key: string;
  name: string;
  phone: string;
  category: string;
  customerAttribute: string;
  raw: Record<string, unknown>;
}

export interface BillingCandidate {
  key: string;
  documentNumber: string;
  customerName: string;
  orderId: string;
  raw: Record<string, unknown>;
}

export type CustomerPreparation = { kind: 'ready'; category?: string; customerAttribute?: string } | { kind: 'failure'; message: string };

export type BillingPreparation = { kind: 'ready'; message?: string } | { kind: 'skip'; matchedCodes: string[] } | { kind: 'failure'; message: string };

/** Order id to its note (name to value). */
export type OrderNoteTable = Record<string, Record<string, string | null | undefined>>;

/** What an adapter operation gets of the run. */
export interface AutoBillRuntime {
  signal: AbortSignal;
  /** True while the runner runs and the signal is not aborted. */
  isActive(): boolean;
  pushLog(text: string): void;
  recordFailure(record: FailureRecord): void;
}

/** Everything of auto billing that depends on the platform. */
export interface AutoBillPlatformAdapter {
  code: string;
  label: string;
  /** The drug-platform account that must be among the user's active platforms. */
  accountPlatformCode: string;
  /** The remark that marks the platform's customers in the ERP. */
  customerImportNote: string;
  /** The platform name under which the ERP lists and bills orders. */
  billingPlatformName: string;
  /** The key of the product-code list on the server; empty: no code list. */
  codeConfigPlatformCode: string;
  prepareCustomer(candidate: CustomerCandidate, runtime: AutoBillRuntime): Promise<CustomerPreparation>;
  loadOrderNotes(runtime: AutoBillRuntime): Promise<OrderNoteTable>;
  prepareBillingCandidate(candidate: BillingCandidate, codes: ReadonlySet<string>, runtime: AutoBillRuntime): Promise<BillingPreparation>;
}

export interface ProcurementReviewResult {
  key: string;
  displayName: string;
  ok: boolean;
}

/** The ERP side of every auto billing step. */
export interface AutoBillErpGateway {
  /** Throws when either chosen account has no usable ERP login. */
  validateAccounts(accounts: AutoBillAccountSelection): void;
  listCustomerCandidates(note: string, accounts: AutoBillAccountSelection, signal?: AbortSignal): Promise<CustomerCandidate[]>;
  prepareCustomerForSubmission(candidate: CustomerCandidate, preparation: CustomerPreparation): Record<string, unknown>;
  submitCustomers(note: string, customers: Record<string, unknown>[], accounts: AutoBillAccountSelection, signal?: AbortSignal): Promise<FailureRecord[]>;
  updateCertificates(accounts: AutoBillAccountSelection, signal?: AbortSignal): Promise<FailureRecord[]>;
  reviewSalesCustomers(notes: string[], accounts: AutoBillAccountSelection, signal?: AbortSignal): Promise<boolean>;
  listBillingCandidates(platformName: string, accounts: AutoBillAccountSelection, signal?: AbortSignal): Promise<BillingCandidate[]>;
  submitBills(
    platformName: string,
    notes: OrderNoteTable,
    candidates: BillingCandidate[],
    accounts: AutoBillAccountSelection,
    signal?: AbortSignal,
  ): Promise<FailureRecord[]>;
  reviewProcurement(accounts: AutoBillAccountSelection, signal?: AbortSignal): Promise<ProcurementReviewResult[]>;
}

export type LogFunction = (text: string) => void;
export type FailureFunction = (record: FailureRecord) => void;

export interface DailyReportScheduler {
  /** Throws the range's error ("Invalid time string: …", "endTime must be later than startTime on the same day"). */
  start(range: TimeRange, userUniqueId: string, log: LogFunction, recordFailure: FailureFunction): void;
  stop(): void;
}

export type { ErpAccountInfo };
