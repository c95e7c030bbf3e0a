// The texts of number formats at their edges, as the Chinese edition of Excel shows them (the
// families compared with LibreOffice's texts are in spreadsheetReading.test.ts).
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';
import { formatText } from '../frame/sheets/numberFormats';

const formatter = createRequire(import.meta.url)('numfmt') as typeof import('numfmt');

const shown = (format: string, value: unknown, date1904 = false) => formatText(format, value, { date1904 });

describe('number formats at their edges', () => {
  it.each([
    // 15 significant digits, then the place shown
    ['0.00', 123456789012345.67, '123456789012346.00'],
    ['0.00', 1.2345678901234567e20, '123456789012346000000.00'],
    ['0.000', 1.0005, '1.001'],
    ['0.00%', 0.00125, '0.13%'],
    ['#,##0,', 1234567, '1,235'],
    ['0.0,,', 123456789, '123.5'],
    ['#,##0.00_);(#,##0.00)', -1234.565, '(1,234.57)'],
    ['"合计："0.00"元"', -5.555, '-合计：5.56元'],
    // the section chosen on the value itself, then rounded as it shows
    ['[>=100]0.00;0.0', 99.996, '100.0'],
    ['General;(General)', -5, '(5)'],
    ['0.00;-0.00;"零"', 0, '零'],
    // scientific notation carrying into the next power
    ['0.00E+00', 9.995, '1.00E+01'],
    ['##0.0E+0', 999.95, '1.0E+3'],
    ['0.00E+00', 0, '0.00E+00'],
    // fractions: the nearest of as many digits, a whole one, a fixed denominator
    ['?/?', 1.3, '9/7'],
    ['# ?/?', 0.999, '1    '],
    ['# ??/100', 0.123, ' 12/100'],
    // numerals in Chinese: ten, the groups of ten thousand, zeros between them, decimals, a percent, literal digits left as written
    ['[DBNum1][$-804]General', 10, '一十'],
    ['[DBNum1][$-804]General', 100000000, '一亿'],
    ['[DBNum2][$-804]General', 1000000010, '壹拾亿零壹拾'],
    ['[DBNum1][$-804]General', 0.5, '〇.五'],
    ['[DBNum1]0.0%', 0.256, '二十五.六%'],
    ['[DBNum1]0"件/2箱"', 3, '三件/2箱'],
    ['[DBNum3][$-804]General', 1005, '１千０５'],
    // booleans and texts
    ['0.00', true, 'TRUE'],
    ['0;-0;"零";"文本"@', '药', '文本药'],
  ])('%s of %s shows %s', (format, value, text) => {
    expect(shown(format, value)).toBe(text);
  });
});

