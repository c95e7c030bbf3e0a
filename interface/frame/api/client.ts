// apiClient: the interface's one HTTP client for the vendor's server. It fixes the base URL and
// the time-outs, attaches the login token and the ERP session headers, turns every reply into the
// server's envelope and owns the session-invalid rule (code 40001). A lost session is said once, by
// the rule's own notice "登录已失效": the calls it fails say nothing more of it (isSessionLost), and
// the next successful sign-in closes that notice.
// A call knows each of its replies and failures (the reply, usable or not, the error, and the errors
// made of them): the notice given for a failure, or for a reply the caller cannot use, reports the
// call (failureNotice), and the same call's next success, whoever makes it, closes it. The same call
// is the same read (a GET, or a request its caller names as one that only reads: its method, path,
// query and body), the same change of what a PUT, PATCH or DELETE names (its method, path and
// query), or the call its caller names as one the user makes again (`retry`: a sign-in, a form
// sent again); a POST that only changes is tied to nothing else. A reply that is no JSON (a page,
// a text, an empty body) is handed on as an envelope without `ok`, `msg` or `data`, the failure of
// its call like any other. A failure is said once: where a notice has said it (sayFailure), an error
// made of it says nothing more (failureSaid).
// What a page shows from a read follows it the same way (followRead): every good reply of the read,
// whoever asked, hands its data to the pages that show it.
import axios, { AxiosError, AxiosHeaders, type AxiosRequestConfig, type AxiosResponse } from 'axios';
import { getCurrentScope, onScopeDispose } from 'vue';
import { notices, type Notice } from '../notices';
import { apiBaseUrl } from './config';
import { useUserInfoStore } from '../stores/user';
import { usePageTabsStore } from '../stores/tabs';
import { resetUserState } from '../stores/reset';
import { frameExtensions } from '../extensions';
import { captureApiRequestError, captureApiResponseError } from '../errorCapture';
import { router } from '../router';

export interface ApiEnvelope<T = unknown> {
  ok: boolean;
  msg: string;
  data?: T | null;
  code?: number | string;
}

export const SESSION_INVALID_CODE = 40001;
export const DEFAULT_TIMEOUT_MS = 360000;
export const pathTimeouts: Record<string, number> = { '/ysbBack/getOrders': 600000 };
const AUTH_EXEMPT = ['/user/login', '/user/createUser', '/user/resetUserPassword', '/verifyCode/'];
export const SESSION_BLOCKED_MESSAGE = '登录已失效，请重新登录';
/** The key of the lost session's notice, closed by the next successful sign-in. */
export const SESSION_NOTICE_KEY = 'brivane:session-invalid';

/** The underlying axios instance (tests replace its adapter). */
export const http = axios.create({ baseURL: apiBaseUrl, timeout: DEFAULT_TIMEOUT_MS });

let sessionBlocked = false;

export function isSessionBlocked(): boolean {
  return sessionBlocked;
}

/** For tests: a fresh page load's client state. */
export function resetClientState(): void {
  sessionBlocked = false;
}

export function isAuthExemptUrl(url: string | undefined): boolean {
  const u = url ?? '';
  return AUTH_EXEMPT.some((p) => u.includes(p));
}

export type HeaderBag = Record<string, unknown> & { get?: (name: string) => unknown; set?: (name: string, value: unknown) => void };

export function readHeader(headers: HeaderBag | undefined, name: string): unknown {
  if (!headers) return undefined;
  if (headers[name] !== undefined) return headers[name];
  if (headers[name.toLowerCase()] !== undefined) return headers[name.toLowerCase()];
  const viaGet = typeof headers.get === 'function' ? headers.get(name) : undefined;
  return viaGet === null ? undefined : viaGet;
}

export function isSkipAuth(config: AxiosRequestConfig): boolean {
  const v = readHeader(config.headers as HeaderBag, 'SKIP-AUTH');
  return v !== undefined && v !== false && v !== 'false';
}

