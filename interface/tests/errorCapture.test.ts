import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, defineComponent, h } from 'vue';
import {
  captureFrontendError,
  installErrorCapture,
  normalizeFrontendError,
  reportSender,
  resetRepeatTable,
  summarizeRequest,
  truncateForReport,
} from '../frame/errorCapture';
import { router } from '../frame/router';
import { freshPinia } from './helpers';

let sent: Array<{ source: string; message: string; name: string; context: Record<string, unknown> }>;

beforeEach(() => {
  freshPinia();
  resetRepeatTable();
  sent = [];
  vi.spyOn(reportSender, 'send').mockImplementation(async (r) => {
    sent.push(r as never);
  });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('normalisation', () => {
  it.each([
    [new TypeError('bad'), 'TypeError', 'bad'],
    ['plain text', 'Error', 'plain text'],
    [{ a: 1 }, 'UnknownError', '{"a":1}'],
    [42, 'UnknownError', '42'],
    [undefined, 'UnknownError', ''],
  ])('%j', (value, name, message) => {
    expect(normalizeFrontendError(value)).toMatchObject({ name, message });
  });

  it('a value that cannot become JSON falls back to its text form', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(normalizeFrontendError(cyclic)).toEqual({ name: 'UnknownError', message: '[object Object]', stack: '' });
  });
});

describe('repeats', () => {
  it('the same error within 5000 ms reaches the sender once; after the window again', () => {
    vi.useFakeTimers();
    const ctx = { source: 'window.error' as const, filename: 'a.js', lineno: 3 };
    captureFrontendError(new Error('x'), ctx);
    vi.advanceTimersByTime(2000);
    captureFrontendError(new Error('x'), ctx);
    vi.advanceTimersByTime(2999);
    captureFrontendError(new Error('x'), ctx);
    expect(sent).toHaveLength(1);
    vi.advanceTimersByTime(3001); // 5000 ms after the accepted one
    captureFrontendError(new Error('x'), ctx);
    expect(sent).toHaveLength(2);
    captureFrontendError(new Error('x'), { ...ctx, lineno: 4 });
    captureFrontendError(new Error('x'), { ...ctx, source: 'window.unhandledrejection' });
    expect(sent).toHaveLength(4);
  });

  it('the context message wins, then the error message, then 前端未知错误', () => {
    captureFrontendError(new Error('from error'), { source: 'window.error', message: 'from context' });
    captureFrontendError(new Error('from error'), { source: 'window.error' });
    captureFrontendError(null, { source: 'window.unhandledrejection' });
    captureFrontendError(undefined, { source: 'window.resourceError' });
    expect(sent.map((r) => r.message)).toEqual(['from context', 'from error', 'null', '前端未知错误']);
  });

  it('a rejected sender only warns', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(reportSender, 'send').mockRejectedValue(new Error('down'));
    captureFrontendError('x', { source: 'window.error' });
    await new Promise((r) => setTimeout(r, 0));
    expect(warn).toHaveBeenCalledWith('前端错误日志上报失败', expect.any(Error));
  });
});

describe('truncation and request summary', () => {
  const long = 'x'.repeat(4001);
  it.each([
    ['absent', undefined, undefined],
    ['short text', 'abc', 'abc'],
    ['text of 4000', 'y'.repeat(4000), 'y'.repeat(4000)],
    ['text of 4001', long, 'x'.repeat(4000) + '...<truncated>'],
  ])('%s', (_n, value, expected) => {
    expect(truncateForReport(value)).toBe(expected);
  });

  it('values: small ones unchanged, large ones cut JSON text', () => {
    const small = { a: [1, 2] };
    expect(truncateForReport(small)).toBe(small);
    const big = { data: long };
    expect(truncateForReport(big)).toBe(JSON.stringify(big).slice(0, 4000) + '...<truncated>');
  });

  it('summarizes a request with its body cut', () => {
    expect(summarizeRequest({ url: '/u', method: 'post', baseURL: 'b', params: { a: 1 }, data: long, timeout: 5 })).toEqual({
      url: '/u',
      method: 'post',
      baseURL: 'b',
      params: { a: 1 },
      data: 'x'.repeat(4000) + '...<truncated>',
      timeout: 5,
    });
  });
});

describe('installed capture', () => {
  it('component errors: every one is logged, repeats are reported once, with the component name', () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const Boom = defineComponent({
      name: 'BoomButton',
      setup() {
        return () => h('button', { id: 'boom', onClick: () => { throw new Error('clicked'); } });
      },
    });
    const app = createApp(Boom);
    installErrorCapture(app, router);
    const root = document.createElement('div');
    document.body.append(root);
    app.mount(root);
    for (let i = 0; i < 3; i++) (root.querySelector('#boom') as HTMLButtonElement).click();
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ source: 'ui.errorHandler', message: 'clicked' });
    expect(sent[0].context.component).toBe('BoomButton');
    expect(consoleError).toHaveBeenCalledTimes(3);
    app.unmount();
  });

  it('a failed picture load is a resource error with its address', () => {
    const app = createApp({ render: () => null });
    installErrorCapture(app, router);
    const img = document.createElement('img');
    img.setAttribute('src', 'missing.png');
    document.body.append(img);
    img.dispatchEvent(new Event('error'));
    expect(sent.at(-1)).toMatchObject({ source: 'window.resourceError', message: '前端未知错误' });
    expect(sent.at(-1)!.context).toMatchObject({ resourceUrl: 'missing.png', tagName: 'IMG' });
  });
});
