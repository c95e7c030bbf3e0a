// The text a cell shows through its number format, as the Chinese edition of Excel shows it. The
// format is handed whole to numfmt, a formatter made after Excel's (ECMA-376): its sections, the
// choice among them by sign and by condition with the minus a condition calls for, colours, the
// text section (an empty one hiding every text), General, scientific notation, fractions, dates and
// times with their rounding, and the language a tag names (`[$-804]`, `[$-zh-CN]`, `[$¥-804]`: the
// names of zh-CN, 星期四, 三月, 下午) are the formatter's. A format it refuses (an unclosed `[$`, more
// than four sections) shows the plain value as General does, or the short date where it is a code
// of dates or times alone, as this reading of its code tells, once for each format (`cellText`).
// What the Chinese edition does otherwise is done here, and only that:
// - the built-in formats a file names by number without stating their code are the Chinese
//   edition's (`CHINESE_BUILT_IN_FORMATS`, handed to the spreadsheet library, which keeps the format
//   of each cell);
// - a number is taken to its 15 significant digits first, a tie away from zero, as Excel stores it
//   (the formatter's tie went towards zero: 4155731201171.875 under `0.00` showed 4155731201171.87,
//   Excel .88); the largest doubles, whose 15 digits would round past the largest number, keep
//   their own (`significant`);
// - a format of one section for numbers, without a condition, writes a negative number's minus
//   before everything, also where the number rounds to zero (−0.4 under `0`: -0; the formatter
//   leaves it out there);
// - each percent sign multiplies by 100 (`0%%`: 5000%%; the formatter's layout rewritten at build
//   time, ./xlsxStrings, with its fractions and engineering notation at zero); a number the signs
//   would multiply past the largest number shows its plain value, as does one a fraction of a fixed
//   denominator with no whole part would take past it (`0/8` of 1e308: 1E+308);
// - a number that no condition takes shows ###### after two conditional sections, whatever they
//   hold (the formatter, held to Excel's days, showed nothing where they held dates or times);
// - an exponent code in lower case after a digit placeholder (`e+`, `e-`) is an exponent, written as
//   the code writes it (`0.00e+00`: 1.23e+03; ECMA-376 Part 1, §18.8.31, and Excel's description of
//   its codes: an E or an e is inserted), and commas after the last digit placeholder before the
//   point scale by 1,000 (`0,.00`: 1.23 of 1234; §18.8.31: a comma that follows a digit
//   placeholder), where the formatter refused the one and took the other for the grouping;
// - a language tag names the days, months and AM/PM of its language; the number's symbols stay
//   the system's, zh-CN's (`[$€-407]#,##0.00`: €1,234.57; the formatter took German's 1.234,57);
// - a section tagged as the system's long date or time (`[$-F800]`, `[$-F400]`, `[$-x-sysdate]`,
//   `[$-x-systime]`) shows zh-CN's (2026年3月5日, 13:45:00), the system being zh-CN, its tag alone
//   too, a date or time as any other (./dateFormats);
// - numerals in Chinese ([DBNum1] 一千二百三十四, [DBNum2] 壹仟贰佰叁拾肆, [DBNum3] １千２百３十４) are
//   written over the formatter's text, its literal texts left as they are;
// - the day of the week of `aaa` and `aaaa` in Chinese (四, 星期四), 上午/下午, the letter of `a/p`
//   as written, and `AM/PM` in any mix of case (./dateFormats), from the date and time the
//   formatter shows;
// - dates of the 1904 date system are moved to Excel's days (1,462 days on), times elapsed not; a
//   negative time shows with its minus in that system (−1 under `[h]:mm`: -24:00) and nothing in
//   the 1900 system, as any number out of Excel's days under a date or time section (`[h]` and
//   `[ss]` alone too, rounded to the second first; Excel's ######);
// - a boolean shows TRUE or FALSE whatever its format, as in Excel.
// The marks these leave in a section's code (characters of the private use area) are read back
// from the formatter's text; a format that needs none is handed over as it is, and a format's own
// characters of that range are escaped before its code is read and put back after, never taken for
// marks (`escapedMarks`).
// Sources: ECMA-376 Part 1, §18.8.30 (the built-in formats, and those of zh-cn: dates and times
// 27 to 36 and 50 to 58; 14 and 22 take Windows' short date of zh-CN, yyyy/m/d); LibreOffice's table of Excel's built-in formats of zh-CN (the currency and
// accounting formats 5 to 8 and 41 to 44, here with Windows' yen sign of zh-CN, ¥) and Apache POI's
// (39 and 40 as every edition has them, `#,##0.00_);(#,##0.00)`); LibreOffice's reading of [DBNum]
// as its native numerals ([NatNum4], [NatNum5], [NatNum6] of zh-CN). LibreOffice is the second
// witness of the texts in the tests (its differences named in the README).
import * as formatter from 'numfmt';
import { addLocale, format as layout, formatColor, getLocale, isValidFormat, listLocales } from 'numfmt';
import { dateLayoutOf, type DateLayout } from './dateLayout';
import type { Steps } from './turns';
import { dateKindOf, dateMarksRead, ELAPSED, markedDateSection, quote, SYSTEM_TAG, tokensOf, YEAR_END, YEAR_START, type DateKind } from './dateFormats';

/**
 * The built-in formats of the Chinese edition of Excel that a file may name by number alone (those
 * the library would read as the English edition's: dates as m/d/yy, currencies in $), by number.
 */
