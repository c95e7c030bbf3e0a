// The offline invoice service under /offlineInvoice/: the ERP check of spreadsheet demands
// (answered from the fixture of source orders; no statement text is ever run), the enterprise's
// buyer profiles, background submissions worked through item by item, and the resulting tasks
// and batches with their red-invoice operations. Only "erp_internal" users and super
// administrators whose enterprise has offline invoicing get in; every record is the enterprise's.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ApiFailure, ok } from './envelope.js';
import { isRecord, requireUser, text, type ApiRequest, type ApiRoute } from './context.js';
import type { Enterprise, User } from './state.js';
import type { IssueRecord } from './invoiceIssueRecords.js';

export interface RedInvoiceOperation {
  uniqueId: string;
  operationType: string;
  operationTypeText: string;
  item: { drugName?: string; spec?: string; quantity?: number | null; unit?: string };
  amounts: { deferred?: string | number | null };
  statusGroup: string;
  statusGroupText: string;
  displayReason: { message: string };
}

interface SourceOrder {
  orderId: string;
  drugType: string;
  date: string;
  amount: string;
  mixedTypes?: boolean;
  /** false: counted in the ERP amount, but no line of it may be invoiced (already invoiced lines). */
  invoiceable?: boolean;
}

interface Recovery {
  status: 'saved_document' | 'success_reissue' | 'task_exists';
  message: string;
  documentId: string;
  taskUniqueId?: string;
  invoiceNo?: string;
}

interface ErpCustomer {
  customerCode: string;
  customerName: string;
  orders: SourceOrder[];
  recovery?: Record<string, Recovery>;
  mixedReason?: string;
  blockedReason?: string;
  /** Saving an ERP document for this customer fails with this message. */
  saveFailure?: string;
  /** Saving fails this many times (retry_wait) before it succeeds. */
  saveRetries?: number;
}

interface BuyerProfile {
  buyerProfileId: string;
  buyerName: string;
  buyerTaxNo: string;
}

interface Batch {
  batchNo: string;
  submittedAt: string;
  buyerName: string;
  buyerTaxNo: string;
  invoiceType: string;
  createdBy: string;
}

interface Task {
  uniqueId: string;
  batchNo: string;
  createdAt: string;
  completedAt: string;
  orderId: string;
  sourceOrderIds: string[];
  customerCode: string;
  drugType: string;
  buyerName: string;
  buyerTaxNo: string;
  invoiceType: string;
  amount: string;
  currentIssueAmount: string;
  appliedAdjustmentCount: number;
  appliedReturnCount: number;
  currentOperationStatus: string;
  remark: string;
  status: string;
  statusText: string;
  attemptCount: number;
  lastError: string;
  invoiceNo: string;
  redInvoiceOperations: RedInvoiceOperation[];
  /** Seeds may fix these two (a task whose summaries outlived its operations). */
  hasRedInvoiceOperations?: boolean;
  redInvoiceStatuses?: Array<{ status: string; statusText: string; count: number }>;
}

interface SubmissionItem {
  demandId: string;
  excelRow: number;
  name?: string;
  customerCode: string;
  drugType: string;
  excelAmount: string;
  sourceOrderIds?: string[];
  reissueTaskUniqueId?: string;
  status: string;
  statusText: string;
  documentId: string;
  message: string;
  attempts?: number;
}

interface Submission {
  submissionId: string;
  enterprise: string;
  createdBy: string;
  createdAt: string;
  status: string;
  statusText: string;
  items: SubmissionItem[];
  clientRequestId?: string;
  billLadingDate?: string;
  buyer?: BuyerProfile;
  invoiceType?: string;
  batchNo?: string;
  /** Seeded submissions that no worker advances. */
  frozen?: boolean;
}

interface EnterpriseData {
  erpCustomers: ErpCustomer[];
  buyerProfiles: BuyerProfile[];
  batches: Batch[];
  tasks: Task[];
  submissions: Submission[];
}

export interface OfflineFixture {
  enterprises: Record<string, EnterpriseData>;
  issueRecords: IssueRecord[];
  legacyInvoices: Array<Record<string, unknown>>;
}

/** fixtures/offline-invoice.json: the offline service's data, the issue records and the older service's rows. */
export function loadOfflineFixture(dir: string): OfflineFixture {
  return JSON.parse(readFileSync(join(dir, 'offline-invoice.json'), 'utf8')) as OfflineFixture;
}

/** The pause between two steps of a background submission (BRIVANE_OFFLINE_STEP_MS, default 800). */
export function offlineStepDelayMs(): number {
  const delay = Number(process.env.BRIVANE_OFFLINE_STEP_MS ?? 800);
  return Number.isFinite(delay) && delay >= 0 ? delay : 800;
}

