// The shapes of the sidecar's task records and task events as the workbench reads them.

export type TaskStatus = 'queued' | 'running' | 'completed' | 'failed' | 'cancelled';
export type IssueMode = 'all' | 'offline' | 'online';

/** A "task_event" message: `task_id` and `event` always, the rest when the kind has it. */
export interface TaskEvent {
  type: 'task_event';
  task_id: string;
  event: string;
  eventId?: string;
  eventSeq?: number;
  createdAt?: string;
  message?: string;
  actionCode?: string;
  stage?: string;
  requestId?: string;
  loginQrcodeValue?: string;
  faceQrcodeValue?: string;
  apiCode?: string;
  businessOk?: boolean;
  code?: unknown;
  browserStatus?: BrowserStatus;
  schedulerStage?: string;
  error?: { message?: string; response?: unknown; [key: string]: unknown };
  task?: TaskRecord;
  [key: string]: unknown;
}

export interface BrowserStatus {
  alive?: boolean;
  restarted?: boolean;
  reused?: boolean;
  launched?: boolean;
  pageUrl?: string;
  [key: string]: unknown;
}

export interface TaskRuntime {
  issueMode?: string;
  lastEventSeq?: number;
  latestAuthEvent?: unknown;
  latestAuthQrcodeEvent?: unknown;
  latestSellerInfoEvent?: unknown;
  latestBrowserEvent?: unknown;
  latestSchedulerEvent?: unknown;
  [key: string]: unknown;
}

export interface TaskRecord {
  task_id: string;
  status?: TaskStatus | string;
  created_at?: string;
  action_code?: string;
  error?: { code?: string; message?: string; response?: unknown; [key: string]: unknown } | null;
  runtime?: TaskRuntime | null;
  [key: string]: unknown;
}

/** Per task, the latest event of each kind the workbench needs. */
export interface TaskProjection {
  issueMode?: IssueMode;
  latestAuthEvent?: TaskEvent;
  latestAuthQrcodeEvent?: TaskEvent;
  latestSellerInfoEvent?: TaskEvent;
  latestBrowserEvent?: TaskEvent;
  latestSchedulerEvent?: TaskEvent;
}

export const RUNNING_STATUSES: readonly string[] = ['queued', 'running'];
export const ENDED_STATUSES: readonly string[] = ['completed', 'failed', 'cancelled'];

export function isRunningStatus(status: unknown): boolean {
  return typeof status === 'string' && RUNNING_STATUSES.includes(status);
}

export function isEndedStatus(status: unknown): boolean {
  return typeof status === 'string' && ENDED_STATUSES.includes(status);
}

export function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The issue panel's request, sent as the run's `input`. */
export interface IssueRequest {
  issueMode: IssueMode;
  offlineInvoiceRequested: boolean;
  sellerInfo?: import('./sellerInfo').SellerInfo;
}