function pathOf(url: string | undefined): string {
  return (url ?? '').split(/[?#]/, 1)[0];
}

function takesSessionRule(config: AxiosRequestConfig): boolean {
  return !isSkipAuth(config) && !isAuthExemptUrl(config.url);
}

/** The failure of a request refused while the session is lost, or of a call whose reply lost it. */
export class SessionBlockedError extends Error {
  readonly authSessionInvalidBlocked = true;
  constructor(message = SESSION_BLOCKED_MESSAGE) {
    super(message);
  }
}

/** The replies that the session-invalid rule took (the notice of the lost session said so). */
const sessionLostReplies = new WeakSet<object>();

/**
 * Whether a call failed for the lost session (a reply the session-invalid rule took, or the error
 * of one): the rule's notice has said so, and the caller says nothing more of it.
 */
export function isSessionLost(cause: unknown): boolean {
  if (typeof cause !== 'object' || cause === null) return false;
  return sessionLostReplies.has(cause) || (cause as { authSessionInvalidBlocked?: unknown }).authSessionInvalidBlocked === true;
}

const isObject = (what: unknown): what is object => typeof what === 'object' && what !== null;

/** The call each reply (usable or not) and each failure belongs to (the error, an error made of either). */
const callsOf = new WeakMap<object, string>();

/** Notes that `what`, a reply or a failure, is that of `call`. */
function ofCall(what: unknown, call: string | undefined): void {
  if (call !== undefined && isObject(what)) callsOf.set(what, call);
}

const callOf = (what: unknown) => (isObject(what) ? callsOf.get(what) : undefined);

/** The failures (replies, errors) a notice has said. */
const saidFailures = new WeakSet<object>();

/** Whether a notice has said this failure (or the one it was made of): its callers say nothing more of it. */
export function failureSaid(cause: unknown): boolean {
  return isObject(cause) && saidFailures.has(cause);
}

/**
 * An error made of a failure, or of a reply the caller cannot use, is the same failure: of the same
 * call, and said when that was.
 */
export function sameFailure<E>(from: unknown, error: E): E {
  ofCall(error, callOf(from));
  if (failureSaid(from) && isObject(error)) saidFailures.add(error);
  return error;
}

/**
 * The notice of a call's failure (its error, or a reply the caller cannot use) as it reports the
 * call (its next success closes it); the notice as it is for a call tied to nothing.
 */
export function failureNotice(cause: unknown, notice: Notice): Notice {
  const call = callOf(cause);
  return call === undefined ? notice : { ...notice, conditions: [...(notice.conditions ?? []), call] };
}

/**
 * Says a call's failure (its reply or error) as an error notice that goes with the call's next
 * success (failureNotice): once, nothing when a notice has said it already (or the one it was made
 * of), nor for the lost session, which "登录已失效" has said.
 */
export function sayFailure(cause: unknown, notice: Notice): void {
  if (isSessionLost(cause) || failureSaid(cause)) return;
  if (isObject(cause)) saidFailures.add(cause);
  notices.error(failureNotice(cause, notice));
}

/** The error of a failed reply: its `msg`, else the fallback; a reply that lost the session gives a SessionBlockedError. */
export function replyError(reply: ApiEnvelope<unknown> | undefined | null, fallback: string): Error {
  const text = reply?.msg || fallback;
  return sameFailure(reply, isSessionLost(reply) ? new SessionBlockedError(text) : new Error(text));
}

function prepare(config: AxiosRequestConfig): void {
  // One header collection with case-insensitive look-up, as the caller's headers may use any case.
  const headers = AxiosHeaders.from((config.headers ?? {}) as Record<string, string>);
  config.headers = headers;
  headers.set('accept', 'application/json');
  const timeout = pathTimeouts[pathOf(config.url)];
  if (timeout !== undefined) config.timeout = timeout;
  if (sessionBlocked && takesSessionRule(config)) throw new SessionBlockedError();
  headers.set('Authorization', `Bearer ${useUserInfoStore().userInfo.accessToken}`);
  for (const prepareFor of frameExtensions.requestPreparers) prepareFor(config, headers);
}

function isSessionInvalidBody(body: unknown): body is ApiEnvelope {
  return typeof body === 'object' && body !== null && Number((body as ApiEnvelope).code) === SESSION_INVALID_CODE;
}

function hasBody(body: unknown): boolean {
  return body !== undefined && body !== null && body !== '';
}

/** A reply that lost the session: the rule logs out (once), and the reply is known as such. */
function sessionLost(body: ApiEnvelope): ApiEnvelope {
  sessionLostReplies.add(body);
  handleSessionInvalid(body.msg);
  return body;
}

function onReply(response: AxiosResponse, config: AxiosRequestConfig): ApiEnvelope {
  const body = response.data as ApiEnvelope;
  if ((config.url ?? '').includes('/user/login') && body?.ok === true) {
    sessionBlocked = false;
    notices.close(SESSION_NOTICE_KEY);
  }
  if (takesSessionRule(config) && isSessionInvalidBody(body)) return sessionLost(body);
  if (body?.ok === false) captureApiResponseError(response, config);
  return body;
}

function onFailure(error: unknown, config: AxiosRequestConfig): ApiEnvelope {
  if ((error as { authSessionInvalidBlocked?: boolean })?.authSessionInvalidBlocked) throw error;
  // A request its caller aborted: no reply to hand on and nothing to report.
  if (isAbortError(error)) throw error;
  const body = error instanceof AxiosError ? error.response?.data : undefined;
  if (hasBody(body) && takesSessionRule(config) && isSessionInvalidBody(body)) return sessionLost(body);
  captureApiRequestError(error, config);
  if (hasBody(body)) return body as ApiEnvelope;
  console.error('请求失败:', error instanceof Error ? error.message : String(error));
  throw error;
}

/** A reply's body as an envelope: one that is no JSON object (a page, a text, nothing) as an envelope without its fields. */
function envelopeOf(body: unknown): ApiEnvelope {
  return (isObject(body) ? body : {}) as ApiEnvelope;
}

/** `call`: the name its failures report (callName), when it has one. */
async function send<T>(config: AxiosRequestConfig, call?: string): Promise<ApiEnvelope<T>> {
  let response: AxiosResponse;
  try {
    prepare(config);
    response = await http.request(config);
  } catch (e) {
    ofCall(e, call);
    const body = envelopeOf(onFailure(e, config));
    ofCall(body, call);
    return body as ApiEnvelope<T>;
  }
  const body = envelopeOf(onReply(response, config));
  if (call !== undefined && body.ok === true) {
    notices.close(call);
    tellFollowers(call, body.data);
  }
  ofCall(body, call);
  return body as ApiEnvelope<T>;
}

/** Those who follow a read: each is handed the data of every good reply of the read. */
const followers = new Map<string, Set<(data: unknown) => void>>();

function tellFollowers(read: string, data: unknown): void {
  for (const follower of [...(followers.get(read) ?? [])]) {
    try {
      follower(data);
    } catch (e) {
      console.error('跟随读取结果失败:', e);
    }
  }
}

/**
 * Hands `follower` the data of every good reply (`ok` true) of `read` (readOf), whoever asked for
 * it: a page whose state comes from a read takes what another page, or the page's own next load,
 * read. A follower takes the data as it is; it never asks for the same read again. Returns the
 * function that stops it.
 */
export function followRead(read: string, follower: (data: unknown) => void): () => void {
  let set = followers.get(read);
  if (!set) followers.set(read, (set = new Set()));
  set.add(follower);
  return () => {
    set.delete(follower);
    if (set.size === 0 && followers.get(read) === set) followers.delete(read);
  };
}

/** followRead for as long as the component (or effect scope) that calls it lives. */
export function useFollowedRead(read: string, follower: (data: unknown) => void): void {
  const stop = followRead(read, follower);
  if (getCurrentScope()) onScopeDispose(stop);
}

export interface RequestOptions {
  params?: Record<string, unknown>;
  headers?: Record<string, unknown>;
  timeout?: number;
  /** Aborts the request; an aborted request rejects with the client's cancel error (see isAbortError). */
  signal?: AbortSignal;
  /** A POST that only reads (a search, a query): its failure is closed by its next success, as a GET's. */
  reads?: boolean;
  /**
   * A call the user makes again after it failed, named by its method and path and, where they do
   * not say it, by what it acts on (the platform signed in, the account, the record): the notice of
   * its failure goes with the next success of the call of the same name, whatever its query and
   * body (a password typed again, a session's new id). `true`: the method and path alone name it.
   */
  retry?: true | string;
}

/**
 * The name of a call, the same for the same call whoever makes it: its method and path, and what
 * `retry` names; else for a read its query and body, for a PUT, PATCH or DELETE its query (the query's
 * absent values left out, as they are not sent). None for a POST that only changes.
 */
function callName(method: string, url: string, options: RequestOptions = {}, body?: unknown): string | undefined {
  const head = `brivane:call ${method.toUpperCase()} ${url}`;
  if (options.retry !== undefined) return options.retry === true ? head : `${head} ${JSON.stringify(options.retry)}`;
  const params = Object.entries(options.params ?? {})
    .filter(([, v]) => v !== undefined && v !== null)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  const query = `${head} ${JSON.stringify(params)}`;
  if (method === 'get') return query;
  if (method === 'post') return options.reads ? `${query}${body === undefined ? '' : ` ${JSON.stringify(body)}`}` : undefined;
  return query;
}

/** The read a GET of `url` is (with its query), as followRead names it. */
export function readOfGet(url: string, options: Pick<RequestOptions, 'params'> = {}): string {
  return callName('get', url, options) as string;
}

function config(method: string, url: string, options: RequestOptions = {}, data?: unknown): AxiosRequestConfig {
  return {
    method,
    url,
    data,
    params: options.params,
    headers: { ...(options.headers ?? {}) } as AxiosRequestConfig['headers'],
    ...(options.timeout !== undefined ? { timeout: options.timeout } : {}),
    ...(options.signal !== undefined ? { signal: options.signal } : {}),
  };
}

/** True for the rejection of a request that its caller aborted (nothing to report). */
export function isAbortError(error: unknown): boolean {
  return axios.isCancel(error) || (error instanceof Error && (error.name === 'AbortError' || error.name === 'CanceledError'));
}

export const apiClient = {
  get: <T = unknown>(url: string, options?: RequestOptions) => send<T>(config('get', url, options), callName('get', url, options)),
  delete: <T = unknown>(url: string, options?: RequestOptions) => send<T>(config('delete', url, options), callName('delete', url, options)),
  post: <T = unknown>(url: string, body?: unknown, options?: RequestOptions) => send<T>(config('post', url, options, body), callName('post', url, options, body)),
  put: <T = unknown>(url: string, body?: unknown, options?: RequestOptions) => send<T>(config('put', url, options, body), callName('put', url, options)),
  patch: <T = unknown>(url: string, body?: unknown, options?: RequestOptions) => send<T>(config('patch', url, options, body), callName('patch', url, options)),
};

export function handleSessionInvalid(message?: string): void {
  const userInfo = useUserInfoStore().userInfo;
  if (sessionBlocked && !userInfo.accessToken) return;
  sessionBlocked = true;
  usePageTabsStore().clearTabs();
  resetUserState();
  notices.warning({ key: SESSION_NOTICE_KEY, message: '登录已失效', description: message || '请重新登录' });
  if (router.currentRoute.value.name !== 'login') void router.replace({ name: 'login' });
}

export function requireApiData<T>(envelope: ApiEnvelope<T> | undefined | null, operation: string): T {
  if (!envelope || envelope.ok !== true) throw replyError(envelope, `${operation}失败`);
  if (envelope.data === undefined || envelope.data === null) throw sameFailure(envelope, new Error(`${operation}失败`));
  return envelope.data;
}

export async function unwrapApiResult<T>(operation: string, request: Promise<ApiEnvelope<T>>): Promise<T> {
  try {
    return requireApiData(await request, operation);
  } catch (e) {
    sayFailure(e, { message: `${operation}异常`, description: String(e) });
    throw e;
  }
}

/** Query parameters without the absent ones (an empty text stays, and is sent as "key="). */
export function definedParams(params: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null) out[k] = v;
  return out;
}

// The enterprise's saved ERP accounts.
export interface EnterpriseErpAccount {
  uniqueId: string;
  account: string;
  password: string;
  accountInfo: Record<string, unknown> | null;
  isActive?: boolean;
  providerCode?: string;
  [key: string]: unknown;
}

export interface EnterpriseErpAccountList {
  providerCode: string;
  requiresLogin: boolean;
  items: EnterpriseErpAccount[];
}

const ENTERPRISE_ERP_ACCOUNTS = '/enterpriseErpAccounts/current';

export function getEnterpriseErpAccounts(): Promise<EnterpriseErpAccountList> {
  return unwrapApiResult('获取企业 ERP 账号', apiClient.get<EnterpriseErpAccountList>(ENTERPRISE_ERP_ACCOUNTS));
}

/**
 * The enterprise's ERP account list as every good read of it gives it (the automatic ERP sign-in's,
 * a page's, a reload's), for as long as the calling component lives.
 */
export function useEnterpriseErpAccounts(follower: (list: EnterpriseErpAccountList) => void): void {
  useFollowedRead(readOfGet(ENTERPRISE_ERP_ACCOUNTS), (data) => {
    if (typeof data === 'object' && data !== null) follower(data as EnterpriseErpAccountList);
  });
}

export function saveEnterpriseErpAccount(account: {
  account: string;
  password: string;
  accountInfo: unknown;
}): Promise<EnterpriseErpAccount> {
  return unwrapApiResult('保存企业 ERP 账号', apiClient.post<EnterpriseErpAccount>('/enterpriseErpAccounts/current', account, { retry: account.account }));
}

export function deleteEnterpriseErpAccount(uniqueId: string): Promise<unknown> {
  return unwrapApiResult('删除企业 ERP 账号', apiClient.delete(`/enterpriseErpAccounts/current/${encodeURIComponent(uniqueId)}`));
}