export const CHINESE_BUILT_IN_FORMATS: Readonly<Record<number, string>> = {
  5: '"¥"#,##0;"¥"\\-#,##0',
  6: '"¥"#,##0;[Red]"¥"\\-#,##0',
  7: '"¥"#,##0.00;"¥"\\-#,##0.00',
  8: '"¥"#,##0.00;[Red]"¥"\\-#,##0.00',
  14: 'yyyy/m/d',
  22: 'yyyy/m/d h:mm',
  27: 'yyyy"年"m"月"',
  28: 'm"月"d"日"',
  29: 'm"月"d"日"',
  30: 'm-d-yy',
  31: 'yyyy"年"m"月"d"日"',
  32: 'h"时"mm"分"',
  33: 'h"时"mm"分"ss"秒"',
  34: '上午/下午h"时"mm"分"',
  35: '上午/下午h"时"mm"分"ss"秒"',
  36: 'yyyy"年"m"月"',
  39: '#,##0.00_);(#,##0.00)',
  40: '#,##0.00_);[Red](#,##0.00)',
  41: '_ * #,##0_ ;_ * \\-#,##0_ ;_ * "-"_ ;_ @_ ',
  42: '_ "¥"* #,##0_ ;_ "¥"* \\-#,##0_ ;_ "¥"* "-"_ ;_ @_ ',
  43: '_ * #,##0.00_ ;_ * \\-#,##0.00_ ;_ * "-"??_ ;_ @_ ',
  44: '_ "¥"* #,##0.00_ ;_ "¥"* \\-#,##0.00_ ;_ "¥"* "-"??_ ;_ @_ ',
  47: 'mm:ss.0',
  50: 'yyyy"年"m"月"',
  51: 'm"月"d"日"',
  52: 'yyyy"年"m"月"',
  53: 'm"月"d"日"',
  54: 'm"月"d"日"',
  55: '上午/下午h"时"mm"分"',
  56: '上午/下午h"时"mm"分"ss"秒"',
  57: 'yyyy"年"m"月"',
  58: 'm"月"d"日"',
};

/** Around a literal text in a section's code whose numerals are written in Chinese (left as it is). */
const LITERAL_START = '\uE002';
const LITERAL_END = '\uE003';
/** Before the formatter's exponent of an exponent code written in lower case (`e+`, `e-`). */
const LOWER_EXPONENT = '\uE008';
/** First in a section whose numerals are written in Chinese: [DBNum1] to [DBNum3] of a number, then of a date. */
const NUMERALS_MARK = 0xe010;
/**
 * The characters of the reader's marks (here and in ./dateFormats), and the escape of a format's own
 * among them: a format that holds any is read with each of its own after the escape and moved out
 * of the range (`escapedMarks`), and put back once the marks are read, so that a file's literal text
 * is never taken for a mark.
 */
const MARK_CHARACTERS = /[\uE000-\uE020]/;
const ESCAPE = '\uE020';
const MARK_MOVED = 0x100;
const ESCAPED_MARK = /\uE020([\uE100-\uE120])/g;

// The system's symbols of a number, whatever language a tag names.
const SYSTEM_SYMBOLS = { group: ',', decimal: '.', negative: '-', positive: '+', percent: '%', exponent: 'E' };
for (const tag of listLocales()) {
  const data = getLocale(tag)!;
  if (Object.entries(SYSTEM_SYMBOLS).some(([k, v]) => data[k as keyof typeof SYSTEM_SYMBOLS] !== v)) addLocale({ ...data, ...SYSTEM_SYMBOLS }, tag);
}

/** The formatter's options for a format of dates or times: none out of Excel's days (an empty text: Excel's ######). */
const DATE_OPTIONS = Object.freeze({ dateErrorThrows: false, dateErrorNumber: false, dateSpanLarge: false, overflow: '' });
/** The same for a format tagged as the system's long date or time: zh-CN's. */
const SYSTEM_DATE_OPTIONS = Object.freeze({ ...DATE_OPTIONS, locale: 'zh-CN' });
/** Asked which section the formatter chooses (by the colour of its own each section is given). */
const CHOICE_OPTIONS = Object.freeze({ indexColors: false });

/**
 * What in a format calls for marks in its code (numerals, the day of the week, 上午/下午, `a/p`,
 * `AM/PM` in mixed case), or for a tag to be taken out (LibreOffice's [NatNum], and [DBNum] past 3,
 * which the formatter refuses and the Chinese edition shows without).
 */
const MARKED = /dbnum|natnum|aaa|a\/p|am\/pm|上午\/下午/i;
/**
 * What in a format may call for its code to be rewritten for the formatter: an exponent code in
 * lower case, a comma before the point, a second's decimals past the thousandth.
 */
const REWRITTEN = /e[+-]|,\.|[sS]\]?\.0000/;
/** The seconds (`s`, `ss`, `[s]`, `[ss]`), whose decimals the program writes to the thousandth at most. */
const SECONDS = /^(?:s|\[s+\])$/i;
/** The decimals of a second the program writes. */
const SECOND_DECIMALS = 3;
const UNREAD_NUMERALS = /^\[(?:NatNum\d+|DBNum(?:0|[4-9]|\d\d+))\]$/i;
const CONDITION = /^\[(?:<[=>]?|>=?|=)\s*-?[.\d]+\]$/;
const COLOUR = /^\[(?:black|blue|cyan|green|magenta|red|white|yellow|color\s*\d+)\]$/i;
const DBNUM = /^\[DBNum([1-9])\]$/i;

/** Days from the 1900 date system's day 0 to the 1904 system's. */
const DAYS_1904 = 1462;

interface Section {
  /** The section's code as the formatter is given it. */
  code: string;
  /** A section for texts (it holds `@`). */
  text: boolean;
  condition: boolean;
  /** What it shows of a date (null: no date or time). */
  date: DateKind | null;
  /** Tagged as the system's long date or time. */
  system: boolean;
  percents: number;
  /** What a fraction's numerator is the number times: its fixed denominator where no whole part goes before it (`?/8`), else 1. */
  numerator: number;
  /** Its dates laid out here (./dateLayout), where it is a plain code of dates and times. */
  layout?: DateLayout | null;
}

interface Prepared {
  /** The format as the formatter is given it for a number (its marks in it). */
  code: string;
  /** The section for texts as the formatter is given it, where it is given apart from the others (else `code`). */
  textCode?: string;
  options: object | undefined;
  /** The formatter's texts carry marks to read. */
  marked: boolean;
  /** One section for numbers, without a condition: a negative number's minus before everything. */
  minus: boolean;
  /** How dates are shown: none; through the one section for numbers (`one`); or the section the formatter chooses (`chosen`). */
  dates: 'none' | 'one' | 'chosen';
  /** The section for numbers (with `dates` one), or the sections (with `dates` chosen), as their codes alone. */
  sections: Section[];
  /**
   * The format with a colour of its own in each section, each section a number under its condition
   * (with `dates` chosen): the section the formatter chooses for a number, and whether it writes
   * the number's minus.
   */
  choice: string;
  /**
   * What a section multiplies a number by, at most: its percent signs, a fraction's fixed
   * denominator where no whole part goes before the numerator (a number it would multiply past the
   * largest number shows its plain value).
   */
  scale: number;
  /** The format holds characters of the reader's marks of its own, escaped as it is read (`escapedMarks`). */
  escaped: boolean;
  /** The format is General. */
  general: boolean;
  /** The format is one of a whole number with fixed decimals, laid out here for an amount (`fixedOf`). */
  fixed?: Fixed;
  /** The formatter cannot read the format (known once a value was refused). */
  refused?: boolean;
  /** The format shown in its place where it is a code of dates or times alone, else null (known once it was refused). */
  inPlace?: string | null;
}

