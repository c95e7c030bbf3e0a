import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { read, utils } from '@e965/xlsx';
import {
  AUTO_BILL_EXCEL,
  buildWorkbookBase64,
  createDailyReportScheduler,
  createDailyTimer,
  nextRunTime,
  parseTimeOfDay,
  sendPackageReport,
  useQiyeWeixinExcelStore,
} from '../../erp/autoBill/report';
import { envelope, failure, feedbackSpies, freshPinia, scriptServer, type SentRequest } from '../helpers';

const zone = process.env.TZ;

beforeEach(() => {
  localStorage.clear();
  freshPinia();
});
afterEach(() => {
  vi.useRealTimers();
  if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
});

const local = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s);
const row = (orderId: unknown, extra: Record<string, unknown> = {}) => ({ orderId, storeTitle: `店${String(orderId)}`, ...extra });

describe('the report rows live for one local day', () => {
  it.each([
    ["today's bucket", { date: '2026-01-10', rows: [row('1')] }, [row('1')]],
    ["yesterday's rows are gone", { date: '2026-01-09', rows: [row('1')] }, []],
    ['a bare list is taken as undated, so it is gone too', [row('1')], []],
    ['a missing bucket', undefined, []],
    ['a bucket that is no record', 'text', []],
    ['rows that are no list', { date: '2026-01-10', rows: { a: 1 } }, []],
  ])('%s', (_name, stored, expected) => {
    vi.useFakeTimers({ now: local(2026, 1, 10, 9) });
    localStorage.setItem('qiyeWeixinExcelStore', JSON.stringify({ state: { autoBillExcel: stored } }));
    freshPinia();
    const store = useQiyeWeixinExcelStore();
    expect(store.getRows(AUTO_BILL_EXCEL)).toEqual(expected);
    expect(store.state.autoBillExcel.date).toBe('2026-01-10');
  });

  it('appendRows keeps the first row of an order id (trimmed), always takes rows without one, and the store is persisted whole', async () => {
    vi.useFakeTimers({ now: local(2026, 1, 10, 9) });
    const store = useQiyeWeixinExcelStore();
    store.setRows(AUTO_BILL_EXCEL, [row('A', { amount: 1 })]);
    store.appendRows(AUTO_BILL_EXCEL, [row(' A ', { amount: 2 }), row('B', { amount: 3 }), row('B', { amount: 4 }), { storeTitle: '无单号' }, { storeTitle: '无单号' }, row(7)]);
    expect(store.getRows(AUTO_BILL_EXCEL).map((r) => [r.orderId ?? null, r.amount ?? null])).toEqual([
      ['A', 1],
      ['B', 3],
      [null, null],
      [null, null],
      [7, null],
    ]);
    await nextTick();
    expect(JSON.parse(localStorage.getItem('qiyeWeixinExcelStore') ?? 'null').state.autoBillExcel.rows).toHaveLength(5);
    store.clearRows(AUTO_BILL_EXCEL);
    expect(store.state.autoBillExcel).toEqual({ date: '', rows: [] });
    expect(Object.values(store.getHeaders(AUTO_BILL_EXCEL))).toEqual(['订单ID', '药店名称', '药店编码', '商品信息', '商品编码', '下单数量', '收货地址', 'ERP整件量']);
  });
});

describe('the workbook', () => {
  it('one sheet: the titles, then each record by field, empty text for what is missing; headers as a list or a map', () => {
    for (const headers of [{ a: '甲', b: '乙' }, [{ title: '甲', dataIndex: 'a' }, { title: '乙', dataIndex: 'b' }]]) {
      const book = read(buildWorkbookBase64({ rows: [{ a: 1, b: 'x' }, { a: null }, {}], headers, sheetName: '报告' }), { type: 'base64' });
      expect(book.SheetNames).toEqual(['报告']);
      expect(utils.sheet_to_json(book.Sheets['报告'], { header: 1, defval: null })).toEqual([['甲', '乙'], [1, 'x'], ['', ''], ['', '']]);
    }
    expect(read(buildWorkbookBase64({ rows: [], headers: { a: 'A' } }), { type: 'base64' }).SheetNames).toEqual(['data']);
  });
});

