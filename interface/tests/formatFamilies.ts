// Families of cells whose texts the pages show through their number formats, with the text the
// Chinese edition of Excel shows for each, and the files that hold them (.xlsx and .xls, both date
// systems); LibreOffice, the second witness, gives its texts of the same files, and where it shows a
// cell otherwise the difference is named here with its reason (each also named in the README).
import * as XLSX from '@e965/xlsx';
import { afterLast, beforeEnd, biffRecordsOf, numberRecord, xlsOf } from './hostileSheets.mjs';

/** A difference between Excel's text and LibreOffice's, and the phrase that names it in the README. */
export const libreOfficeDifferences = {
  bcp47: 'LibreOffice 7.4 does not read a language tag written as a name (`[$-zh-CN]`)',
  decimalPoint: 'LibreOffice writes the decimal point of Chinese numerals as ．',
  upperDecimalPoint: 'and as 点 in upper-case numerals, a minus as 负',
  dbnum3: 'LibreOffice 7.4 shows `[DBNum3]` as full-width digits without their units',
  shortDate: 'LibreOffice\'s short date of zh-CN is `YYYY-M-D`',
  fullWidthYen: 'LibreOffice\'s currency symbol of zh-CN is the full-width ￥',
  parenthesesBuiltIns: 'LibreOffice\'s built-in formats 37 to 40 of zh-CN have no space and a minus',
  booleans: 'LibreOffice keeps a boolean under a format of its own as the number 1 or 0',
  percentProduct: 'LibreOffice rounds a percent as the binary product of the value and 100 comes out',
  hours: 'LibreOffice writes the hours 10 to 19 in Chinese numerals with a leading 一',
  xlsCurrencies: 'LibreOffice takes the built-in formats 5 to 8 and 41 to 44 of an .xls file only from the file',
  longDate: 'LibreOffice\'s long date of zh-CN adds the day of the week',
  trailingPoint: 'LibreOffice leaves out a decimal point that no decimal follows',
  negativeZero: 'LibreOffice drops the minus of a negative number that rounds to zero',
  earlyDays: 'LibreOffice counts the days before 1900-03-01 from 1899-12-30',
  seconds: 'LibreOffice cuts a time of day to the second where Excel rounds it',
  names: 'LibreOffice writes `ddd`, `dddd`, `mmm` and `mmmm` in Chinese',
  halfDayLetter: 'LibreOffice writes the letter of `A/P` in lower case',
  general: 'LibreOffice writes a number under General in up to 15 digits',
  percents: 'LibreOffice multiplies by 100 once however many percent signs a format has',
  longTime: 'LibreOffice\'s long time of zh-CN writes the hour in two digits',
  systemTags: 'LibreOffice 7.4 does not read `[$-x-sysdate]` and `[$-x-systime]`',
  chineseHalfDay: 'LibreOffice 7.4 does not read `上午/下午`',
  laterCondition: 'LibreOffice shows a positive number as General under a format whose first section has no condition and a later one has',
  fractionHalves: 'LibreOffice rounds a fraction over a fixed denominator as the binary product comes out, a half to the even numerator',
  fractionBlanks: 'LibreOffice writes no blanks for the digits of a fixed denominator where no fraction shows',
  zeroWhole: 'LibreOffice writes the whole part of `#` or `?` as 0 where a fraction of zero shows',
  commaBeforePoint: 'LibreOffice 7.4 does not read a comma after the last digit placeholder before the point',
  systemTagAlone: 'LibreOffice 7.4 does not read a tag of the system\'s date or time that stands alone',
  formatError: 'LibreOffice shows #FMT for large numbers under a fraction or time elapsed',
  unmatchedNumber: 'LibreOffice shows a number that no condition takes through a section of numbers whose condition it does not meet',
  unmatchedGeneral: 'LibreOffice shows a number that neither of two conditions takes as General',
  conditionMinus: 'LibreOffice writes the minus of a number or time that a condition sends to a section otherwise than Excel',
  negativeTimeOfDay: 'LibreOffice shows a negative time of day of the 1904 date system as the time of the day before',
  negativeTime1900: 'LibreOffice shows a negative time of the 1900 date system',
  amPm: 'LibreOffice writes `AM/PM` in a zh-CN locale as 上午 and 下午',
  secondDecimals: 'LibreOffice writes a second\'s decimals past the thousandth',
  subnormalDigits: 'LibreOffice takes a subnormal number\'s digits from its shortest text',
} as const;
export type Difference = keyof typeof libreOfficeDifferences;

/** LibreOffice's text of a cell where it shows it otherwise than Excel, and why. */
export interface Witness {
  text: string;
  why: Difference;
}

export interface FormatCase {
  /** A format code, or a built-in format number whose code the file does not state. */
  format: string | number;
  value: number | string | boolean;
  /** The text the Chinese edition of Excel shows. */
  excel: string;
  /** LibreOffice's text where it shows the cell otherwise (in .xlsx and .xls files alike, or in one of them). */
  libreOffice?: Witness | { xlsx?: Witness; xls?: Witness };
}

/** LibreOffice's text of a case in a file of `ext`, where it differs from Excel's. */
export function witnessed({ libreOffice }: FormatCase, ext: 'xlsx' | 'xls'): Witness | undefined {
  if (!libreOffice) return undefined;
  return 'text' in libreOffice ? libreOffice : libreOffice[ext];
}

// ---- amounts ending in a half unit of the place a format shows -------------------------------------