/** The sections of a format (not split at a ; quoted or escaped). */
function sectionsOf(format: string): string[] {
  const out: string[] = [];
  let inText = false;
  let from = 0;
  for (let i = 0; i < format.length; i++) {
    const c = format[i];
    if (c === '"') inText = !inText;
    else if (!inText && (c === '\\' || c === '_' || c === '*')) i++;
    else if (!inText && c === ';') {
      out.push(format.slice(from, i));
      from = i + 1;
    }
  }
  out.push(format.slice(from));
  return out;
}

/** A section's code with its literal texts marked (to be left as they are when numerals are written in Chinese). */
function markedLiterals(tokens: readonly string[]): string {
  return tokens
    .map((token) => {
      // (an escaped character kept escaped: a quote among them, which no quoted text can hold)
      if (token[0] === '\\') return `${quote(LITERAL_START)}${token}${quote(LITERAL_END)}`;
      // (the marks of a date section left as they are)
      if (token[0] !== '"' || token.length < 3 || /^"[\uE000-\uE01F]/.test(token)) return token;
      return `"${LITERAL_START}${token.slice(1, token.endsWith('"') ? -1 : undefined)}${LITERAL_END}"`;
    })
    .join('');
}

const isPlaceholder = (token: string | undefined) => token === '0' || token === '#' || token === '?';

/**
 * A format with its own characters of the marks' range escaped (`MARK_CHARACTERS`), in a quoted
 * text (a character escaped or standing alone quoted) or a bracketed part; a section for texts (its
 * literals shown only with a text, never read for marks) and a character whose place alone is shown
 * (`_`, `*`) are left as they are.
 */
function escapedMarks(format: string): string {
  const moved = (text: string) => text.replace(/[\uE000-\uE020]/g, (c) => ESCAPE + String.fromCharCode(c.charCodeAt(0) + MARK_MOVED));
  return sectionsOf(format)
    .map((section) => {
      const tokens = tokensOf(section);
      if (tokens.includes('@')) return section;
      return tokens
        .map((t) => {
          if (!MARK_CHARACTERS.test(t) || t[0] === '_' || t[0] === '*') return t;
          if (t[0] === '"' || t[0] === '[') return moved(t);
          return `"${moved(t[0] === '\\' ? t.slice(1) : t)}"`;
        })
        .join('');
    })
    .join(';');
}

/**
 * What a section's fraction multiplies a number by for its numerator: its fixed denominator where no
 * whole part goes before the numerator (`?/8`, `0/4`, `"¥"?/10`), else 1 (`# ?/8` takes the whole
 * part out first; `??/??` takes a denominator of its own).
 */
function numeratorScale(tokens: readonly string[]): number {
  const slash = tokens.findIndex((t, i) => t === '/' && isPlaceholder(tokens[i - 1]));
  if (slash < 0) return 1;
  let end = slash + 1;
  while (end < tokens.length && (isPlaceholder(tokens[end]) || /^\d$/.test(tokens[end]))) end++;
  const denominator = tokens.slice(slash + 1, end).join('');
  if (!/^[1-9]\d*$/.test(denominator)) return 1;
  let numerator = slash - 1;
  while (numerator > 0 && isPlaceholder(tokens[numerator - 1])) numerator--;
  return tokens.slice(0, numerator).some(isPlaceholder) ? 1 : Number(denominator);
}

/**
 * A section's tokens as the formatter is to read them, where Excel reads them otherwise:
 * - `e+` and `e-` after a digit placeholder are an exponent code as `E+` and `E-` are (the formatter
 *   takes the `e` for the year of a date and refuses the code), written in lower case as Excel
 *   writes it (`0.00e+00`: 1.23e+03);
 * - commas after the last digit placeholder before the point scale the number by 1,000 each, as a
 *   comma after the last digit placeholder does (`0,.00`: 1234 shows 1.23; the formatter took them
 *   for the grouping, 1,234.00): moved after the decimals;
 * - the decimals of a second past the thousandth, which the program does not write (the formatter
 *   refused the code, `h:mm:ss.0000`): left out.
 */
function rewrittenTokens(tokens: readonly string[]): readonly string[] {
  const out = tokens.slice();
  let placeholders = false;
  for (let i = 0; i < out.length; i++) {
    const token = out[i];
    if (token === '.' && SECONDS.test(out[i - 1] ?? '')) {
      let zeros = 0;
      while (out[i + 1 + zeros] === '0') zeros++;
      if (zeros > SECOND_DECIMALS) out.splice(i + 1 + SECOND_DECIMALS, zeros - SECOND_DECIMALS);
      i += Math.min(zeros, SECOND_DECIMALS);
    } else if (isPlaceholder(token)) placeholders = true;
    else if (token === 'e' && placeholders && (out[i + 1] === '+' || out[i + 1] === '-')) out[i] = `${quote(LOWER_EXPONENT)}E`;
    else if (token === ',' && isPlaceholder(out[i - 1])) {
      let point = i;
      while (out[point] === ',') point++;
      if (out[point] !== '.') {
        i = point - 1;
        continue;
      }
      let end = point + 1;
      while (isPlaceholder(out[end])) end++;
      const commas = out.splice(i, point - i);
      out.splice(end - commas.length, 0, ...commas);
      i = end - 1;
    }
  }
  return out.length !== tokens.length || out.some((t, i) => t !== tokens[i]) ? out : tokens;
}

/**
 * A section of a format, read; `marks`: its code marked where it calls for it; `rewrite`: its code
 * rewritten where Excel reads it otherwise than the formatter (`rewrittenTokens`).
 */
function sectionOf(raw: string, marks: boolean, rewrite = false): Section {
  if (rewrite) {
    const tokens = tokensOf(raw);
    const rewritten = rewrittenTokens(tokens);
    if (rewritten !== tokens) return sectionOf(rewritten.join(''), marks);
  }
  const tokens = tokensOf(raw);
  const text = tokens.includes('@');
  const date = text ? null : dateKindOf(raw, tokens);
  const section = {
    code: raw,
    text,
    date,
    system: tokens.some((t) => SYSTEM_TAG.test(t)),
    condition: tokens.some((t) => CONDITION.test(t)),
    percents: tokens.filter((t) => t === '%').length,
    numerator: text || date ? 1 : numeratorScale(tokens),
  };
  if (!marks) return section;
  if (tokens.some((t) => UNREAD_NUMERALS.test(t))) return sectionOf(tokens.filter((t) => !UNREAD_NUMERALS.test(t)).join(''), marks);
  if (text) return section;
  const dbnum = tokens.map((t) => DBNUM.exec(t)?.[1]).find((n) => n !== undefined);
  const numerals = dbnum !== undefined && Number(dbnum) <= 3 ? Number(dbnum) : 0;
  let code = date ? markedDateSection(tokens, numerals > 0) : raw;
  if (numerals) {
    const marked = date ? tokensOf(code) : tokens;
    // (a section of tags alone is General)
    const general = marked.every((t) => t[0] === '[') ? 'General' : '';
    code = quote(String.fromCharCode(NUMERALS_MARK + numerals - 1 + (date ? 3 : 0))) + markedLiterals(marked) + general;
  }
  return { ...section, code };
}

/** The `i`-th section's code as the formatter is to choose it for a number: its condition alone, before a number (`@` for texts). */
const choiceOf = (s: Section, i: number) => (s.text || i > 2 ? '@' : `${tokensOf(s.code).filter((t) => CONDITION.test(t)).join('')}0E+0`);

/**
 * The sections of a format of dates as they are laid out, their conditions taken out (`code`: the
 * format as the formatter is given it; `one`: the one section for numbers, laid out through it):
 * those of plain codes of dates and times laid out here.
 */
function laidOut(code: string, sections: readonly Section[], one: boolean, options: object | undefined): Section[] {
  return sections.map((s) => {
    const alone = tokensOf(s.code).filter((t) => !CONDITION.test(t)).join('');
    return { ...s, code: alone, layout: s.date && !s.date.elapsed ? dateLayoutOf(alone, (v) => layout(one ? code : alone, v, options)) : null };
  });
}

/** A format read, for the formatter. */
function read(format: string): Prepared {
  const escaped = MARK_CHARACTERS.test(format);
  const source = escaped ? escapedMarks(format) : format;
  const marks = MARKED.test(source);
  const rewrite = REWRITTEN.test(source);
  let sections = sectionsOf(source).map((raw) => sectionOf(raw, marks, rewrite));
  let code = marks || rewrite ? sections.map((s) => s.code).join(';') : source;
  const marked = escaped || ((marks || rewrite) && code !== source);
  const conditional = sections.some((s) => s.condition);
  // The section holding `@` is the one for texts, after conditions too (the formatter, where a
  // section has a condition, took one of the first three for numbers: texts passed it by, numbers
  // showed its literals): the numbers are given the sections without it, the texts it alone.
  let textCode: string | undefined;
  const text = conditional ? sections.findIndex((s, i) => s.text && i < 3) : -1;
  if (text >= 0 && sections.length > 1 && isValidFormat(code)) {
    textCode = sections[text].code;
    sections = sections.filter((_, i) => i !== text);
    code = sections.map((s) => s.code).join(';');
  }
  // The sections for numbers: the first three, but a text's.
  const numbers = sections.slice(0, 3).filter((s) => !s.text);
  const one = numbers.length === 1 && !conditional;
  const dates = !numbers.some((s) => s.date) ? 'none' : one ? 'one' : 'chosen';
  const options = sections.some((s) => s.system) ? SYSTEM_DATE_OPTIONS : dates === 'none' ? undefined : DATE_OPTIONS;
  return {
    code,
    textCode,
    options,
    marked,
    minus: one && dates === 'none',
    dates,
    sections: dates === 'none' ? [] : laidOut(code, dates === 'one' ? numbers : sections, dates === 'one', options),
    choice: dates !== 'chosen' ? '' : sections.map((s, i) => `[Color${i + 1}]${choiceOf(s, i)}`).join(';'),
    scale: Math.max(1, ...numbers.map((s) => 100 ** s.percents * s.numerator)),
    escaped,
    general: /^general$/i.test(format),
    fixed: one && dates === 'none' && sections.length === 1 ? fixedOf(code) : undefined,
  };
}

/** Told of each format read for the formatter (a test counts how often a format is read through it). */
export const formatReadings: { seen?: (format: string) => void } = {};

/** A format read, for the formatter. */
function readCounted(format: string): Prepared {
  formatReadings.seen?.(format);
  return read(format);
}

// ---- numerals in Chinese ---------------------------------------------------------------------------

interface Numerals {
  digits: string;
  /** The zero written inside a number (一千〇五, 壹仟零伍). */
  zero: string;
  /** Each digit with its unit within a group of four (一, 一十, 一百, 一千), by its place in the group. */
  placed: string[][];
}
const numeralsOf = (digits: string, zero: string, units: string[]): Numerals => ({
  digits,
  zero,
  placed: ['', ...units].map((unit) => Array.from(digits, (d) => d + unit)),
});
const NUMERALS: Record<number, Numerals> = {
  1: numeralsOf('〇一二三四五六七八九', '〇', ['十', '百', '千']),
  2: numeralsOf('零壹贰叁肆伍陆柒捌玖', '零', ['拾', '佰', '仟']),
  3: numeralsOf('０１２３４５６７８９', '０', ['十', '百', '千']),
};
/** The unit of the `k`-th group of four digits from the right: 万, 亿, 万亿, 亿亿, 万亿亿, ... */
const groupUnit = (k: number) => (k % 2 ? '万' : '') + '亿'.repeat(k >> 1);

/** Each digit of a text in Chinese numerals (other characters as they are). */
function eachDigit(digits: string, { digits: names }: Numerals): string {
  let out = '';
  for (let i = 0; i < digits.length; i++) {
    const d = digits.charCodeAt(i) - 48;
    out += d >= 0 && d <= 9 ? names[d] : digits[i];
  }
  return out;
}

/** A whole number (its decimal digits) in Chinese numerals with their units; `date`: 10 to 19 without their leading one (十四). */
function chineseNumber(digits: string, numerals: Numerals, date = false): string {
  let start = 0;
  while (start < digits.length - 1 && digits.charCodeAt(start) === 48) start++;
  const length = digits.length - start;
  let out = '';
  // (a zero met after a digit written, written before the next digit that is not one)
  let zero = false;
  let groupHolds = false;
  for (let i = start; i < digits.length; i++) {
    // (the place of the digit: its power of ten, within its group of four)
    const place = digits.length - 1 - i;
    const inGroup = place % 4;
    const d = digits.charCodeAt(i) - 48;
    if (d === 0) {
      if (out !== '') zero = true;
    } else {
      if (zero) out += numerals.zero;
      zero = false;
      out += numerals.placed[inGroup][d];
      groupHolds = true;
    }
    if (inGroup === 0) {
      if (groupHolds) out += groupUnit(place / 4);
      groupHolds = false;
    }
  }
  if (out === '') return numerals.digits[0];
  if (date && length === 2 && digits.charCodeAt(start) === 49) out = out.slice(1);
  return out;
}

/** A text that is one number of digits (a point and decimals after them) in Chinese numerals; undefined for any other. */
function plainNumber(text: string, numerals: Numerals, date: boolean, digitsOnly: boolean): string | undefined {
  let i = 0;
  while (i < text.length && text.charCodeAt(i) >= 48 && text.charCodeAt(i) <= 57) i++;
  if (i === 0) return undefined;
  const whole = text.length === i ? text : text.slice(0, i);
  const written = digitsOnly ? eachDigit(whole, numerals) : chineseNumber(whole, numerals, date);
  if (i === text.length) return written;
  if (text.charCodeAt(i) !== 46) return undefined;
  for (let k = i + 1; k < text.length; k++) if (text.charCodeAt(k) < 48 || text.charCodeAt(k) > 57) return undefined;
  return `${written}.${eachDigit(text.slice(i + 1), numerals)}`;
}

const NUMBERS_IN_TEXT = /([Ee][+-]?)?(\d+(?:,\d{3})*)(\.(\d*))?|\.(\d+)/g;

/** A text the library made, its numbers written in Chinese numerals (its literal texts left as they are). */
function withNumerals(text: string, numerals: Numerals, date: boolean, digitsOnly: boolean): string {
  const convert = (part: string) =>
    part.replace(NUMBERS_IN_TEXT, (match, exp: string | undefined, int: string | undefined, point: string | undefined, dec: string | undefined, bare: string | undefined) => {
      if (bare !== undefined) return '.' + eachDigit(bare, numerals);
      if (exp) return exp + eachDigit(int!, numerals);
      const whole = int!.includes(',') ? int!.replace(/,/g, '') : int!;
      const written = digitsOnly ? eachDigit(whole, numerals) : chineseNumber(whole, numerals, date);
      return point !== undefined ? `${written}.${eachDigit(dec ?? '', numerals)}` : written;
    });
  let literal = text.indexOf(LITERAL_START);
  let year = text.indexOf(YEAR_START);
  if (literal < 0 && year < 0) return plainNumber(text, numerals, date, digitsOnly) ?? convert(text);
  // (its pieces joined into one string: a text made of pieces, each kept, took far more of the page)
  const out: string[] = [];
  let at = 0;
  while (at < text.length) {
    if (literal >= 0 && literal < at) literal = text.indexOf(LITERAL_START, at);
    if (year >= 0 && year < at) year = text.indexOf(YEAR_START, at);
    const next = literal < 0 ? year : year < 0 ? literal : Math.min(literal, year);
    if (next < 0) {
      out.push(convert(text.slice(at)));
      break;
    }
    out.push(convert(text.slice(at, next)));
    const close = text.indexOf(next === literal ? LITERAL_END : YEAR_END, next);
    const stop = close < 0 ? text.length : close;
    const inner = text.slice(next + 1, stop);
    out.push(next === literal ? inner : eachDigit(inner, numerals));
    at = stop + 1;
  }
  return out.join('');
}

/** The smallest normal number (Excel's least, 2.2251E-308); below it the subnormal ones, with fewer digits of their own. */
const LEAST_NORMAL = 2.2250738585072014e-308;

/**
 * `a` (not negative) to its 15 significant digits, as Excel takes a number before it rounds it at the
 * place shown; an amount of four decimals at most (the double nearest to it) is so already. The
 * largest doubles, whose 15 digits round past the largest number, and the smallest normal ones,
 * whose 15 digits round to a subnormal one (2.2250738585072014E-308 to 2.22507385850720E-308, a
 * number Excel does not hold), are taken as they are.
 */
function significant(a: number): number {
  const tenThousandths = Math.round(a * 10000);
  if (tenThousandths < 1e15 && tenThousandths / 10000 === a) return a;
  const taken = Number(a.toPrecision(15));
  return taken === Infinity || (taken < LEAST_NORMAL && a >= LEAST_NORMAL) ? a : taken;
}

/** A text the formatter made of a marked format, its marks read; `escaped`: the format's own characters of the marks put back. */
function marksRead(text: string, dates: boolean, escaped: boolean): string {
  let out = dates ? dateMarksRead(text) : text;
  if (out.includes(LOWER_EXPONENT)) out = out.replace(/\uE008E/g, 'e');
  const at = out.charCodeAt(0) === 0x2d ? 1 : 0;
  const mark = out.charCodeAt(at) - NUMERALS_MARK;
  if (mark >= 0 && mark < 6) {
    const date = mark >= 3;
    const numerals = NUMERALS[(mark % 3) + 1];
    out = out.slice(0, at) + withNumerals(out.slice(at + 1), numerals, date, date && mark === 5);
  }
  return escaped ? out.replace(ESCAPED_MARK, (_, moved: string) => String.fromCharCode(moved.charCodeAt(0) - MARK_MOVED)) : out;
}

// ---- a cell's text ----------------------------------------------------------------------------------

/** The text of a number under a format whose sections show no date. */
function numberText(p: Prepared, v: number): string {
  const x = v < 0 ? -significant(-v) : significant(v);
  if (p.general || p.fixed) {
    // (a number whose 15 digits are an amount of four decimals at most, as most cells hold: its
    // text made here from its ten-thousandths, without the formatter's layout, the most of a cell's time)
    const a = x < 0 ? -x : x;
    const tenThousandths = Math.round(a * 10000);
    if (tenThousandths < 1e15 && tenThousandths / 10000 === a) {
      const text = p.general ? generalText(tenThousandths) : fixedText(p.fixed!, tenThousandths);
      if (text !== undefined) return x < 0 ? `-${text}` : text;
    }
  }
  if (p.general) {
    // (General's text of a number whose shortest form fits in its 11 characters is that form, as
    // the formatter writes it)
    const shortest = String(x < 0 ? -x : x);
    if (shortest.length <= 11 && !shortest.includes('e')) return x < 0 ? `-${shortest}` : shortest;
  }
  return p.minus && x < 0 ? `-${layout(p.code, -x, p.options)}` : layout(p.code, x, p.options);
}

/**
 * General's text of an amount (its ten-thousandths, `tenThousandths`, below 1e15): its shortest
 * form, where that fits in General's 11 characters (else undefined: the formatter lays it out).
 */
function generalText(tenThousandths: number): string | undefined {
  const whole = Math.floor(tenThousandths / 10000);
  let part = tenThousandths - whole * 10000;
  if (part === 0) {
    const text = String(whole);
    return text.length <= 11 ? text : undefined;
  }
  let places = 4;
  while (part % 10 === 0) {
    part /= 10;
    places--;
  }
  const decimals = String(part);
  const text = `${whole}.${'0'.repeat(places - decimals.length)}${decimals}`;
  return text.length <= 11 ? text : undefined;
}

/** A format of one section that is a whole number with fixed decimals, as the formatter lays it out. */
interface Fixed {
  /** The mark of its numerals in Chinese before it, or nothing. */
  mark: string;
  /** Its literal texts before the number and after it. */
  before: string;
  after: string;
  grouped: boolean;
  decimals: number;
  percent: boolean;
}

/**
 * Such a code as the formatter is given it: `0`, `0.00`, `#,##0.00`, `0.00%` (up to four decimals),
 * a colour, numerals in Chinese, literal texts (quoted, or escaped characters) before the number and
 * after it (`"¥"#,##0.00`, `0.00"元"`).
 */
const FIXED = /^(?:"([\uE010-\uE012])")?(?:\[(?:DBNum[1-3]|black|blue|cyan|green|magenta|red|white|yellow)\])*((?:"[^"]*"|\\[\s\S])*)(#,##0|0)(?:\.(0{1,4}))?(%?)((?:"[^"]*"|\\[\s\S])*)$/i;
/** A literal text of a code: quoted, or an escaped character. */
const LITERAL = /"([^"]*)"|\\([\s\S])/g;
const literalText = (code: string) => (code === '' ? '' : code.replace(LITERAL, (_, quoted?: string, escaped?: string) => quoted ?? escaped!));

