// The ERP and 药师帮 order data of an enterprise. Every enterprise has an ERP of its own: the seeded
// data of an enterprise whose seed names an `erpData` file come from that file, the others share
// the default files (erp-billing.json for the gateway's lists, erp.json for the review documents,
// ysb-back.json for the 药师帮 orders). A section the enterprise's file leaves out comes from the
// default file. Each enterprise gets its own copy, which changes as work is done.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { isRecord, requireUser, type ApiRequest } from './context.js';
import type { ApiState } from './state.js';

export interface ErpResult {
  ok: boolean;
  msg: string;
  WANGLDWMC: string;
}

/** The gateway's lists of bills of lading and billing. */
export interface ErpBillingFixture {
  /** Customers missing in the ERP, by platform (the value sent as `notes`). */
  billOfLading: Record<string, Array<Record<string, unknown>>>;
  /** Customers the ERP refuses to import, with the ERP's reason. */
  importRefusals: Record<string, string>;
  /** The answer of a certificate update. */
  certificates: ErpResult[];
  /** Pending platform orders in the ERP, by platform name. */
  billingOrders: Record<string, Array<Record<string, unknown>>>;
  /** Orders the ERP refuses to bill, by ORDER_ID, with the ERP's reason. */
  billingRefusals: Record<string, string>;
}

export interface YsbOrder {
  orderId: string;
  status: number;
  /** The order carries qualification demands (its notes have them). */
  drugDemand: boolean;
  drugMsg?: string;
  hasAfterSale?: string;
  drugstoreId?: string;
  WANGLDWMC?: string;
  details?: Array<Record<string, unknown>>;
  [key: string]: unknown;
}

export interface YsbOrderFixture {
  orders: YsbOrder[];
  orderNotes: Record<string, { providerDoc?: string; drugReport?: string; drugDoc?: string }>;
  orderNotesFailures: Record<string, string>;
  /** The pharmacy's certificates by order id: an object of entries, each with a `name`. */
  certificates: Record<string, Record<string, unknown>>;
}

export interface EnterpriseErpData {
  billing: ErpBillingFixture;
  /** Documents waiting for the procurement review. */
  procReview: Array<Record<string, unknown>>;
  /** Customer-qualification documents waiting for review; the customer details come from here. */
  custoAppro: Array<Record<string, unknown>>;
  ysb: YsbOrderFixture;
  /** Auto billing settings: the product codes by platform and the chosen ERP accounts. */
  autoBill: AutoBillSettings;
}

export interface AutoBillSettings {
  codeConfig: Record<string, string[]>;
  erpAccountConfig: { billingAccountUniqueId: string | null; reviewAccountUniqueId: string | null };
}

interface EnterpriseFile {
  autoBill?: Partial<AutoBillSettings>;
  billing?: ErpBillingFixture;
  procReview?: Array<Record<string, unknown>>;
  custoAppro?: Array<Record<string, unknown>>;
  ysb?: Partial<YsbOrderFixture>;
}

const readJson = <T>(dir: string, name: string): T => JSON.parse(readFileSync(join(dir, name), 'utf8')) as T;

function defaults(fixturesDir: string): EnterpriseErpData {
  const erp = readJson<{ procReview: Array<Record<string, unknown>>; custoAppro: Array<Record<string, unknown>> }>(fixturesDir, 'erp.json');
  const ysb = readJson<Partial<YsbOrderFixture>>(fixturesDir, 'ysb-back.json');
  return {
    billing: readJson<ErpBillingFixture>(fixturesDir, 'erp-billing.json'),
    procReview: erp.procReview,
    custoAppro: erp.custoAppro,
    ysb: { orders: ysb.orders ?? [], orderNotes: ysb.orderNotes ?? {}, orderNotesFailures: ysb.orderNotesFailures ?? {}, certificates: ysb.certificates ?? {} },
    autoBill: { codeConfig: {}, erpAccountConfig: { billingAccountUniqueId: null, reviewAccountUniqueId: null } },
  };
}

function load(fixturesDir: string, file: string | undefined): EnterpriseErpData {
  const base = defaults(fixturesDir);
  if (!file || !existsSync(join(fixturesDir, file))) return base;
  const own = readJson<EnterpriseFile>(fixturesDir, file);
  return {
    billing: own.billing ?? base.billing,
    procReview: own.procReview ?? base.procReview,
    custoAppro: own.custoAppro ?? base.custoAppro,
    ysb: own.ysb ? { ...base.ysb, orders: [], orderNotes: {}, orderNotesFailures: {}, certificates: {}, ...own.ysb } : base.ysb,
    autoBill: { ...base.autoBill, ...(own.autoBill ?? {}) },
  };
}

const byState = new WeakMap<ApiState, Map<string, EnterpriseErpData>>();

/** The data of an enterprise (the default data for a user without one). */
export function enterpriseErpData(state: ApiState, fixturesDir: string, enterpriseId: string | null): EnterpriseErpData {
  let all = byState.get(state);
  if (!all) byState.set(state, (all = new Map()));
  const key = enterpriseId ?? '';
  let data = all.get(key);
  if (!data) {
    const e = enterpriseId ? state.enterprises.get(enterpriseId) : undefined;
    const file = e && isRecord(e) && typeof (e as { erpData?: unknown }).erpData === 'string' ? (e as { erpData: string }).erpData : undefined;
    data = load(fixturesDir, file);
    all.set(key, data);
  }
  return data;
}

/** Drops every enterprise's data, so that the next call reads the fixtures afresh. */
export function forgetErpData(state: ApiState): void {
  byState.delete(state);
}

/** The data of the caller's enterprise. */
export function callerErpData(r: ApiRequest, fixturesDir: string): EnterpriseErpData {
  return enterpriseErpData(r.state, fixturesDir, requireUser(r).enterprise);
}
