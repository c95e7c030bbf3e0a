// Follows the offline invoice submissions of the offline invoicing page. A submission gets an
// idempotency identifier that survives failures and restarts (kept while the payload is the
// same; a changed payload first asks whether the server took the earlier one), the followed
// submission survives page visits and restarts, its state is polled until it is final (one
// timer, one poll at a time), and the offline-request flag is raised as soon as a submission
// saved an invoice, so that the invoicing workbench knows offline invoices wait.
import { computed, ref } from 'vue';
import { message } from 'ant-design-vue';
import {
  findOfflineInvoiceSubmissionByRequest,
  getOfflineInvoiceSubmission,
  listOfflineInvoiceSubmissions,
  submitOfflineInvoiceDemands,
  type OfflineInvoiceSubmission,
  type SubmissionPayload,
} from './offlineInvoiceApi';
import { useStoredText } from './storedText';
import { setOfflineRequestFlag, useOfflineRequestFlag } from '../offlineRequestFlag';

export const ACTIVE_SUBMISSION_KEY = 'offlineInvoice.activeSubmissionId';
export const PENDING_REQUEST_ID_KEY = 'offlineInvoice.pendingClientRequestId';
export const PENDING_FINGERPRINT_KEY = 'offlineInvoice.pendingRequestFingerprint';

export const POLL_DELAY_MS = 2000;
export const POLL_RETRY_DELAY_MS = 10000;

const FINAL_STATUSES = ['completed', 'completed_with_errors', 'failed', 'cancelled'];

export function isFinalSubmission(s: OfflineInvoiceSubmission | null | undefined): boolean {
  return !!s && FINAL_STATUSES.includes(s.status);
}

export function submissionPercent(s: OfflineInvoiceSubmission | null | undefined): number {
  const total = Number(s?.totalCount) || 0;
  if (!s || total <= 0) return 0;
  return Math.min(100, Math.round(((Number(s.processedCount) || 0) / total) * 100));
}

/** A random version-4 UUID, or milliseconds and a random hexadecimal fraction without a generator. */
export function newClientRequestId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

/** The envelope code of a failed request, when the server answered. */
function failureCode(error: unknown): number | undefined {
  const code = (error as { code?: unknown } | null)?.code;
  return code === undefined ? undefined : Number(code);
}

export interface SendOptions {
  /** Runs after the progress dialog opened and before the success message. */
  onAccepted?: () => void;
}