/** Decimal numbers written as text: `count` amounts with `decimals` decimals and a 5 after them, of both signs, from 0 to some thousand millions. */
export function halfUnitAmounts(count: number, decimals: number, seed: number): string[] {
  let state = seed;
  const next = (n: number) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state % n;
  };
  const out: string[] = [];
  for (let i = 0; i < count; i++) {
    const digits = next(10);
    const whole = digits === 0 ? 0 : next(10 ** digits);
    const fraction = Array.from({ length: decimals }, () => next(10)).join('') + '5';
    out.push(`${i % 2 ? '-' : ''}${whole}.${fraction}`);
  }
  return out;
}

/** A decimal text with its point moved `places` to the right (a percent's hundredths). */
function shifted(text: string, places: number): string {
  const negative = text.startsWith('-');
  const [whole, fraction = ''] = text.replace('-', '').split('.');
  const digits = whole + fraction.padEnd(places, '0');
  const point = whole.length + places;
  const moved = `${digits.slice(0, point).replace(/^0+(?=\d)/, '')}.${digits.slice(point)}`;
  return (negative ? '-' : '') + moved.replace(/\.$/, '');
}

/** A decimal text rounded half away from zero to `decimals` places, its whole part grouped by thousands where asked. */
export function roundedText(text: string, decimals: number, grouped: boolean): string {
  const negative = text.startsWith('-');
  const [whole, fraction = ''] = text.replace('-', '').split('.');
  const kept = (whole + fraction.padEnd(decimals + 1, '0').slice(0, decimals)).split('').map(Number);
  if (Number(fraction[decimals] ?? '0') >= 5) {
    let i = kept.length - 1;
    while (i >= 0 && kept[i] === 9) kept[i--] = 0;
    if (i < 0) kept.unshift(1);
    else kept[i]++;
  }
  const digits = kept.join('');
  let int = digits.slice(0, digits.length - decimals).replace(/^0+(?=\d)/, '') || '0';
  if (grouped) int = int.replace(/\B(?=(\d{3})+$)/g, ',');
  return `${negative ? '-' : ''}${int}${decimals ? `.${digits.slice(digits.length - decimals)}` : ''}`;
}

/** The formats of the amounts family: each with the decimals it shows, its grouping, what it writes before the number, and a percent. */
export const amountFormats: Array<{ format: string; decimals: number; grouped: boolean; prefix: string; percent: boolean }> = [
  { format: '0', decimals: 0, grouped: false, prefix: '', percent: false },
  { format: '#,##0', decimals: 0, grouped: true, prefix: '', percent: false },
  { format: '"¥"#,##0', decimals: 0, grouped: true, prefix: '¥', percent: false },
  { format: '0.0', decimals: 1, grouped: false, prefix: '', percent: false },
  { format: '#,##0.0', decimals: 1, grouped: true, prefix: '', percent: false },
  { format: '0.00', decimals: 2, grouped: false, prefix: '', percent: false },
  { format: '#,##0.00', decimals: 2, grouped: true, prefix: '', percent: false },
  { format: '"¥"#,##0.00', decimals: 2, grouped: true, prefix: '¥', percent: false },
  { format: '[$-804]#,##0.00', decimals: 2, grouped: true, prefix: '', percent: false },
  { format: '¥#,##0.00', decimals: 2, grouped: true, prefix: '¥', percent: false },
  { format: '0%', decimals: 0, grouped: false, prefix: '', percent: true },
  { format: '0.00%', decimals: 2, grouped: false, prefix: '', percent: true },
];

/**
 * The amounts of a format (as decimal texts), the text Excel shows of each, and LibreOffice's where
 * it differs (a percent rounded as the binary product of the value and 100 comes out).
 */
export function amountColumn({ decimals, grouped, prefix, percent }: (typeof amountFormats)[number], count: number, seed: number) {
  const amounts = halfUnitAmounts(count, decimals + (percent ? 2 : 0), seed);
  const shown = (rounded: string) => `${rounded.startsWith('-') ? '-' : ''}${prefix}${rounded.replace('-', '')}${percent ? '%' : ''}`;
  return amounts.map((amount) => {
    const excel = shown(roundedText(percent ? shifted(amount, 2) : amount, decimals, grouped));
    const product = percent ? shown(roundedText(String(Number(amount) * 100), decimals, grouped)) : excel;
    return { amount, excel, libreOffice: product === excel ? undefined : ({ text: product, why: 'percentProduct' } as Witness) };
  });
}

// ---- codes and values --------------------------------------------------------------------------

const THURSDAY = 46086; // 2026-03-05
const AFTERNOON = 46086 + (13 * 60 + 45) / 1440; // 2026-03-05 13:45

