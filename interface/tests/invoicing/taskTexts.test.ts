import { afterEach, describe, expect, it, vi } from 'vitest';
import { ref } from 'vue';
import { authStageColor, authStageLabel, taskEventLine, translateAutomationError } from '../../invoicing/taskTexts';
import { FEED_REDRAW_MS, foldActivityLines, throttledFrame, useRuntimeActivities } from '../../invoicing/runtimeActivities';
import { componentUpdateTag, responseText } from '../../invoicing/workbenchTexts';
import type { TaskEvent } from '../../invoicing/taskTypes';

afterEach(() => vi.useRealTimers());

describe('translateAutomationError', () => {
  it.each([
    ['step 3: invoice precheck failed (code 7)', '开票前检查失败'],
    ['invoice issue runtime returned invalid result', '开票运行时返回结果异常'],
    ['x invoice issue response missing Response.Data', '开票接口未返回有效结果'],
    ['rs_tax login timeout ', '税局登录等待超时，正在刷新二维码'],
    ['rs_tax login timeout after 300s', 'rs_tax login timeout after 300s'],
    ['rs_tax invoice runtime not ready', '税局发票页面运行环境未就绪'],
    ['browser runtime not ready yet', '税局发票页面运行环境未就绪'],
    ['invoice payload must be object', '开票参数格式不正确'],
    ['invoice sellerInfo is not ready', '销售方信息未就绪，请完成登录并等待销售方接口响应后再次开票'],
    ['taxation session is not ready', '税局登录态未就绪'],
    // The first rule that matches wins.
    ['invoice precheck: taxation session is not ready', '开票前检查失败'],
    ['  网络异常  ', '网络异常'],
    ['   ', ''],
    [undefined, ''],
    [42, ''],
  ])('%j -> %j', (input, text) => expect(translateAutomationError(input)).toBe(text));
});

describe('stage labels', () => {
  it.each([
    ['login_qrcode_created', '等待扫码登录', 'blue'],
    ['login_qrcode_expired', '登录二维码已失效，正在刷新', 'orange'],
    ['login_qrcode_api_error', '登录二维码接口异常', 'red'],
    ['login_ready', '税局登录态已就绪', 'green'],
    ['face_qrcode_created', '开票需要扫码认证', 'orange'],
    ['face_auth_passed', '人脸通过', 'green'],
    ['login_required', '需要税局扫码登录', 'default'],
    ['toString', '未检测', 'default'],
    [undefined, '未检测', 'default'],
  ])('%s: %s in %s', (stage, label, color) => {
    expect(authStageLabel(stage)).toBe(label);
    expect(authStageColor(stage)).toBe(color);
  });
});

describe('feed lines', () => {
  const at = new Date(2026, 2, 18, 9, 12, 5).toISOString();
  const e = (fields: Partial<TaskEvent>): TaskEvent => ({ type: 'task_event', task_id: 't', event: 'progress', createdAt: at, actionCode: 'issue', ...fields });
  const head = '[03-18 09:12:05] 【开具发票】 ';
  const seller = { xsfmc: '某医药', xsfnsrsbh: '9133' };

  it.each([
    ['running', e({ event: 'running' }), `${head}任务执行中`],
    ['queued', e({ event: 'queued' }), `${head}任务已排队`],
    ['completed', e({ event: 'completed' }), `${head}任务已完成`],
    ['cancelled', e({ event: 'cancelled' }), `${head}任务已取消`],
    ['a message wins over the kind', e({ event: 'running', message: 'rs_tax login timeout' }), `${head}税局登录等待超时，正在刷新二维码`],
    ['site_auth without message', e({ event: 'site_auth', stage: 'face_qrcode_created' }), `${head}认证状态：开票需要扫码认证`],
    ['site_auth with message', e({ event: 'site_auth', stage: 'login_waiting', message: ' 等待扫码 ' }), `${head}等待扫码`],
    ['seller answer, failed, no code', e({ event: 'network_response', apiCode: 'seller_info', businessOk: false }), `${head}销售方资料 异常，状态码 503`],
    ['seller answer, failed with code', e({ event: 'network_response', apiCode: 'seller_info', businessOk: false, code: 500 }), `${head}销售方资料 异常，状态码 500`],
    ['seller answer, ok', e({ event: 'network_response', apiCode: 'seller_info', businessOk: true, sellerInfo: seller }), `${head}销售方资料 已获取`],
    ['seller answer, ok but empty', e({ event: 'network_response', apiCode: 'seller_info', businessOk: true, data: '{}' }), `${head}销售方资料已响应，未解析到销售方字段`],
    ['another answer', e({ event: 'network_response', apiCode: 'invoice_list', message: 'x' }), ''],
    ['listener failure', e({ event: 'network_response_error', message: 'ignored' }), `${head}接口监听失败`],
    ['failed, empty message, raw answer', e({ event: 'failed', error: { message: '', response: { Response: {} } } }), `${head}任务执行失败（已返回原始响应）`],
    ['failed, known message', e({ event: 'failed', error: { message: 'invoice precheck' } }), `${head}开票前检查失败`],
    ['anything else', e({ event: 'browser' }), `${head}状态已更新`],
    ['an unknown action', e({ event: 'running', actionCode: 'query' }), '[03-18 09:12:05] 【任务】 任务执行中'],
    ['no action', e({ event: 'running', actionCode: undefined }), '[03-18 09:12:05] 【任务】 任务执行中'],
  ])('%s', (_n, event, line) => expect(taskEventLine(event)).toBe(line));

  it('an event without a usable time is stamped now', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 0, 2, 3, 4, 5));
    expect(taskEventLine(e({ event: 'running', createdAt: 'soon' }))).toBe('[01-02 03:04:05] 【开具发票】 任务执行中');
  });
});

