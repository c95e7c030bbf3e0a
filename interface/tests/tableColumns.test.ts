import { describe, expect, it } from 'vitest';
import { DEFAULT_TEXT_MIN, fitColumns, headerWidth, tableScrollX, textWidth } from '../frame/tableColumns';

describe('table column widths', () => {
  it('a Chinese header needs an em per character besides the padding; icons add their room', () => {
    expect(textWidth('往来单位名称')).toBe(6 * 14);
    expect(headerWidth({ title: '往来单位名称' })).toBe(6 * 14 + 32 + 2);
    expect(headerWidth({ title: '往来单位名称' }, 'small')).toBe(6 * 14 + 16 + 2);
    expect(headerWidth({ title: '金额', sorter: true })).toBe(headerWidth({ title: '金额' }) + 20);
    expect(headerWidth({ title: '状态', filters: [] })).toBe(headerWidth({ title: '状态' }) + 28);
    // A title that is no text (a render function) adds nothing but the padding.
    expect(headerWidth({ title: () => null })).toBe(34);
  });

  it('raises a width below its header or its minimum, keeps a wider one and leaves a free column free', () => {
    const fitted = fitColumns([
      { key: 'name', title: '往来单位名称', width: 0 },
      { key: 'date', title: '客户委托有效期', width: '60px' },
      { key: 'phone', title: '收货电话', width: 200 },
      { key: 'area', title: '分区', width: 80, minWidth: 150 },
      { key: 'remark', title: '备注' },
    ]);
    expect(fitted.map((c) => c.width)).toEqual([6 * 14 + 34, 7 * 14 + 34, 200, 150, undefined]);
    expect(fitted.map((c) => c.key)).toEqual(['name', 'date', 'phone', 'area', 'remark']);
  });

  it('scroll.x is the sum of the leaf columns, with a few characters for a free one and the selection column', () => {
    const columns = [
      { title: '时间', width: 170 },
      { title: '金额', children: [{ title: '应收', width: 100 }, { title: '实收', width: 100 }] },
      { title: '备注' },
    ];
    const free = DEFAULT_TEXT_MIN + 32;
    expect(tableScrollX(columns)).toBe(170 + 100 + 100 + free);
    expect(tableScrollX(columns, { selection: true })).toBe(170 + 200 + free + 48);
    expect(tableScrollX(columns, { textMin: 200 })).toBe(170 + 200 + 232);
    // Fitting first changes nothing: the sum already counts every column at its least width.
    expect(tableScrollX(fitColumns(columns))).toBe(tableScrollX(columns));
  });
});