/** Locale, currency and numeral tags. */
export const tagCases: FormatCase[] = [
  { format: '[$-804]#,##0.00', value: 1234.567, excel: '1,234.57' },
  { format: '[$-409]#,##0.00', value: 1234.567, excel: '1,234.57' },
  { format: '[$-zh-CN]0.00', value: 1234.567, excel: '1234.57', libreOffice: { text: '1234.567', why: 'bcp47' } },
  { format: '[$¥-804]#,##0.00', value: 1234.567, excel: '¥1,234.57' },
  { format: '[$€-407]#,##0.00', value: 1234.567, excel: '€1,234.57' },
  { format: '[$US$-409]#,##0.00', value: -1234.567, excel: '-US$1,234.57' },
  { format: '[$-804]General', value: 1234.567, excel: '1234.567' },
  { format: '[$-804]@', value: '药品', excel: '药品' },
  { format: '[$-804]yyyy"年"m"月"d"日"', value: THURSDAY, excel: '2026年3月5日' },
  { format: '[$-F800]dddd, mmmm dd, yyyy', value: AFTERNOON, excel: '2026年3月5日', libreOffice: { text: '2026年3月5日\u3000星期四', why: 'longDate' } },
  { format: '[$-F400]h:mm:ss AM/PM', value: AFTERNOON, excel: '13:45:00' },
  { format: '[DBNum1][$-804]General', value: 1234, excel: '一千二百三十四' },
  { format: '[DBNum2][$-804]General', value: 1234, excel: '壹仟贰佰叁拾肆' },
  { format: '[DBNum3][$-804]General', value: 1234, excel: '１千２百３十４', libreOffice: { text: '１２３４', why: 'dbnum3' } },
  { format: '[DBNum1][$-804]General', value: 1005, excel: '一千〇五' },
  { format: '[DBNum2][$-804]General', value: 1005, excel: '壹仟零伍' },
  { format: '[DBNum1][$-804]General', value: 10010, excel: '一万〇一十' },
  { format: '[DBNum2][$-804]General', value: 100000, excel: '壹拾万' },
  { format: '[DBNum1][$-804]General', value: 15, excel: '一十五' },
  { format: '[DBNum1][$-804]General', value: 0, excel: '〇' },
  { format: '[DBNum1][$-804]General', value: -12, excel: '-一十二' },
  { format: '[DBNum1][$-804]General', value: 12.5, excel: '一十二.五', libreOffice: { text: '一十二．五', why: 'decimalPoint' } },
  { format: '[DBNum2][$-804]General', value: 12.5, excel: '壹拾贰.伍', libreOffice: { text: '壹拾贰点伍', why: 'upperDecimalPoint' } },
  { format: '[DBNum1]General', value: 1234, excel: '一千二百三十四' },
  { format: '[DBNum2][$-804]General"元整"', value: 1234, excel: '壹仟贰佰叁拾肆元整' },
  { format: '[DBNum1][$-804]0', value: 1234, excel: '一千二百三十四' },
  { format: '[DBNum1][$-804]0.00', value: 1234.5, excel: '一千二百三十四.五〇', libreOffice: { text: '一千二百三十四．五〇', why: 'decimalPoint' } },
  { format: '[DBNum2][$-804]#,##0.00', value: -1234.5, excel: '-壹仟贰佰叁拾肆.伍零', libreOffice: { text: '负壹仟贰佰叁拾肆点伍零', why: 'upperDecimalPoint' } },
  { format: '[DBNum1][$-804]yyyy"年"m"月"d"日"', value: 45579, excel: '二〇二四年十月十四日' },
  { format: '[DBNum2][$-804]yyyy"年"m"月"d"日"', value: 45579, excel: '贰零贰肆年拾月拾肆日' },
  { format: '[DBNum3][$-804]yyyy"年"m"月"d"日"', value: 45579, excel: '２０２４年１０月１４日' },
  { format: '[DBNum1][$-804]h"时"mm"分"', value: 0.5 + 21 / 1440, excel: '十二时二十一分', libreOffice: { text: '一十二时二十一分', why: 'hours' } },
];

/** The day of the week in Chinese, wherever its code stands. */
export const dayCases: FormatCase[] = [
  { format: 'aaaa', value: THURSDAY, excel: '星期四' },
  { format: 'aaa', value: THURSDAY, excel: '四' },
  { format: '[$-804]aaaa', value: THURSDAY, excel: '星期四' },
  { format: '[$-804]aaa', value: THURSDAY + 3, excel: '日' },
  { format: '星期aaa', value: THURSDAY, excel: '星期四' },
  { format: '"星期"AAA', value: THURSDAY, excel: '星期四' },
  { format: 'yyyy-m-d aaaa', value: THURSDAY, excel: '2026-3-5 星期四' },
  { format: 'aaaa"，"m"月"d"日"', value: THURSDAY, excel: '星期四，3月5日' },
  { format: '[$-804]m"月"d"日" aaa h:mm', value: AFTERNOON, excel: '3月5日 四 13:45' },
];

/** Characters Excel takes as literals without quotes. */
export const literalCases: FormatCase[] = [
  { format: '¥#,##0.00', value: 1234.5678, excel: '¥1,234.57' },
  { format: '￥#,##0.00', value: 1234.5678, excel: '￥1,234.57' },
  { format: '#,##0.00元', value: 1234.5678, excel: '1,234.57元' },
  { format: '£#,##0.00', value: 1234.5678, excel: '£1,234.57' },
  { format: '€#,##0.00', value: 1234.5678, excel: '€1,234.57' },
  { format: '合计#,##0.00', value: 1234.5678, excel: '合计1,234.57' },
  { format: '0件', value: 12, excel: '12件' },
  { format: '¥#,##0.00;¥-#,##0.00', value: -1234.5678, excel: '¥-1,234.57' },
];

