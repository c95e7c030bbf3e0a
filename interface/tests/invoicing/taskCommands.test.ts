import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { computed, effectScope, ref } from 'vue';
import { setupFakeSidecar, teardownFakeSidecar, type FakeSidecar } from './fakeSidecar';
import { useAutomationStore } from '../../invoicing/automationStore';
import { OFFLINE_REQUEST_FLAG_KEY, useOfflineRequestFlag } from '../../invoicing/offlineRequestFlag';
import { useTaskCommands } from '../../invoicing/taskCommands';
import { isRunningStatus } from '../../invoicing/taskTypes';

let sidecar: FakeSidecar;
let failNext: string[];
const settle = () => vi.advanceTimersByTimeAsync(50);

beforeEach(() => {
  vi.useFakeTimers();
  sidecar = setupFakeSidecar();
  failNext = [];
  sidecar.answer = (f) => {
    if (f.type !== 'task_command') return {};
    const i = failNext.indexOf(f.payload.commandType);
    if (i < 0) return {};
    failNext.splice(i, 1);
    return { ok: false, error: { message: 'task is not running' } };
  };
});

afterEach(async () => {
  await teardownFakeSidecar();
  vi.useRealTimers();
});

async function workbench() {
  const store = useAutomationStore();
  await Promise.all([store.connect(), settle()]);
  const currentTaskId = ref('t1');
  const issueTab = ref(false);
  const notes: string[] = [];
  let dismissed = 0;
  const scope = effectScope();
  const projection = computed(() => store.taskProjections[currentTaskId.value] ?? {});
  const currentTask = computed(() => store.tasks[currentTaskId.value]);
  const commands = scope.run(() =>
    useTaskCommands({
      store,
      currentTaskId,
      currentTask,
      running: computed(() => isRunningStatus(currentTask.value?.status)),
      issueTabActive: issueTab,
      latestAuthEvent: computed(() => projection.value.latestAuthEvent),
      latestSellerInfoEvent: computed(() => projection.value.latestSellerInfoEvent),
      latestSchedulerEvent: computed(() => projection.value.latestSchedulerEvent),
      offlineRequested: useOfflineRequestFlag(),
      dismissAuthQrcode: () => (dismissed += 1),
      pushActivity: (n) => notes.push(n),
    }),
  )!;
  let seq = 0;
  const event = (fields: Record<string, unknown>) => sidecar.event({ task_id: 't1', eventSeq: ++seq, ...fields });
  const status = (s: string) => event({ event: s, task: { task_id: 't1', status: s, action_code: 'issue', created_at: '1' } });
  const sent = () =>
    sidecar
      .frames()
      .filter((f) => f.type === 'task_command')
      .map((f) => f.payload.commandType);
  return { store, commands, notes, event, status, sent, scope, currentTaskId, issueTab, dismissed: () => dismissed };
}

const sellerAnswer = (name: string) => ({
  event: 'network_response',
  apiCode: 'seller_info',
  businessOk: true,
  sellerInfo: { xsfmc: name, xsfnsrsbh: '913', bankAccounts: [{ bankName: '工行', accountNo: '1' }] },
});