const fixedOf = (code: string): Fixed | undefined => {
  const shape = FIXED.exec(code);
  return shape
    ? { mark: shape[1] ?? '', before: literalText(shape[2]), after: literalText(shape[6]), grouped: shape[3] === '#,##0', decimals: shape[4]?.length ?? 0, percent: shape[5] === '%' }
    : undefined;
};

/** Digits grouped by thousands. */
function thousands(digits: string): string {
  let out = digits.slice(0, ((digits.length - 1) % 3) + 1);
  for (let i = out.length; i < digits.length; i += 3) out += `,${digits.slice(i, i + 3)}`;
  return out;
}

/**
 * The formatter's text of an amount (its ten-thousandths, `tenThousandths`, below 1e15: its 15
 * digits, `significant`) under a fixed format, as the formatter makes it: rounded half away from
 * zero at the place shown (a percent's hundredths once multiplied by 100), grouped by thousands
 * where the format groups (undefined past the integers a number holds exactly: the formatter lays
 * it out). Made without the formatter's layout, a sixth of a reading's time under such a format.
 */
function fixedText({ mark, before, after, grouped, decimals, percent }: Fixed, tenThousandths: number): string | undefined {
  // (the amount in units of its last place: ten-thousandths, or a percent's hundredths)
  const places = percent ? 2 : 4;
  let q: number;
  if (decimals >= places) q = tenThousandths * 10 ** (decimals - places);
  else {
    const unit = 10 ** (places - decimals);
    q = Math.floor(tenThousandths / unit);
    if ((tenThousandths - q * unit) * 2 >= unit) q++;
  }
  if (!Number.isSafeInteger(q)) return undefined;
  let digits = String(q);
  if (decimals > 0 && digits.length <= decimals) digits = digits.padStart(decimals + 1, '0');
  let whole = decimals > 0 ? digits.slice(0, digits.length - decimals) : digits;
  if (grouped && whole.length > 3) whole = thousands(whole);
  return `${mark}${before}${whole}${decimals > 0 ? `.${digits.slice(digits.length - decimals)}` : ''}${percent ? '%' : ''}${after}`;
}