/** The smaller ones: a built-in format the library has wrong, scientific and engineering notation, fractions, booleans through a text section. */
export const smallerCases: FormatCase[] = [
  { format: 'mm:ss.0', value: 0.0123, excel: '17:42.7' },
  { format: '0.00E+000', value: 12345, excel: '1.23E+004' },
  { format: '0.00E+000', value: 0.00012345, excel: '1.23E-004' },
  { format: '0.00E+00', value: -12345, excel: '-1.23E+04' },
  { format: '0.0E+0', value: 0.145, excel: '1.5E-1' },
  { format: '##0.0E+0', value: 1e15, excel: '1.0E+15' },
  { format: '##0.0E+0', value: 12345, excel: '12.3E+3' },
  { format: '##0.0E+0', value: 123456, excel: '123.5E+3' },
  { format: '?/8', value: 0.3, excel: '2/8' },
  { format: '?/8', value: 1.3, excel: '10/8' },
  { format: '0 ?/?', value: 1.3, excel: '1 2/7' },
  { format: '0 ?/?', value: 0.3, excel: '0 2/7' },
  { format: '# ?/?', value: 1.3, excel: '1 2/7' },
  { format: '# ??/??', value: 0.3, excel: '  3/10' },
  { format: '# ??/??', value: 3.14159, excel: '3 14/99' },
  { format: '(??/??)', value: 3.14159, excel: '(311/99)' },
  { format: '"¥"??/??', value: 0.5, excel: '¥ 1/2 ' },
  { format: '0/4', value: 0.1, excel: '0/4' },
  { format: '0/4', value: 0, excel: '0/4' },
  { format: '##0.0E+0', value: 0, excel: '0.0E+0' },
  { format: '"文本:"@', value: true, excel: 'TRUE', libreOffice: { text: '1', why: 'booleans' } },
  { format: '0;0;0;"文本:"@', value: false, excel: 'FALSE', libreOffice: { text: '0', why: 'booleans' } },
];

/** Sections chosen by condition with the sign each calls for, a single conditional section, text sections that hide texts, and the names a language tag gives. */
export const conditionCases: FormatCase[] = [
  { format: '[<>0]#,##0.00;"-"', value: -150, excel: '-150.00' },
  { format: '0.00;[<=-100]-0.00;0.00', value: 5, excel: '5.00', libreOffice: { text: '5', why: 'laterCondition' } },
  { format: '[<1000]0.00;0.0', value: -250, excel: '-250.00' },
  { format: '[<1000]0;[<1000000]0.0,"K";0.0,,"M"', value: -5000, excel: '-5000' },
  { format: '[<1000]0;[<1000000]0.0,"K";0.0,,"M"', value: 12345678, excel: '12.3M' },
  { format: '[>-10]0.0;0', value: -1, excel: '-1.0' },
  { format: '0.00;[<-100]"很负"', value: 5, excel: '5.00', libreOffice: { text: '5', why: 'laterCondition' } },
  { format: '[>5]0.0', value: 1, excel: '1' },
  { format: '[Red][<=100]0;[Blue][>100]0.0', value: 150, excel: '150.0' },
  { format: ';;;', value: '药品', excel: '' },
  { format: '0;0;0;', value: '药品', excel: '' },
  { format: '0.00;-0.00;0;', value: '药品', excel: '' },
  { format: '[$-804]dddd', value: THURSDAY, excel: '星期四' },
  { format: '[$-804]mmmm', value: THURSDAY, excel: '三月' },
  { format: '[$-804]h:mm AM/PM', value: AFTERNOON, excel: '1:45 下午' },
  { format: 'yyyy/m/d h:mm aaaa', value: THURSDAY + 0.99999999, excel: '2026/3/6 0:00 星期五' },
];

/** Optional decimals (`#`) with grouping, alone and behind a currency or numerals. */
export const optionalDecimalCases: FormatCase[] = [
  { format: '#,##0.##', value: 1234.565, excel: '1,234.57' },
  { format: '#,##0.##', value: 4.015, excel: '4.02' },
  { format: '#,##0.##', value: 10.075, excel: '10.08' },
  { format: '#,##0.##', value: 2.135, excel: '2.14' },
  { format: '#,##0.##', value: -1234.565, excel: '-1,234.57' },
  { format: '#,##0.##', value: 1234567.891, excel: '1,234,567.89' },
  { format: '#,##0.##', value: 0.5, excel: '0.5' },
  { format: '#,##0.##', value: 1234, excel: '1,234.', libreOffice: { text: '1,234', why: 'trailingPoint' } },
  { format: '#,##0.0#', value: 1234.565, excel: '1,234.57' },
  { format: '#,##0.0#', value: 1234.5, excel: '1,234.5' },
  { format: '#,##0.00##', value: 1234.56789, excel: '1,234.5679' },
  { format: '#,##0.00##', value: 1234.5, excel: '1,234.50' },
  { format: '##,##0.00', value: 1234.565, excel: '1,234.57' },
  { format: '#,###.##', value: 1234.565, excel: '1,234.57' },
  { format: '#,###.##', value: 0.5, excel: '.5' },
  { format: '0,000.##', value: 12.5, excel: '0,012.5' },
  { format: '¥#,##0.##', value: 1234.565, excel: '¥1,234.57' },
  { format: '[$¥-804]#,##0.##', value: -4.015, excel: '-¥4.02' },
  { format: '[DBNum2]#,##0.##', value: 1234.565, excel: '壹仟贰佰叁拾肆.伍柒', libreOffice: { text: '壹仟贰佰叁拾肆点伍柒', why: 'upperDecimalPoint' } },
];