describe('sending the report', () => {
  const publish = (status: unknown, errorMessage?: string) => scriptServer(() => envelope({ status, ...(errorMessage ? { errorMessage } : {}) }));
  it.each([
    ['success', undefined, '药品件装量 Excel 企业微信通知已发送', true],
    ['partial', 'ZhangWei: [60111] userid not found', '药品件装量 Excel 企业微信通知部分目标发送失败：ZhangWei: [60111] userid not found', true],
    ['partial', undefined, '药品件装量 Excel 企业微信通知部分目标发送失败：未知原因', true],
    ['skipped', undefined, '药品件装量报告通知未启用或未配置接收目标，已跳过', false],
    ['failed', '全部目标失败', '药品件装量报告通知未发送，状态：failed，原因：全部目标失败', false],
  ])('%s (%s)', async (status, reason, line, sent) => {
    vi.useFakeTimers({ now: new Date('2026-01-10T02:03:04.567Z'), toFake: ['Date'] });
    process.env.TZ = 'Asia/Shanghai';
    useQiyeWeixinExcelStore().setRows(AUTO_BILL_EXCEL, [row('A')]);
    const requests = publish(status, reason);
    const logs: string[] = [];
    expect(await sendPackageReport({ userUniqueId: 'u-kz', pushLog: (t) => logs.push(t) })).toBe(sent);
    expect(logs).toEqual([line]);
    const body = requests[0].data as Record<string, unknown> & { payload: Record<string, unknown> };
    expect(requests[0].url).toBe('/wecom_notifications/events');
    expect({ ...body, payload: { ...body.payload, fileBase64: '…' } }).toEqual({
      eventId: 'erp.auto_bill.package_report_ready:u-kz:2026-01-10',
      eventCode: 'erp.auto_bill.package_report_ready',
      source: 'brivane-client',
      aggregateId: 'autoBillExcel:2026-01-10',
      occurredAt: '2026-01-10T02:03:04.567Z',
      payload: {
        bizDate: '2026-01-10',
        content: '药品件装量报告 2026-01-10，请查看附件。',
        fileName: '药品件装量报告_2026-01-10.xlsx',
        fileBase64: '…',
        title: '药品件装量报告',
        summary: '药品件装量报告 2026-01-10，请查看附件。',
        retentionDays: 90,
      },
    });
    const sheet = read(String(body.payload.fileBase64), { type: 'base64' });
    expect(sheet.SheetNames).toEqual(['药品件装量报告']);
  });

  it('a failed publication shows its notification and passes out', async () => {
    const { error } = feedbackSpies();
    useQiyeWeixinExcelStore().setRows(AUTO_BILL_EXCEL, [row('A')]);
    scriptServer(() => failure('企业微信服务不可用'));
    await expect(sendPackageReport({ userUniqueId: 'u', pushLog: () => undefined })).rejects.toThrow('企业微信服务不可用');
    expect(error).toHaveBeenCalledWith({ message: '发布企业微信通知事件失败', description: '企业微信服务不可用' });
  });
});