/** The first number past Excel's last day, 9999-12-31, in the 1900 date system. */
const PAST_LAST_DAY = 2958466;

/** Time elapsed to the second, as the formatter rounds it and holds it to Excel's days. */
const ELAPSED_SECONDS = '[h]:mm:ss';

/**
 * The text of a number under a date or time section (`code`, of what `date` tells): moved to Excel's
 * days in the 1904 date system; a negative time there with its minus where the section writes one
 * (`minus`, asked only then), else nothing. Time
 * elapsed past the last day shows nothing, as it does where it shows minutes or seconds beside the
 * hours (`[h]`, `[ss]` as `[h]:mm`: the formatter wrote the hours of any number), rounded to the
 * second first (2958465.9999999 under `[h]`, the hours of 2958466).
 */
function dateText(code: string, date: DateKind, v: number, date1904: boolean, options: object | undefined, minus: () => boolean, laidOut?: DateLayout | null): string {
  if (date.elapsed && Math.abs(v) >= PAST_LAST_DAY) return '';
  if (date.alone && Math.abs(v) > PAST_LAST_DAY - 1 && layout(ELAPSED_SECONDS, Math.abs(v), DATE_OPTIONS) === '') return '';
  if (v < 0) {
    if (!date1904 || !date.time) return '';
    const text = laidOut ? laidOut(-v) : layout(code, -v, options);
    return text !== '' && minus() ? `-${text}` : text;
  }
  const day = date1904 && !date.elapsed ? v + DAYS_1904 : v;
  return laidOut ? laidOut(day) : layout(code, day, options);
}