describe('the whole format laid out by the formatter, the Chinese edition\'s own differences kept', () => {
  it.each([
    // conditions choose the section and keep the sign the section calls for
    ['[<>0]#,##0.00;"-"', -150, false, '-150.00'],
    ['0.00;[<=-100]-0.00;0.00', 5, false, '5.00'],
    ['[<1000]0.00;0.0', -250, false, '-250.00'],
    ['[<1000]0;[<1000000]0.0,"K";0.0,,"M"', -5000, false, '-5000'],
    ['[<1000]0;[<1000000]0.0,"K";0.0,,"M"', 12345678, false, '12.3M'],
    ['[>-10]0.0;0', -1, false, '-1.0'],
    ['0.00;[<-100]"很负"', 5, false, '5.00'],
    // a single conditional section: General for the numbers its condition refuses
    ['[>5]0.0', 1, false, '1'],
    ['[>5]0.0', -1, false, '-1'],
    // two conditions and no third section: the formatter's ###### for a number neither takes
    ['[=1]"一";[=2]"二"', 3, false, '######'],
    ['[=1]"一";[=2]"二"', 2, false, '二'],
    // an empty text section hides texts
    [';;;', '药品', false, ''],
    ['0;0;0;', '药品', false, ''],
    ['0.00;-0.00;0;', '药品', false, ''],
    [';;;', 5, false, ''],
    // a language tag names zh-CN's days, months and AM/PM; another keeps the system's symbols
    ['[$-804]dddd', 46086, false, '星期四'],
    ['[$-804]mmmm', 46086, false, '三月'],
    ['[$-804]h:mm AM/PM', 46086.5625, false, '1:30 下午'],
    ['[$-zh-CN]ddd', 46086, false, '周四'],
    ['[$€-407]#,##0.00', 1234.567, false, '€1,234.57'],
    ['[$-407]dddd', 46086, false, 'Donnerstag'],
    // the day of the week of the day the text shows (a time rounding up to the next day)
    ['yyyy/m/d dddd aaaa', 46086.9999999, false, '2026/3/6 Friday 星期五'],
    ['aaa', 46086.9999999, false, '五'],
    ['[DBNum1]yyyy"年"m"月"d"日" aaaa', 46086, false, '二〇二六年三月五日 星期四'],
    // times: negative ones in the 1904 date system with their minus, none in the 1900 system
    ['[h]:mm', -1, true, '-24:00'],
    ['[mm]:ss', -1, true, '-1440:00'],
    ['[h]:mm:ss;@', -1.5, true, '-36:00:00'],
    ['h:mm', -0.25, true, '-6:00'],
    ['yyyy/m/d', -1, true, ''],
    ['[h]:mm', -1, false, ''],
    ['[ss]', -1, false, ''],
    ['[ss]', 1, true, '86400'],
    ['[<1]h:mm;yyyy/m/d h:mm', 0.5, true, '12:00'],
    ['[<1]h:mm;yyyy/m/d h:mm', 45356.5, true, '2028/3/6 12:00'],
    ['0.00;h:mm', -0.25, false, ''],
    ['[<1]h:mm;yyyy/m/d h:mm', -0.25, true, '-6:00'],
    ['[<1]h:mm;yyyy/m/d h:mm', -0.25, false, ''],
    // fractions with literals, fixed denominators, past 1e21
    ['"¥"??/??', 0.5, false, '¥ 1/2 '],
    ['(??/??)', 3.14159, false, '(311/99)'],
    ['# ??/??', 3.14159, false, '3 14/99'],
    ['0/4', 0, false, '0/4'],
    ['0/4', 0.1, false, '0/4'],
    ['# #/100', 0, false, '0     '],
    ['?/?', 1e21, false, '1000000000000000000000/1'],
    ['# ?/?', 1.5e21, false, '1500000000000000000000    '],
    // engineering notation at zero, and the largest double
    ['##0.0E+0', 0, false, '0.0E+0'],
    ['0.00E+00', 1.7976931348623157e308, false, '1.80E+308'],
    ['0.00', 1.7976931348623157e308, false, `179769313486232${'0'.repeat(294)}.00`],
    ['General', -1.7976931348623157e308, false, '-1.7977E+308'],
    ['0%%', 0, false, '0%%'],
    // LibreOffice's [NatNum] and [DBNum] past 3 shown without
    ['[NatNum1][$-804]0.00', 12.5, false, '12.50'],
    ['[DBNum4]0', 12, false, '12'],
    ['[DBNum7]0;[NatNum2]@', 12, false, '12'],
  ] as const)('%s of %s (1904: %s) shows %j', (format, value, date1904, text) => {
    expect(shown(format, value, date1904)).toBe(text);
  });

  it.each([
    ['[$¥-804#,##0.00', 1234.5],
    ['0;0;0;0;0', 1],
    [`0${'%'.repeat(200)}`, 1],
  ])('%s is refused (the caller shows the plain value) for %s', (format, value) => {
    expect(() => shown(format, value)).toThrow();
  });
});

it('General shows the formatter\'s text of every number taken to its 15 digits: integers, amounts of up to ten decimals, the smallest and the largest', () => {
  let seed = 58;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const values: number[] = [];
  for (let i = 0; i < 20000; i++) {
    const digits = Math.floor(random() * 16);
    const decimals = Math.floor(random() * 11);
    const v = Math.floor(random() * 10 ** digits) / 10 ** decimals;
    values.push(v, -v, v * 1e-6, v * 1e12, 1 / (v + 1));
  }
  // (the formatter's text of the number taken to its 15 significant digits)
  const theirs = (v: number) => formatter.format('General', Math.sign(v) * Number(Math.abs(v).toPrecision(15)));
  const differ = values.filter((v) => shown('General', v) !== theirs(v));
  expect(differ.slice(0, 10).map((v) => `${v}: ${shown('General', v)}, the formatter ${theirs(v)}`)).toEqual([]);
});