describe('when the report goes out', () => {
  const d = (h: number, mi = 0) => local(2026, 1, 10, h, mi);
  it.each([
    ['inside the window, not yet sent today: at once', d(10), '', d(10)],
    ['inside the window, already sent today: tomorrow', d(10), '2026-01-10', local(2026, 1, 11, 9)],
    ['before the window: at its start', d(7), '', d(9)],
    ['after the window: tomorrow at its start', d(19), '', local(2026, 1, 11, 9)],
    ['at the very end second, still today', local(2026, 1, 10, 18, 0, 0), '', local(2026, 1, 10, 18, 0, 0)],
  ])('%s', (_name, now, marker, expected) => {
    expect(nextRunTime('09:00:00', '18:00:00', marker, now)).toEqual(expected);
  });

  it.each([
    ['09:00:00', '09:00:00', 'endTime must be later than startTime on the same day'],
    ['18:00:00', '09:00:00', 'endTime must be later than startTime on the same day'],
    ['24:00:00', '25:00:00', 'Invalid time string: 24:00:00'],
    ['09:00', '18:00:00', 'Invalid time string: 09:00'],
    ['09:60:00', '18:00:00', 'Invalid time string: 09:60:00'],
    ['', '18:00:00', 'Invalid time string: '],
  ])('%s–%s is refused with the text itself', (start, end, text) => {
    const scheduler = createDailyReportScheduler();
    expect(() => scheduler.start({ startTime: start, endTime: end }, 'u', () => undefined, () => undefined)).toThrow(text);
    expect(() => parseTimeOfDay('7:5:9')).not.toThrow();
  });

  it('one one-shot timer: sends at once inside the window, then waits for tomorrow; an empty table is recorded', async () => {
    vi.useFakeTimers({ now: d(10) });
    useQiyeWeixinExcelStore().setRows(AUTO_BILL_EXCEL, [row('A')]);
    const requests: SentRequest[] = scriptServer(() => envelope({ status: 'success' }));
    const logs: string[] = [];
    const failures: unknown[] = [];
    const scheduler = createDailyReportScheduler();
    scheduler.start({ startTime: '09:00:00', endTime: '18:00:00' }, 'u', (t) => logs.push(t), (f) => failures.push(f));
    scheduler.start({ startTime: '09:00:00', endTime: '18:00:00' }, 'u', (t) => logs.push(t), (f) => failures.push(f));
    expect(vi.getTimerCount()).toBe(1);
    await vi.waitFor(() => expect(logs).toEqual(['药品件装量 Excel 企业微信通知已发送']));
    expect(useQiyeWeixinExcelStore().state.autoBillExcel.rows).toEqual([]);
    expect(vi.getTimerCount()).toBe(1);
    // Tomorrow the table is empty: recorded, nothing sent.
    await vi.advanceTimersByTimeAsync(local(2026, 1, 11, 9).getTime() - Date.now());
    expect(logs.at(-1)).toBe('自动发送Excel表数据为空, 跳过发送');
    expect(failures).toEqual([{ key: 'auto-bill-report-empty', displayName: '自动发送Excel', message: '表数据为空, 跳过发送' }]);
    expect(requests).toHaveLength(1);
    scheduler.stop();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a job error goes to the console; the rows stay and the next try is the next window', async () => {
    vi.useFakeTimers({ now: d(10) });
    useQiyeWeixinExcelStore().setRows(AUTO_BILL_EXCEL, [row('A')]);
    scriptServer(() => failure('企业微信服务不可用'));
    feedbackSpies();
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const scheduler = createDailyReportScheduler();
    scheduler.start({ startTime: '09:00:00', endTime: '18:00:00' }, 'u', () => undefined, () => undefined);
    await vi.waitFor(() => expect(consoleError).toHaveBeenCalledWith('[dailyScheduler] task error:', expect.any(Error)));
    expect(useQiyeWeixinExcelStore().state.autoBillExcel.rows).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60 * 60 * 1000);
    expect(consoleError).toHaveBeenCalledTimes(1);
    scheduler.stop();
  });

  it('a job that runs across 08:00 at UTC+8 runs once: the day is the local one', async () => {
    process.env.TZ = 'Asia/Shanghai';
    vi.useFakeTimers({ now: local(2026, 1, 10, 7, 59) });
    let release: () => void = () => undefined;
    const jobs: string[] = [];
    const timer = createDailyTimer('07:00:00', '09:00:00', () => {
      jobs.push(new Date().toISOString());
      return new Promise<void>((r) => (release = r));
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(jobs).toHaveLength(1);
    // The job is still running when the clock passes 08:00 (midnight UTC) ...
    await vi.advanceTimersByTimeAsync(2 * 60 * 1000);
    release();
    await vi.advanceTimersByTimeAsync(10 * 60 * 1000);
    // ... and the next run is tomorrow's window, not a second one today.
    expect(jobs).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(1);
    timer.stop();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a timer that meets a running job waits and looks again, without a second job', async () => {
    vi.useFakeTimers({ now: local(2026, 1, 10, 17, 59) });
    let release: () => void = () => undefined;
    let runs = 0;
    const timer = createDailyTimer('09:00:00', '18:00:00', () => {
      runs++;
      return new Promise<void>((r) => (release = r));
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(vi.getTimerCount()).toBe(0);
    // Re-armed while the job runs (a restart); the job goes on into the next day's window.
    timer.restart();
    await vi.advanceTimersByTimeAsync(local(2026, 1, 11, 9, 0, 5).getTime() - Date.now());
    expect(runs).toBe(1);
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(runs).toBe(1);
    release();
    await vi.advanceTimersByTimeAsync(1000);
    expect(runs).toBe(2);
    timer.stop();
  });
});