/** The smallest and the largest numbers under fixed formats: 15 significant digits, then zeros, every digit written. */
export const magnitudeCases: FormatCase[] = [
  { format: '0.0000000', value: 1.23e-7, excel: '0.0000001' },
  { format: '0.00000000', value: 1.23e-7, excel: '0.00000012' },
  { format: '0.000000000', value: -3.2e-9, excel: '-0.000000003' },
  { format: '0.00', value: 1e-200, excel: '0.00' },
  { format: '0.0E+00', value: 1e-200, excel: '1.0E-200' },
  { format: '0.00', value: 9.99e20, excel: '999000000000000000000.00' },
  { format: '0.00', value: 1.5e21, excel: '1500000000000000000000.00' },
  { format: '0.00', value: -1.2345678901234567e20, excel: '-123456789012346000000.00' },
  { format: '#,##0', value: 1e21, excel: '1,000,000,000,000,000,000,000' },
  { format: '#,##0.00', value: 123456789012345678, excel: '123,456,789,012,346,000.00' },
  { format: '0.00%', value: 1e20, excel: '10000000000000000000000.00%' },
  { format: '0', value: 1e308, excel: `1${'0'.repeat(308)}` },
  { format: '#,##0', value: 1.2345678901234567e300, excel: '123456789012346'.padEnd(301, '0').replace(/\B(?=(\d{3})+$)/g, ',') },
];

/** A format of one section: the minus before everything, literal hyphens and texts too; padding of decimals. */
export const signCases: FormatCase[] = [
  { format: '000-0000', value: -12345, excel: '-001-2345' },
  { format: '\\-0', value: -5, excel: '--5' },
  { format: '"合计："0.00"元"', value: -5.555, excel: '-合计：5.56元' },
  { format: '¥#,##0.00', value: -1234.5678, excel: '-¥1,234.57' },
  { format: '#.#', value: -0.5, excel: '-.5' },
  { format: '.00', value: -0.5, excel: '-.50' },
  { format: '0.0??', value: 1.5, excel: '1.5  ' },
  { format: '0.0??', value: -1.25, excel: '-1.25 ' },
  { format: '"前"0"后"', value: -0.4, excel: '-前0后', libreOffice: { text: '前0后', why: 'negativeZero' } },
  { format: '0', value: -0.4, excel: '-0', libreOffice: { text: '0', why: 'negativeZero' } },
  { format: '0.00', value: -0.001, excel: '-0.00', libreOffice: { text: '0.00', why: 'negativeZero' } },
  { format: '0.00;(0.00)', value: -0.001, excel: '(0.00)' },
];

const LAST_DAY = 2958465; // 9999-12-31

/** The last day Excel knows, with any time. */
export const lastDayCases: FormatCase[] = [
  { format: 'yyyy/m/d', value: LAST_DAY + 0.5, excel: '9999/12/31' },
  { format: 'yyyy/m/d h:mm', value: LAST_DAY + 0.5, excel: '9999/12/31 12:00' },
  { format: 'h:mm', value: LAST_DAY + 0.5, excel: '12:00' },
  { format: 'aaaa', value: LAST_DAY + 0.5, excel: '星期五' },
  { format: 'yyyy/m/d hh:mm:ss', value: LAST_DAY + 86399 / 86400, excel: '9999/12/31 23:59:59' },
  { format: 'yyyy"年"m"月"d"日" h"时"mm"分"', value: LAST_DAY + 0.75, excel: '9999年12月31日 18时00分' },
  { format: 'yyyy-mm-dd', value: LAST_DAY, excel: '9999-12-31' },
  { format: '[$-F800]dddd, mmmm dd, yyyy', value: LAST_DAY + 0.25, excel: '9999年12月31日', libreOffice: { text: '9999年12月31日\u3000星期五', why: 'longDate' } },
];

/** Dates and times LibreOffice shows otherwise, in both date systems. */
export const dateDifferenceCases: FormatCase[] = [
  { format: 'h:mm:ss', value: THURSDAY + 0.99999999, excel: '0:00:00', libreOffice: { text: '23:59:59', why: 'seconds' } },
  { format: 'ddd', value: THURSDAY, excel: 'Thu', libreOffice: { text: '四', why: 'names' } },
  { format: 'dddd', value: THURSDAY, excel: 'Thursday', libreOffice: { text: '星期四', why: 'names' } },
  { format: 'mmm', value: THURSDAY, excel: 'Mar', libreOffice: { text: '3月', why: 'names' } },
  { format: 'mmmm', value: THURSDAY, excel: 'March', libreOffice: { text: '三月', why: 'names' } },
  { format: 'h:mm A/P', value: THURSDAY + 0.2, excel: '4:48 A', libreOffice: { text: '4:48 a', why: 'halfDayLetter' } },
  { format: 'h:mm a/p', value: THURSDAY + 0.6, excel: '2:24 p' },
  { format: '[$-F400]h:mm:ss AM/PM', value: THURSDAY, excel: '0:00:00', libreOffice: { text: '00:00:00', why: 'longTime' } },
];