describe('the feed', () => {
  it('folds repeats whatever their time, keeping the first', () => {
    expect(
      foldActivityLines(['[a] 任务执行中', '[b] 任务执行中', '[c]  任务执行中 ', '[d] 任务已完成', '[e] ', '[f] ', '[g] 任务已完成']),
    ).toEqual([
      { text: '[a] 任务执行中', repeatCount: 2, key: '0:任务执行中' },
      { text: '[d] 任务已完成', repeatCount: 0, key: '1:任务已完成' },
      { text: '[e] ', repeatCount: 0, key: '2:[e] ' },
      { text: '[f] ', repeatCount: 0, key: '3:[f] ' },
      { text: '[g] 任务已完成', repeatCount: 0, key: '4:任务已完成' },
    ]);
  });

  it('notes first (newest 80), then the task events; 80 entries shown; clear empties both', () => {
    const events = ref<TaskEvent[]>([]);
    const cleared: string[] = [];
    const frames: Array<() => void> = [];
    const feed = useRuntimeActivities(
      ref('t'),
      events,
      (id) => {
        cleared.push(id);
        events.value = [];
      },
      (task) => frames.push(task),
    );
    const drawFrame = () => frames.splice(0).forEach((f) => f());
    for (let i = 1; i <= 100; i++) feed.pushActivity(`note ${i}`);
    events.value = [
      { type: 'task_event', task_id: 't', event: 'running', createdAt: '2020-01-01T00:00:00Z', actionCode: 'issue' },
      { type: 'task_event', task_id: 't', event: 'network_response', apiCode: 'x' },
      { type: 'task_event', task_id: 't', event: 'completed', createdAt: '2020-01-01T00:00:00Z', actionCode: 'issue' },
    ];
    // One redraw for all of that, at the next frame.
    expect(feed.displayActivities.value).toEqual([]);
    expect(frames).toHaveLength(1);
    drawFrame();
    const texts = feed.displayActivities.value.map((a) => a.text.replace(/^\[[^\]]*\] /, ''));
    expect(texts).toHaveLength(80);
    expect(texts.slice(0, 1)).toEqual(['note 23']);
    expect(texts.slice(-3)).toEqual(['note 100', '【开具发票】 任务执行中', '【开具发票】 任务已完成']);
    feed.clearActivities();
    drawFrame();
    expect(cleared).toEqual(['t']);
    expect(feed.displayActivities.value).toEqual([]);
  });
});

describe('feed redraws', () => {
  it('at the next frame when idle, never closer than the redraw interval', async () => {
    vi.useFakeTimers();
    const schedule = throttledFrame();
    const runs: number[] = [];
    const start = Date.now();
    schedule(() => runs.push(Date.now() - start));
    await vi.advanceTimersByTimeAsync(20);
    schedule(() => runs.push(Date.now() - start));
    await vi.advanceTimersByTimeAsync(FEED_REDRAW_MS + 20);
    expect(runs).toHaveLength(2);
    expect(runs[1] - runs[0]).toBeGreaterThanOrEqual(FEED_REDRAW_MS);
    expect(runs[0]).toBeLessThan(20);
  });
});

describe('workbench texts', () => {
  it.each([
    ['updateAvailable', '', 'orange', '自动化组件有新版本', '检测到可用更新，可前往首页检查并安装。'],
    ['error', '', 'red', '自动化组件版本检查失败', '暂时无法检查组件版本。'],
    ['error', '网络不通', 'red', '自动化组件版本检查失败', '网络不通'],
    ['checking', '', 'blue', '正在检查自动化组件', '正在检查自动化二进制组件是否有可用更新。'],
    ['unsupported', '', 'default', '自动化组件状态不可用', '请在 Brivane 桌面客户端中检查自动化组件。'],
  ] as const)('update tag %s', (status, error, color, text, tooltip) => {
    expect(componentUpdateTag(status, error)).toEqual({ color, text, tooltip });
  });

  it.each([
    ['JSON text', '{"a":[1]}', '{\n  "a": [\n    1\n  ]\n}'],
    ['plain text', 'gateway <b>down</b>', 'gateway <b>down</b>'],
    ['an object', { Response: { Error: 'x' } }, '{\n  "Response": {\n    "Error": "x"\n  }\n}'],
    ['nothing', null, ''],
    ['empty', '', ''],
  ])('raw response: %s', (_n, value, text) => expect(responseText(value)).toBe(text));
});
