// The state and actions of the auto billing page: the two ERP accounts (开单账号, 审核账号) saved
// on every change, the start procedure, the pause, 编码配置, the two time windows, and the log,
// failure and skipped lists the runner fills.
import { computed, onMounted, onUnmounted, ref, watch } from 'vue';
import { message } from 'ant-design-vue';
import { getEnterpriseErpAccounts, useEnterpriseErpAccounts, type EnterpriseErpAccountList } from '../../frame/api/client';
import { notifyFailure } from '../../frame/api/operations';
import { updateUserTimeConfig } from '../../frame/api/user';
import { errorMessage } from '../../frame/format';
import { useLimitedLogs } from '../../frame/logs/useLimitedLogs';
import { useUserInfoStore } from '../../frame/stores/user';
import { activeAccountOptions, type AccountOption } from '../erpAccounts';
import { fetchCodeConfig, fetchErpAccountConfig, saveCodeConfig, saveErpAccountConfig, type ErpAccountConfig } from './autoBillApi';
import { AutoBillPrerequisiteError, createAutoBillRunner, type AutoBillRunnerOverrides } from './runner';
import type { FailureRecord, SkippedRecord, TimeRange } from './types';
import { runOnce } from '../../frame/actions';

/** Puts a record in place of the one with the same key, else at the end: a long run keeps one entry per key. */
export function upsertByKey<T extends { key: string }>(list: T[], record: T): void {
  const i = list.findIndex((r) => r.key === record.key);
  if (i >= 0) list.splice(i, 1, record);
  else list.push(record);
}

const emptyRange = (): TimeRange => ({ startTime: '', endTime: '' });