export const RED_STATUS_TEXT: Record<string, string> = {
  pending: '待红冲',
  processing: '红冲中',
  completed: '已完成',
  failed: '红冲失败',
  cancelled: '已取消',
};
const RED_STATUS_ORDER = Object.keys(RED_STATUS_TEXT);
export const redStatusOptions = () => RED_STATUS_ORDER.map((value) => ({ value, label: RED_STATUS_TEXT[value] }));

const TASK_STATUS_TEXT: Record<string, string> = {
  pending: '待开票',
  processing: '开票中',
  retry_wait: '等待重试',
  skipped: '已跳过',
  success: '已开票',
};

const ITEM_STATUS_TEXT: Record<string, string> = {
  pending: '等待处理',
  processing: '处理中',
  retry_wait: '等待重试',
  success: '成功',
  failed: '失败',
};

const SUBMISSION_STATUS_TEXT: Record<string, string> = {
  queued: '排队中',
  running: '处理中',
  completed: '已完成',
  completed_with_errors: '部分失败',
  failed: '处理失败',
  cancelled: '已取消',
};
const FINAL = new Set(['completed', 'completed_with_errors', 'failed', 'cancelled']);

/** Red-invoice summaries of a list of operations, in status order. */
export function redSummaries(ops: RedInvoiceOperation[]): Array<{ status: string; statusText: string; count: number }> {
  const counts = new Map<string, number>();
  for (const o of ops) counts.set(o.statusGroup, (counts.get(o.statusGroup) ?? 0) + 1);
  return [...counts.keys()]
    .sort((a, b) => RED_STATUS_ORDER.indexOf(a) - RED_STATUS_ORDER.indexOf(b))
    .map((status) => ({ status, statusText: RED_STATUS_TEXT[status] ?? status, count: counts.get(status) ?? 0 }));
}

/** One line summing up the red-invoice state of an invoice. */
export function redDisplayMessage(ops: RedInvoiceOperation[]): string {
  if (ops.length === 0) return '';
  const parts = redSummaries(ops).map((s) => `${s.statusText} ${s.count} 条`);
  const failed = ops.find((o) => o.statusGroup === 'failed');
  return `红冲明细：${parts.join('，')}${failed ? `；${failed.displayReason.message}` : ''}`;
}

const cents = (v: unknown): number => {
  const n = Number(v);
  return Number.isFinite(n) ? Math.round((n + Number.EPSILON) * 100) : NaN;
};
const amountText = (c: number) => (c / 100).toFixed(2);
const DATE = /^\d{4}-\d{2}-\d{2}$/;
const nowText = () => new Date().toISOString();

function pageOf(query: URLSearchParams): { page: number; pageSize: number } {
  const page = Math.max(1, Math.floor(Number(query.get('page')) || 1));
  const pageSize = Math.min(200, Math.max(1, Math.floor(Number(query.get('pageSize')) || 20)));
  return { page, pageSize };
}

const contains = (hay: unknown, needle: string) => String(hay ?? '').toUpperCase().includes(needle.toUpperCase());

async function body(r: ApiRequest): Promise<Record<string, unknown>> {
  const b = await r.http.json();
  if (!isRecord(b)) throw new ApiFailure('请求体格式错误');
  return b;
}

export function normaliseBuyer(b: Record<string, unknown>): { buyerName: string; buyerTaxNo: string } {
  const buyerName = text(b.buyerName).trim();
  const buyerTaxNo = text(b.buyerTaxNo).replace(/\s+/g, '').toUpperCase();
  if (!buyerName) throw new ApiFailure('购方名称不能为空');
  if (!buyerTaxNo) throw new ApiFailure('购方税号不能为空');
  if (buyerName.length > 255) throw new ApiFailure('购方名称不能超过 255 个字符');
  if (!/^[A-Za-z0-9]{1,64}$/.test(buyerTaxNo)) throw new ApiFailure('购方税号只能填写英文字母和数字');
  return { buyerName, buyerTaxNo };
}

export class OfflineInvoiceService {
  private data = new Map<string, EnterpriseData>();
  private requests = new Map<string, Submission>();
  private nextNo = 1;

  constructor(
    fixture: OfflineFixture,
    private readonly stepDelayMs: number,
  ) {
    for (const [id, d] of Object.entries(fixture.enterprises)) this.data.set(id, structuredClone(d));
  }

