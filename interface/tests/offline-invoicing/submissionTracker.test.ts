import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { message } from 'ant-design-vue';
import { useUserInfoStore } from '../../frame/stores/user';
import {
  ACTIVE_SUBMISSION_KEY,
  PENDING_FINGERPRINT_KEY,
  PENDING_REQUEST_ID_KEY,
  submissionPercent,
  useSubmissionTracker,
  type SubmissionTracker,
} from '../../invoicing/offline/submissionTracker';
import { useStoredText } from '../../invoicing/offline/storedText';
import { resetOfflineRequestFlagForTests, useOfflineRequestFlag } from '../../invoicing/offlineRequestFlag';
import type { OfflineInvoiceSubmission, SubmissionPayload } from '../../invoicing/offline/offlineInvoiceApi';
import { envelope, failure, feedbackSpies, freshPinia, scriptServer, type SentRequest } from '../helpers';

const FLAG = 'taxation:invoice:offline-requested';

const payload = (over: Partial<SubmissionPayload> = {}): SubmissionPayload => ({
  startDate: '2026-11-01',
  endDate: '2026-11-30',
  billLadingDate: '2026-12-01',
  buyerProfileId: 'bp-1',
  buyerName: '买方',
  buyerTaxNo: 'TAX1',
  invoiceType: '02',
  items: [{ demandId: 'd1', excelRow: 2, name: '甲', customerCode: 'K1', drugType: '基药', excelAmount: '1.00', sourceOrderIds: ['SO1'] }],
  ...over,
});

const submission = (over: Partial<OfflineInvoiceSubmission> = {}): OfflineInvoiceSubmission => ({
  submissionId: 'sub-1',
  status: 'running',
  statusText: '处理中',
  totalCount: 3,
  processedCount: 0,
  successCount: 0,
  failedCount: 0,
  items: [],
  ...over,
});

let trackers: SubmissionTracker[] = [];
function tracker() {
  const t = useSubmissionTracker();
  t.start();
  trackers.push(t);
  return t;
}

/** Lets replies and the timers due by then run. */
const advance = (ms = 0) => vi.advanceTimersByTimeAsync(ms);
const polls = (sent: SentRequest[]) => sent.filter((r) => r.method === 'GET' && r.url.startsWith('/offlineInvoice/submissions/')).length;

let spies: ReturnType<typeof feedbackSpies> & { messageWarning: ReturnType<typeof vi.spyOn> };
beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  freshPinia();
  resetOfflineRequestFlagForTests();
  useUserInfoStore().applyUserRecord({ accessToken: 'tok', uniqueId: 'u1', role: 'erp_internal' });
  spies = { ...feedbackSpies(), messageWarning: vi.spyOn(message, 'warning').mockImplementation(() => undefined as never) };
});
afterEach(() => {
  for (const t of trackers) t.stop();
  trackers = [];
  vi.useRealTimers();
});

describe('sending a submission', () => {
  it('keeps the request id while the payload holds, and takes a new one when any field changes', async () => {
    let lose = true;
    const sent = scriptServer((req) => {
      if (req.url === '/offlineInvoice/demands/submit' && lose) return 'network-error';
      return envelope(submission());
    });
    const t = tracker();
    await expect(t.sendSubmission(payload())).rejects.toThrow();
    await expect(t.sendSubmission(payload())).rejects.toThrow();
    await expect(t.sendSubmission(payload({ billLadingDate: '2026-12-02' }))).rejects.toThrow();
    const ids = sent.filter((r) => r.url === '/offlineInvoice/demands/submit').map((r) => (r.data as { clientRequestId: string }).clientRequestId);
    expect(ids[0]).toBe(ids[1]);
    expect(ids[2]).not.toBe(ids[1]);
    expect(ids[0]).toMatch(/^[0-9a-f-]{36}$/);
    // Persisted: a new page (after a restart) sends the same id for the same payload.
    expect(localStorage.getItem(PENDING_FINGERPRINT_KEY)).toBe(JSON.stringify(payload({ billLadingDate: '2026-12-02' })));
    lose = false;
    await tracker().sendSubmission(payload({ billLadingDate: '2026-12-02' }));
    const last = sent.filter((r) => r.url === '/offlineInvoice/demands/submit').at(-1)!;
    expect((last.data as { clientRequestId: string }).clientRequestId).toBe(ids[2]);
    expect(Object.keys(last.data as object)[0]).toBe('clientRequestId');
    expect([localStorage.getItem(PENDING_REQUEST_ID_KEY), localStorage.getItem(PENDING_FINGERPRINT_KEY)]).toEqual(['', '']);
  });

  it('on acceptance: follows it, opens the progress, runs the caller hook before the message, polls at once', async () => {
    const order: string[] = [];
    spies.messageSuccess.mockImplementation(((text: string) => order.push(`message:${text}`)) as never);
    const sent = scriptServer((req) => (req.method === 'POST' ? envelope(submission({ reused: true })) : envelope(submission())));
    const t = tracker();
    await t.sendSubmission(payload(), { onAccepted: () => order.push(`accepted:${t.progressOpen.value}`) });
    expect(order).toEqual(['accepted:true', 'message:已恢复此前提交的后台任务']);
    expect(localStorage.getItem(ACTIVE_SUBMISSION_KEY)).toBe('sub-1');
    await advance();
    expect(polls(sent)).toBe(1);

    scriptServer(() => envelope(submission({ submissionId: 'sub-2', totalCount: 7 })));
    trackers.forEach((x) => x.stop());
    await tracker().sendSubmission(payload({ invoiceType: '01' }));
    expect(spies.messageSuccess).toHaveBeenLastCalledWith('已提交 7 张线下发票，后台将逐条处理');
  });
});

