// ERP sessions and the ERP operations. The interface reaches the enterprise's ERP only through
// the server's gateway under "/httperp"; every ERP call carries an ERP session (dsid, JSESSIONID).
import { apiClient, deleteEnterpriseErpAccount, getEnterpriseErpAccounts, saveEnterpriseErpAccount, type ApiEnvelope } from '../frame/api/client';
import { notices } from '../frame/notices';
import { endIfSessionLost, notifyFailure } from '../frame/api/operations';
import { useUserInfoStore } from '../frame/stores/user';
import { useKxERPStore, type ErpAccountInfo, type ErpAccountSession } from './kxERPStore';
import {
  custoApproDetailStatement,
  custoApproScheme,
  procReviewApproveStatement,
  procReviewListStatement,
  salesReviewApproveStatement,
} from './statements';

export const purchaseDepartment = '采购部';
export const salesDepartment = '销售部';

export interface ErpSessionHandle {
  captcha: string;
  dsid: string;
  JSESSIONID: string;
}

export interface ErpAutoLoginSummary {
  total: number;
  succeeded: number;
  failedAccounts: string[];
}

export interface ErpAccountRequestContext {
  accountUniqueId: string;
  accountInfo: ErpAccountInfo;
  headers: { dsid: string; JSESSIONID: string };
}

const emptySummary = (): ErpAutoLoginSummary => ({ total: 0, succeeded: 0, failedAccounts: [] });

/** The key of the warning "部分 ERP 账号自动登录失败", shown while an account it names is not logged in. */
export const AUTO_LOGIN_NOTICE_KEY = 'brivane:erp-auto-login';
/** The accounts the last automatic login could not log in, as its warning names them. */
let failedAutoLogins: string[] = [];

/**
 * The accounts an automatic login of all saved accounts could not log in: named in the warning
 * (which replaces the one shown), or the warning closed when all were logged in.
 */
function sayFailedAutoLogins(accounts: string[]): void {
  failedAutoLogins = [...accounts];
  if (accounts.length > 0) notices.warning({ key: AUTO_LOGIN_NOTICE_KEY, message: '部分 ERP 账号自动登录失败', description: accounts.join('、') });
  else notices.close(AUTO_LOGIN_NOTICE_KEY);
}

/** An account logged in since: the warning shown names the others, or closes when none is left. */
function autoLoginMended(account: string): void {
  if (!failedAutoLogins.includes(account)) return;
  failedAutoLogins = failedAutoLogins.filter((a) => a !== account);
  if (notices.isShown(AUTO_LOGIN_NOTICE_KEY)) sayFailedAutoLogins(failedAutoLogins);
}

/** Sign-out or a lost session: the warning about the user's accounts goes with the user. */
export function forgetFailedAutoLogins(): void {
  sayFailedAutoLogins([]);
}

/** What a department's missing account is called (in errors, on pages, in notices). */
export function missingAccountText(department = ''): string {
  return department ? `未添加ERP, ${department}账号` : '未添加ERP账号';
}

/**
 * The condition a notice reports when it says a department's account (or any account) is missing:
 * a session of that department, or any, closes it (erp/area.ts reads it in notices' texts).
 */
export const missingAccount = (department = '') => `brivane:erp-account-missing ${department}`;

function newDsid(): string {
  return crypto.randomUUID().toUpperCase();
}

export async function getERPSession(silent = false): Promise<ErpSessionHandle | undefined> {
  try {
    const dsid = newDsid();
    // A session opened under a new id each time: its failure is said until the next one opens.
    const reply = await apiClient.get<{ captcha: string; JSESSIONID: string }>('/httperp/session', {
      params: { dsid },
      headers: { 'SKIP-AUTH': true },
      retry: true,
    });
    if (!reply?.ok || !reply.data?.JSESSIONID) {
      if (!silent) notifyFailure(reply, { message: '获取会话失败', description: reply?.msg });
      return undefined;
    }
    return { captcha: reply.data.captcha, dsid, JSESSIONID: reply.data.JSESSIONID };
  } catch (e) {
    if (!silent) notifyFailure(e, { message: 'ERP权限获取失败, 请联系网址所有者', description: String(e) });
    return undefined;
  }
}