/** Days and tags LibreOffice shows otherwise, in the 1900 date system (where it shows the serial, the serial is the system's). */
export const earlyDayCases: FormatCase[] = [
  { format: 'yyyy/m/d', value: 0, excel: '1900/1/0', libreOffice: { text: '1899/12/30', why: 'earlyDays' } },
  { format: 'yyyy/m/d', value: 1, excel: '1900/1/1', libreOffice: { text: '1899/12/31', why: 'earlyDays' } },
  { format: 'yyyy/m/d', value: 60, excel: '1900/2/29', libreOffice: { text: '1900/2/28', why: 'earlyDays' } },
  { format: 'yyyy/m/d', value: 61, excel: '1900/3/1' },
  { format: '[$-x-sysdate]dddd, mmmm dd, yyyy', value: THURSDAY + 0.5, excel: '2026年3月5日', libreOffice: { text: '46086.5', why: 'systemTags' } },
  { format: '[$-x-systime]h:mm:ss AM/PM', value: THURSDAY + 0.5, excel: '12:00:00', libreOffice: { text: '46086.5', why: 'systemTags' } },
  { format: '上午/下午h"时"mm"分"', value: THURSDAY + 0.3, excel: '上午7时12分', libreOffice: { text: '46086.3', why: 'chineseHalfDay' } },
  { format: '上午/下午h"时"mm"分"', value: THURSDAY + 0.7, excel: '下午4时48分', libreOffice: { text: '46086.7', why: 'chineseHalfDay' } },
];

/** Numbers LibreOffice shows otherwise, and the padding of a text section. */
export const numberDifferenceCases: FormatCase[] = [
  { format: 'General', value: 1e15, excel: '1E+15', libreOffice: { text: '1000000000000000', why: 'general' } },
  { format: 'General', value: 123456789012, excel: '1.23457E+11', libreOffice: { text: '123456789012', why: 'general' } },
  { format: '0%%', value: 0.5, excel: '5000%%', libreOffice: { text: '50%%', why: 'percents' } },
  { format: '0.', value: 12, excel: '12.', libreOffice: { text: '12', why: 'trailingPoint' } },
  { format: '#,##0.##', value: 0, excel: '0.', libreOffice: { text: '0', why: 'trailingPoint' } },
  { format: '_(@_)', value: '药品', excel: ' 药品 ' },
  { format: '_(* #,##0_);_(* (#,##0);_(* "-"_);_(@_)', value: '药品', excel: ' 药品 ' },
];

/**
 * Codes the formatter refused or laid out otherwise: exponents in lower case, fractions (zeros of a
 * denominator, a fixed denominator beside a whole part, literals between the parts, 15 digits),
 * Chinese numerals with an escaped quote, a comma before the point, time elapsed at the last day
 * and past it.
 */
export const codeCases: FormatCase[] = [
  { format: '0.00e+00', value: 1234, excel: '1.23e+03' },
  { format: '0.00e+00', value: -1234, excel: '-1.23e+03' },
  { format: '0e-0', value: 0.001, excel: '1e-3' },
  { format: '##0.0e+0', value: 46086.5, excel: '46.1e+3' },
  { format: '0.00E+00;(0.00e-00)', value: -0.001, excel: '(1.00e-03)' },
  { format: '# 00/00', value: 1.25, excel: '1 01/04' },
  { format: '00/00', value: 0.25, excel: '01/04' },
  { format: '# ??/00', value: 1.25, excel: '1  1/04' },
  { format: '0 0/8', value: 2, excel: '2 0/8' },
  { format: '0 00/100', value: 2, excel: '2 00/100' },
  { format: '0 0/#', value: 2, excel: '2 0/1' },
  { format: '0 #/##', value: 0.5, excel: '0 1/2' },
  { format: '0"又"?/?', value: 0.5, excel: '0又1/2' },
  { format: '?"又"?/8', value: 0.3, excel: '  2/8' },
  { format: '# 0/4', value: 0.3, excel: '1/4' },
  { format: '?/10', value: 12345678901234568, excel: '123456789012346000/10', libreOffice: { text: '#FMT', why: 'formatError' } },
  { format: '?/10', value: 0.25, excel: '3/10', libreOffice: { text: '2/10', why: 'fractionHalves' } },
  { format: '# ?/10', value: 2, excel: '2     ', libreOffice: { text: '2   ', why: 'fractionBlanks' } },
  { format: '# 0/8', value: 0, excel: '0/8', libreOffice: { text: '00/8', why: 'zeroWhole' } },
  { format: '[DBNum1]0\\"', value: 5, excel: '五"' },
  { format: '[DBNum2]0.0\\"', value: 12.5, excel: '壹拾贰.伍"', libreOffice: { text: '壹拾贰点伍"', why: 'upperDecimalPoint' } },
  { format: '0,.00', value: 1234, excel: '1.23', libreOffice: { text: '1234', why: 'commaBeforePoint' } },
  { format: '#,##0,.00', value: 1234567, excel: '1,234.57', libreOffice: { text: '1234567', why: 'commaBeforePoint' } },
  { format: '[h]', value: 1000, excel: '24000' },
  { format: '[h]', value: LAST_DAY + 0.5, excel: '71003172', libreOffice: { text: '#FMT', why: 'formatError' } },
  { format: '[h]', value: LAST_DAY + 1, excel: '', libreOffice: { text: '#FMT', why: 'formatError' } },
];

/** A tag of the system's long date or time standing alone: that date or time. */
export const systemTagCases: FormatCase[] = [
  { format: '[$-F800]', value: THURSDAY + 0.5, excel: '2026年3月5日', libreOffice: { text: String(THURSDAY + 0.5), why: 'systemTagAlone' } },
  { format: '[$-F400]', value: THURSDAY + 0.25, excel: '6:00:00', libreOffice: { text: String(THURSDAY + 0.25), why: 'systemTagAlone' } },
];

