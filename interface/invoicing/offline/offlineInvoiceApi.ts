// The offline invoice service on the server: the ERP check of spreadsheet demands, the
// enterprise's buyer profiles, background submissions, and the resulting tasks and batches.
// Every operation is one request through the API client, unwrapped with its label.
import { apiClient, unwrapApiResult, type ApiEnvelope } from '../../frame/api/client';
import type { RedInvoiceOperation, RedInvoiceStatusSummary, SelectOption } from '../records/invoiceIssueRecordsApi';
import type { OfflineInvoiceDemand } from './offlineInvoiceExcel';

export type RecoveryStatus = 'none' | 'saved_document' | 'success_reissue' | 'task_exists';

export interface DemandCheckResult {
  demandId: string;
  customerName?: string;
  erpAmount?: number | string | null;
  sourceOrderIds?: string[];
  selectable?: boolean;
  disabledReason?: string;
  recoveryStatus?: RecoveryStatus | string;
  recoveryMessage?: string;
  existingDocumentId?: string;
  existingTaskUniqueId?: string;
  existingInvoiceNo?: string;
}

export interface BuyerProfile {
  buyerProfileId: string;
  buyerName: string;
  buyerTaxNo: string;
}

export interface BuyerProfileInspection {
  status: string;
  profile?: BuyerProfile | null;
  input: { buyerName: string; buyerTaxNo: string };
}

export interface SubmissionItem {
  demandId: string;
  excelRow?: number;
  customerCode?: string;
  drugType?: string;
  excelAmount?: string;
  status?: string;
  statusText?: string;
  documentId?: string;
  message?: string;
}

export interface OfflineInvoiceSubmission {
  submissionId: string;
  status: string;
  statusText?: string;
  totalCount: number;
  processedCount: number;
  successCount: number;
  failedCount: number;
  reused?: boolean;
  isCreatedByCurrentUser?: boolean;
  items?: SubmissionItem[];
}

export interface OfflineInvoiceTask {
  uniqueId: string;
  createdAt?: string;
  completedAt?: string;
  batchNo?: string;
  orderId?: string;
  sourceOrderIds?: string[];
  customerCode?: string;
  drugType?: string;
  buyerName?: string;
  buyerTaxNo?: string;
  invoiceType?: string;
  amount?: number | string | null;
  currentIssueAmount?: number | string | null;
  appliedAdjustmentCount?: number;
  appliedReturnCount?: number;
  currentOperationStatus?: string;
  hasRedInvoiceOperations?: boolean;
  redInvoiceStatuses?: RedInvoiceStatusSummary[];
  redInvoiceOperations?: RedInvoiceOperation[];
  totalRedInvoiceOperationCount?: number;
  redInvoiceDisplayMessage?: string;
  remark?: string;
  status?: string;
  statusText?: string;
  attemptCount?: number;
  lastError?: string;
  canCancelRedInvoice?: boolean;
  canDelete?: boolean;
}

export interface OfflineInvoiceBatch {
  batchNo: string;
  submittedAt?: string;
  buyerName?: string;
  buyerTaxNo?: string;
  buyerInfoMixed?: boolean;
  invoiceType?: string;
  totalCount?: number;
  totalAmount?: number | string | null;
  pendingCount?: number;
  processingCount?: number;
  retryWaitCount?: number;
  skippedCount?: number;
  successCount?: number;
  deletableCount?: number;
  pendingBuyerName?: string;
  pendingBuyerTaxNo?: string;
  redInvoiceStatuses?: RedInvoiceStatusSummary[];
  canEditBuyer?: boolean;
  canDelete?: boolean;
}

export interface ListReply<T> {
  items?: T[];
  total?: number;
  redStatusOptions?: SelectOption[];
}

export interface SubmissionItemPayload extends Omit<OfflineInvoiceDemand, 'validationError'> {
  sourceOrderIds: string[];
  reissueTaskUniqueId?: string;
  originalInvoiceVoided?: boolean;
}

/** The submission payload without its idempotency identifier, keys in the order they are sent. */
export interface SubmissionPayload {
  startDate: string;
  endDate: string;
  billLadingDate: string;
  buyerProfileId: string;
  buyerName: string;
  buyerTaxNo: string;
  invoiceType: string;
  items: SubmissionItemPayload[];
}

/** An identifier as one path segment ("/" and "#" included). */
const segment = (id: string) => encodeURIComponent(id);

/** A trimmed keyword, or nothing when blank (the query then leaves it out). */
export function keywordParam(keyword: string | undefined): string | undefined {
  const k = (keyword ?? '').trim();
  return k === '' ? undefined : k;
}

const chosen = (v: string | undefined | null) => (v === undefined || v === null || v === '' ? undefined : v);

/** The demand as read, without `validationError`, keys in the order the server expects. */
export function demandForCheck(d: OfflineInvoiceDemand) {
  return {
    demandId: d.demandId,
    excelRow: d.excelRow,
    name: d.name,
    customerCode: d.customerCode,
    drugType: d.drugType,
    excelAmount: d.excelAmount,
  };
}

export function searchOfflineInvoiceDemands(query: {
  startDate: string;
  endDate: string;
  billLadingDate: string;
  demands: OfflineInvoiceDemand[];
}): Promise<{ items?: DemandCheckResult[] }> {
  const body = {
    startDate: query.startDate,
    endDate: query.endDate,
    billLadingDate: query.billLadingDate,
    demands: query.demands.filter((d) => d.validationError === undefined).map(demandForCheck),
  };
  return unwrapApiResult('校验线下开票需求', apiClient.post('/offlineInvoice/demands/search', body, { retry: true }));
}

