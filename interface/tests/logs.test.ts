import { describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import Antd from 'ant-design-vue';
import { useLimitedLogs } from '../frame/logs/useLimitedLogs';
import { copyText, visibleRows } from '../frame/logs/logEntries';
import LogViewer from '../frame/logs/LogViewer.vue';

describe('useLimitedLogs', () => {
  it('keeps the last maxLines lines, stamped with full-width brackets', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2025, 2, 5, 7, 8, 9));
    const list = useLimitedLogs();
    for (let i = 1; i <= 351; i++) list.pushLog(`line ${i}`);
    expect(list.count.value).toBe(350);
    expect(list.logs.value[0]).toBe('【03-05 07:08:09】 line 2');
    expect(list.footerTip.value).toBe('仅展示最近 350 条');
    list.clearLogs();
    expect(list.count.value).toBe(0);
    vi.useRealTimers();
  });

  it('options: a smaller bound and unstamped lines', () => {
    const list = useLimitedLogs({ maxLines: 5, withTime: false });
    for (let i = 0; i < 7; i++) list.pushLog(` raw ${i}`);
    expect(list.logs.value).toEqual([' raw 2', ' raw 3', ' raw 4', ' raw 5', ' raw 6']);
    expect(list.footerTip.value).toBe('仅展示最近 5 条');
  });
});

describe('useLimitedLogs entries', () => {
  it('keep their keys when old lines drop off the front, so a viewer only adds and removes rows', () => {
    const list = useLimitedLogs({ maxLines: 3, withTime: false });
    for (const t of ['a', 'b', 'c']) list.pushLog(t);
    const before = list.entries.value.map((e) => e.key);
    list.pushLog('d');
    expect(list.entries.value.map((e) => e.text)).toEqual(['b', 'c', 'd']);
    expect(list.entries.value.map((e) => e.key).slice(0, 2)).toEqual(before.slice(1));
    expect(new Set(list.entries.value.map((e) => e.key)).size).toBe(3);
    list.clearLogs();
    list.pushLog('e');
    expect(list.entries.value.map((e) => e.text)).toEqual(['e']);
    // A list assigned from outside still yields one entry per line.
    list.logs.value = ['x', 'y'];
    expect(list.entries.value.map((e) => e.text)).toEqual(['x', 'y']);
    list.pushLog('z');
    expect(new Set(list.entries.value.map((e) => e.key)).size).toBe(3);
  });
});

describe('log viewer rows', () => {
  it.each([
    ['ASCII time group', '[12:00:01] 开始', '12:00:01', '开始'],
    ['leading blanks', '  [t]x', 't', 'x'],
    ['full-width stamp is body', '【03-05 07:08:09】 行', '', '【03-05 07:08:09】 行'],
    ['empty brackets are no group', '[] x', '', '[] x'],
    ['not at the start', 'a [t] b', '', 'a [t] b'],
  ])('%s', (_n, text, time, body) => {
    expect(visibleRows([text], 10)[0]).toMatchObject({ time, body });
  });

  it('repeat counts: numbers above 0 only; copy keeps the time group and appends +N', () => {
    const rows = visibleRows(
      ['[t1] a', { text: 'b', repeatCount: 3 }, { text: 'c', repeatCount: 'x' }, { text: 'd', repeatCount: -2 }, { text: 'e', key: 'k' }],
      10,
    );
    expect(rows.map((r) => r.repeatCount)).toEqual([0, 3, 0, 0, 0]);
    expect(rows[4].id).toBe('k');
    expect(rows[1].id).toBe('1:b:3');
    expect(copyText(rows)).toBe('[t1] a\nb +3\nc\nd\ne');
  });

  it('shows the last maxLines entries, numbered from 1', () => {
    const list = Array.from({ length: 400 }, (_, i) => `e${i}`);
    const wrapper = mount(LogViewer, { props: { list, showIndex: true }, global: { plugins: [Antd] } });
    const idx = wrapper.findAll('.lv-idx');
    expect(idx).toHaveLength(350);
    expect([idx[0].text(), idx[349].text()]).toEqual(['1', '350']);
    expect(wrapper.find('.lv-text').text()).toBe('e50');
  });

  it('empty: 暂无日志 and both buttons disabled; a text height is used as given', () => {
    const wrapper = mount(LogViewer, { props: { list: [], height: '50vh' }, global: { plugins: [Antd] } });
    expect(wrapper.find('.lv-empty').text()).toBe('暂无日志');
    expect(wrapper.findAll('.lv-actions .ant-btn').every((b) => b.attributes('disabled') !== undefined)).toBe(true);
    expect((wrapper.find('.lv-body').element as HTMLElement).style.height).toBe('50vh');
    const numeric = mount(LogViewer, { props: { list: ['x'] }, global: { plugins: [Antd] } });
    expect((numeric.find('.lv-body').element as HTMLElement).style.height).toBe('320px');
  });

  it('the clear button asks the owner to clear', async () => {
    const wrapper = mount(LogViewer, { props: { list: ['x'] }, global: { plugins: [Antd] } });
    await wrapper.findAll('.lv-actions .ant-btn')[1].trigger('click');
    expect(wrapper.emitted('clear')).toHaveLength(1);
  });
});