/** Built-in formats whose code the file does not state, as the Chinese edition has them. */
export const builtInCases: FormatCase[] = [
  { format: 14, value: THURSDAY, excel: '2026/3/5', libreOffice: { text: '2026-3-5', why: 'shortDate' } },
  { format: 22, value: AFTERNOON, excel: '2026/3/5 13:45', libreOffice: { text: '2026-3-5 13:45', why: 'shortDate' } },
  { format: 27, value: AFTERNOON, excel: '2026年3月' },
  { format: 28, value: AFTERNOON, excel: '3月5日' },
  { format: 29, value: AFTERNOON, excel: '3月5日' },
  { format: 30, value: AFTERNOON, excel: '3-5-26' },
  { format: 31, value: AFTERNOON, excel: '2026年3月5日' },
  { format: 32, value: AFTERNOON, excel: '13时45分' },
  { format: 33, value: AFTERNOON, excel: '13时45分00秒' },
  { format: 34, value: AFTERNOON, excel: '下午1时45分' },
  { format: 35, value: AFTERNOON, excel: '下午1时45分00秒' },
  { format: 36, value: AFTERNOON, excel: '2026年3月' },
  { format: 50, value: AFTERNOON, excel: '2026年3月' },
  { format: 51, value: AFTERNOON, excel: '3月5日' },
  { format: 52, value: AFTERNOON, excel: '2026年3月' },
  { format: 53, value: AFTERNOON, excel: '3月5日' },
  { format: 54, value: AFTERNOON, excel: '3月5日' },
  { format: 55, value: AFTERNOON, excel: '下午1时45分' },
  { format: 56, value: AFTERNOON, excel: '下午1时45分00秒' },
  { format: 57, value: AFTERNOON, excel: '2026年3月' },
  { format: 58, value: AFTERNOON, excel: '3月5日' },
  { format: 5, value: 1234.567, excel: '¥1,235', libreOffice: { xlsx: { text: '￥1,235', why: 'fullWidthYen' }, xls: { text: '1234.567', why: 'xlsCurrencies' } } },
  { format: 5, value: -1234.567, excel: '¥-1,235', libreOffice: { xlsx: { text: '￥-1,235', why: 'fullWidthYen' }, xls: { text: '-1234.567', why: 'xlsCurrencies' } } },
  { format: 6, value: 1234.567, excel: '¥1,235', libreOffice: { xlsx: { text: '￥1,235', why: 'fullWidthYen' }, xls: { text: '1234.567', why: 'xlsCurrencies' } } },
  { format: 7, value: 1234.567, excel: '¥1,234.57', libreOffice: { xlsx: { text: '￥1,234.57', why: 'fullWidthYen' }, xls: { text: '1234.567', why: 'xlsCurrencies' } } },
  { format: 7, value: -1234.567, excel: '¥-1,234.57', libreOffice: { xlsx: { text: '￥-1,234.57', why: 'fullWidthYen' }, xls: { text: '-1234.567', why: 'xlsCurrencies' } } },
  { format: 8, value: -1234.567, excel: '¥-1,234.57', libreOffice: { xlsx: { text: '￥-1,234.57', why: 'fullWidthYen' }, xls: { text: '-1234.567', why: 'xlsCurrencies' } } },
  { format: 41, value: -1234.567, excel: ' -1,235 ', libreOffice: { xls: { text: '-1234.567', why: 'xlsCurrencies' } } },
  { format: 42, value: 1234.567, excel: ' ¥1,235 ', libreOffice: { xlsx: { text: ' ￥1,235 ', why: 'fullWidthYen' }, xls: { text: '1234.567', why: 'xlsCurrencies' } } },
  { format: 43, value: -1234.567, excel: ' -1,234.57 ', libreOffice: { xls: { text: '-1234.567', why: 'xlsCurrencies' } } },
  { format: 44, value: 1234.567, excel: ' ¥1,234.57 ', libreOffice: { xlsx: { text: ' ￥1,234.57 ', why: 'fullWidthYen' }, xls: { text: '1234.567', why: 'xlsCurrencies' } } },
  { format: 44, value: -1234.567, excel: ' ¥-1,234.57 ', libreOffice: { xlsx: { text: ' ￥-1,234.57 ', why: 'fullWidthYen' }, xls: { text: '-1234.567', why: 'xlsCurrencies' } } },
  { format: 39, value: 1234.5, excel: '1,234.50 ', libreOffice: { text: '1,234.50', why: 'parenthesesBuiltIns' } },
  { format: 39, value: -1234.5, excel: '(1,234.50)', libreOffice: { text: '-1,234.50', why: 'parenthesesBuiltIns' } },
  { format: 40, value: 1234.5, excel: '1,234.50 ', libreOffice: { text: '1,234.50', why: 'parenthesesBuiltIns' } },
  { format: 47, value: 0.0123, excel: '17:42.7' },
  { format: 14, value: LAST_DAY + 0.5, excel: '9999/12/31', libreOffice: { text: '9999-12-31', why: 'shortDate' } },
  { format: 22, value: LAST_DAY + 0.5, excel: '9999/12/31 12:00', libreOffice: { text: '9999-12-31 12:00', why: 'shortDate' } },
];

// ---- files ------------------------------------------------------------------------------------

const cellOf = (format: string, value: FormatCase['value']): XLSX.CellObject =>
  typeof value === 'number' ? { t: 'n', v: value, z: format } : typeof value === 'boolean' ? { t: 'b', v: value, z: format } : { t: 's', v: value, z: format };

