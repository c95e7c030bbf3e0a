// Message send records: business types, the record list (all users' for super administrators,
// else the user's own), a record's details, and the cleanup of old records. Every call raises:
// "{operation}异常" with the error's text form, then the error goes on unchanged.
import { apiClient } from '../frame/api/client';
import { raiseOperation } from '../frame/api/operations';

export interface SendTarget {
  uniqueId: string;
  targetType: string;
  targetId: string;
  status: string;
  errorCode?: string | null;
  errorMessage?: string | null;
  sentAt?: string | null;
}

export interface SendAttachment {
  uniqueId: string;
  attachmentType: string;
  fileName: string;
  fileSize: number;
  storageKey: string;
  wecomMediaId: string;
}

export interface SendRecordSummary {
  uniqueId: string;
  bizDate: string;
  bizType: string;
  contentType: string;
  summary: string;
  targetCount: number;
  attachmentCount: number;
  status: string;
  sentAt: string | null;
  userNickname?: string;
  userAccount?: string;
  userUniqueId?: string;
}

export interface SendRecordDetail extends SendRecordSummary {
  sendChannel: string;
  idempotencyKey?: string | null;
  contentText?: string | null;
  expiresAt?: string | null;
  errorMessage?: string | null;
  responsePayload?: unknown;
  targets: SendTarget[];
  attachments: SendAttachment[];
}

export interface SendRecordQuery {
  userUniqueId?: string;
  page: number;
  pageSize: number;
  bizDateStart?: string;
  bizDateEnd?: string;
  bizType?: string;
  contentType?: string;
  status?: string;
  userKeyword?: string;
  sendChannel: 'wecom';
  keyword: string;
}

export interface SendRecordPage {
  items?: SendRecordSummary[];
  total?: number;
}

const raise = <T>(operation: string, request: () => ReturnType<typeof apiClient.get<T>>) => raiseOperation<T>(operation, request, { requireData: false });

export async function getMessageBizTypes(): Promise<Array<{ value: string; label: string }>> {
  return (await raise<Array<{ value: string; label: string }>>('查询消息发送业务类型', () => apiClient.get('/message_send_record/bizTypes'))) ?? [];
}

export function listMessageSendRecords(query: SendRecordQuery): Promise<SendRecordPage> {
  return raise('查询消息发送记录', () => apiClient.get<SendRecordPage>('/message_send_record/list', { params: { ...query } }));
}

export function listMyMessageSendRecords(query: SendRecordQuery): Promise<SendRecordPage> {
  return raise('查询消息发送记录', () => apiClient.get<SendRecordPage>('/message_send_record/my/list', { params: { ...query } }));
}

export function getMessageSendRecordDetail(uniqueId: string): Promise<SendRecordDetail> {
  return raise('查询消息发送记录详情', () => apiClient.get<SendRecordDetail>('/message_send_record/detail', { params: { uniqueId } }));
}

export function getMyMessageSendRecordDetail(uniqueId: string): Promise<SendRecordDetail> {
  return raise('查询消息发送记录详情', () => apiClient.get<SendRecordDetail>('/message_send_record/my/detail', { params: { uniqueId } }));
}

export interface CleanupResult {
  matchedRecords?: number;
  matchedFiles?: number;
  deletedRecords?: number;
  deletedFiles?: number;
}

export function cleanupMessageSendRecords(retentionDays: number, dryRun: boolean): Promise<CleanupResult> {
  return raise('清理消息发送记录', () => apiClient.post<CleanupResult>('/message_send_record/cleanup', { retentionDays, dryRun }, { retry: dryRun ? 'dry run' : 'cleanup' }));
}