export const BUYER_SEARCH_LIMIT = 20;

export function searchBuyerProfiles(field: 'name' | 'taxNo', keyword: string): Promise<{ items?: BuyerProfile[] }> {
  return unwrapApiResult(
    '搜索购方开票档案',
    apiClient.get('/offlineInvoice/buyers', { params: { field, keyword, limit: BUYER_SEARCH_LIMIT } }),
  );
}

export function inspectBuyerProfile(input: { buyerName: string; buyerTaxNo: string }): Promise<BuyerProfileInspection> {
  return unwrapApiResult('校验购方开票档案', apiClient.post('/offlineInvoice/buyers/inspect', { buyerName: input.buyerName, buyerTaxNo: input.buyerTaxNo }, { retry: true }));
}

export function saveBuyerProfile(input: { buyerName: string; buyerTaxNo: string }): Promise<BuyerProfile> {
  return unwrapApiResult(
    '保存购方开票档案',
    apiClient.post('/offlineInvoice/buyers', { buyerName: input.buyerName, buyerTaxNo: input.buyerTaxNo }, { retry: `${input.buyerName} ${input.buyerTaxNo}` }),
  );
}

export function submitOfflineInvoiceDemands(clientRequestId: string, payload: SubmissionPayload): Promise<OfflineInvoiceSubmission> {
  return unwrapApiResult('提交线下发票后台任务', apiClient.post('/offlineInvoice/demands/submit', { clientRequestId, ...payload }));
}

/** As unwrapApiResult; a failure the server answered also carries the envelope's `code`. */
async function unwrapKeepingCode<T>(label: string, request: Promise<ApiEnvelope<T>>): Promise<T> {
  let code: unknown;
  try {
    return await unwrapApiResult(
      label,
      request.then((envelope) => {
        code = envelope?.code;
        return envelope;
      }),
    );
  } catch (e) {
    if (code !== undefined && e instanceof Error) Object.assign(e, { code });
    throw e;
  }
}

export function getOfflineInvoiceSubmission(submissionId: string): Promise<OfflineInvoiceSubmission> {
  return unwrapKeepingCode('查询线下发票提交进度', apiClient.get<OfflineInvoiceSubmission>(`/offlineInvoice/submissions/${segment(submissionId)}`));
}

/**
 * The submission the server accepted under a request id of this user's, or none when it has not
 * seen the id: what became of a submission whose reply was lost.
 */
export function findOfflineInvoiceSubmissionByRequest(clientRequestId: string): Promise<{ submission?: OfflineInvoiceSubmission | null }> {
  return unwrapApiResult('查询线下发票提交请求', apiClient.get(`/offlineInvoice/submissions/byRequest/${segment(clientRequestId)}`));
}

export function listOfflineInvoiceSubmissions(query: { page: number; pageSize: number; activeOnly: boolean }): Promise<ListReply<OfflineInvoiceSubmission>> {
  return unwrapApiResult('查询线下发票提交批次', apiClient.get('/offlineInvoice/submissions', { params: { ...query } }));
}

export interface TaskQuery {
  page: number;
  pageSize: number;
  status?: string;
  redStatus?: string;
  keyword?: string;
  batchNo?: string;
}

export function listOfflineInvoiceTasks(q: TaskQuery): Promise<ListReply<OfflineInvoiceTask>> {
  const params = {
    page: q.page,
    pageSize: q.pageSize,
    status: chosen(q.status),
    redStatus: chosen(q.redStatus),
    keyword: keywordParam(q.keyword),
    batchNo: chosen(q.batchNo),
  };
  return unwrapApiResult('查询线下发票上传记录', apiClient.get('/offlineInvoice/tasks', { params }));
}

export interface BatchQuery {
  page: number;
  pageSize: number;
  redStatus?: string;
  keyword?: string;
}

export function listOfflineInvoiceBatches(q: BatchQuery): Promise<ListReply<OfflineInvoiceBatch>> {
  const params = { page: q.page, pageSize: q.pageSize, redStatus: chosen(q.redStatus), keyword: keywordParam(q.keyword) };
  return unwrapApiResult('查询线下发票批次汇总', apiClient.get('/offlineInvoice/batches', { params }));
}

export function cancelTaskRedInvoice(uniqueId: string, reason: string): Promise<{ cancelledOperationCount?: number }> {
  return unwrapApiResult('取消当前发票红冲', apiClient.post(`/offlineInvoice/tasks/${segment(uniqueId)}/red-invoice/cancel`, { reason }, { retry: true }));
}

export function updateBatchBuyer(batchNo: string, buyer: { buyerName: string; buyerTaxNo: string }): Promise<{ updatedCount?: number; skippedCount?: number }> {
  return unwrapApiResult(
    '修改批次待开票购方信息',
    apiClient.patch(`/offlineInvoice/batches/${segment(batchNo)}/buyer`, { buyerName: buyer.buyerName, buyerTaxNo: buyer.buyerTaxNo }),
  );
}

export function deleteOfflineInvoiceTask(uniqueId: string): Promise<unknown> {
  return unwrapApiResult('删除线下开票记录', apiClient.delete(`/offlineInvoice/tasks/${segment(uniqueId)}`));
}

export function deleteOfflineInvoiceBatch(batchNo: string): Promise<{ deletedCount?: number; skippedSuccessCount?: number }> {
  return unwrapApiResult('删除线下开票批次', apiClient.delete(`/offlineInvoice/batches/${segment(batchNo)}`));
}