  /** The caller's enterprise data; refuses users who may not use offline invoicing. */
  access(r: ApiRequest): { user: User; ent: Enterprise; d: EnterpriseData } {
    const user = requireUser(r);
    if (user.role !== 'erp_internal' && user.role !== 'super_admin_permission') throw new ApiFailure('当前账号不能使用线下开票', 403);
    const ent = user.enterprise ? r.state.enterprises.get(user.enterprise) : undefined;
    if (!ent) throw new ApiFailure('当前账号未绑定企业机构', 403);
    if (!ent.offlineInvoiceAvailable) throw new ApiFailure('企业机构未开通线下开票', 403);
    let d = this.data.get(ent.uniqueId);
    if (!d) {
      d = { erpCustomers: [], buyerProfiles: [], batches: [], tasks: [], submissions: [] };
      this.data.set(ent.uniqueId, d);
    }
    return { user, ent, d };
  }

  private id(prefix: string): string {
    return `${prefix}-${Date.now().toString(36)}-${this.nextNo++}`;
  }

  // ---- ERP check ----

  checkDemand(d: EnterpriseData, demand: Record<string, unknown>, startDate: string, endDate: string): Record<string, unknown> {
    const code = text(demand.customerCode);
    const drugType = text(demand.drugType);
    const result: Record<string, unknown> = {
      demandId: text(demand.demandId),
      customerName: '',
      erpAmount: 0,
      sourceOrderIds: [],
      selectable: false,
      disabledReason: '',
      recoveryStatus: 'none',
      recoveryMessage: '',
      existingDocumentId: '',
      existingTaskUniqueId: '',
      existingInvoiceNo: '',
    };
    const customer = d.erpCustomers.find((c) => c.customerCode.toUpperCase() === code.toUpperCase());
    if (!customer) return { ...result, disabledReason: 'ERP 中未找到该客商' };
    const all = customer.orders.filter((o) => o.drugType === drugType && o.date >= startDate && o.date <= endDate);
    const orders = all.filter((o) => o.invoiceable !== false);
    Object.assign(result, {
      customerName: customer.customerName,
      // Amounts the ERP holds with more places keep them (100.004 stays 100.004).
      erpAmount: Number(all.reduce((sum, o) => sum + Number(o.amount), 0).toFixed(4)),
      sourceOrderIds: orders.map((o) => o.orderId),
    });
    const recovery = customer.recovery?.[drugType] ?? this.recoveryFromTasks(d, code, drugType, result.sourceOrderIds as string[]);
    if (recovery) {
      Object.assign(result, {
        recoveryStatus: recovery.status,
        recoveryMessage: recovery.message,
        existingDocumentId: recovery.documentId,
        existingTaskUniqueId: recovery.taskUniqueId ?? '',
        existingInvoiceNo: recovery.invoiceNo ?? '',
      });
    }
    if (customer.blockedReason) return { ...result, disabledReason: customer.blockedReason };
    if (orders.some((o) => o.mixedTypes)) return { ...result, disabledReason: customer.mixedReason ?? 'ERP 明细包含多种药品类型' };
    if (recovery?.status === 'task_exists') return { ...result, disabledReason: recovery.message };
    if (orders.length === 0) return result;
    const matched = Math.round(cents(demand.excelAmount)) === Math.round(cents(result.erpAmount));
    return { ...result, selectable: matched };
  }

  private recoveryFromTasks(d: EnterpriseData, code: string, drugType: string, orderIds: string[]): Recovery | undefined {
    const task = d.tasks.find(
      (t) => t.customerCode.toUpperCase() === code.toUpperCase() && t.drugType === drugType && t.sourceOrderIds.some((o) => orderIds.includes(o)),
    );
    if (!task) return undefined;
    if (task.status === 'success') {
      return {
        status: 'success_reissue',
        message: `该需求已开票成功（发票号 ${task.invoiceNo || '未知'}），作废或红冲后可重新开票`,
        documentId: task.orderId,
        taskUniqueId: task.uniqueId,
        invoiceNo: task.invoiceNo,
      };
    }
    return { status: 'task_exists', message: '该需求已进入开票任务，无需重复提交', documentId: task.orderId, taskUniqueId: task.uniqueId };
  }

  // ---- buyer profiles ----

  inspect(d: EnterpriseData, input: { buyerName: string; buyerTaxNo: string }) {
    const profile = d.buyerProfiles.find((p) => p.buyerTaxNo === input.buyerTaxNo);
    if (!profile) return { status: 'not_found', profile: null, input };
    return { status: profile.buyerName === input.buyerName ? 'matched' : 'conflict', profile, input };
  }

