// The texts of number formats at their edges, as the Chinese edition of Excel shows them (the
// families compared with LibreOffice's texts are in spreadsheetReading.test.ts).
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';
import { formatText } from '../frame/sheets/numberFormats';
import { headerRow, stylesWith, xlsxOfParts } from './hostileSheets.mjs';
import { read } from './sheets';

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
    // literal texts around a number, their spaces and escaped characters kept as written
    ['"¥ "#,##0.00" 元 "', -1234.565, '-¥ 1,234.57 元 '],
    ['\\¥0.00\\ ', 0.005, '¥0.01 '],
    ['"单价："0.0000" 元/盒"', 12.3456, '单价：12.3456 元/盒'],
    ['" "0%"  "', 0.125, ' 13%  '],
    ['[Red]"$"#,##0" "', 0, '$0 '],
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

it('a whole number with fixed decimals, grouped or a percent, shows the formatter\'s text of every amount of up to four decimals: halves at every place, the smallest, up to a hundred thousand million, sums', () => {
  let seed = 74;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  // (sums whose binary value is no amount, whose 15 digits are one, among them)
  const values: number[] = [0, 0.0001, 0.00005, 0.5, 0.005, 0.125, 1.005, 2.675, 1234.565, 0.285, 99999999999.9999, 123456789012.3456, 0.1 + 0.2, 1.1 * 3, 12.34 + 0.0003, 100 - 99.99, 1234.56 + 0.0005];
  for (let i = 0; i < 5000; i++) {
    const decimals = Math.floor(random() * 5);
    const digits = Math.floor(random() * 12);
    values.push(Math.floor(random() * 10 ** (digits + decimals)) / 10 ** decimals, (Math.floor(random() * 10 ** digits) * 10 + 5) / 10 ** (decimals + 1));
  }
  const codes = ['0', '0.0', '0.00', '0.000', '0.0000', '#,##0', '#,##0.00', '#,##0.0000', '0%', '0.0%', '0.00%', '#,##0.0000%', '[Red]#,##0.00', '[Blue]0%'];
  const differ: string[] = [];
  for (const code of codes)
    for (const v of values) {
      // (a negative amount: the minus before the formatter's text of the amount)
      for (const [value, theirs] of [[v, formatter.format(code, v)], [-v, `-${formatter.format(code, v)}`]] as const) {
        if (value === 0 && theirs.startsWith('-')) continue;
        const ours = shown(code, value);
        if (ours !== theirs) differ.push(`${code} of ${value}: ${ours}, the formatter ${theirs}`);
      }
    }
  expect(differ.slice(0, 10), `${differ.length} differ`).toEqual([]);
});

