import { describe, expect, it } from 'vitest';
import { DEFAULT_TEXT_MIN, fitColumns, fitToRoom, headerWidth, tableScrollX, textWidth, widthsFromRows } from '../frame/tableColumns';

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

  describe('fitted to the room a table with columns fixed at its right has', () => {
    const columns = [
      { key: 'a', title: '账号', width: 200 },
      { key: 'b', title: '昵称', width: 100 },
      { key: 'c', title: '会员状态', width: 120 },
      { key: 'd', title: '备注' },
      { key: 'op', title: '操作', width: 150, fixed: 'right' },
    ];
    /** Where each scrolling column starts and ends as the table opens, and the fixed columns' edge. */
    const atRest = (fitted: Array<{ width?: number | string; fixed?: unknown }>, room: number, leading = 0) => {
      const edge = room - fitted.filter((c) => c.fixed === 'right').reduce((sum, c) => sum + Number(c.width), 0);
      let x = leading;
      const spans = fitted.filter((c) => !c.fixed).map((c) => [x, (x += Number(c.width))]);
      return { edge, spans };
    };

    it.each([
      ['the third column cut by the fixed one', 500],
      ['the second column cut', 420],
      ['a room that ends inside the free column', 600],
    ])('%s: the columns seen beside the fixed one widen until the next starts at its edge', (_name, room) => {
      const fitted = fitToRoom(fitColumns(columns), room);
      const { edge, spans } = atRest(fitted, room);
      // No scrolling column begins before the fixed columns' edge and ends after it.
      expect(spans.filter(([start, end]) => start < edge && end > edge)).toEqual([]);
      expect(spans.some(([, end]) => end === edge)).toBe(true);
      // Only the columns seen whole grew, each at least as wide as before; the table still scrolls.
      fitted.forEach((c, i) => expect(Number(c.width)).toBeGreaterThanOrEqual(Number(fitColumns(columns)[i].width ?? DEFAULT_TEXT_MIN + 32)));
      expect(tableScrollX(fitted)).toBeGreaterThan(room);
    });

    it('counts the check boxes and the columns fixed at the left', () => {
      const withLeft = [{ key: 'time', title: '提交时间', width: 185, fixed: 'left' }, ...columns];
      const fitted = fitToRoom(withLeft, 700, { selection: true });
      const { edge, spans } = atRest(fitted, 700, 48 + 185);
      expect(spans.filter(([start, end]) => start < edge && end > edge)).toEqual([]);
    });

    it.each([
      ['fits its room (the kit spreads it)', columns, 2000],
      ['has no column fixed at its right', columns.map(({ fixed: _f, ...c }) => c), 500],
      ['has not been measured yet', columns, 0],
      ['has a first column wider than the room beside the fixed one', columns, 300],
    ])('a table that %s is left as fitted', (_name, list, room) => {
      const fitted = fitToRoom(fitColumns(list), room);
      const first = fitted.find((c) => !('fixed' in c && c.fixed));
      if (room === 300) expect(first?.width).toBe(200);
      else expect(fitted).toEqual(fitColumns(list));
    });
  });

  it('gives a column without a width the width of its widest text, within bounds', () => {
    const rows = [{ name: '云南滇中医药有限公司昆明分公司', code: 'L1', note: 'x'.repeat(200) }, { name: '永安药房', code: 'L0002' }];
    const [name, code, note, fixed] = widthsFromRows(
      [
        { title: '名称', dataIndex: 'name' },
        { title: '急救药品', dataIndex: 'code' },
        { title: '备注', dataIndex: 'note' },
        { title: '金额', dataIndex: 'amount', width: 90 },
      ],
      rows,
      { size: 'small' },
    );
    expect(name.width).toBe(textWidth('云南滇中医药有限公司昆明分公司') + 16 + 2);
    // A short content: the header's width, so the header stays on one line.
    expect(code.width).toBe(headerWidth({ title: '急救药品' }, 'small'));
    expect(note.width).toBe(320);
    expect(fixed.width).toBe(90);
  });
});