  saveBuyer(d: EnterpriseData, input: { buyerName: string; buyerTaxNo: string }): BuyerProfile {
    const existing = d.buyerProfiles.find((p) => p.buyerTaxNo === input.buyerTaxNo);
    if (existing && existing.buyerName !== input.buyerName) throw new ApiFailure(`该税号已绑定购方“${existing.buyerName}”`);
    if (existing) return existing;
    const profile = { buyerProfileId: this.id('bp'), ...input };
    d.buyerProfiles.push(profile);
    return profile;
  }

  // ---- submissions ----

  submissionView(s: Submission, user: User, extra: Record<string, unknown> = {}) {
    const processed = s.items.filter((i) => i.status === 'success' || i.status === 'failed').length;
    return {
      submissionId: s.submissionId,
      status: s.status,
      statusText: SUBMISSION_STATUS_TEXT[s.status] ?? s.status,
      totalCount: s.items.length,
      processedCount: processed,
      successCount: s.items.filter((i) => i.status === 'success').length,
      failedCount: s.items.filter((i) => i.status === 'failed').length,
      createdAt: s.createdAt,
      isCreatedByCurrentUser: s.createdBy === user.uniqueId,
      items: s.items.map((i) => ({
        demandId: i.demandId,
        excelRow: i.excelRow,
        customerCode: i.customerCode,
        drugType: i.drugType,
        excelAmount: i.excelAmount,
        status: i.status,
        statusText: ITEM_STATUS_TEXT[i.status] ?? i.status,
        documentId: i.documentId,
        message: i.message,
      })),
      ...extra,
    };
  }

  submit(d: EnterpriseData, user: User, entId: string, b: Record<string, unknown>) {
    const clientRequestId = text(b.clientRequestId).trim();
    if (!clientRequestId || clientRequestId.length > 100) throw new ApiFailure('缺少请求标识');
    const key = `${user.uniqueId}|${clientRequestId}`;
    const seen = this.requests.get(key);
    if (seen) return this.submissionView(seen, user, { reused: true });

    const startDate = text(b.startDate);
    const endDate = text(b.endDate);
    const billLadingDate = text(b.billLadingDate);
    if (!DATE.test(startDate) || !DATE.test(endDate) || !DATE.test(billLadingDate)) throw new ApiFailure('日期格式错误');
    if (startDate > endDate) throw new ApiFailure('开始日期不能晚于结束日期');
    const invoiceType = text(b.invoiceType);
    if (invoiceType !== '01' && invoiceType !== '02') throw new ApiFailure('发票类型错误');
    const buyer = d.buyerProfiles.find((p) => p.buyerProfileId === text(b.buyerProfileId));
    if (!buyer || buyer.buyerName !== text(b.buyerName) || buyer.buyerTaxNo !== text(b.buyerTaxNo)) {
      throw new ApiFailure('购方开票档案不存在或已变更，请重新确认');
    }
    if (!Array.isArray(b.items) || b.items.length === 0) throw new ApiFailure('没有需要提交的开票需求');
    if (b.items.length > 2000) throw new ApiFailure('单次最多提交 2000 张');
    const items: SubmissionItem[] = b.items.map((raw) => {
      if (!isRecord(raw) || !text(raw.demandId) || !text(raw.customerCode) || !text(raw.drugType)) throw new ApiFailure('开票需求格式错误');
      return {
        demandId: text(raw.demandId),
        excelRow: Number(raw.excelRow) || 0,
        name: text(raw.name),
        customerCode: text(raw.customerCode),
        drugType: text(raw.drugType),
        excelAmount: text(raw.excelAmount),
        sourceOrderIds: Array.isArray(raw.sourceOrderIds) ? raw.sourceOrderIds.map(String) : [],
        reissueTaskUniqueId: raw.originalInvoiceVoided === true ? text(raw.reissueTaskUniqueId) : '',
        status: 'pending',
        statusText: ITEM_STATUS_TEXT.pending,
        documentId: '',
        message: '',
        attempts: 0,
      };
    });
    this.refuseHeldSourceOrders(d, items);
    const s: Submission = {
      submissionId: this.id('sub'),
      enterprise: entId,
      createdBy: user.uniqueId,
      createdAt: nowText(),
      status: 'queued',
      statusText: SUBMISSION_STATUS_TEXT.queued,
      items,
      clientRequestId,
      billLadingDate,
      buyer: { ...buyer },
      invoiceType,
    };
    d.submissions.push(s);
    this.requests.set(key, s);
    this.schedule(d, s, { startDate, endDate });
    return this.submissionView(s, user, { reused: false });
  }

  /** The submission this user sent under a request id, when the server took it. */
  submissionForRequest(user: User, clientRequestId: string): Submission | undefined {
    return this.requests.get(`${user.uniqueId}|${clientRequestId}`);
  }