describe('useTaskCommands', () => {
  it('login confirmation: once per event key, again after a failed send; the QR code is dismissed first', async () => {
    const w = await workbench();
    w.status('running');
    failNext.push('login_qrcode_verified');
    const verified = { event: 'site_auth', stage: 'login_verified', eventId: 'ev-v' };
    w.event(verified);
    await settle();
    expect(w.sent()).toEqual(['login_qrcode_verified']);
    expect(w.dismissed()).toBe(1);
    expect(w.notes).toEqual(['通知后端进入税局发票查询页失败：task is not running']);
    // The same event again (a new socket frame with the same id): sent again since the first failed.
    sidecar.event({ task_id: 't1', ...verified, eventSeq: 99 });
    await settle();
    sidecar.event({ task_id: 't1', ...verified, eventSeq: 100 });
    await settle();
    expect(w.sent()).toEqual(['login_qrcode_verified', 'login_qrcode_verified']);
    expect(w.notes.at(-1)).toBe('已隐藏登录二维码，通知后端进入税局发票查询页');
    w.scope.stop();
  });

  it('face confirmation needs a running task', async () => {
    const w = await workbench();
    w.event({ event: 'site_auth', stage: 'face_auth_passed' });
    await settle();
    expect(w.sent()).toEqual([]);
    w.status('running');
    await settle();
    expect(w.sent()).toEqual([]); // the auth event did not change: nothing triggers
    w.event({ event: 'site_auth', stage: 'face_auth_passed' });
    await settle();
    expect(w.sent()).toEqual(['face_auth_passed']);
    expect(w.notes).toEqual(['已通知后端人脸认证通过']);
    w.scope.stop();
  });

  it('seller: sent once the task runs, once per seller; a changed seller or a failed send goes again', async () => {
    const w = await workbench();
    w.event(sellerAnswer('云枢医药'));
    await settle();
    expect(w.sent()).toEqual([]);
    expect(w.commands.latestSellerInfo.value?.xsfmc).toBe('云枢医药');
    failNext.push('seller_info_ready');
    w.status('running');
    await settle();
    expect(w.sent()).toEqual(['seller_info_ready']);
    // The failed key is forgotten: the next trigger (the same seller again) sends it.
    w.event(sellerAnswer('云枢医药'));
    await settle();
    w.event(sellerAnswer('云枢医药'));
    await settle();
    expect(w.sent()).toEqual(['seller_info_ready', 'seller_info_ready']);
    const seller = w.commands.latestSellerInfo.value!;
    w.commands.handleIssueSellerReady({ ...seller, xsfkhh: '建行', xsfyhzh: '2' });
    await settle();
    expect(w.sent()).toHaveLength(3);
    const last = sidecar.frames().filter((f) => f.type === 'task_command').at(-1);
    expect(last.payload).toMatchObject({ taskId: 't1', commandType: 'seller_info_ready', payload: { sellerInfo: { xsfkhh: '建行', xsfyhzh: '2', kpfnsrsbh: '913' } } });
    // The sidecar stops: the seller is forgotten.
    w.store.sidecarStatus = 'stopped';
    await settle();
    expect(w.commands.latestSellerInfo.value).toBeNull();
    w.scope.stop();
  });

  it('offline request: the flag from another window sends once per task; drained clears the flag', async () => {
    const w = await workbench();
    const flag = useOfflineRequestFlag();
    // Another window sets the flag while no task runs: nothing yet.
    localStorage.setItem(OFFLINE_REQUEST_FLAG_KEY, 'true');
    window.dispatchEvent(new StorageEvent('storage', { key: OFFLINE_REQUEST_FLAG_KEY, newValue: 'true' }));
    await settle();
    expect(flag.value).toBe(true);
    expect(w.sent()).toEqual([]);
    w.status('running');
    await settle();
    w.event({ event: 'progress', schedulerStage: 'offline_invoice_requested' });
    await settle();
    expect(w.sent()).toEqual(['request_offline_invoice']);
    expect(w.notes).toEqual(['已通知自动化任务在当前发票完成后检查线下订单']);
    w.event({ event: 'progress', schedulerStage: 'offline_invoice_drained' });
    await settle();
    expect(flag.value).toBe(false);
    expect(localStorage.getItem(OFFLINE_REQUEST_FLAG_KEY)).toBe('false');

    // The panel's button: forced, sets the flag; a second click while set does nothing.
    await Promise.all([w.commands.requestOfflineInvoiceProcessing(), settle()]);
    await Promise.all([w.commands.requestOfflineInvoiceProcessing(), settle()]);
    expect(w.sent()).toEqual(['request_offline_invoice', 'request_offline_invoice']);
    expect(flag.value).toBe(true);
    w.scope.stop();
  });

  it('a failed offline request is sent again by the next change', async () => {
    const w = await workbench();
    w.status('running');
    failNext.push('request_offline_invoice');
    useOfflineRequestFlag().value = true;
    await settle();
    expect(w.notes).toEqual(['通知线下发票处理失败：task is not running']);
    w.store.wsStatus = 'connecting';
    await settle();
    w.store.wsStatus = 'connected';
    await settle();
    expect(w.sent()).toEqual(['request_offline_invoice', 'request_offline_invoice']);
    w.scope.stop();
  });
});
