// The texts of number formats at their edges, as the Chinese edition of Excel shows them (the
// families compared with LibreOffice's texts are in spreadsheetReading.test.ts).
import { describe, expect, it } from 'vitest';
import { formatText } from '../frame/sheets/numberFormats';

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
    // fractions: Excel's of as many digits (not always the nearest), a whole one, a fixed denominator
    ['?/?', 1.3, '4/3'],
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
