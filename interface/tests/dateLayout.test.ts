// The dates and times the reader lays out itself (frame/sheets/dateLayout.ts): for every code it
// takes, the formatter's own text, day after day and at the edges of a day and of Excel's days.
import { describe, expect, it } from 'vitest';
import { format } from 'numfmt';
import { dateLayoutOf } from '../frame/sheets/dateLayout';

/** The formatter's options for dates in the reader: nothing out of Excel's days. */
const DATES = Object.freeze({ dateErrorThrows: false, dateErrorNumber: false, dateSpanLarge: false, overflow: '' });
const formatted = (code: string) => (value: number) => format(code, value, DATES);

/** Plain codes of dates and times, laid out here. */
const plain = [
  'yyyy/m/d h:mm',
  'yyyy/m/d',
  'yyyy"年"m"月"d"日"',
  'yyyy年m月d日 h时mm分ss秒',
  'yyyy-mm-dd hh:mm:ss',
  'yyyy\\-mm\\-dd',
  'yyyy.m.d',
  'm/d/yy',
  'd/m/yyyy hh:mm',
  'yy-m-d h:m:s',
  'yyyymmdd hhmmss',
  'yyy',
  'y(m)',
  'h:mm:ss',
  'hh:mm',
  'h:m',
  'mm:ss',
  'm:s',
  's:m',
  'ss',
  'm',
  'mm"月"dd"日"',
  'hh"时"mm"分"',
  'd-m h',
];
/** Codes the formatter lays out: names of months and days, the half day, time elapsed, a second's decimals, eras, tags. */
const others = ['mmm d', 'mmmm', 'ddd', 'dddd', 'h:mm AM/PM', 'h:mm A/P', '[h]:mm', '[mm]:ss', 'h:mm:ss.0', 'mm:ss.00', 'e', 'bbbb', 'g', '[$-F800]yyyy', '[$-804]yyyy/m/d', 'B2yyyy', '0.00', '@', 'General'];

/** Edges: day 0, Excel's 1900-02-29 and the days around it, times a hair under and over a half second, a second, midnight, and the last day. */
const edges = [0, 1e-9, 1e-310, 0.5, 0.999994, 0.9999942, 0.99999999, 1, 59, 60, 61, 45619.5, 45619 + 43200.5 / 86400, 45619 + 43200.4999 / 86400, 45619.999999, 2958465, 2958465.5, 2958465.999994, 2958465.9999942, 2958466];

/** Values spread over Excel's days (a generator of its own: the same values each run). */
function spread(n: number): number[] {
  let state = 2024;
  const next = () => (state = (Math.imul(state, 1103515245) + 12345) >>> 0) / 2 ** 32;
  return Array.from({ length: n }, (_, i) => {
    const day = Math.floor(next() * 2958466);
    // (a time in whole seconds, a half second on, or anywhere in the day)
    const time = i % 3 === 0 ? Math.floor(next() * 86400) / 86400 : i % 3 === 1 ? (Math.floor(next() * 86400) + 0.5) / 86400 : next();
    return day + time;
  });
}

describe('dates and times laid out by the reader', () => {
  it('takes the plain codes of days and times, and leaves every other code to the formatter', () => {
    expect(plain.filter((code) => !dateLayoutOf(code, formatted(code)))).toEqual([]);
    expect(others.filter((code) => dateLayoutOf(code, formatted(code)))).toEqual([]);
    // A code whose text is not the formatter's for the days it is tried on is left to the formatter.
    expect(dateLayoutOf('yyyy/m/d', (value) => `${formatted('yyyy/m/d')(value)}!`)).toBeNull();
  });

  it('gives the formatter\'s text of every value, its edges and 20,000 spread over Excel\'s days, for every code it takes', () => {
    const values = [...edges, ...spread(20_000)];
    const wrong: Array<[string, number, string, string]> = [];
    for (const code of plain) {
      const laidOut = dateLayoutOf(code, formatted(code))!;
      for (const value of values) {
        const text = laidOut(value);
        const theirs = formatted(code)(value);
        if (text !== theirs) wrong.push([code, value, text, theirs]);
      }
    }
    expect({ wrong: wrong.slice(0, 5), count: wrong.length }).toEqual({ wrong: [], count: 0 });
  });
});
