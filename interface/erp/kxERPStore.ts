// kxERPStore: the ERP sessions (one per logged-in saved ERP account), the default session pair the
// API client attaches as dsid / JSESSIONID, and the 10-minute refresh timer. Not persisted.
import { defineStore } from 'pinia';
import { reactive, ref } from 'vue';
import { useUserInfoStore } from '../frame/stores/user';

export interface ErpAccountInfo {
  buMMc?: string;
  zhiYId?: string;
  zhiYMc?: string;
  zhiYBh?: string;
  jigid?: string;
  [key: string]: unknown;
}

export interface ErpAccountSession {
  accountUniqueId: string;
  account: string;
  accountInfo: ErpAccountInfo;
  dsid: string;
  JSESSIONID: string;
}

/** What the refresh timer runs (the ERP area sets it at start). */
let refreshSessions: () => Promise<unknown> = async () => undefined;

export function setErpSessionRefresher(refresh: () => Promise<unknown>): void {
  refreshSessions = refresh;
}

/** Interval of the session refresh; tests shorten it. */
export const erpRefreshTiming = { intervalMs: 600000 };

export const useKxERPStore = defineStore('kxERPStore', () => {
  const kxERPConfig = reactive({
    JSESSIONID: '',
    dsid: '',
    /** Keyed by accountUniqueId, in the order the sessions were stored. */
    accountSessions: new Map<string, ErpAccountSession>(),
  });
  const running = ref(false);
  let timer: ReturnType<typeof setInterval> | null = null;

  function userHasSessions(): boolean {
    return Boolean(useUserInfoStore().userInfo.enterpriseOrganization) && kxERPConfig.accountSessions.size > 0;
  }

  function setDefault(session: ErpAccountSession | undefined) {
    kxERPConfig.dsid = session?.dsid ?? '';
    kxERPConfig.JSESSIONID = session?.JSESSIONID ?? '';
  }

  function stopSessionRefresh() {
    if (timer !== null) clearInterval(timer);
    timer = null;
  }

  async function tick() {
    if (!userHasSessions()) {
      stopSessionRefresh();
      return;
    }
    if (running.value) return;
    running.value = true;
    try {
      await refreshSessions();
    } catch (e) {
      console.error('刷新 ERP session 失败', e);
    } finally {
      running.value = false;
    }
  }

  function startSessionRefresh() {
    if (timer !== null || !userHasSessions()) return;
    timer = setInterval(() => void tick(), erpRefreshTiming.intervalMs);
  }

  function clearSession() {
    kxERPConfig.dsid = '';
    kxERPConfig.JSESSIONID = '';
    kxERPConfig.accountSessions.clear();
    stopSessionRefresh();
  }

  function setAccountSession(session: ErpAccountSession) {
    kxERPConfig.accountSessions.set(session.accountUniqueId, session);
    setDefault(session);
  }

  function removeAccountSession(accountUniqueId: string) {
    kxERPConfig.accountSessions.delete(accountUniqueId);
    setDefault(kxERPConfig.accountSessions.values().next().value);
  }

  function getAccountSession(accountUniqueId: string): ErpAccountSession | undefined {
    return kxERPConfig.accountSessions.get(accountUniqueId);
  }

  function activateAccountSession(accountUniqueId: string): ErpAccountSession | undefined {
    const session = kxERPConfig.accountSessions.get(accountUniqueId);
    if (session) setDefault(session);
    return session;
  }

  function hasRefreshTimer(): boolean {
    return timer !== null;
  }

  return {
    kxERPConfig,
    running,
    startSessionRefresh,
    stopSessionRefresh,
    clearSession,
    setAccountSession,
    removeAccountSession,
    getAccountSession,
    activateAccountSession,
    hasRefreshTimer,
  };
});