describe('cells under codes the formatter refused or laid out otherwise, as the pages that show texts show them', () => {
  const workbook = (date1904: boolean) =>
    `<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">${date1904 ? '<workbookPr date1904="1"/>' : ''}<sheets><sheet name="数据" sheetId="1" r:id="rId1"/></sheets></workbook>`;
  /** The texts of `cases` (one cell each, a number or a text, under its own format) on 线下发票, the same on 流向 and 销售对账. */
  async function shown(cases: ReadonlyArray<readonly [string, number | string, string]>, date1904: boolean): Promise<string[]> {
    const codes = [...new Set(cases.map(([code]) => code))];
    const cell = (ref: string, style: number, value: number | string) =>
      typeof value === 'number' ? `<c r="${ref}" s="${style}"><v>${value}</v></c>` : `<c r="${ref}" s="${style}" t="inlineStr"><is><t>${value}</t></is></c>`;
    const rows = cases.map(([code, value], i) => `<row r="${i + 2}">${cell(`A${i + 2}`, codes.indexOf(code) + 1, value)}</row>`);
    const bytes = xlsxOfParts({ sheet: headerRow + rows.join(''), styles: stylesWith(codes.map((code, i) => ({ id: 164 + i, code }))), workbook: workbook(date1904) });
    const texts = ((await read(bytes, '线下发票')).rows as string[][]).slice(1).map((r) => r[0]);
    expect(((await read(bytes, '流向')).rows as string[][]).slice(1).map((r) => r[0]), '流向').toEqual(texts);
    // (销售对账 reads the rows that show a text)
    expect(((await read(bytes, '销售对账')).rows as string[][]).slice(1).map((r) => r[0]), '销售对账').toEqual(texts.filter((t) => t.trim() !== ''));
    return texts;
  }
  const holds = async (cases: ReadonlyArray<readonly [string, number | string, string]>, date1904 = false) => {
    const texts = await shown(cases, date1904);
    expect(cases.map(([code, value], i) => `${code} of ${value}: ${JSON.stringify(texts[i])}`)).toEqual(cases.map(([code, value, text]) => `${code} of ${value}: ${JSON.stringify(text)}`));
  };

  it('an exponent code in lower case is an exponent, written as the code writes it; a code the formatter cannot read shows the plain value, the short date where it is a code of dates alone, a time where it is one of times alone', () =>
    holds([
      ['0.00e+00', 1234, '1.23e+03'],
      ['0.00e+00', -1234, '-1.23e+03'],
      ['0e-0', 0.001, '1e-3'],
      ['##0.0e+0', 46086.5, '46.1e+3'],
      ['0.00E+00;(0.00e-00)', -0.001, '(1.00e-03)'],
      ['"第"0.0e+00"项"', 0.5, '第5.0e-01项'],
      // five sections: no code Excel accepts
      ['0.00e+00;0;0;@;0', 1234, '1234'],
      ['yyyy"年"m"月"d"日";;;;', 46086.5, '2026/3/5'],
      ['m;;;;', 46086.5, '2026/3/5'],
      ['aaaa;;;;', 46086.5, '2026/3/5'],
      // times of day and time elapsed: a time, never a date (the decimals of its seconds to the thousandth)
      ['[h]:mm:ss;;;;', 1.5, '36:00:00'],
      ['[h]:mm:ss.0000;;;;', 1.5, '36:00:00.000'],
      ['hh:mm:ss.00;;;;', 46086.25, '6:00:00.00'],
      ['mm:ss;;;;', 0.01, '0:14:24'],
      ['h:mm AM/PM;;;;', 0.75, '18:00:00'],
      ['上午/下午h"时";;;;', 0.75, '18:00:00'],
      ['a/p;;;;', 46086.25, '6:00:00'],
      ['0.0e;;;;', 46086.5, '46086.5'],
    ]));

  it('fractions as the program writes them: zeros of a denominator before it, a fixed denominator beside a whole part and at zero, literals between the parts, 15 digits', () =>
    holds([
      ['# 00/00', 1.25, '1 01/04'],
      ['00/00', 0.25, '01/04'],
      ['# ??/00', 1.25, '1  1/04'],
      ['# ??/00', 2, '2  0/01'],
      ['#/?0', 0.25, '1/4 '],
      ['0 0/8', 2, '2 0/8'],
      ['0 0/8', 0, '0 0/8'],
      ['0 0/8', 1.99, '2 0/8'],
      ['0 00/100', 2, '2 00/100'],
      ['0 #/##', 0.5, '0 1/2'],
      ['0"又"?/?', 0.5, '0又1/2'],
      ['0"又"?/?', 2, '2    '],
      ['?/10', 12345678901234568, '123456789012346000/10'],
      ['?/10', 0.01, '0/10'],
    ]));

  it('the section holding `@` after conditions is the one for texts: a text goes through it with its literals, a number never shows them; a number no condition takes shows as the sections before it show it', async () => {
    const cases = [
      ['[>100]0;[<-100]0;"文本"@', 'abc', '文本abc'],
      ['[>100]0;[<-100]0;"文本"@', 500, '500'],
      ['[>100]0;[<-100]0;"文本"@', -500, '500'],
      // (two conditions and no section for the numbers they leave: Excel's ######)
      ['[>100]0;[<-100]0;"文本"@', -50, '######'],
      ['[<0]"欠"0;"备注："@', 'abc', '备注：abc'],
      ['[<0]"欠"0;"备注："@', -3, '欠3'],
      // (one condition: General for the numbers it leaves)
      ['[<0]"欠"0;"备注："@', 3, '3'],
      ['[=0]"零";@"元"', '12', '12元'],
      ['[=0]"零";@"元"', 0, '零'],
      ['[=0]"零";@"元"', 12, '12'],
      ['[<>5]"非五";@"!"', 'x', 'x!'],
      ['[<>5]"非五";@"!"', 3, '非五'],
      ['[<>5]"非五";@"!"', 5, '5'],
      ['[Red][>0]0.00;[Blue]"（"@"）"', '药品', '（药品）'],
      ['[>0]0.00;[Blue]"（"@"）"', -2, '-2'],
      // the same sections without a condition, as before
      ['0;"备注："@', 'abc', '备注：abc'],
      ['0;"备注："@', -3, '-3'],
      ['0;0;0;"文本"@', 'abc', '文本abc'],
    ] as const;
    await holds(cases);
    await holds(cases, true);
  });

  it('a negative time of the 1904 date system keeps its minus through the sections conditions choose, as a number does; nothing in the 1900 system', async () => {
    await holds(
      [
        ['[>0]h:mm;[h]:mm', -1.5, '-36:00'],
        ['[>0]0.00;0.00', -1.5, '-1.50'],
        ['[>=1]yyyy/m/d;h:mm', -0.25, '-6:00'],
        ['[=1]0;[h]:mm:ss', -1.5, '-36:00:00'],
        ['[<1]h:mm;yyyy/m/d h:mm', -0.25, '-6:00'],
        // (a section for negative numbers alone writes none, for a time as for a number)
        ['[<0]h:mm;0', -0.25, '6:00'],
        ['[<0]0.00;0', -0.25, '0.25'],
        ['h:mm;[h]:mm', -1.5, '36:00'],
        ['[>0]h:mm;[h]:mm', 1.5, '12:00'],
      ],
      true,
    );
    await holds([
      ['[>0]h:mm;[h]:mm', -1.5, ''],
      ['[>=1]yyyy/m/d;h:mm', -0.25, ''],
      ['[>0]0.00;0.00', -1.5, '-1.50'],
    ]);
  });

  it('a/p, A/P, AM/PM and 上午/下午 alone show the half of the day, as inside a longer code', async () => {
    const cases = [
      ['a/p', 0.5, 'p'],
      ['a/p', 46086.2, 'a'],
      ['A/P', 0.5, 'P'],
      ['A/P', 0.2, 'A'],
      ['AM/PM', 0.75, 'PM'],
      ['AM/PM', 0, 'AM'],
      ['上午/下午', 0.5416, '下午'],
      ['上午/下午', 46086.2, '上午'],
      ['[$-804]AM/PM', 0.5416, '下午'],
    ] as const;
    await holds(cases);
    await holds(cases, true);
  });

  it('half-day codes in any mix of case are a 12-hour clock and its AM or PM, as `AM/PM` is, never months; `a/p` in any mix its letters as written', async () => {
    const times = [
      ['h:mm Am/Pm', 0, '12:00 AM'],
      ['h:mm Am/Pm', 0.75, '6:00 PM'],
      ['h:mm AM/pm', 0.75, '6:00 PM'],
      ['h:mm am/PM', 0.2, '4:48 AM'],
      ['h:mm aM/pM', 0.5, '12:00 PM'],
      ['h:mm:ss Am/pm', 0.5416, '12:59:54 PM'],
      ['Am/Pm', 0.75, 'PM'],
      ['aM/Pm h"时"', 0.2, 'AM 4时'],
      ['[$-804]h:mm Am/Pm', 0.75, '6:00 下午'],
      ['[Red]h:mm am/Pm', 0, '12:00 AM'],
      ['h:mm A/p', 0.75, '6:00 p'],
      ['h:mm A/p', 0.2, '4:48 A'],
      ['h:mm a/P', 0.75, '6:00 P'],
    ] as const;
    await holds([...times, ['yyyy/m/d h:mm Am/Pm', 46086.5625, '2026/3/5 1:30 PM'], ['m/d h Am/Pm', 46086.25, '3/5 6 AM']]);
    await holds([...times, ['yyyy/m/d h:mm Am/Pm', 44624.5625, '2026/3/5 1:30 PM']], true);
  });

  it('a layout the double range cannot hold shows the plain value: a fraction whose numerator the number takes past the largest number; time elapsed alone rounded to the second, then held to the last day', async () => {
    const elapsed = [
      ['[h]', 2958465.9999999, ''],
      ['[mm]', 2958465.9999999, ''],
      ['[ss]', 2958465.9999999, ''],
      ['[h]"时"', 2958465.9999999, ''],
      ['[h]', 2958465.99999, '71003183'],
      ['[ss]', 2958465.99999, '255611462399'],
      ['[ss].000', 2958465.9999999, '255611462399.991'],
      ['[h]:mm', 2958465.9999999, ''],
    ] as const;
    await holds([
      ['0/8', 1e308, '1E+308'],
      ['0/8', -1e308, '-1E+308'],
      ['?/8', 1e308, '1E+308'],
      ['#/8', 1e308, '1E+308'],
      ['?/10', 2e307, '2E+307'],
      ['"约"?/100', -2e307, '-2E+307'],
      ['0/8;?/10', -2e307, '-2E+307'],
      // (a fraction beside a whole part, or of a denominator of its own, holds the number)
      ['# ?/8', 1e308, `1${'0'.repeat(308)}    `],
      ['??/??', 1e308, `1${'0'.repeat(308)}/1 `],
      ['?/10', 1.7e307, `17${'0'.repeat(307)}/10`],
      ...elapsed,
    ]);
    await holds(elapsed, true);
  });

  it('a number no condition takes shows ###### after two conditional sections, whatever they hold; General after one', async () => {
    const cases = [
      ['[<1]0;[>=2]0', 1.5, '######'],
      ['[<1]0;[>=2]yyyy/m/d', 1.5, '######'],
      ['[<1]h:mm;[>=2]h:mm', 1.5, '######'],
      ['[<1]yyyy/m/d;[>=2]0.00', 1.5, '######'],
      ['[<1]h:mm;[>=2][h]:mm;"文本"@', 1.5, '######'],
      ['[<1]h:mm;[>=2]h:mm', 0.5, '12:00'],
      ['[<1]0;[>=2]yyyy/m/d', 0.5, '1'],
      ['[<1]h:mm', 1.5, '1.5'],
      ['[<1]h:mm;[>=2]h:mm;0.00', 1.5, '1.50'],
    ] as const;
    await holds(cases);
    await holds(cases, true);
  });

  it('a format\'s literal texts are kept as written, whatever characters they hold: none is taken for a mark of the reader\'s own', async () => {
    const cases = [
      ['[DBNum1]"\uE002x"0', 12, '\uE002x一十二'],
      ['[DBNum2]0"\uE020\uE102"', 5, '伍\uE020\uE102'],
      ['0.00e+00"\uE008E"', 1234, '1.23e+03\uE008E'],
      ['"\uE010"0.00e+00', 1234, '\uE0101.23e+03'],
      ['\\\uE011 0', 5, '\uE011 5'],
      ['"\uE013"yyyy aaa', 46086, '\uE0132026 四'],
      ['yyyy/m/d aaaa"\uE006"', 46086, '2026/3/5 星期四\uE006'],
      ['"\uE007"h:mm 上午/下午', 0.75, '\uE0076:00 下午'],
      ['"\uE004ap"h a/p', 0.75, '\uE004ap6 p'],
      ['[$\uE00A-804]0.00', 1.5, '\uE00A1.50'],
      ['[DBNum1]0;"\uE003"@', '药', '\uE003药'],
    ] as const;
    await holds(cases);
  });

  it('a time code of a second\'s decimals past the thousandth shows the time, its decimals to the thousandth as the program writes them, never a date', () =>
    holds([
      ['h:mm:ss.0000', 0.5, '12:00:00.000'],
      ['[h]:mm:ss.0000', 1.5, '36:00:00.000'],
      ['ss.0000', 46086.5625, '00.000'],
      ['h:mm:ss.00000', 46086.123456789, '2:57:46.667'],
      ['mm:ss.0000', 0.0123456, '17:46.660'],
      ['yyyy/m/d hh:mm:ss.0000', 46086.5625, '2026/3/5 13:30:00.000'],
    ]));

  it('numbers at the ends of the double range keep their digits and exponent: the least normal one, the subnormal ones, the largest', () =>
    holds([
      ['0.00E+00', 2.2250738585072014e-308, '2.23E-308'],
      ['General', 2.2250738585072014e-308, '2.2251E-308'],
      ['General', -2.2250738585072014e-308, '-2.2251E-308'],
      ['0.00E+00', 2.225073858507201e-308, '2.23E-308'],
      ['0.00E+00', 5e-324, '4.94E-324'],
      ['0.00E+00', -5e-324, '-4.94E-324'],
      ['General', 5e-324, '4.9407E-324'],
      ['##0.0E+0', 5e-324, '4.9E-324'],
      ['General', 1e-310, '1E-310'],
      ['0.00E+00%', 1e-300, '1.00E-298%'],
      ['0.00', 5e-324, '0.00'],
      ['0.00', -5e-324, '-0.00'],
      ['General', 1.7976931348623157e308, '1.7977E+308'],
      ['0.00E+00', 1.7976931348623157e308, '1.80E+308'],
    ]));

  it('an escaped quote among Chinese numerals; a bare tag of the system\'s date or time; time elapsed past the last day; a comma before the point', async () => {
    await holds([
      ['[DBNum1]0\\"', 5, '五"'],
      ['[DBNum2]0.0\\"', 12.5, '壹拾贰.伍"'],
      ['[DBNum1]\\"0\\"', 12, '"一十二"'],
      ['[$-F800]', -0.5, ''],
      ['[$-F800]', 46086.5, '2026年3月5日'],
      ['[$-F400]', 0.25, '6:00:00'],
      ['[$-F800]', 2958466, ''],
      ['[h]', 2958465.5, '71003172'],
      ['[h]', 2958466, ''],
      ['[h]', 1e21, ''],
      ['[ss]', 1e300, ''],
      ['[mm]', -3e6, ''],
      ['0,.00', 1234, '1.23'],
      ['#,##0,.00', 1234567, '1,234.57'],
      ['0,,.0"M"', 123456789, '123.5M'],
    ]);
    // the 1904 date system: the system's date moved as every date is; a negative time with its minus, none past the last day
    await holds(
      [
        ['[$-F800]', 44623.5, '2026年3月4日'],
        ['[$-F800]', -0.5, ''],
        ['[$-F400]', -0.25, '-6:00:00'],
        ['[h]', -2958466, ''],
        ['[h]:mm', -3e6, ''],
      ],
      true,
    );
  });
});
