// How the automation stands: the enterprise's invoicing channels (asked of the server, polled
// while a task runs), the sidecar's memory line (polled while connected), and the texts of the
// offline scheduler and the automated browser.
import { computed, onScopeDispose, ref, shallowRef, watch, type Ref } from 'vue';
import { apiClient, unwrapApiResult } from '../frame/api/client';
import { wsGetRuntimeMetrics } from '../automation/runtime';
import { workbenchTimings } from './workbenchTimings';
import type { BrowserStatus, TaskProjection } from './taskTypes';
import type { SidecarStatus, WsStatus } from './automationStore';

export interface RuntimeChannel {
  channel: 'online' | 'offline';
  channelText: string;
  active: boolean;
  userNickname?: string;
  userAccount?: string;
  runMode?: string;
  startedAt?: string;
  heartbeatAt?: string;
  remainingSeconds?: number;
  [key: string]: unknown;
}

export interface InvoiceRuntimeStatus {
  enterpriseName?: string;
  channels?: RuntimeChannel[];
  [key: string]: unknown;
}

export interface RuntimeMetrics {
  currentMemoryBytes: number;
  peakMemoryBytes: number;
  runningTaskCount: number;
}

export function fetchInvoiceRuntimeStatus(): Promise<InvoiceRuntimeStatus> {
  return unwrapApiResult('查询企业开票运行状态', apiClient.get<InvoiceRuntimeStatus>('/invoiceRuntime/status'));
}

const CHANNEL_TEXT = { online: '线上', offline: '线下' } as const;

/** Always two channels, "online" then "offline"; a missing one is free. */
export function runtimeChannelsOf(status: InvoiceRuntimeStatus | null | undefined): RuntimeChannel[] {
  const list = Array.isArray(status?.channels) ? status.channels : [];
  return (['online', 'offline'] as const).map(
    (name) => list.find((c) => c && c.channel === name) ?? { active: false, channel: name, channelText: CHANNEL_TEXT[name] },
  );
}

export function useInvoiceRuntimeStatus(running: Ref<boolean>) {
  const runtimeStatus = shallowRef<InvoiceRuntimeStatus | null>(null);
  const runtimeStatusLoading = ref(false);
  const runtimeStatusError = ref('');
  const runtimeChannels = computed(() => runtimeChannelsOf(runtimeStatus.value));
  let generation = 0;
  let inFlight: Promise<InvoiceRuntimeStatus | null> | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;

  function refreshRuntimeStatus(): Promise<InvoiceRuntimeStatus | null> {
    if (inFlight) return Promise.resolve(runtimeStatus.value);
    const mine = generation;
    runtimeStatusLoading.value = true;
    inFlight = (async () => {
      try {
        const status = await fetchInvoiceRuntimeStatus();
        if (mine !== generation) return null;
        runtimeStatus.value = status;
        runtimeStatusError.value = '';
        return status;
      } catch (error) {
        if (mine === generation) runtimeStatusError.value = (error instanceof Error ? error.message : String(error ?? '')) || '企业开票运行状态查询失败';
        return null;
      } finally {
        runtimeStatusLoading.value = false;
        inFlight = null;
      }
    })();
    return inFlight;
  }

  function stopTimer(): void {
    if (timer !== null) clearInterval(timer);
    timer = null;
  }

  watch(
    running,
    (isRunning) => {
      stopTimer();
      if (!isRunning) {
        generation += 1;
        runtimeStatus.value = null;
        runtimeStatusError.value = '';
        return;
      }
      void refreshRuntimeStatus();
      timer = setInterval(() => void refreshRuntimeStatus(), workbenchTimings.runtimeStatusPollMs);
    },
    { immediate: true },
  );

  onScopeDispose(() => {
    stopTimer();
    generation += 1;
  });

  return { runtimeStatus, runtimeChannels, runtimeStatusLoading, runtimeStatusError, refreshRuntimeStatus };
}

/** Memory from 1 GiB up in GB with two decimals, else in whole MB. */
export function formatMemory(bytes: number): string {
  const gib = 1024 ** 3;
  if (bytes >= gib) return `${(bytes / gib).toFixed(2)} GB`;
  return `${Math.round(bytes / 1024 ** 2)} MB`;
}