export function useSubmissionTracker() {
  const activeId = useStoredText(ACTIVE_SUBMISSION_KEY);
  const pendingId = useStoredText(PENDING_REQUEST_ID_KEY);
  const pendingFingerprint = useStoredText(PENDING_FINGERPRINT_KEY);
  // Read now (a missing flag is written "false"); the tracker only ever raises it.
  useOfflineRequestFlag();

  const current = ref<OfflineInvoiceSubmission | null>(null);
  const progressOpen = ref(false);
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pollInFlight = false;
  let left = false;
  let lastAnnounced = '';
  /** The submissions this page has followed (and so shown). */
  const followed = new Set<string>();

  const running = computed(() => current.value !== null && !isFinalSubmission(current.value));
  const percent = computed(() => submissionPercent(current.value));

  function cancelTimer() {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  }

  function applySubmissionState(s: OfflineInvoiceSubmission) {
    current.value = s;
    followed.add(s.submissionId);
    activeId.set(s.submissionId);
    if ((Number(s.successCount) || 0) > 0) setOfflineRequestFlag(true);
    if (!isFinalSubmission(s)) return;
    cancelTimer();
    if (s.submissionId === lastAnnounced) return;
    lastAnnounced = s.submissionId;
    if ((Number(s.failedCount) || 0) > 0) {
      void message.warning(`线下发票后台处理完成：成功 ${s.successCount} 张，失败 ${s.failedCount} 张，请查看逐条原因`);
    } else {
      void message.success(`线下发票后台处理完成：成功保存 ${s.successCount} 张`);
    }
  }

  function schedulePoll(delay = POLL_DELAY_MS) {
    cancelTimer();
    if (left || !activeId.value.value || isFinalSubmission(current.value)) return;
    timer = setTimeout(() => {
      timer = undefined;
      void pollSubmissionOnce();
    }, delay);
  }

  function stopFollowing() {
    cancelTimer();
    activeId.set('');
    current.value = null;
  }

  async function pollSubmissionOnce(): Promise<void> {
    const id = activeId.value.value;
    if (!id || pollInFlight) return;
    pollInFlight = true;
    try {
      const s = await getOfflineInvoiceSubmission(id);
      // A submission sent meanwhile is followed instead; this reply no longer matters.
      if (activeId.value.value === id) applySubmissionState(s);
      schedulePoll(POLL_DELAY_MS);
    } catch (e) {
      if (failureCode(e) === 404 && activeId.value.value === id) {
        // The server no longer knows this submission: polling it would fail for ever.
        stopFollowing();
        progressOpen.value = false;
      } else {
        schedulePoll(POLL_RETRY_DELAY_MS);
      }
    } finally {
      pollInFlight = false;
    }
  }

  /** An accepted submission: the pending request is settled, the page follows it. */
  function follow(s: OfflineInvoiceSubmission, options: SendOptions, announce: () => void) {
    pendingId.set('');
    pendingFingerprint.set('');
    applySubmissionState(s);
    progressOpen.value = true;
    options.onAccepted?.();
    announce();
    void pollSubmissionOnce();
  }

  async function sendSubmission(payload: SubmissionPayload, options: SendOptions = {}): Promise<OfflineInvoiceSubmission> {
    const fingerprint = JSON.stringify(payload);
    if (pendingId.value.value && pendingFingerprint.value.value !== fingerprint) {
      // The reply to an earlier submission was lost and the payload has changed since: the server
      // may hold the earlier one, with the same demands. Ask before sending them again (a failure
      // here stops the submission; the pending request stays).
      const { submission: earlier } = await findOfflineInvoiceSubmissionByRequest(pendingId.value.value);
      if (earlier && !followed.has(earlier.submissionId)) {
        follow(earlier, options, () => void message.warning('已恢复此前提交的后台任务，本次修改未提交'));
        return earlier;
      }
      // Unknown to the server, or a submission the page has followed since: nothing is pending.
    }
    if (!pendingId.value.value || pendingFingerprint.value.value !== fingerprint) {
      pendingId.set(newClientRequestId());
      pendingFingerprint.set(fingerprint);
    }
    const reply = await submitOfflineInvoiceDemands(pendingId.value.value, payload);
    follow(reply, options, () => {
      if (reply.reused) void message.success('已恢复此前提交的后台任务');
      else void message.success(`已提交 ${reply.totalCount} 张线下发票，后台将逐条处理`);
    });
    return reply;
  }

  async function resumeActiveSubmission(): Promise<void> {
    if (activeId.value.value) {
      progressOpen.value = true;
      await pollSubmissionOnce();
      return;
    }
    let mine: OfflineInvoiceSubmission | undefined;
    try {
      const reply = await listOfflineInvoiceSubmissions({ page: 1, pageSize: 20, activeOnly: true });
      mine = (reply.items ?? []).find((s) => s.isCreatedByCurrentUser === true);
    } catch {
      return; // its notification has been shown
    }
    if (!mine || left || activeId.value.value) return;
    activeId.set(mine.submissionId);
    progressOpen.value = true;
    await pollSubmissionOnce();
  }

  function openSubmissionProgress() {
    progressOpen.value = true;
    if (activeId.value.value && !isFinalSubmission(current.value)) void pollSubmissionOnce();
  }

  function closeSubmissionProgress() {
    progressOpen.value = false;
    if (isFinalSubmission(current.value)) {
      activeId.set('');
      current.value = null;
    }
  }

  const onOnline = () => {
    if (activeId.value.value && !isFinalSubmission(current.value)) void pollSubmissionOnce();
  };

  /** The page was entered for the first time: follow the online event. */
  function start() {
    window.addEventListener('online', onOnline);
  }

  /** The page is destroyed: no more polls. */
  function stop() {
    left = true;
    cancelTimer();
    window.removeEventListener('online', onOnline);
    activeId.dispose();
    pendingId.dispose();
    pendingFingerprint.dispose();
  }

  return {
    current,
    progressOpen,
    running,
    percent,
    activeSubmissionId: activeId.value,
    pendingClientRequestId: pendingId.value,
    sendSubmission,
    applySubmissionState,
    pollSubmissionOnce,
    schedulePoll,
    resumeActiveSubmission,
    openSubmissionProgress,
    closeSubmissionProgress,
    start,
    stop,
  };
}

export type SubmissionTracker = ReturnType<typeof useSubmissionTracker>;