/**
 * Logs an ERP account in and saves it for the enterprise; nothing when that failed (shown unless
 * silent). A save that found the session lost rejects, with nothing shown.
 */
export async function login(
  username: string,
  password: string,
  handle: ErpSessionHandle,
  silent = false,
): Promise<ErpAccountSession | undefined> {
  try {
    const reply = await apiClient.post<ErpAccountInfo>(
      '/httperp/erpLogin',
      {},
      {
        params: { username, password, captcha: handle.captcha },
        headers: { 'SKIP-AUTH': true, dsid: handle.dsid, JSESSIONID: handle.JSESSIONID },
        retry: username,
      },
    );
    if (!reply?.ok) {
      if (!silent) notifyFailure(reply, { message: 'ERP登录失败', description: reply?.msg });
      return undefined;
    }
    const accountInfo = (reply.data ?? {}) as ErpAccountInfo;
    const saved = await saveEnterpriseErpAccount({ account: username, password, accountInfo });
    const session: ErpAccountSession = {
      accountUniqueId: saved.uniqueId,
      account: saved.account,
      accountInfo,
      dsid: handle.dsid,
      JSESSIONID: handle.JSESSIONID,
    };
    useKxERPStore().setAccountSession(session);
    autoLoginMended(username);
    // What said this account's department (or any account) was missing is no longer so.
    notices.close(missingAccount());
    if (accountInfo.buMMc) notices.close(missingAccount(String(accountInfo.buMMc)));
    return session;
  } catch (e) {
    endIfSessionLost(e);
    if (!silent) notifyFailure(e, { message: 'ERP登录异常', description: String(e) });
    return undefined;
  }
}

export async function loginSavedErpAccounts(userUniqueId: string, keepExistingSessions = false): Promise<ErpAutoLoginSummary> {
  const store = useKxERPStore();
  if (!keepExistingSessions) store.clearSession();
  const list = await getEnterpriseErpAccounts();
  if (list.providerCode !== 'de_rur' || !list.requiresLogin) {
    store.clearSession();
    sayFailedAutoLogins([]);
    return emptySummary();
  }
  const items = Array.isArray(list.items) ? list.items : [];
  const summary: ErpAutoLoginSummary = { total: items.length, succeeded: 0, failedAccounts: [] };
  if (items.length === 0) {
    store.clearSession();
    sayFailedAutoLogins([]);
    return summary;
  }
  const userInfo = useUserInfoStore().userInfo;
  for (const item of items) {
    if (userInfo.uniqueId !== userUniqueId) break;
    const handle = await getERPSession(true);
    const session = handle ? await login(item.account, item.password, handle, true) : undefined;
    if (session) {
      summary.succeeded += 1;
    } else {
      store.removeAccountSession(item.uniqueId);
      summary.failedAccounts.push(item.account);
    }
  }
  if (summary.succeeded > 0) store.startSessionRefresh();
  // A run left off for a change of user says nothing of the accounts it did not reach.
  if (userInfo.uniqueId === userUniqueId) sayFailedAutoLogins(summary.failedAccounts);
  return summary;
}

let inFlight: { userId: string; run: Promise<ErpAutoLoginSummary> } | null = null;

function currentEnterpriseUser(): string | undefined {
  const u = useUserInfoStore().userInfo;
  return u.uniqueId && u.enterpriseOrganization ? u.uniqueId : undefined;
}

export async function autoLoginSavedERPAccounts(): Promise<ErpAutoLoginSummary> {
  const userId = currentEnterpriseUser();
  if (!userId) {
    useKxERPStore().clearSession();
    sayFailedAutoLogins([]);
    return emptySummary();
  }
  if (inFlight && inFlight.userId === userId) return inFlight.run;
  const run = loginSavedErpAccounts(userId);
  const entry = { userId, run };
  inFlight = entry;
  try {
    return await run;
  } finally {
    if (inFlight === entry) inFlight = null;
  }
}