  /**
   * Refuses a submission whose demands name source orders already held by an invoice task that is
   * neither failed nor cancelled (a re-issue of the task it names excepted), by a submission still
   * at work, or by another demand of the same submission: they would be invoiced twice.
   */
  private refuseHeldSourceOrders(d: EnterpriseData, items: SubmissionItem[]): void {
    const holders = new Map<string, { text: string; taskUniqueId?: string }>();
    for (const t of d.tasks) {
      if (t.status === 'failed' || t.status === 'cancelled') continue;
      const text = `开票任务 ${t.orderId}（${t.statusText || TASK_STATUS_TEXT[t.status] || t.status}）`;
      for (const o of t.sourceOrderIds) holders.set(o, { text, taskUniqueId: t.uniqueId });
    }
    for (const s of d.submissions) {
      if (FINAL.has(s.status)) continue;
      for (const i of s.items) {
        if (i.status === 'success' || i.status === 'failed') continue;
        for (const o of i.sourceOrderIds ?? []) holders.set(o, { text: '正在后台处理的提交' });
      }
    }
    const refused: string[] = [];
    for (const item of items) {
      const orders = item.sourceOrderIds ?? [];
      const held = orders.find((o) => {
        const holder = holders.get(o);
        return holder !== undefined && !(holder.taskUniqueId !== undefined && holder.taskUniqueId === item.reissueTaskUniqueId);
      });
      if (held !== undefined) refused.push(`第 ${item.excelRow} 行 ${item.customerCode}/${item.drugType}：来源订单 ${held} 已在${holders.get(held)!.text}中`);
      for (const o of orders) holders.set(o, { text: '本次提交的其他需求' });
    }
    if (refused.length === 0) return;
    const shown = refused.slice(0, 5).join('；');
    throw new ApiFailure(`来源订单已进入开票任务，不能重复提交：${shown}${refused.length > 5 ? `；等 ${refused.length} 张` : ''}`);
  }

  /** Works through a submission one item per step. */
  private schedule(d: EnterpriseData, s: Submission, range: { startDate: string; endDate: string }): void {
    const step = () => {
      if (FINAL.has(s.status)) return;
      s.status = 'running';
      const item = s.items.find((i) => i.status === 'pending' || i.status === 'retry_wait' || i.status === 'processing');
      if (!item) {
        const success = s.items.filter((i) => i.status === 'success').length;
        s.status = success === s.items.length ? 'completed' : success === 0 ? 'failed' : 'completed_with_errors';
        return;
      }
      if (item.status !== 'processing') {
        item.status = 'processing';
      } else {
        this.saveItem(d, s, item, range);
      }
      const t = setTimeout(step, this.stepDelayMs);
      t.unref?.();
    };
    const t = setTimeout(step, this.stepDelayMs);
    t.unref?.();
  }

