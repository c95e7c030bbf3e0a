// Notification events the interface hands to the server for delivery through WeCom to the
// receivers the user chose for the event's subscription (企业微信通知). The server delivers an
// event id once: posting the same `eventId` again answers the first outcome without sending.
import { apiClient } from '../frame/api/client';
import { failOperation } from '../frame/api/operations';

/** The event codes the interface posts. */
export const wecomEventCodes = {
  autoBillPackageReport: 'erp.auto_bill.package_report_ready',
} as const;

export type WecomEventCode = (typeof wecomEventCodes)[keyof typeof wecomEventCodes];

export interface WecomNotificationEvent {
  /** Identifies the event; the same id is delivered once. */
  eventId: string;
  eventCode: WecomEventCode;
  /** Names the sending client. */
  source: string;
  aggregateId: string;
  /** ISO 8601 time text. */
  occurredAt: string;
  /** Fields by event code (content, title, summary, bizDate, fileName and fileBase64, retentionDays...). */
  payload: Record<string, unknown>;
}

export interface WecomNotificationResult {
  /** "success", "partial", "skipped" (no receivers chosen), "failed" or another text. */
  status: string;
  errorMessage?: string;
  /** The send record of the delivery. */
  recordId?: string;
  /** true when the event id had been delivered before. */
  duplicate?: boolean;
}

export function publishWecomNotificationEvent(event: WecomNotificationEvent): Promise<WecomNotificationResult> {
  return failOperation('发布企业微信通知事件', () => apiClient.post<WecomNotificationResult>('/wecom_notifications/events', event), {
    requireData: true,
  });
}