export async function refreshSavedERPAccountSessions(): Promise<ErpAutoLoginSummary> {
  const userId = currentEnterpriseUser();
  if (!userId) {
    useKxERPStore().clearSession();
    return emptySummary();
  }
  return loginSavedErpAccounts(userId, true);
}

/**
 * The first session of `department` (any session when empty), without making it the default: a
 * page that shows it follows the sessions as they come and go.
 */
export function findErpSession(department = ''): ErpAccountSession | undefined {
  const sessions = [...useKxERPStore().kxERPConfig.accountSessions.values()];
  return department ? sessions.find((s) => s.accountInfo?.buMMc === department) : sessions[0];
}

export function selectErpAccountByDepartment(department = ''): ErpAccountInfo {
  const chosen = findErpSession(department);
  if (!chosen) throw new Error(missingAccountText(department));
  useKxERPStore().activateAccountSession(chosen.accountUniqueId);
  return chosen.accountInfo;
}

export function getERPAccountRequestContext(accountUniqueId: string, label: string): ErpAccountRequestContext {
  const session = useKxERPStore().getAccountSession(accountUniqueId);
  if (!session) throw new Error(`已选择的${label}未登录或会话不可用，请前往ERP账号重新登录`);
  return {
    accountUniqueId: session.accountUniqueId,
    accountInfo: session.accountInfo,
    headers: { dsid: session.dsid, JSESSIONID: session.JSESSIONID },
  };
}

export async function removeSavedERPAccount(accountUniqueId: string): Promise<void> {
  await deleteEnterpriseErpAccount(accountUniqueId);
  useKxERPStore().removeAccountSession(accountUniqueId);
}

// ERP operations: each reports its failures by notification and returns nothing on failure.

async function erpOperation<T>(
  operation: string,
  call: () => Promise<ApiEnvelope>,
  result: (reply: ApiEnvelope) => T | undefined,
  quietSessionInvalid = false,
): Promise<T | undefined> {
  try {
    const reply = await call();
    if (!reply?.ok) {
      if (!(quietSessionInvalid && Number(reply?.code) === 40001)) notifyFailure(reply, { message: `${operation}失败`, description: reply?.msg });
      return undefined;
    }
    return result(reply);
  } catch (e) {
    notifyFailure(e, { message: `${operation}异常`, description: String(e) });
    return undefined;
  }
}

function staffFields(info: ErpAccountInfo): { ZHIYID: unknown; USERNAME: unknown; JIGID: unknown } {
  return { ZHIYID: info.zhiYId, USERNAME: info.zhiYMc, JIGID: info.jigid };
}

/** `reads`: the statement only reads (its failure's notice goes with its next success). */
function departmentExec(
  statement: string,
  parameters: Record<string, unknown>,
  query: Record<string, unknown> | undefined,
  context?: ErpAccountRequestContext,
  reads = false,
) {
  return apiClient.post('/httperp/departmentExec', [statement, parameters], {
    params: query,
    headers: context ? { dsid: context.headers.dsid, JSESSIONID: context.headers.JSESSIONID } : undefined,
    reads,
  });
}

function accountFor(department: string, context?: ErpAccountRequestContext): ErpAccountInfo {
  return context ? context.accountInfo : selectErpAccountByDepartment(department);
}

const nonEmptyList = (reply: ApiEnvelope) => (Array.isArray(reply.data) && reply.data.length > 0 ? (reply.data as unknown[]) : undefined);