export function useRuntimeMetrics(wsStatus: Ref<WsStatus>) {
  const metrics = shallowRef<RuntimeMetrics | null>(null);
  let disposed = false;
  let loop = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const runtimeMetricsText = computed(() => {
    if (wsStatus.value !== 'connected') return '税务发票自动化：组件未启动';
    const m = metrics.value;
    if (!m) return '税务发票自动化内存：获取中…';
    return [`税务发票自动化内存：${formatMemory(m.currentMemoryBytes)}`, `峰值：${formatMemory(m.peakMemoryBytes)}`, `运行任务：${m.runningTaskCount}`].join('｜');
  });

  async function refreshRuntimeMetrics(): Promise<void> {
    if (disposed || wsStatus.value !== 'connected') return;
    try {
      const next = await wsGetRuntimeMetrics();
      if (!disposed && wsStatus.value === 'connected') metrics.value = next;
    } catch {
      // the old figures stay
    }
  }

  function stopTimer(): void {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  async function run(mine: number): Promise<void> {
    await refreshRuntimeMetrics();
    if (mine !== loop || disposed) return;
    timer = setTimeout(() => {
      timer = null;
      void run(mine);
    }, workbenchTimings.runtimeMetricsPollMs);
  }

  watch(
    wsStatus,
    (status) => {
      stopTimer();
      loop += 1;
      if (status !== 'connected') {
        metrics.value = null;
        return;
      }
      void run(loop);
    },
    { immediate: true },
  );

  onScopeDispose(() => {
    disposed = true;
    loop += 1;
    stopTimer();
  });

  return { metrics, runtimeMetricsText, refreshRuntimeMetrics };
}

const CHECKING_STAGES = ['offline_invoice_checking', 'offline_invoice_auto_checking', 'offline_invoice_priority_switch'];
/** Stages of work under way: they hold only while the task that reported them runs. */
const WORKING_STAGES = ['offline_invoice_active', 'offline_invoice_requested', ...CHECKING_STAGES];

/**
 * The offline scheduler's tag tells what runs now: the stage of work under way (processing,
 * checking, waiting for the switch) only while the current task runs; once it ended (or the
 * sidecar stopped) such a stage no longer counts, and a drained scheduler stays "已处理完".
 */
export function useOfflineSchedule(
  projection: Ref<TaskProjection>,
  sidecarStatus: Ref<SidecarStatus>,
  browserOverride: Ref<BrowserStatus | null>,
  offlinePending: Ref<boolean>,
  running: Ref<boolean>,
) {
  const latestSchedulerEvent = computed(() => projection.value.latestSchedulerEvent);
  const stage = computed(() => {
    const s = latestSchedulerEvent.value?.schedulerStage;
    if (typeof s !== 'string') return '';
    return WORKING_STAGES.includes(s) && !running.value ? '' : s;
  });

  const offlineState = computed<[string, string]>(() => {
    if (stage.value === 'offline_invoice_active') return ['正在处理', 'blue'];
    if (CHECKING_STAGES.includes(stage.value)) return ['正在检查', 'processing'];
    if (offlinePending.value || stage.value === 'offline_invoice_requested') return ['等待切换', 'orange'];
    if (stage.value === 'offline_invoice_drained') return ['已处理完', 'green'];
    return ['未请求', 'default'];
  });

  const browserStatus = computed<BrowserStatus | null>(() => {
    if (browserOverride.value) return browserOverride.value;
    const s = projection.value.latestBrowserEvent?.browserStatus;
    return s && typeof s === 'object' ? s : null;
  });

  const browserState = computed<[string, string]>(() => {
    const s = browserStatus.value;
    const sidecar = sidecarStatus.value;
    if (sidecar === 'stopped') return [s ? '已关闭' : '未启动', 'default'];
    if (s) {
      if (s.alive === false) return ['已关闭', 'red'];
      if (s.restarted) return ['已重启', 'orange'];
      if (s.reused) return ['已复用', 'green'];
      if (s.launched) return ['已启动', 'blue'];
      return ['已存活', 'default'];
    }
    if (sidecar === 'starting') return ['后端启动中', 'blue'];
    if (sidecar === 'ready') return ['未检测', 'default'];
    if (sidecar === 'error') return ['后端异常', 'red'];
    return ['未启动', 'default'];
  });

  const browserPageUrl = computed(() => {
    if (sidecarStatus.value === 'stopped') return '';
    const url = browserStatus.value?.pageUrl;
    return typeof url === 'string' ? url : '';
  });

  return {
    latestSchedulerEvent,
    offlineStatusText: computed(() => offlineState.value[0]),
    offlineStatusColor: computed(() => offlineState.value[1]),
    browserStatusText: computed(() => browserState.value[0]),
    browserStatusColor: computed(() => browserState.value[1]),
    browserPageUrl,
  };
}