  private saveItem(d: EnterpriseData, s: Submission, item: SubmissionItem, range: { startDate: string; endDate: string }): void {
    const customer = d.erpCustomers.find((c) => c.customerCode.toUpperCase() === item.customerCode.toUpperCase());
    const fail = (message: string) => Object.assign(item, { status: 'failed', message });
    if (!customer) return void fail('ERP 中未找到该客商');
    if (customer.saveFailure) return void fail(customer.saveFailure);
    item.attempts = (item.attempts ?? 0) + 1;
    if ((customer.saveRetries ?? 0) >= item.attempts) {
      item.status = 'retry_wait';
      item.message = 'ERP 响应超时，稍后重试';
      return;
    }
    const orders = customer.orders.filter(
      (o) => o.invoiceable !== false && o.drugType === item.drugType && o.date >= range.startDate && o.date <= range.endDate,
    );
    const ids = orders.map((o) => o.orderId).sort();
    if (ids.length === 0 || JSON.stringify(ids) !== JSON.stringify([...(item.sourceOrderIds ?? [])].sort())) {
      return void fail('ERP 明细已变化，请重新查询');
    }
    const recovery = customer.recovery?.[item.drugType];
    const documentId = recovery?.status === 'saved_document' ? recovery.documentId : `W66${Date.now().toString().slice(-9)}${this.nextNo++}`;
    const amount = amountText(orders.reduce((sum, o) => sum + cents(o.amount), 0));
    const buyer = s.buyer!;
    const reissue = item.reissueTaskUniqueId ? d.tasks.find((t) => t.uniqueId === item.reissueTaskUniqueId) : undefined;
    if (reissue) {
      Object.assign(reissue, {
        status: 'pending',
        statusText: TASK_STATUS_TEXT.pending,
        attemptCount: 0,
        completedAt: '',
        invoiceNo: '',
        buyerName: buyer.buyerName,
        buyerTaxNo: buyer.buyerTaxNo,
        invoiceType: s.invoiceType,
        lastError: '原发票已作废或红冲，重新开票',
      });
    } else {
      if (!s.batchNo) {
        s.batchNo = `OB${s.createdAt.slice(0, 10).replace(/-/g, '')}-${this.nextNo++}`;
        d.batches.push({ batchNo: s.batchNo, submittedAt: s.createdAt, ...buyer, invoiceType: s.invoiceType!, createdBy: s.createdBy });
      }
      const remark = /村|卫生室|社区/.test(item.name ?? '') ? (item.name ?? '').trim() : '';
      d.tasks.push({
        uniqueId: this.id('task'),
        batchNo: s.batchNo,
        createdAt: nowText(),
        completedAt: '',
        orderId: documentId,
        sourceOrderIds: ids,
        customerCode: item.customerCode,
        drugType: item.drugType,
        buyerName: buyer.buyerName,
        buyerTaxNo: buyer.buyerTaxNo,
        invoiceType: s.invoiceType!,
        amount,
        currentIssueAmount: amount,
        appliedAdjustmentCount: 0,
        appliedReturnCount: 0,
        currentOperationStatus: 'none',
        remark,
        status: 'pending',
        statusText: TASK_STATUS_TEXT.pending,
        attemptCount: 0,
        lastError: '',
        invoiceNo: '',
        redInvoiceOperations: [],
      });
    }
    item.status = 'success';
    item.documentId = documentId;
    item.message = '';
  }

  // ---- tasks and batches ----

  taskView(t: Task) {
    const ops = t.redInvoiceOperations;
    const pending = ops.filter((o) => o.statusGroup === 'pending').length;
    const { hasRedInvoiceOperations, redInvoiceStatuses, ...rest } = t;
    return {
      ...rest,
      hasRedInvoiceOperations: hasRedInvoiceOperations ?? ops.length > 0,
      redInvoiceStatuses: redInvoiceStatuses ?? redSummaries(ops),
      totalRedInvoiceOperationCount: pending,
      redInvoiceDisplayMessage: redDisplayMessage(ops),
      canCancelRedInvoice: pending > 0,
      canDelete: t.status !== 'success',
    };
  }

  batchView(d: EnterpriseData, b: Batch) {
    const tasks = d.tasks.filter((t) => t.batchNo === b.batchNo);
    const count = (st: string) => tasks.filter((t) => t.status === st).length;
    const pendingTask = tasks.find((t) => t.status === 'pending');
    const buyers = new Set(tasks.map((t) => `${t.buyerName}|${t.buyerTaxNo}`));
    return {
      batchNo: b.batchNo,
      submittedAt: b.submittedAt,
      buyerName: b.buyerName,
      buyerTaxNo: b.buyerTaxNo,
      buyerInfoMixed: buyers.size > 1,
      invoiceType: b.invoiceType,
      totalCount: tasks.length,
      totalAmount: amountText(tasks.reduce((s, t) => s + cents(t.amount), 0)),
      pendingCount: count('pending'),
      processingCount: count('processing'),
      retryWaitCount: count('retry_wait'),
      skippedCount: count('skipped'),
      successCount: count('success'),
      deletableCount: tasks.filter((t) => t.status !== 'success').length,
      pendingBuyerName: pendingTask?.buyerName ?? '',
      pendingBuyerTaxNo: pendingTask?.buyerTaxNo ?? '',
      redInvoiceStatuses: redSummaries(tasks.flatMap((t) => t.redInvoiceOperations)),
      canEditBuyer: count('pending') > 0,
      canDelete: tasks.some((t) => t.status !== 'success'),
    };
  }