/** A workbook of `rows` (its first row the titles), in the 1904 date system where asked, as .xlsx or .xls bytes. */
export function workbookOf(rows: XLSX.CellObject[][] | unknown[][], bookType: 'xlsx' | 'biff8', date1904 = false): Uint8Array {
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), '格式');
  if (date1904) book.Workbook = { WBProps: { date1904: true } };
  return new Uint8Array(XLSX.write(book, { type: 'buffer', bookType }));
}

/** A sheet of cases whose formats are codes the file states: a title row, then the format's code and the cell. */
export const casesSheet = (cases: FormatCase[], date1904 = false): unknown[][] => [
  ['格式', '单元格'],
  ...cases.map(({ format, value }) => [String(format), cellOf(String(format), typeof value === 'number' && date1904 ? value - 1462 : value)]),
];

/**
 * An .xlsx file whose cells use built-in formats (by number, no code stated): a title row, then "内置 N"
 * and the cell. Written by the library (a code of its own for each number, then taken out of the
 * styles, with the one it states of its own, 56).
 */
export function builtInXlsx(cases: FormatCase[]): Uint8Array {
  const ids = [...new Set(cases.map((c) => c.format as number))];
  const rows = [['格式', '单元格'], ...cases.map(({ format, value }) => [`内置 ${format}`, { t: 'n', v: value, z: `"内置${format}"0` }])];
  const zip = XLSX.CFB.read(workbookOf(rows, 'xlsx'), { type: 'buffer' });
  const entry = zip.FileIndex[zip.FullPaths.indexOf('Root Entry/xl/styles.xml')];
  let styles = Buffer.from(entry.content as Uint8Array).toString('utf8').replace(/<numFmt numFmtId="56"[^>]*\/>/, '');
  for (const id of ids) {
    const code = new RegExp(`<numFmt numFmtId="(\\d+)" formatCode="&quot;内置${id}&quot;0"/>`);
    const own = styles.match(code)![1];
    styles = styles.replace(code, '').replace(new RegExp(`numFmtId="${own}"`, 'g'), `numFmtId="${id}"`);
  }
  entry.content = Buffer.from(styles);
  entry.size = entry.content.length;
  return new Uint8Array(XLSX.CFB.write(zip, { type: 'buffer', fileType: 'zip' }) as Buffer);
}

/** A BIFF stream without its records of `type` (the positions of its sheets moved to match). */
function withoutRecords(stream: Buffer, type: number): Buffer {
  const kept: Buffer[] = [];
  const moved: Array<{ at: number; by: number }> = [];
  let removed = 0;
  for (let p = 0; p + 4 <= stream.length; ) {
    const end = p + 4 + stream.readUInt16LE(p + 2);
    if (stream.readUInt16LE(p) === type) {
      removed += end - p;
      moved.push({ at: p, by: removed });
    } else kept.push(stream.subarray(p, end));
    p = end;
  }
  const out = Buffer.concat(kept);
  for (let p = 0; p + 4 <= out.length; p += 4 + out.readUInt16LE(p + 2)) {
    if (out.readUInt16LE(p) !== 0x0085) continue;
    const position = out.readUInt32LE(p + 4);
    const by = moved.filter((m) => m.at < position).at(-1)?.by ?? 0;
    out.writeUInt32LE(position - by, p + 4);
  }
  return out;
}

/**
 * A BIFF stream with `records` (FORMAT records, the date system, ...) and a cell format for each
 * format number of `ids` (a copy of its last cell format) added after its last cell format; with
 * the index of the first added cell format.
 */
export function withCellFormats(stream: Buffer, ids: number[], records: Buffer[] = []): { stream: Buffer; first: number } {
  const xfs = biffRecordsOf(stream, 0x00e0);
  const last = xfs.at(-1)!;
  const xf = stream.subarray(last, last + 4 + stream.readUInt16LE(last + 2));
  const added = ids.map((id) => {
    const copy = Buffer.from(xf);
    copy.writeUInt16LE(id, 6);
    return copy;
  });
  return { stream: afterLast(0x00e0, Buffer.concat([...records, ...added]))(stream), first: xfs.length };
}

/** An .xls file whose cells use built-in formats (by number, no FORMAT record in it): a title row, then "内置 N" and the cell. */
export function builtInXls(cases: FormatCase[]): Uint8Array {
  const ids = [...new Set(cases.map((c) => c.format as number))];
  const sheet = XLSX.utils.aoa_to_sheet([['格式', '单元格'], ...cases.map(({ format }) => [`内置 ${format}`])]);
  return new Uint8Array(
    xlsOf(sheet, (written: Buffer) => {
      const { stream, first } = withCellFormats(withoutRecords(written, 0x041e), ids);
      const cells = cases.map(({ format, value }, i) => numberRecord(i + 1, 1, first + ids.indexOf(format as number), value as number));
      return beforeEnd(Buffer.concat(cells))(stream);
    }),
  );
}

/** The records of a CSV text as LibreOffice writes it (quoted fields, doubled quotes). */
export function csvRows(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i++;
      } else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') {
      row.push(field);
      field = '';
    } else if (c === '\n' || c === '\r') {
      if (c === '\r' && text[i + 1] === '\n') i++;
      row.push(field);
      rows.push(row);
      row = [];
      field = '';
    } else field += c;
  }
  if (field !== '' || row.length > 0) {
    row.push(field);
    rows.push(row);
  }
  return rows;
}