describe('a changed submission after a lost reply', () => {
  const LOOKUP = '/offlineInvoice/submissions/byRequest/';
  /** A first submission whose reply is lost; then the server answers the question as `earlier` says. */
  async function afterLostReply(earlier: () => ReturnType<typeof envelope> | 'network-error') {
    let lost = true;
    const sent = scriptServer((req) => {
      if (req.url === '/offlineInvoice/demands/submit') {
        if (lost) return (lost = false), 'network-error';
        return envelope(submission({ submissionId: 'sub-new' }));
      }
      if (req.url.startsWith(LOOKUP)) return earlier();
      return envelope(submission({ submissionId: req.url.split('/').at(-1) }));
    });
    const t = tracker();
    await expect(t.sendSubmission(payload())).rejects.toThrow();
    const firstId = localStorage.getItem(PENDING_REQUEST_ID_KEY)!;
    const submits = () => sent.filter((r) => r.url === '/offlineInvoice/demands/submit').map((r) => (r.data as { clientRequestId: string }).clientRequestId);
    return { t, sent, firstId, submits };
  }

  it('the server took the earlier one: the page follows it and sends nothing again', async () => {
    const { t, sent, firstId, submits } = await afterLostReply(() => envelope({ submission: submission({ submissionId: 'sub-earlier', totalCount: 1 }) }));
    const accepted = vi.fn();
    const s = await t.sendSubmission(payload({ invoiceType: '01' }), { onAccepted: accepted });
    expect(s.submissionId).toBe('sub-earlier');
    expect(sent.filter((r) => r.url.startsWith(LOOKUP)).map((r) => r.url)).toEqual([`${LOOKUP}${firstId}`]);
    expect(submits()).toEqual([firstId]);
    expect(accepted).toHaveBeenCalledOnce();
    expect(spies.messageWarning).toHaveBeenCalledWith('已恢复此前提交的后台任务，本次修改未提交');
    expect([t.progressOpen.value, localStorage.getItem(ACTIVE_SUBMISSION_KEY)]).toEqual([true, 'sub-earlier']);
    expect([localStorage.getItem(PENDING_REQUEST_ID_KEY), localStorage.getItem(PENDING_FINGERPRINT_KEY)]).toEqual(['', '']);
  });

  it('unknown to the server, or already followed since: the changed one goes out with a new id', async () => {
    const unknown = await afterLostReply(() => envelope({ submission: null }));
    await unknown.t.sendSubmission(payload({ invoiceType: '01' }));
    expect(unknown.submits()).toHaveLength(2);
    expect(unknown.submits()[1]).not.toBe(unknown.firstId);

    trackers.forEach((x) => x.stop());
    localStorage.clear();
    // The page came back to the earlier submission on its own (it was still running) and showed it.
    const seen = await afterLostReply(() => envelope({ submission: submission({ submissionId: 'sub-seen' }) }));
    seen.t.applySubmissionState(submission({ submissionId: 'sub-seen', status: 'completed' }));
    seen.t.closeSubmissionProgress();
    await seen.t.sendSubmission(payload({ invoiceType: '01' }));
    expect(seen.submits()).toHaveLength(2);
    expect(localStorage.getItem(ACTIVE_SUBMISSION_KEY)).toBe('sub-new');
  });

  it('the question fails: nothing is sent and the earlier request stays pending', async () => {
    const { t, firstId, submits } = await afterLostReply(() => 'network-error');
    await expect(t.sendSubmission(payload({ invoiceType: '01' }))).rejects.toThrow();
    expect(submits()).toEqual([firstId]);
    expect(localStorage.getItem(PENDING_REQUEST_ID_KEY)).toBe(firstId);
    expect(spies.error).toHaveBeenLastCalledWith(expect.objectContaining({ message: '查询线下发票提交请求异常' }));
  });
});