/** The formatter's text of a number that no section's condition takes, where it shows none (past two conditions: Excel's). */
const NO_SECTION = '######';

/** A format of one section for numbers writes a negative number's minus. */
const WRITES_MINUS = () => true;

/** Thrown for a format the formatter is known to refuse (one object: no trace made for each cell). */
const REFUSED = new SyntaxError('a number format the formatter cannot read');

/** The text a value other than a boolean shows through a format read (`formatText`). */
function preparedText(p: Prepared, value: unknown, options: { date1904: boolean }): string {
  if (p.refused) throw REFUSED;
  if (typeof value !== 'number') return typeof value === 'string' ? layout(p.textCode ?? p.code, value, p.options) : String(value ?? '');
  // (a value no number shows: the reading refuses the cell that holds it)
  if (!Number.isFinite(value)) throw new RangeError('a value that is no finite number');
  const v = value;
  if (p.scale !== 1 && v !== 0 && !(Math.abs(v) * p.scale < Infinity)) throw new RangeError('a number multiplied past the largest number by its format');
  let text: string;
  if (p.dates === 'none') text = numberText(p, v);
  else if (p.dates === 'one') text = dateText(p.code, p.sections[0].date!, v, options.date1904, p.options, WRITES_MINUS, p.sections[0].layout);
  else {
    // The formatter chooses the section (by the value as the file holds it, whatever the date
    // system), and the minus it writes there for a number; a date section is then laid out alone.
    const chosen = formatColor(p.choice, v, CHOICE_OPTIONS);
    const section = typeof chosen === 'number' ? p.sections[chosen - 1] : undefined;
    text = section?.date
      ? dateText(section.code, section.date, v, options.date1904, p.options, () => layout(p.choice, v).charCodeAt(0) === 0x2d, section.layout)
      : chosen === undefined && layout(p.choice, v) === NO_SECTION
        ? NO_SECTION
        : numberText(p, v);
  }
  return p.marked ? marksRead(text, p.dates !== 'none', p.escaped) : text;
}

