import { describe, expect, it } from 'vitest';
import { chunkArray, formatShortDateTime } from '../frame/format';

describe('chunkArray', () => {
  it.each([
    [25, 10, [10, 10, 5]],
    [20, 10, [10, 10]],
    [3, 0, []],
    [3, -1, []],
    [0, 10, []],
  ])('%i records in groups of %i', (n, size, lengths) => {
    const list = Array.from({ length: n }, (_, i) => i);
    const groups = chunkArray(list, size);
    expect(groups.map((g) => g.length)).toEqual(lengths);
    expect(groups.flat()).toEqual(lengths.length ? list : []);
  });
  it('defaults to ten', () => {
    expect(chunkArray(Array.from({ length: 11 }, (_, i) => i)).map((g) => g.length)).toEqual([10, 1]);
  });
});

describe('formatShortDateTime', () => {
  it('pads every part to two digits in local time', () => {
    expect(formatShortDateTime(new Date(2025, 2, 5, 7, 8, 9))).toBe('03-05 07:08:09');
    expect(formatShortDateTime(new Date(2025, 11, 31, 23, 59, 0))).toBe('12-31 23:59:00');
  });
});