describe('polling', () => {
  it('polls every 2000 ms, 10000 ms after a failure, one request at a time, and stops once final', async () => {
    localStorage.setItem(ACTIVE_SUBMISSION_KEY, 'sub-1');
    let reply: () => ReturnType<typeof envelope> | 'network-error' = () => envelope(submission());
    let gate: Promise<void> = Promise.resolve();
    const sent = scriptServer(async () => {
      await gate;
      return reply();
    });
    const t = tracker();
    await t.resumeActiveSubmission();
    expect(t.progressOpen.value).toBe(true);
    expect(polls(sent)).toBe(1);

    await advance(1999);
    expect(polls(sent)).toBe(1);
    await advance(1);
    expect(polls(sent)).toBe(2);

    // A slow reply: the online event, the dialog and the timer never start a second poll meanwhile.
    let open!: () => void;
    gate = new Promise((r) => (open = r));
    await advance(2000);
    expect(polls(sent)).toBe(3);
    window.dispatchEvent(new Event('online'));
    t.openSubmissionProgress();
    t.schedulePoll(0);
    await advance(5000);
    expect(polls(sent)).toBe(3);
    open();
    gate = Promise.resolve();
    await advance(0);

    reply = () => 'network-error';
    await advance(2000);
    expect(polls(sent)).toBe(4);
    await advance(9999);
    expect(polls(sent)).toBe(4);
    reply = () => envelope(submission({ status: 'completed', processedCount: 3, successCount: 3 }));
    await advance(1);
    expect(polls(sent)).toBe(5);
    expect(vi.getTimerCount()).toBe(0);
    await advance(60000);
    expect(polls(sent)).toBe(5);
    window.dispatchEvent(new Event('online'));
    t.openSubmissionProgress();
    await advance(0);
    expect(polls(sent)).toBe(5);
  });

  it('announces a final submission once, raises the flag on a success, and the banner goes on closing', async () => {
    localStorage.setItem(ACTIVE_SUBMISSION_KEY, 'sub-1');
    const flag = useOfflineRequestFlag();
    expect(flag.value).toBe(false);
    scriptServer(() => envelope(submission({ status: 'completed', processedCount: 3, successCount: 3 })));
    const t = tracker();
    await t.resumeActiveSubmission();
    expect(spies.messageSuccess).toHaveBeenCalledWith('线下发票后台处理完成：成功保存 3 张');
    expect([flag.value, localStorage.getItem(FLAG)]).toEqual([true, 'true']);
    t.applySubmissionState(submission({ status: 'completed', processedCount: 3, successCount: 3 }));
    expect(spies.messageSuccess).toHaveBeenCalledTimes(1);
    t.closeSubmissionProgress();
    expect([t.current.value, localStorage.getItem(ACTIVE_SUBMISSION_KEY), t.progressOpen.value]).toEqual([null, '', false]);
  });

  it.each([
    ['failed without successes', submission({ status: 'failed', processedCount: 3, failedCount: 3 }), 'false', '线下发票后台处理完成：成功 0 张，失败 3 张，请查看逐条原因'],
    ['with errors', submission({ status: 'completed_with_errors', processedCount: 3, successCount: 1, failedCount: 2 }), 'true', '线下发票后台处理完成：成功 1 张，失败 2 张，请查看逐条原因'],
  ])('a submission %s warns and sets the flag only after a success', async (_label, s, flag, text) => {
    localStorage.setItem(ACTIVE_SUBMISSION_KEY, 'sub-1');
    scriptServer(() => envelope(s));
    await tracker().resumeActiveSubmission();
    expect(spies.messageWarning).toHaveBeenCalledWith(text);
    expect(localStorage.getItem(FLAG)).toBe(flag);
  });

  it('the flag is raised while running as soon as one invoice is saved', async () => {
    localStorage.setItem(ACTIVE_SUBMISSION_KEY, 'sub-1');
    scriptServer(() => envelope(submission({ processedCount: 1, successCount: 1 })));
    await tracker().resumeActiveSubmission();
    expect(localStorage.getItem(FLAG)).toBe('true');
  });

  it('closing the dialog while running keeps following and polling', async () => {
    localStorage.setItem(ACTIVE_SUBMISSION_KEY, 'sub-1');
    const sent = scriptServer(() => envelope(submission()));
    const t = tracker();
    await t.resumeActiveSubmission();
    t.closeSubmissionProgress();
    expect([t.progressOpen.value, t.current.value?.submissionId, localStorage.getItem(ACTIVE_SUBMISSION_KEY)]).toEqual([false, 'sub-1', 'sub-1']);
    await advance(2000);
    expect(polls(sent)).toBe(2);
  });

  it('a submission the server no longer knows (404) is no longer followed; other failures retry', async () => {
    localStorage.setItem(ACTIVE_SUBMISSION_KEY, 'gone');
    const sent = scriptServer(() => failure('提交任务不存在', 404));
    const t = tracker();
    await t.resumeActiveSubmission();
    expect([localStorage.getItem(ACTIVE_SUBMISSION_KEY), t.progressOpen.value, vi.getTimerCount()]).toEqual(['', false, 0]);
    await advance(30000);
    expect(polls(sent)).toBe(1);
  });

  it('no poll after the page is left', async () => {
    localStorage.setItem(ACTIVE_SUBMISSION_KEY, 'sub-1');
    const sent = scriptServer(() => envelope(submission()));
    const t = tracker();
    await t.resumeActiveSubmission();
    t.stop();
    window.dispatchEvent(new Event('online'));
    await advance(30000);
    expect(polls(sent)).toBe(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('entering the page with nothing followed', () => {
  it("follows the user's own running submission, never another user's", async () => {
    const sent = scriptServer((req) =>
      req.url === '/offlineInvoice/submissions'
        ? envelope({ items: [submission({ submissionId: 'theirs', isCreatedByCurrentUser: false }), submission({ submissionId: 'mine', isCreatedByCurrentUser: true })] })
        : envelope(submission({ submissionId: 'mine' })),
    );
    const t = tracker();
    await t.resumeActiveSubmission();
    expect(sent[0].params).toEqual({ page: 1, pageSize: 20, activeOnly: true });
    expect(sent[1].url).toBe('/offlineInvoice/submissions/mine');
    expect([t.progressOpen.value, localStorage.getItem(ACTIVE_SUBMISSION_KEY)]).toEqual([true, 'mine']);

    trackers.forEach((x) => x.stop());
    localStorage.setItem(ACTIVE_SUBMISSION_KEY, '');
    scriptServer(() => envelope({ items: [submission({ submissionId: 'theirs', isCreatedByCurrentUser: false })] }));
    const other = tracker();
    await other.resumeActiveSubmission();
    expect([other.progressOpen.value, other.current.value, localStorage.getItem(ACTIVE_SUBMISSION_KEY)]).toEqual([false, null, '']);
  });
});

describe('stored values', () => {
  it('a missing key is written with its default; a write reaches the other readers of this window', () => {
    const a = useStoredText('offlineInvoice.activeSubmissionId');
    expect(localStorage.getItem('offlineInvoice.activeSubmissionId')).toBe('');
    const b = useStoredText('offlineInvoice.activeSubmissionId');
    const events: string[] = [];
    window.addEventListener('storage', (e) => events.push(String(e.key)));
    a.set('sub-9');
    expect(b.value.value).toBe('sub-9');
    a.set('sub-9');
    expect(events).toEqual(['offlineInvoice.activeSubmissionId']);
    a.dispose();
    b.dispose();
  });

  it('percent: 0 without items, capped at 100, halves upwards', () => {
    expect([0, 1, 3, 5].map((processed) => submissionPercent(submission({ totalCount: 8, processedCount: processed })))).toEqual([0, 13, 38, 63]);
    expect(submissionPercent(submission({ totalCount: 0, processedCount: 2 }))).toBe(0);
    expect(submissionPercent(submission({ totalCount: 2, processedCount: 5 }))).toBe(100);
  });
});
