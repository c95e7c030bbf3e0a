// The ERP area's part in the frame: the ERP session headers on API requests, the session reset at
// sign-out, the saved accounts' sign-in after the user's, the session refresh, and the notices that
// say an account is missing ("未添加ERP, 采购部账号"), known as such so that a login of such an
// account closes them wherever they were given.
import { addFrameHook, frameExtensions, type NoticeConditionReader, type RequestPreparer } from '../frame/extensions';
import { notices } from '../frame/notices';
import { isSkipAuth, readHeader, type HeaderBag } from '../frame/api/client';
import { setErpSessionRefresher, useKxERPStore } from './kxERPStore';
import {
  autoLoginSavedERPAccounts,
  forgetFailedAutoLogins,
  missingAccount,
  missingAccountText,
  purchaseDepartment,
  refreshSavedERPAccountSessions,
  salesDepartment,
} from './erpApi';

const NO_ACCOUNT = 'ERP账户未配置';

/** The missing accounts a notice names: a department's, or any (also where no account is configured at all). */
const missingAccountsIn: NoticeConditionReader = ({ message, description }) => {
  const text = `${message}\n${description}`;
  const missing = ['', purchaseDepartment, salesDepartment].filter((d) => text.includes(missingAccountText(d))).map(missingAccount);
  return message === NO_ACCOUNT ? [...new Set([missingAccount(), ...missing])] : missing;
};

/** "/httperp" needs a saved ERP account; every request carries the default session pair unless it names its own. */
const attachErpSession: RequestPreparer = (config, headers) => {
  const erp = useKxERPStore();
  if ((config.url ?? '').includes('/httperp') && erp.kxERPConfig.accountSessions.size === 0 && !isSkipAuth(config)) {
    notices.error({ message: NO_ACCOUNT, description: '请先添加ERP账户' });
    throw new Error(NO_ACCOUNT);
  }
  if (readHeader(headers as unknown as HeaderBag, 'dsid') === undefined) headers.set('dsid', erp.kxERPConfig.dsid);
  if (readHeader(headers as unknown as HeaderBag, 'JSESSIONID') === undefined) headers.set('JSESSIONID', erp.kxERPConfig.JSESSIONID);
};

const clearErpSession = () => {
  useKxERPStore().clearSession();
  forgetFailedAutoLogins();
};
const signInSavedAccounts = async () => {
  await autoLoginSavedERPAccounts();
};

export function installErpArea(): void {
  addFrameHook(frameExtensions.requestPreparers, attachErpSession);
  addFrameHook(frameExtensions.userStateResets, clearErpSession);
  addFrameHook(frameExtensions.afterSignIn, signInSavedAccounts);
  addFrameHook(frameExtensions.noticeConditions, missingAccountsIn);
  setErpSessionRefresher(refreshSavedERPAccountSessions);
}
