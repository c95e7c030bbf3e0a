// The daily package report of auto billing (药品件装量报告): the rows kept for the local day in
// qiyeWeixinExcelStore, built into a one-sheet workbook and handed to the server as a WeCom
// notification event once a day inside the report window; createDailyReportScheduler times it.
import { defineStore } from 'pinia';
import { publishWecomNotificationEvent, wecomEventCodes } from '../../wecom/notificationEvents';
import type { DailyReportScheduler, FailureFunction, LogFunction, TimeRange } from './types';
import { AUTO_BILL_EXCEL, buildWorkbookBase64, reportHeaders, type ReportRow } from './workbook';

export { AUTO_BILL_EXCEL, buildWorkbookBase64, reportHeaders, type ReportRow, type WorkbookHeaders } from './workbook';

const two = (n: number) => String(n).padStart(2, '0');

/** The local date "YYYY-MM-DD". */
export function localDate(d: Date = new Date()): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// ---- the rows ----

export interface ReportBucket {
  /** The local day its rows belong to, "YYYY-MM-DD", or empty. */
  date: string;
  rows: ReportRow[];
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A stored bucket as it is to be used today: any malformed form becomes an empty bucket, yesterday's rows go. */
function today(bucket: unknown): ReportBucket {
  let out: ReportBucket;
  if (Array.isArray(bucket)) out = { date: '', rows: bucket };
  else if (isRecord(bucket)) out = { date: typeof bucket.date === 'string' ? bucket.date : '', rows: Array.isArray(bucket.rows) ? bucket.rows : [] };
  else out = { date: '', rows: [] };
  const day = localDate();
  if (out.date !== day) out = { date: day, rows: [] };
  return out;
}

const orderKey = (row: ReportRow) => (isRecord(row) && row.orderId !== undefined && row.orderId !== null ? String(row.orderId).trim() : '');

export const useQiyeWeixinExcelStore = defineStore('qiyeWeixinExcelStore', {
  state: () => ({ state: { [AUTO_BILL_EXCEL]: { date: '', rows: [] } } as Record<string, ReportBucket> }),
  actions: {
    getRows(key: string): ReportRow[] {
      const bucket = today(this.state[key]);
      this.state[key] = bucket;
      return bucket.rows;
    },
    setRows(key: string, rows: ReportRow[]) {
      this.state[key] = { ...today(this.state[key]), rows: [...rows] };
    },
    /** Appends rows; a row whose order id is already there (or earlier in `rows`) is dropped, rows without one always go in. */
    appendRows(key: string, rows: ReportRow[]) {
      const bucket = today(this.state[key]);
      const seen = new Set(bucket.rows.map(orderKey).filter((k) => k !== ''));
      const added: ReportRow[] = [];
      for (const row of rows) {
        const k = orderKey(row);
        if (k !== '') {
          if (seen.has(k)) continue;
          seen.add(k);
        }
        added.push(row);
      }
      this.state[key] = { date: bucket.date, rows: [...bucket.rows, ...added] };
    },
    clearRows(key: string) {
      this.state[key] = { date: '', rows: [] };
    },
    getHeaders(key: string): Readonly<Record<string, string>> {
      return reportHeaders[key] ?? {};
    },
  },
  persist: true,
});

// ---- sending ----

export const REPORT_TITLE = '药品件装量报告';

/** Builds and sends the report; true when it went out (fully or partly). Publication errors pass on. */
export async function sendPackageReport({ userUniqueId, pushLog }: { userUniqueId: string; pushLog: LogFunction }): Promise<boolean> {
  const store = useQiyeWeixinExcelStore();
  const date = localDate();
  const text = `${REPORT_TITLE} ${date}，请查看附件。`;
  const fileBase64 = buildWorkbookBase64({ rows: store.getRows(AUTO_BILL_EXCEL), headers: store.getHeaders(AUTO_BILL_EXCEL), sheetName: REPORT_TITLE });
  const eventCode = wecomEventCodes.autoBillPackageReport;
  const result = await publishWecomNotificationEvent({
    eventId: [eventCode, userUniqueId, date].join(':'),
    eventCode,
    source: 'brivane-client',
    aggregateId: `${AUTO_BILL_EXCEL}:${date}`,
    occurredAt: new Date().toISOString(),
    payload: { bizDate: date, content: text, fileName: `${REPORT_TITLE}_${date}.xlsx`, fileBase64, title: REPORT_TITLE, summary: text, retentionDays: 90 },
  });
  const reason = result?.errorMessage || '未知原因';
  switch (result?.status) {
    case 'success':
      pushLog('药品件装量 Excel 企业微信通知已发送');
      return true;
    case 'partial':
      pushLog(`药品件装量 Excel 企业微信通知部分目标发送失败：${reason}`);
      return true;
    case 'skipped':
      pushLog('药品件装量报告通知未启用或未配置接收目标，已跳过');
      return false;
    default:
      pushLog(`药品件装量报告通知未发送，状态：${result?.status}，原因：${reason}`);
      return false;
  }
}

/** The report job of a day: an empty table is recorded as a failure; a sent report empties it. */
export async function runReportJob(userUniqueId: string, pushLog: LogFunction, recordFailure: FailureFunction): Promise<void> {
  const store = useQiyeWeixinExcelStore();
  if (store.getRows(AUTO_BILL_EXCEL).length === 0) {
    pushLog('自动发送Excel表数据为空, 跳过发送');
    recordFailure({ key: 'auto-bill-report-empty', displayName: '自动发送Excel', message: '表数据为空, 跳过发送' });
    return;
  }
  if (await sendPackageReport({ userUniqueId, pushLog })) store.clearRows(AUTO_BILL_EXCEL);
}

// ---- timing ----

/** The hour, minute and second of "HH:mm:ss"; anything else is an error. */
export function parseTimeOfDay(text: string): { hour: number; minute: number; second: number } {
  const parts = String(text).split(':').map((p) => (p.trim() === '' ? NaN : Number(p)));
  const [hour, minute, second] = parts;
  if (
    parts.length !== 3 ||
    parts.some((n) => Number.isNaN(n)) ||
    !(Number.isInteger(hour) && hour >= 0 && hour <= 23) ||
    !(Number.isInteger(minute) && minute >= 0 && minute <= 59) ||
    !(Number.isInteger(second) && second >= 0 && second <= 59)
  ) {
    throw new Error(`Invalid time string: ${text}`);
  }
  return { hour, minute, second };
}

function at(day: Date, t: { hour: number; minute: number; second: number }): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate(), t.hour, t.minute, t.second, 0);
}