/** What a code of dates or times alone shows, read from its letters: a date, a time of day, or time elapsed. */
type ShownTime = 'date' | 'time' | 'elapsed';

/** Letters of a date (a month's `m` aside): years, days, the era and the Buddhist year. */
const DATE_LETTER = /^[ydebg]$/i;
/** Letters of a time (a minute's `m` aside). */
const TIME_LETTER = /^[hs]$/i;
/** The system's long date (its long time is a time). */
const SYSTEM_DATE_TAG = /^\[\$-(?:f800|x-sysdate)\]$/i;

/**
 * What a format shows where it is a code of dates or times alone, by its letters (the formatter
 * cannot read it): a date where any section holds a letter of a date (an `m` a month, where neither
 * an hour comes before it nor a second after it) or the system's long date; else time elapsed where
 * any holds `[h]`, `[m]` or `[s]`; else a time of day (hours, minutes, seconds, the half day); with
 * the decimals of its seconds (`ss.00`). Null where it is not such a code: a digit placeholder (but
 * a second's decimals), or no letter of a date or time.
 */
function shownTimeOf(format: string): { shows: ShownTime; decimals: number } | null {
  let shows: ShownTime | null = null;
  let decimals = 0;
  const saw = (kind: ShownTime) => {
    if (kind === 'date' || (kind === 'elapsed' && shows !== 'date') || shows === null) shows = kind;
  };
  for (const section of sectionsOf(format.replace(/general/gi, ''))) {
    const tokens = tokensOf(section);
    /** The letter of a date or time before token `i` (and after it, `step` 1), its case aside. */
    const letterBy = (i: number, step: number) => {
      for (let k = i + step; k >= 0 && k < tokens.length; k += step) {
        const t = tokens[k];
        if (t.length === 1 && /[ymdhseabg]/i.test(t)) return t.toLowerCase();
        if (ELAPSED.test(t)) return t[1].toLowerCase();
      }
      return '';
    };
    for (let i = 0; i < tokens.length; i++) {
      const t = tokens[i];
      if (t.length > 1) {
        if (t[0] === '[' && ELAPSED.test(t)) saw('elapsed');
        else if (t[0] === '[' && SYSTEM_TAG.test(t)) saw(SYSTEM_DATE_TAG.test(t) ? 'date' : 'time');
        continue;
      }
      if (t === '.' && SECONDS.test(tokens[i - 1] ?? '')) {
        let zeros = 0;
        while (tokens[i + 1 + zeros] === '0') zeros++;
        decimals = Math.max(decimals, zeros);
        i += zeros;
      } else if (t === '0' || t === '#' || t === '?') return null;
      else if (t === '上' && tokens.slice(i, i + 5).join('') === '上午/下午') {
        saw('time');
        i += 4;
      } else if (/^a(?:m\/pm|\/p)/i.test(tokens.slice(i, i + 5).join(''))) {
        saw('time');
        i += /^am/i.test(tokens.slice(i, i + 2).join('')) ? 4 : 2;
      } else if (DATE_LETTER.test(t) || /^a$/i.test(t)) saw('date');
      else if (TIME_LETTER.test(t)) saw('time');
      else if (/^m$/i.test(t)) {
        let last = i;
        while (/^m$/i.test(tokens[last + 1] ?? '')) last++;
        saw(letterBy(i, -1) === 'h' || letterBy(last, 1) === 's' ? 'time' : 'date');
        i = last;
      }
    }
  }
  return shows && { shows, decimals: Math.min(decimals, SECOND_DECIMALS) };
}

/** The short date of the Chinese edition (built-in format 14). */
const SHORT_DATE = CHINESE_BUILT_IN_FORMATS[14];

