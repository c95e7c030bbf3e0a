// The ways a server operation turns its reply into a result or a notification. Each call has an
// operation name; a reply with `ok` not true fails with the reply's `msg`, else with a fallback.
//  - report: "{operation}错误" with the reply's msg, or "{operation}异常" for a failed request, and
//    the call resolves with nothing;
//  - raise: "{operation}异常" with the error's text form, then the error goes on to the caller;
//  - raise with "失败" (the WeCom notification calls): "{operation}失败" with the error's message.
// A call that failed for the lost session shows nothing: the API client's notice "登录已失效" says so.
import { message, notification } from 'ant-design-vue';
import { isSessionLost, replyError, requireApiData, SessionBlockedError, type ApiEnvelope } from './client';

export interface ReportOptions {
  /** Show the reply's `msg` as a success toast (when there is one). */
  successToast?: boolean;
  /** The key of the call's failure notices: a later success of the call closes the one still shown. */
  noticeKey?: string;
}

export async function reportOperation<T>(
  operation: string,
  request: () => Promise<ApiEnvelope>,
  result: (reply: ApiEnvelope) => T,
  options: ReportOptions = {},
): Promise<T | undefined> {
  const { noticeKey } = options;
  try {
    const reply = await request();
    if (!reply?.ok) {
      if (!isSessionLost(reply)) notification.error({ key: noticeKey, message: `${operation}错误`, description: reply?.msg });
      return undefined;
    }
    if (noticeKey !== undefined) notification.close(noticeKey);
    if (options.successToast && reply.msg) void message.success(reply.msg);
    return result(reply);
  } catch (e) {
    if (!isSessionLost(e)) notification.error({ key: noticeKey, message: `${operation}异常`, description: String(e) });
    return undefined;
  }
}

export interface RaiseOptions {
  /** A reply without `data` fails with "{operation}失败" (default true). */
  requireData?: boolean;
  /** What goes on to the caller: the error itself, a new error with its message, or with its text form. */
  rethrow?: 'same' | 'message' | 'text';
}

function replyData<T>(reply: ApiEnvelope<T> | undefined | null, operation: string, requireData: boolean): T {
  if (requireData) return requireApiData(reply, operation);
  if (!reply || reply.ok !== true) throw replyError(reply, `${operation}失败`);
  return reply.data as T;
}

export async function raiseOperation<T>(operation: string, request: () => Promise<ApiEnvelope<T>>, options: RaiseOptions = {}): Promise<T> {
  try {
    return replyData(await request(), operation, options.requireData ?? true);
  } catch (e) {
    if (!isSessionLost(e)) notification.error({ message: `${operation}异常`, description: String(e) });
    const rethrow = options.rethrow ?? 'same';
    if (rethrow === 'same') throw e;
    const text = rethrow === 'text' ? String(e) : e instanceof Error ? e.message : String(e);
    throw isSessionLost(e) ? new SessionBlockedError(text) : new Error(text);
  }
}

/** The raise style for a call that takes a reply without `data` as an answer: that reply gives the fallback. */
export function raiseOperationOr<T>(
  operation: string,
  request: () => Promise<ApiEnvelope<T>>,
  fallback: () => T,
  options: Omit<RaiseOptions, 'requireData'> = {},
): Promise<T> {
  return raiseOperation<T | null | undefined>(operation, request, { ...options, requireData: false }).then((data) => data ?? fallback());
}

export interface FailOptions {
  /** A reply without `data` fails with the operation name. */
  requireData?: boolean;
  /** false: the error goes on without a notification. */
  notifyError?: boolean;
}

export async function failOperation<T>(operation: string, request: () => Promise<ApiEnvelope<T>>, options: FailOptions = {}): Promise<T> {
  try {
    const reply = await request();
    if (!reply || reply.ok !== true) throw replyError(reply, operation);
    if (options.requireData && (reply.data === undefined || reply.data === null)) throw new Error(operation);
    return reply.data as T;
  } catch (e) {
    if (options.notifyError !== false && !isSessionLost(e)) {
      notification.error({ message: `${operation}失败`, description: e instanceof Error ? e.message : String(e) });
    }
    throw e;
  }
}
