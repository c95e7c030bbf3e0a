// The 药师帮 side of auto billing: a customer without classification takes its kind from the
// pharmacy's certificate on the platform, orders get the buyer's message as their note, and an
// order that holds a configured product code is left out.
import { errorMessage } from '../../frame/format';
import { fetchYsbCertificate, fetchYsbNotes, fetchYsbOrders, type YsbOrder } from './autoBillApi';
import type { AutoBillPlatformAdapter, BillingPreparation, CustomerPreparation, OrderNoteTable } from './types';

/** The customer kind each 药师帮 certificate stands for, by the certificate's `name`. */
export const certificateCustomerKinds: Readonly<Record<string, string>> = Object.freeze({
  '医疗机构执业许可证/诊所备案证': '医疗机构',
  药品经营许可证: '零售药店',
});

const trimmed = (v: unknown) => (v === undefined || v === null ? '' : String(v).trim());
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The note of an order: the first 12 characters of the buyer's message, or nothing. */
export function buildOrderNote(order: YsbOrder): Record<string, string> {
  const message = trimmed(order.drugMsg);
  return message ? { 留言: Array.from(message).slice(0, 12).join('') } : {};
}

/** The configured codes among the orders' products, each once, in first-seen order. */
export function matchConfiguredCodes(codes: ReadonlySet<string>, orders: readonly YsbOrder[]): string[] {
  if (codes.size === 0) return [];
  const found: string[] = [];
  for (const order of orders) {
    for (const detail of Array.isArray(order.details) ? order.details : []) {
      const code = trimmed(detail?.provDrugCode);
      if (codes.has(code) && !found.includes(code)) found.push(code);
    }
  }
  return found;
}

/** The customer kind of a certificate object: the first entry whose name is a known certificate. */
export function customerKindOf(certificates: Record<string, unknown>): string | undefined {
  for (const entry of Object.values(certificates)) {
    if (isRecord(entry) && typeof entry.name === 'string' && Object.prototype.hasOwnProperty.call(certificateCustomerKinds, entry.name)) {
      return certificateCustomerKinds[entry.name];
    }
  }
  return undefined;
}

const failure = (message: string): CustomerPreparation & BillingPreparation => ({ kind: 'failure', message });

export const ysbAutoBillAdapter: AutoBillPlatformAdapter = {
  code: 'ysb',
  label: '药师帮',
  accountPlatformCode: 'ysb_back',
  customerImportNote: '药师帮客户引入',
  billingPlatformName: '药师帮',
  codeConfigPlatformCode: 'ysb_back',

  async prepareCustomer(candidate, runtime) {
    if (candidate.category && candidate.customerAttribute) return { kind: 'ready' };
    const known = candidate.category || candidate.customerAttribute;
    if (known) return { kind: 'ready', category: known, customerAttribute: known };
    try {
      const orders = await fetchYsbOrders({ status: '1', drugStore: candidate.name }, runtime.signal);
      if (!runtime.isActive()) return failure('任务已取消');
      if (orders.length === 0) return failure(`药师帮-获取订单详情为空，已移除当前数据：${candidate.name}`);
      const orderId = trimmed(orders[0].orderId);
      const drugstoreId = trimmed(orders[0].drugstoreId);
      if (!orderId || !drugstoreId) {
        return failure(`orderId: ${orderId}, drugstoreId: ${drugstoreId}。订单id或药店id为空，已移除当前数据：${candidate.name}`);
      }
      const certificates = await fetchYsbCertificate(orderId, drugstoreId, runtime.signal);
      if (Object.keys(certificates).length === 0) return failure(`获取证件照片信息为空，已移除当前数据：${candidate.name}`);
      const kind = customerKindOf(certificates);
      if (!kind) return failure(`未找到支持的客户证件类型，已移除当前数据：${candidate.name}`);
      return { kind: 'ready', category: kind, customerAttribute: kind };
    } catch (e) {
      return failure(runtime.signal.aborted ? '任务已取消' : `药师帮-获取客户资料失败，已移除当前数据：${errorMessage(e)}`);
    }
  },

  async loadOrderNotes(runtime) {
    const orders = await fetchYsbOrders({ status: '2' }, runtime.signal);
    const notes: OrderNoteTable = {};
    for (const order of orders) {
      if (!runtime.isActive()) break;
      const orderId = trimmed(order.orderId);
      if (!orderId) continue;
      if (order.drugDemand === true) {
        try {
          await fetchYsbNotes(orderId, runtime.signal);
        } catch (e) {
          if (runtime.signal.aborted) break;
          runtime.pushLog(`获取药师帮备注失败: ${errorMessage(e)}`);
          continue;
        }
      }
      if (!Array.isArray(order.details) || order.details.length !== 1) {
        const name = [trimmed(order.WANGLDWMC), orderId].filter((p) => p !== '').join('-');
        runtime.recordFailure({ key: orderId, displayName: name || orderId, message: '商品详情不为1个' });
      }
      notes[orderId] = buildOrderNote(order);
    }
    return notes;
  },

  async prepareBillingCandidate(candidate, codes, runtime) {
    if (!candidate.orderId) return failure('药师帮-ORDER_ID 为空，已移除当前订单');
    try {
      const orders = await fetchYsbOrders({ status: '2', orderId: candidate.orderId }, runtime.signal);
      if (orders.length === 0) return { kind: 'ready', message: `${candidate.customerName}-${candidate.orderId}：获取订单详情为空，继续开单` };
      const matched = matchConfiguredCodes(codes, orders);
      return matched.length > 0 ? { kind: 'skip', matchedCodes: matched } : { kind: 'ready' };
    } catch (e) {
      return failure(runtime.signal.aborted ? '任务已取消' : `药师帮-获取订单详情失败，已移除当前订单：${errorMessage(e)}`);
    }
  },
};