  listTasks(d: EnterpriseData, q: URLSearchParams) {
    const { page, pageSize } = pageOf(q);
    const status = q.get('status') ?? '';
    const redStatus = q.get('redStatus') ?? '';
    const keyword = (q.get('keyword') ?? '').trim();
    const batchNo = q.get('batchNo') ?? '';
    const rows = d.tasks
      .filter((t) => !batchNo || t.batchNo === batchNo)
      .filter((t) => !status || t.status === status)
      .filter((t) => !redStatus || t.redInvoiceOperations.some((o) => o.statusGroup === redStatus))
      .filter((t) => !keyword || [t.batchNo, t.orderId, t.customerCode, t.buyerName, t.buyerTaxNo, t.drugType].some((v) => contains(v, keyword)))
      .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : a.uniqueId.localeCompare(b.uniqueId)));
    return { items: rows.slice((page - 1) * pageSize, page * pageSize).map((t) => this.taskView(t)), total: rows.length, page, pageSize, redStatusOptions: redStatusOptions() };
  }

  listBatches(d: EnterpriseData, q: URLSearchParams) {
    const { page, pageSize } = pageOf(q);
    const redStatus = q.get('redStatus') ?? '';
    const keyword = (q.get('keyword') ?? '').trim();
    const rows = d.batches
      .filter((b) => {
        const tasks = d.tasks.filter((t) => t.batchNo === b.batchNo);
        if (redStatus && !tasks.some((t) => t.redInvoiceOperations.some((o) => o.statusGroup === redStatus))) return false;
        if (!keyword) return true;
        return (
          [b.batchNo, b.buyerName, b.buyerTaxNo].some((v) => contains(v, keyword)) ||
          tasks.some((t) => [t.orderId, t.customerCode, t.buyerName, t.buyerTaxNo].some((v) => contains(v, keyword)))
        );
      })
      .sort((a, b) => (a.submittedAt < b.submittedAt ? 1 : a.submittedAt > b.submittedAt ? -1 : 0));
    return { items: rows.slice((page - 1) * pageSize, page * pageSize).map((b) => this.batchView(d, b)), total: rows.length, page, pageSize, redStatusOptions: redStatusOptions() };
  }
}

function taskOf(d: EnterpriseData, id: string): Task {
  const t = d.tasks.find((x) => x.uniqueId === id);
  if (!t) throw new ApiFailure('开票任务不存在', 404);
  return t;
}

function batchOf(d: EnterpriseData, batchNo: string): Batch {
  const b = d.batches.find((x) => x.batchNo === batchNo);
  if (!b) throw new ApiFailure('批次不存在', 404);
  return b;
}