export const erpApi = {
  getERPSession,
  login,
  autoLoginSavedERPAccounts,
  refreshSavedERPAccountSessions,
  getERPAccountRequestContext,
  removeSavedERPAccount,

  getBillingList: (platform: string) =>
    erpOperation(
      '获取开单数据',
      () => apiClient.post('/httperp/getBillingList', selectErpAccountByDepartment(purchaseDepartment), { params: { platform }, reads: true }),
      (r) => {
        const rows = (r.data as { rows?: unknown } | null)?.rows;
        return Array.isArray(rows) ? rows : [];
      },
    ),

  billing: (platform: string, data: unknown) =>
    erpOperation(
      `【${platform}】提交开单数据`,
      () => apiClient.post('/httperp/billing', { data, erpAccountInfo: selectErpAccountByDepartment(purchaseDepartment) }),
      (r) => (r.data as { billList?: unknown[] } | null)?.billList,
      true,
    ),

  billOfLading: (notes: string, billList: unknown[]) =>
    erpOperation(
      `【${notes}】提交提单数据`,
      () => apiClient.post('/httperp/billOfLading', { billList, erpAccountInfo: selectErpAccountByDepartment(purchaseDepartment) }),
      (r) => (r.data as { info?: unknown[] } | null)?.info,
      true,
    ),

  getProcReview: (context?: ErpAccountRequestContext) =>
    erpOperation(
      '获取采购审核数据',
      () => {
        const info = accountFor(purchaseDepartment, context);
        const { ZHIYID, USERNAME, JIGID } = staffFields(info);
        return departmentExec(
          procReviewListStatement,
          { SHID: 'X03', ZHIYID, USERNAME, JIGID },
          { operation: 'queryDyna_autoLoadParam', destination: 'cardFunction' },
          context,
          true,
        );
      },
      nonEmptyList,
    ),

  postProcReview: (documentNumber: string, context?: ErpAccountRequestContext) =>
    erpOperation(
      '提交采购审核数据',
      () => {
        const { ZHIYID, USERNAME } = staffFields(accountFor(purchaseDepartment, context));
        return departmentExec(
          procReviewApproveStatement,
          { SHID: 'X03', USERNAME, ZHIYID, SHENHYJ: '', DANJBH: documentNumber },
          { operation: 'shcz', destination: 'dc_shfaAction', isResBodyEmpty: true },
          context,
        );
      },
      () => true,
    ),

  getCustoApproData: (context?: ErpAccountRequestContext) =>
    erpOperation(
      '获取客户资质审批数据',
      () => {
        const { ZHIYID, USERNAME, JIGID } = staffFields(accountFor(salesDepartment, context));
        return departmentExec(
          custoApproScheme,
          { SHID: 'KHZZ_XSJL', USERNAME, ZHIYID, JIGID },
          { operation: 'runDc_shfa', destination: 'dc_shfaAction' },
          context,
          true,
        );
      },
      nonEmptyList,
    ),

  getCustoApproDetails: (customerId: string, context?: ErpAccountRequestContext) =>
    erpOperation(
      '获取客户资质详情数据',
      () =>
        departmentExec(
          custoApproDetailStatement,
          { WANGLDWID: customerId },
          { operation: 'dynamicSql_autoLoadParam', destination: 'cardFunction' },
          context,
          true,
        ),
      nonEmptyList,
    ),

  postSalesReview: (record: Record<string, unknown>, context?: ErpAccountRequestContext) =>
    erpOperation(
      '提交审核确认',
      () => {
        const { ZHIYID, USERNAME } = staffFields(accountFor(salesDepartment, context));
        return departmentExec(
          salesReviewApproveStatement,
          {
            KEHSX: record.KEHSX,
            USERNAME,
            ZHIYID,
            SHENHYJ: '业务需要',
            SHID: 'KHZZ_XSJL',
            WANGLDWMC: record.WANGLDWMC,
            KEHLX: record.KEHLX,
            LIANXR: record.LIANXR,
            DANJBH: record.DANJBH,
            WANGLDWID: record.WANGLDWID,
          },
          undefined,
          context,
        );
      },
      () => true,
    ),
};
