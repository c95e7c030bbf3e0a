// The ways a server operation turns its reply into a result or a notification. Each call has an
// operation name; a reply with `ok` not true fails with the reply's `msg`, else with a fallback.
//  - report: "{operation}错误" with the reply's msg, or "{operation}异常" for a failed request, and
//    the call resolves with nothing;
//  - raise: "{operation}异常" with the error's text form, then the error goes on to the caller;
//  - raise with "失败" (the WeCom notification calls): "{operation}失败" with the error's message.
// A call that failed for the lost session shows nothing: the API client's notice "登录已失效" says so.
// The notice of a call's failure goes with the same call's next success (failureNotice), and a
// failure is said once: a page says nothing more of one an operation here has said.
// The pages that show a call's failure themselves do so through notifyFailure and messageFailure,
// which keep to those rules, and end their steps with endIfSessionLost where a failure would lead on
// to a notice of its own (a look-up that found nothing, a list left empty).
import { message } from 'ant-design-vue';
import { notices, type Notice } from '../notices';
import {
  isSessionLost,
  replyError,
  requireApiData,
  sameFailure,
  sayFailure,
  SESSION_BLOCKED_MESSAGE,
  SessionBlockedError,
  type ApiEnvelope,
} from './client';

/**
 * The failure of a server call (its reply or error) as a notification, closed by the next success
 * of the call that failed; nothing for the lost session, nor for a failure a notice has said.
 */
export function notifyFailure(cause: unknown, notice: Notice): void {
  sayFailure(cause, notice);
}

/** The failure of a server call (its reply or error) as a message; nothing for the lost session. */
export function messageFailure(cause: unknown, text: string): void {
  if (!isSessionLost(cause)) void message.error(text);
}

/**
 * Ends the caller's steps when a call failed for the lost session: its error is thrown again, its
 * reply as a SessionBlockedError. Any other failure returns, for the caller to show.
 */
export function endIfSessionLost(cause: unknown): void {
  if (!isSessionLost(cause)) return;
  throw cause instanceof Error ? cause : replyError(cause as ApiEnvelope, SESSION_BLOCKED_MESSAGE);
}

/**
 * A refused reply as a message (its `msg` unless told otherwise), for steps that stop there; one
 * that found the session lost shows nothing and ends the caller's steps (endIfSessionLost).
 */
export function showRefusal(reply: ApiEnvelope<unknown> | undefined | null, text: string | undefined = reply?.msg): void {
  endIfSessionLost(reply);
  void message.error(text);
}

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
      notifyFailure(reply, { key: noticeKey, message: `${operation}错误`, description: reply?.msg });
      return undefined;
    }
    if (noticeKey !== undefined) notices.close(noticeKey);
    if (options.successToast && reply.msg) void message.success(reply.msg);
    return result(reply);
  } catch (e) {
    notifyFailure(e, { key: noticeKey, message: `${operation}异常`, description: String(e) });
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
    notifyFailure(e, { message: `${operation}异常`, description: String(e) });
    const rethrow = options.rethrow ?? 'same';
    if (rethrow === 'same') throw e;
    const text = rethrow === 'text' ? String(e) : e instanceof Error ? e.message : String(e);
    throw sameFailure(e, isSessionLost(e) ? new SessionBlockedError(text) : new Error(text));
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
    if (options.requireData && (reply.data === undefined || reply.data === null)) throw sameFailure(reply, new Error(operation));
    return reply.data as T;
  } catch (e) {
    if (options.notifyError !== false) notifyFailure(e, { message: `${operation}失败`, description: e instanceof Error ? e.message : String(e) });
    throw e;
  }
}