export function offlineInvoiceRoutes(service: OfflineInvoiceService): ApiRoute[] {
  return [
    {
      method: 'POST',
      path: '/offlineInvoice/demands/search',
      handler: async (r) => {
        const { d } = service.access(r);
        const b = await body(r);
        const startDate = text(b.startDate);
        const endDate = text(b.endDate);
        if (!DATE.test(startDate) || !DATE.test(endDate) || !DATE.test(text(b.billLadingDate))) throw new ApiFailure('日期格式错误');
        if (startDate > endDate) throw new ApiFailure('开始日期不能晚于结束日期');
        if (!Array.isArray(b.demands)) throw new ApiFailure('缺少开票需求');
        if (b.demands.length > 5000) throw new ApiFailure('单次最多校验 5000 张');
        const items = b.demands.filter(isRecord).map((demand) => service.checkDemand(d, demand, startDate, endDate));
        return ok({ items });
      },
    },
    {
      method: 'GET',
      path: '/offlineInvoice/buyers',
      handler: (r) => {
        const { d } = service.access(r);
        const field = r.query.get('field');
        const keyword = (r.query.get('keyword') ?? '').trim();
        const limit = Math.min(100, Math.max(1, Number(r.query.get('limit')) || 20));
        if (field !== 'name' && field !== 'taxNo') throw new ApiFailure('搜索字段错误');
        if (!keyword) return ok({ items: [] });
        const matches = (p: BuyerProfile) => (field === 'name' ? contains(p.buyerName, keyword) : contains(p.buyerTaxNo, keyword.replace(/\s+/g, '')));
        return ok({ items: d.buyerProfiles.filter(matches).slice(0, limit) });
      },
    },
    {
      method: 'POST',
      path: '/offlineInvoice/buyers/inspect',
      handler: async (r) => {
        const { d } = service.access(r);
        return ok(service.inspect(d, normaliseBuyer(await body(r))));
      },
    },
    {
      method: 'POST',
      path: '/offlineInvoice/buyers',
      handler: async (r) => {
        const { d } = service.access(r);
        return ok(service.saveBuyer(d, normaliseBuyer(await body(r))), '保存成功');
      },
    },
    {
      method: 'POST',
      path: '/offlineInvoice/demands/submit',
      handler: async (r) => {
        const { d, user, ent } = service.access(r);
        return ok(service.submit(d, user, ent.uniqueId, await body(r)));
      },
    },
    {
      method: 'GET',
      path: '/offlineInvoice/submissions',
      handler: (r) => {
        const { d, user } = service.access(r);
        const { page, pageSize } = pageOf(r.query);
        const activeOnly = r.query.get('activeOnly') === 'true';
        const rows = d.submissions.filter((s) => !activeOnly || !FINAL.has(s.status)).sort((a, b) => (a.createdAt < b.createdAt ? 1 : -1));
        return ok({ items: rows.slice((page - 1) * pageSize, page * pageSize).map((s) => service.submissionView(s, user)), total: rows.length, page, pageSize });
      },
    },
    {
      // What became of a submission whose reply was lost: the one this user sent under the id, or null.
      method: 'GET',
      path: '/offlineInvoice/submissions/byRequest/:clientRequestId',
      handler: (r) => {
        const { user } = service.access(r);
        const s = service.submissionForRequest(user, r.http.params.clientRequestId);
        return ok({ submission: s ? service.submissionView(s, user) : null });
      },
    },
    {
      method: 'GET',
      path: '/offlineInvoice/submissions/:submissionId',
      handler: (r) => {
        const { d, user } = service.access(r);
        const s = d.submissions.find((x) => x.submissionId === r.http.params.submissionId);
        if (!s) throw new ApiFailure('提交任务不存在', 404);
        return ok(service.submissionView(s, user));
      },
    },
    {
      method: 'GET',
      path: '/offlineInvoice/tasks',
      handler: (r) => ok(service.listTasks(service.access(r).d, r.query)),
    },
    {
      method: 'POST',
      path: '/offlineInvoice/tasks/:uniqueId/red-invoice/cancel',
      handler: async (r) => {
        const { d } = service.access(r);
        const t = taskOf(d, r.http.params.uniqueId);
        const reason = text((await body(r)).reason).trim();
        if (!reason) throw new ApiFailure('请填写取消原因');
        if (reason.length > 1000) throw new ApiFailure('取消原因不能超过 1000 个字符');
        const pending = t.redInvoiceOperations.filter((o) => o.statusGroup === 'pending');
        if (pending.length === 0) throw new ApiFailure('当前发票没有待红冲明细');
        for (const o of pending) {
          Object.assign(o, { statusGroup: 'cancelled', statusGroupText: RED_STATUS_TEXT.cancelled, displayReason: { message: `已取消：${reason}` } });
        }
        return ok({ cancelledOperationCount: pending.length });
      },
    },
    {
      method: 'DELETE',
      path: '/offlineInvoice/tasks/:uniqueId',
      handler: (r) => {
        const { d } = service.access(r);
        const t = taskOf(d, r.http.params.uniqueId);
        if (t.status === 'success') throw new ApiFailure('已开票的任务不能删除');
        d.tasks.splice(d.tasks.indexOf(t), 1);
        return ok({ deleted: true }, '删除成功');
      },
    },
    {
      method: 'GET',
      path: '/offlineInvoice/batches',
      handler: (r) => {
        const { d } = service.access(r);
        return ok(service.listBatches(d, r.query));
      },
    },
    {
      method: 'PATCH',
      path: '/offlineInvoice/batches/:batchNo/buyer',
      handler: async (r) => {
        const { d } = service.access(r);
        const batch = batchOf(d, r.http.params.batchNo);
        const b = await body(r);
        const buyerName = text(b.buyerName).trim();
        const buyerTaxNo = text(b.buyerTaxNo).replace(/\s+/g, '');
        if (!buyerName) throw new ApiFailure('购方名称不能为空');
        if (!/^[A-Za-z0-9]{1,64}$/.test(buyerTaxNo)) throw new ApiFailure('购方税号只能填写英文字母和数字');
        if (buyerName.length > 255) throw new ApiFailure('购方名称不能超过 255 个字符');
        const tasks = d.tasks.filter((t) => t.batchNo === batch.batchNo);
        const pending = tasks.filter((t) => t.status === 'pending');
        if (pending.length === 0) throw new ApiFailure('本批没有待开票记录');
        for (const t of pending) Object.assign(t, { buyerName, buyerTaxNo });
        return ok({ updatedCount: pending.length, skippedCount: tasks.length - pending.length });
      },
    },
    {
      method: 'DELETE',
      path: '/offlineInvoice/batches/:batchNo',
      handler: (r) => {
        const { d } = service.access(r);
        const batch = batchOf(d, r.http.params.batchNo);
        const tasks = d.tasks.filter((t) => t.batchNo === batch.batchNo);
        const kept = tasks.filter((t) => t.status === 'success');
        d.tasks = d.tasks.filter((t) => t.batchNo !== batch.batchNo || t.status === 'success');
        if (kept.length === 0) d.batches.splice(d.batches.indexOf(batch), 1);
        return ok({ deletedCount: tasks.length - kept.length, skippedSuccessCount: kept.length });
      },
    },
  ];
}
