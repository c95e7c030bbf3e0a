// The workbench's answers to the running task: the seller information once per task and seller,
// the login and face confirmations once per authentication event, and the offline-invoice
// request once per task while the shared flag is set. A failed command forgets its key, so the
// next change that triggers it sends it again; commands never show messages.
import { computed, nextTick, ref, shallowRef, watch, type Ref, type WritableComputedRef } from 'vue';
import { authEventKey } from './authQrcode';
import { normalizeSellerInfo, parseSellerInfo, sellerFingerprint, sellerWithAccount, type SellerInfo } from './sellerInfo';
import { useInvoiceWorkbenchPreferencesStore, type useAutomationStore } from './automationStore';
import type { TaskEvent, TaskRecord } from './taskTypes';

export interface TaskCommandsOptions {
  store: ReturnType<typeof useAutomationStore>;
  currentTaskId: Ref<string>;
  currentTask: Ref<TaskRecord | undefined>;
  running: Ref<boolean>;
  issueTabActive: Ref<boolean>;
  latestAuthEvent: Ref<TaskEvent | undefined>;
  latestSellerInfoEvent: Ref<TaskEvent | undefined>;
  latestSchedulerEvent: Ref<TaskEvent | undefined>;
  offlineRequested: WritableComputedRef<boolean> | Ref<boolean>;
  dismissAuthQrcode: () => void;
  pushActivity: (note: string) => void;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function useTaskCommands(o: TaskCommandsOptions) {
  const latestSellerInfo = shallowRef<SellerInfo | null>(null);
  const sellerInfoEvent = shallowRef<TaskEvent | null>(null);
  const offlineRequestSending = ref(false);
  const preferences = useInvoiceWorkbenchPreferencesStore();
  let sentSellerKey = '';
  let sentLoginKey = '';
  let sentFaceKey = '';
  let offlineTaskId = '';

  const latestSellerInfoCode = computed(() => (typeof sellerInfoEvent.value?.code === 'number' ? sellerInfoEvent.value.code : undefined));
  const sellerKey = computed(() =>
    latestSellerInfo.value ? `${o.currentTaskId.value}:seller_info_ready:${sellerFingerprint(latestSellerInfo.value)}` : '',
  );
  const hasRunningTask = () => o.currentTaskId.value !== '' && o.running.value;

  function command(commandType: string, payload?: unknown) {
    const c: { taskId: string; commandType: string; payload?: unknown } = { taskId: o.currentTaskId.value, commandType };
    if (payload !== undefined) c.payload = payload;
    return o.store.sendTaskCommand(c);
  }

  function maySendSeller(key: string): boolean {
    if (!key || !hasRunningTask()) return false;
    const action = o.currentTask.value?.action_code ?? o.latestAuthEvent.value?.actionCode;
    return action === 'issue' || o.issueTabActive.value;
  }

  async function sendSeller(): Promise<void> {
    const record = latestSellerInfo.value;
    const key = sellerKey.value;
    if (!record || !maySendSeller(key) || key === sentSellerKey) return;
    sentSellerKey = key;
    try {
      await command('seller_info_ready', { sellerInfo: normalizeSellerInfo(record) });
      o.pushActivity('已通知后端销售方信息就绪');
    } catch {
      if (sentSellerKey === key) sentSellerKey = '';
    }
  }

  watch(
    o.latestSellerInfoEvent,
    (event) => {
      const parsed = parseSellerInfo(event);
      if (!parsed) return;
      // The site names its first account; the account the user chose for this seller before wins.
      const seller = normalizeSellerInfo(parsed);
      const chosen = preferences.chosenBankAccount(seller);
      latestSellerInfo.value = chosen ? sellerWithAccount(seller, chosen) : seller;
      sellerInfoEvent.value = event ?? null;
      void sendSeller();
    },
    { immediate: true },
  );

  function handleIssueSellerReady(seller: SellerInfo): void {
    latestSellerInfo.value = normalizeSellerInfo(seller);
    void sendSeller();
  }

  watch([o.currentTaskId, o.running, sellerKey, () => o.store.wsStatus], () => void sendSeller(), { immediate: true });

  async function confirmAuth(kind: 'login' | 'face', event: TaskEvent): Promise<void> {
    const key = authEventKey(event);
    if (!hasRunningTask() || key === (kind === 'login' ? sentLoginKey : sentFaceKey)) return;
    if (kind === 'login') sentLoginKey = key;
    else sentFaceKey = key;
    o.dismissAuthQrcode();
    await nextTick();
    try {
      await command(kind === 'login' ? 'login_qrcode_verified' : 'face_auth_passed');
      o.pushActivity(kind === 'login' ? '已隐藏登录二维码，通知后端进入税局发票查询页' : '已通知后端人脸认证通过');
    } catch (error) {
      if (kind === 'login' && sentLoginKey === key) sentLoginKey = '';
      if (kind === 'face' && sentFaceKey === key) sentFaceKey = '';
      o.pushActivity(`${kind === 'login' ? '通知后端进入税局发票查询页失败' : '通知后端人脸认证通过失败'}：${errorText(error)}`);
    }
  }

  watch(
    [o.latestAuthEvent, () => o.store.wsStatus],
    ([event]) => {
      if (!event) return;
      if (event.stage === 'login_verified') void confirmAuth('login', event);
      else if (event.stage === 'face_auth_passed') void confirmAuth('face', event);
    },
    { immediate: true },
  );

  watch(
    o.latestSchedulerEvent,
    (event) => {
      const stage = event?.schedulerStage;
      if (stage === 'offline_invoice_requested' || stage === 'offline_invoice_active') {
        o.offlineRequested.value = true;
      } else if (stage === 'offline_invoice_drained' || stage === 'offline_invoice_request_ignored') {
        o.offlineRequested.value = false;
        offlineTaskId = '';
      }
    },
    { immediate: true },
  );

  async function sendOfflineRequest(forced: boolean): Promise<void> {
    const taskId = o.currentTaskId.value;
    if (!hasRunningTask() || (!forced && !o.offlineRequested.value) || offlineTaskId === taskId) return;
    offlineTaskId = taskId;
    try {
      await command('request_offline_invoice');
      if (forced) o.offlineRequested.value = true;
      o.pushActivity('已通知自动化任务在当前发票完成后检查线下订单');
    } catch (error) {
      if (offlineTaskId === taskId) offlineTaskId = '';
      o.pushActivity(`通知线下发票处理失败：${errorText(error)}`);
    }
  }

  watch(
    [o.currentTaskId, o.running, o.offlineRequested, () => o.store.wsStatus],
    () => {
      if (!o.offlineRequested.value) offlineTaskId = '';
      else void sendOfflineRequest(false);
    },
    { immediate: true },
  );

  async function requestOfflineInvoiceProcessing(): Promise<void> {
    if (!hasRunningTask() || o.offlineRequested.value || offlineRequestSending.value) return;
    offlineRequestSending.value = true;
    try {
      await sendOfflineRequest(true);
    } finally {
      offlineRequestSending.value = false;
    }
  }

  function clearSellerInfo(): void {
    latestSellerInfo.value = null;
    sellerInfoEvent.value = null;
    sentSellerKey = '';
  }

  watch(
    () => o.store.sidecarStatus,
    (status) => {
      if (status === 'stopped' || status === 'error') clearSellerInfo();
    },
  );

  function resetTaskCommands(): void {
    clearSellerInfo();
    sentLoginKey = '';
    sentFaceKey = '';
    offlineTaskId = '';
    offlineRequestSending.value = false;
  }

  return {
    latestSellerInfo,
    latestSellerInfoCode,
    sellerInfoEvent,
    offlineRequestSending,
    handleIssueSellerReady,
    requestOfflineInvoiceProcessing,
    clearSellerInfo,
    resetTaskCommands,
  };
}