export function useAutoBillPage(overrides: AutoBillRunnerOverrides = {}) {
  const userStore = useUserInfoStore();
  userStore.ensureUserInfoShape();
  const user = userStore.userInfo;

  const { logs, count: logCount, maxLines, footerTip, pushLog, clearLogs } = useLimitedLogs();
  const failures = ref<FailureRecord[]>([]);
  const skipped = ref<SkippedRecord[]>([]);
  const activeTab = ref('1');

  const accounts = ref<AccountOption[]>([]);
  const billingAccount = ref<string | null>(null);
  const reviewAccount = ref<string | null>(null);
  const savedBilling = ref<string | null>(null);
  const savedReview = ref<string | null>(null);
  const accountsLoading = ref(false);
  const accountsSaving = ref(false);
  const accountsLoaded = ref(false);

  const starting = ref(false);
  const active = ref(false);
  const runningShown = ref(false);
  const codeDialogOpen = ref(false);
  const codeList = ref<string[]>([]);

  const hasActiveEnterprise = computed(() => user.enterpriseOrganization?.isActive === true);
  const busy = computed(() => starting.value || runningShown.value || active.value);
  const executionRange = computed<TimeRange>(() => user.timeConfig?.autoBill ?? emptyRange());
  const reportRange = computed<TimeRange>(() => user.timeConfig?.autoSendExcel ?? emptyRange());

  const enterpriseAlert = computed(() => (hasActiveEnterprise.value ? '' : '自动提单属于企业资产，当前账号未加入可用的企业机构。'));
  const accountAlert = computed(() => {
    if (!hasActiveEnterprise.value || !accountsLoaded.value) return '';
    if (accounts.value.length === 0) return '尚未添加可用的 ERP 账号，请先前往“ERP账号”添加并登录。';
    if (!billingAccount.value || !reviewAccount.value) return '请选择开单账号和审核账号；未完整选择时不能启动自动提单。';
    return '';
  });

  const canStart = computed(
    () =>
      hasActiveEnterprise.value &&
      !starting.value &&
      !active.value &&
      !accountsLoading.value &&
      !accountsSaving.value &&
      Boolean(executionRange.value.startTime) &&
      Boolean(executionRange.value.endTime),
  );

  const runner = createAutoBillRunner(
    {
      hasActiveEnterprise: () => hasActiveEnterprise.value,
      getActiveDrugPlatforms: () => (Array.isArray(user.activeDrugPlatforms) ? user.activeDrugPlatforms : []),
      getUserUniqueId: () => user.uniqueId,
      getExecutionTimeRange: () => ({ ...executionRange.value }),
      getReportTimeRange: () => ({ ...reportRange.value }),
      getErpAccountSelection: () => ({ billingAccountUniqueId: billingAccount.value, reviewAccountUniqueId: reviewAccount.value }),
      pushLog,
      recordFailure: (record) => upsertByKey(failures.value, record),
      recordSkipped: (record) => upsertByKey(skipped.value, record),
    },
    overrides,
  );

  // ---- the ERP accounts ----

  /** The choice as the server last gave it (its read, or a save's reply); null until then. */
  let savedConfig: ErpAccountConfig | null = null;

  const takeAccounts = (list: EnterpriseErpAccountList) => (accounts.value = activeAccountOptions(Array.isArray(list.items) ? list.items : []));

  /** Each select takes the saved account when it is one of the accounts, else nothing. */
  function takeSavedChoice() {
    if (!savedConfig) return;
    const usable = (id: string | null) => (id !== null && accounts.value.some((a) => a.value === id) ? id : null);
    billingAccount.value = savedBilling.value = usable(savedConfig.billingAccountUniqueId);
    reviewAccount.value = savedReview.value = usable(savedConfig.reviewAccountUniqueId);
  }

  // The accounts follow every good read of the enterprise's list (ERP登录's, the automatic sign-in's,
  // this page's): a list that failed here is taken from the next read anywhere. A choice being saved
  // and a run under way keep their selects (the start reads the list again itself).
  useEnterpriseErpAccounts((list) => {
    if (!hasActiveEnterprise.value) return;
    takeAccounts(list);
    accountsLoaded.value = true;
    if (!accountsSaving.value && !busy.value) takeSavedChoice();
  });

  async function loadAccountConfiguration(notify: boolean): Promise<void> {
    if (!hasActiveEnterprise.value) {
      accounts.value = [];
      billingAccount.value = reviewAccount.value = savedBilling.value = savedReview.value = null;
      accountsLoaded.value = true;
      return;
    }
    accountsLoading.value = true;
    try {
      // The saved choice is kept even when the list failed: the next read of the list shows it.
      const [list, config] = await Promise.allSettled([getEnterpriseErpAccounts(), fetchErpAccountConfig()]);
      if (config.status === 'fulfilled') savedConfig = config.value;
      if (list.status === 'rejected') throw list.reason;
      if (config.status === 'rejected') throw config.reason;
      takeAccounts(list.value);
      takeSavedChoice();
    } catch (e) {
      if (notify) notifyFailure(e, { message: '获取自动开单 ERP 账号配置失败', description: errorMessage(e) });
      throw e;
    } finally {
      accountsLoading.value = false;
      accountsLoaded.value = true;
    }
  }

  async function saveAccountSelection(withMessage: boolean): Promise<boolean> {
    accountsSaving.value = true;
    try {
      const saved = await saveErpAccountConfig({ billingAccountUniqueId: billingAccount.value, reviewAccountUniqueId: reviewAccount.value });
      savedConfig = saved;
      savedBilling.value = saved.billingAccountUniqueId;
      savedReview.value = saved.reviewAccountUniqueId;
      if (withMessage) void message.success('自动开单 ERP 账号选择已更新');
      return true;
    } catch (e) {
      billingAccount.value = savedBilling.value;
      reviewAccount.value = savedReview.value;
      notifyFailure(e, { message: '保存自动开单 ERP 账号配置失败', description: errorMessage(e) });
      return false;
    } finally {
      accountsSaving.value = false;
    }
  }

  /** A choice of one of the two accounts, saved at once; one choice at a time. */
  const { run: chooseAccount } = runOnce(async (which: 'billing' | 'review', id: string | null | undefined) => {
    (which === 'billing' ? billingAccount : reviewAccount).value = id || null;
    await saveAccountSelection(true);
  });

  // ---- start and pause ----

  /** The start procedure and the run after it, once at a time: a trigger while either lasts is ignored. */
  const { run: start } = runOnce(async (): Promise<void> => {
    starting.value = true;
    try {
      if (!billingAccount.value) {
        void message.warning('请选择开单账号');
        return;
      }
      if (!reviewAccount.value) {
        void message.warning('请选择审核账号');
        return;
      }
      if ((billingAccount.value !== savedBilling.value || reviewAccount.value !== savedReview.value) && !(await saveAccountSelection(false))) return;
      try {
        await loadAccountConfiguration(false);
      } catch (e) {
        notifyFailure(e, { message: '自动提单启动失败', description: errorMessage(e) });
        return;
      }
      if (!billingAccount.value) {
        void message.warning('已选择的开单账号已删除或停用，请重新选择');
        return;
      }
      if (!reviewAccount.value) {
        void message.warning('已选择的审核账号已删除或停用，请重新选择');
        return;
      }
      active.value = true;
      runningShown.value = true;
      starting.value = false;
      await runner.start();
    } catch (e) {
      if (e instanceof AutoBillPrerequisiteError) void message.warning(e.message);
      else notifyFailure(e, { message: '自动提单启动失败', description: errorMessage(e) });
    } finally {
      runningShown.value = false;
      active.value = false;
      starting.value = false;
    }
  });

  function pause() {
    runner.stop();
    runningShown.value = false;
  }

  // ---- 编码配置 ----

  async function openCodeConfig() {
    if (busy.value) {
      void message.warning('请先暂停自动提单，再修改编码配置');
      return;
    }
    if (!hasActiveEnterprise.value) {
      void message.warning('当前账号未加入可用的企业机构，不能使用编码配置');
      return;
    }
    try {
      codeList.value = await fetchCodeConfig('ysb_back');
      codeDialogOpen.value = true;
    } catch (e) {
      notifyFailure(e, { message: '获取编码配置失败', description: errorMessage(e) });
    }
  }

  const { run: saveCodes, running: codeSaving } = runOnce(async (codes: string[]) => {
    try {
      codeList.value = await saveCodeConfig(codes, 'ysb_back');
      codeDialogOpen.value = false;
      void message.success('编码配置保存成功');
    } catch (e) {
      notifyFailure(e, { message: '保存编码配置失败', description: errorMessage(e) });
    }
  });

  // ---- time windows ----

  async function changeRange(which: 'autoBill' | 'autoSendExcel', range: TimeRange) {
    userStore.ensureUserInfoShape();
    user.timeConfig[which] = { startTime: range.startTime, endTime: range.endTime };
    if (!range.startTime || !range.endTime) return;
    try {
      await updateUserTimeConfig(user.uniqueId, { [which]: { startTime: range.startTime, endTime: range.endTime } });
      void message.success(which === 'autoBill' ? '更新时间成功' : '自动发送报告时间已更新');
    } catch (e) {
      console.error(`${which === 'autoBill' ? '更新时间失败' : '更新自动发送报告时间失败'}: ${errorMessage(e)}`);
    }
  }

  const clearFailures = () => (failures.value = []);
  const clearSkipped = () => (skipped.value = []);

  onMounted(() => {
    loadAccountConfiguration(true).catch(() => undefined);
    // The enterprise follows the user record (read again at start, after the page was made): one
    // that became active, or no longer is, loads the accounts again (not during a run, which
    // checks the enterprise itself).
    watch(hasActiveEnterprise, () => {
      if (!busy.value) loadAccountConfiguration(true).catch(() => undefined);
    });
  });
  onUnmounted(() => runner.dispose());

  return {
    logs,
    logCount,
    maxLines,
    footerTip,
    clearLogs,
    failures,
    skipped,
    clearFailures,
    clearSkipped,
    activeTab,
    accounts,
    billingAccount,
    reviewAccount,
    accountsLoading,
    accountsSaving,
    accountsLoaded,
    starting,
    active,
    runningShown,
    busy,
    canStart,
    enterpriseAlert,
    accountAlert,
    hasActiveEnterprise,
    executionRange,
    reportRange,
    codeDialogOpen,
    codeSaving,
    codeList,
    runner,
    loadAccountConfiguration,
    chooseAccount,
    start,
    pause,
    openCodeConfig,
    saveCodes,
    changeRange,
  };
}