/**
 * When the task of a daily window runs next: now when now is inside the window and the task has
 * not run today (local date), else today's start when it is still ahead, else tomorrow's.
 */
export function nextRunTime(startTime: string, endTime: string, marker: string, now: Date = new Date()): Date {
  const start = at(now, parseTimeOfDay(startTime));
  const end = at(now, parseTimeOfDay(endTime));
  if (end.getTime() <= start.getTime()) throw new Error('endTime must be later than startTime on the same day');
  if (start.getTime() <= now.getTime() && now.getTime() <= end.getTime() && marker !== localDate(now)) return now;
  if (now.getTime() < start.getTime()) return start;
  const tomorrow = new Date(start);
  tomorrow.setDate(tomorrow.getDate() + 1);
  return tomorrow;
}

/** How long a timer that fires while the task still runs waits before it looks again. */
const BUSY_RETRY_MS = 1000;

export interface DailyTimer {
  stop(): void;
  restart(): void;
}

/**
 * A task once a day inside a window, on one one-shot timer that is armed afresh after each run; a
 * run never overlaps the previous one. Arming at creation throws the range's errors.
 */
export function createDailyTimer(startTime: string, endTime: string, job: () => Promise<void> | void): DailyTimer {
  let marker = '';
  let stopped = false;
  let busy = false;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const task = async () => {
    const day = localDate();
    if (day === marker) return;
    marker = day;
    await job();
  };

  /** Sets the one timer for the next run; `atLeastMs` keeps a timer that met a running task from spinning. */
  function arm(atLeastMs = 0) {
    if (stopped) return;
    if (timer !== null) clearTimeout(timer);
    const now = new Date();
    const delay = Math.max(atLeastMs, nextRunTime(startTime, endTime, marker, now).getTime() - now.getTime());
    timer = setTimeout(() => void fire(), delay);
  }

  async function fire() {
    timer = null;
    if (stopped) return;
    if (busy) {
      arm(BUSY_RETRY_MS);
      return;
    }
    busy = true;
    try {
      await task();
    } catch (e) {
      console.error('[dailyScheduler] task error:', e);
    } finally {
      busy = false;
      arm();
    }
  }

  arm();
  return {
    stop() {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
    restart() {
      stopped = false;
      arm();
    },
  };
}

/** The report's scheduler: at most one daily timer, created by `start`, dropped by `stop`. */
export function createDailyReportScheduler(): DailyReportScheduler {
  let timer: DailyTimer | null = null;
  return {
    start(range: TimeRange, userUniqueId: string, log: LogFunction, recordFailure: FailureFunction) {
      if (timer) return;
      timer = createDailyTimer(range.startTime, range.endTime, () => runReportJob(userUniqueId, log, recordFailure));
    },
    stop() {
      timer?.stop();
      timer = null;
    },
  };
}