/**
 * The format shown in place of a code of dates or times alone that the formatter cannot read: the
 * short date for a date, a time of day as built-in 21 (`h:mm:ss`), time elapsed as built-in 46
 * (`[h]:mm:ss`), with the decimals of its seconds; null for any other code (its plain value).
 */
function shownInPlaceOf(format: string): string | null {
  const read = shownTimeOf(format);
  if (!read) return null;
  if (read.shows === 'date') return SHORT_DATE;
  const seconds = read.decimals ? `ss.${'0'.repeat(read.decimals)}` : 'ss';
  return read.shows === 'elapsed' ? `[h]:mm:${seconds}` : `h:mm:${seconds}`;
}

// ---- the formats of a reading -----------------------------------------------------------------------

/**
 * The codes the formatter has read (its cache of them, rewritten at build time: ./xlsxStrings):
 * held by a reading, it keeps every code read until the last reading that holds it ends; codes read
 * while `passing` is a list are listed there too, to be let go before that.
 */
interface FormatterCodes {
  entries: Map<string, unknown>;
  held: number;
  passing: string[] | null;
}
const formatterCodes = (formatter as unknown as { formatCodesRead?: FormatterCodes }).formatCodesRead;

/** The formats a reading keeps as its cells meet them, at most; and the codes the formatter keeps of them. */
const KEPT_FORMATS = 256;
const KEPT_CODES = 1024;
/** The formats kept of texts made one by one. */
const LOOSE_FORMATS = 4096;

/**
 * Number formats read for the formatter, each once, and the texts cells show through them. A
 * reading's (`reading`) are its own, with the formatter's reading of their codes, and let go when
 * it ends (`end`): it keeps the formats its cells meet as they come (`keeps`) while it holds fewer
 * than KEPT_FORMATS of them and the formatter fewer than KEPT_CODES codes (a file may state
 * hundreds of thousands, each of which takes the formatter kilobytes), and passes through the
 * others afterwards, format after format (`passing`), each read once for all its cells. Otherwise
 * (texts made one by one) the first LOOSE_FORMATS are kept.
 */
export class CellFormats {
  private readonly known = new Map<string, Prepared>();
  /** The format read last, and what it read as (the cells of a column mostly share theirs). */
  private lastFormat: string | undefined;
  private lastRead: Prepared | undefined;
  private holding: boolean;

  constructor(private readonly reading = false) {
    this.holding = reading && formatterCodes !== undefined;
    if (this.holding) formatterCodes!.held++;
  }

  private prepare(format: string): Prepared {
    if (format === this.lastFormat) return this.lastRead!;
    let known = this.known.get(format);
    if (!known) {
      known = readCounted(format);
      if (this.reading || this.known.size < LOOSE_FORMATS) this.known.set(format, known);
    }
    this.lastFormat = format;
    this.lastRead = known;
    return known;
  }

  /** Whether a reading makes the texts of a format's cells as they come: it is kept, or there is room for it. */
  keeps(format: string): boolean {
    return format === this.lastFormat || this.known.has(format) || (this.known.size < KEPT_FORMATS && (formatterCodes?.entries.size ?? 0) < KEPT_CODES);
  }

  /**
   * Passes through formats the reading did not keep: `work` makes their cells' texts, in steps, and
   * calls `done` after the cells of each; a format is read once for all its cells and let go after
   * them, with the codes the formatter read for it (while young: a file may pass hundreds of
   * thousands).
   */
  *passing(work: (done: (format: string) => void) => Steps<void>): Steps<void> {
    const codes = this.holding ? formatterCodes! : undefined;
    const letGo = () => {
      for (const code of codes!.passing!) codes!.entries.delete(code);
      codes!.passing!.length = 0;
    };
    if (codes) codes.passing = [];
    try {
      yield* work((format) => {
        this.known.delete(format);
        if (format === this.lastFormat) this.lastFormat = this.lastRead = undefined;
        if (codes) letGo();
      });
    } finally {
      if (codes) {
        letGo();
        codes.passing = null;
      }
    }
  }

  /** Lets go of the formats read, and the formatter of its codes once no reading holds them. */
  end(): void {
    this.known.clear();
    this.lastFormat = this.lastRead = undefined;
    if (!this.holding) return;
    this.holding = false;
    if (--formatterCodes!.held === 0) formatterCodes!.entries.clear();
  }

  /**
   * The text a value shows through a number format (its code), as the Chinese edition of Excel
   * shows it. Throws where the format is not one Excel accepts (a number out of Excel's days under
   * a date format shows nothing).
   */
  formatText(format: string, value: unknown, options: { date1904: boolean }): string {
    if (typeof value === 'boolean') return value ? 'TRUE' : 'FALSE';
    return preparedText(this.prepare(format), value, options);
  }

  /**
   * The text a cell shows through its number format: `formatText`'s; where the formatter cannot
   * read the format (decided once for each format), the plain value as General shows it, or where
   * the format is a code of dates or times alone the date as the short date shows it, a time as
   * `h:mm:ss` and time elapsed as `[h]:mm:ss` show it (never the serial, a time never as a date);
   * the plain value too for a number its format cannot show (multiplied past the largest number).
   */
  cellText(format: string, value: unknown, options: { date1904: boolean }): string {
    try {
      return this.formatText(format, value, options);
    } catch {
      // (a format the formatter cannot read is known so from now on: its cells are not laid out again)
      const p = this.prepare(format);
      if (!p.refused && !isValidFormat(p.code)) p.refused = true;
      if (p.refused && typeof value === 'number' && Number.isFinite(value) && (p.inPlace ??= shownInPlaceOf(format)) !== null) {
        try {
          return this.formatText(p.inPlace, value, options);
        } catch {
          // not a day the formatter knows: its plain value
        }
      }
    }
    try {
      return this.formatText('General', value, options);
    } catch {
      return String(value);
    }
  }
}

/** The formats of texts made one by one (outside a reading). */
const looseFormats = new CellFormats();

/** `CellFormats.formatText`, outside a reading. */
export const formatText = (format: string, value: unknown, options: { date1904: boolean }): string => looseFormats.formatText(format, value, options);

/** `CellFormats.cellText`, outside a reading. */
export const cellText = (format: string, value: unknown, options: { date1904: boolean }): string => looseFormats.cellText(format, value, options);
