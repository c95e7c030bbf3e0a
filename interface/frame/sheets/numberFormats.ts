// The text a cell shows through its number format, as the Chinese edition of Excel shows it. The
// layout of every section (digits required and optional on both sides of the point, grouping,
// scaling commas, percent, padding, literals, scientific notation, fractions, dates and times, the
// text section, General) is numfmt's, a formatter made after Excel's (ECMA-376): a number at every
// magnitude written in full, rounded half away from zero at the place shown, dates to 9999-12-31
// 23:59:59. What the Chinese edition does besides is done here:
// - a number is taken to its 15 significant digits first, as Excel stores it (the formatter would
//   round the binary value: 4155731201171.875 under `0.00` showed 4155731201171.87, Excel .88);
// - a format is read section by section; in each, a locale tag ([$-804], [$-zh-CN]) is taken out
//   and a currency tag ([$¥-804]) becomes its symbol, a section tagged as the system's long date or
//   time ([$-F800], [$-F400], [$-x-sysdate], [$-x-systime]) is Windows' of zh-CN; a date section is
//   read as ./dateFormats reads it (the day of the week and 上午/下午 in Chinese);
// - the section a number is shown through is chosen here; a format of one section for numbers
//   shows a negative number's minus before everything, even where the number rounds to zero
//   (-0.4 under `0`: -0); each percent sign multiplies by 100 (`0%%`);
// - numerals in Chinese ([DBNum1] 一千二百三十四, [DBNum2] 壹仟贰佰叁拾肆, [DBNum3] １千２百３十４) are
//   written over the formatter's text, its literal texts left as they are;
// - a boolean shows TRUE or FALSE whatever its format, as in Excel.
// The built-in formats a file names by number without stating their code are the Chinese edition's
// (`CHINESE_BUILT_IN_FORMATS`, handed to the spreadsheet library, which keeps the format of each cell).
// Sources: ECMA-376 Part 1, §18.8.30 (the built-in formats, and those of zh-cn: dates and times
// 27 to 36 and 50 to 58; 14 and 22 take Windows' short date of zh-CN, yyyy/m/d); LibreOffice's table of Excel's built-in formats of zh-CN (the currency and
// accounting formats 5 to 8 and 41 to 44, here with Windows' yen sign of zh-CN, ¥) and Apache POI's
// (39 and 40 as every edition has them, `#,##0.00_);(#,##0.00)`); LibreOffice's reading of [DBNum]
// as its native numerals ([NatNum4], [NatNum5], [NatNum6] of zh-CN). LibreOffice is the second
// witness of the texts in the tests (its differences named in the README).
import { format as layout } from 'numfmt';
import { dateSection, dateText, isDateSection, quote, tokensOf, YEAR_END, YEAR_START, type DateSection } from './dateFormats';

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

interface Section {
  kind: 'number' | 'date' | 'text';
  /** The section as the formatter reads it (tags and its condition taken out; a date section as ./dateFormats gives it). */
  code: string;
  date: DateSection | null;
  /** [DBNum1] to [DBNum3]: numerals in Chinese (0: none). */
  numerals: number;
  /** What a number is multiplied by besides the formatter's one percent (each further percent sign: 100). */
  scale: number;
  condition: RegExpMatchArray | null;
  hasText: boolean;
}

interface Prepared {
  /** The sections a positive number, a negative one and zero are shown through (null: General). */
  positive: Section | null;
  negative: Section | null;
  zero: Section | null;
  /** The section a text is shown through (null: the text as it is). */
  text: Section | null;
  /** How many sections the format has for numbers (a last text section not counted). */
  count: number;
}

const CONDITION = /\[(=|>[=]?|<[>=]?)(-?\d+(?:\.\d*)?)\]/;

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

/**
 * Windows' long date and long time of zh-CN, which a section tagged as the system's shows whatever
 * else it holds (as Excel writes the long date and time it offers: `[$-F800]dddd, mmmm dd, yyyy`).
 */
const SYSTEM_FORMATS: Readonly<Record<string, string>> = {
  '[$-f800]': 'yyyy"年"m"月"d"日"',
  '[$-x-sysdate]': 'yyyy"年"m"月"d"日"',
  '[$-f400]': 'h:mm:ss',
  '[$-x-systime]': 'h:mm:ss',
};

/**
 * A section with its tags read: [DBNum1] to [DBNum3] taken out (their numerals returned), a locale
 * tag taken out, a currency tag written as its symbol, a tag of the system's long date or time made
 * the whole section; LibreOffice's [NatNum] and a condition taken out.
 */
function untagged(section: string): { text: string; numerals: number } {
  let text = '';
  let numerals = 0;
  for (const token of tokensOf(section)) {
    const system = token[0] === '[' ? SYSTEM_FORMATS[token.toLowerCase()] : undefined;
    if (system) return { text: system, numerals };
    if (token[0] !== '[') text += token;
    else if (/^\[DBNum[1-9]\]$/i.test(token)) numerals = Number(token[6]) <= 3 ? Number(token[6]) : 0;
    else if (token.startsWith('[$')) text += quote(token.slice(2, -1).split('-')[0]);
    else if (!/^\[NatNum\d+\]$/i.test(token) && !CONDITION.test(token)) text += token;
  }
  return { text, numerals };
}

/** A section's code with its literal texts marked (to be left as they are when numerals are written in Chinese). */
function markedLiterals(code: string): string {
  return tokensOf(code)
    .map((token) => {
      if (token[0] === '\\') return quote(`${LITERAL_START}${token.slice(1)}${LITERAL_END}`);
      if (token[0] !== '"' || token.length < 3 || token === quote(YEAR_START) || token === quote(YEAR_END)) return token;
      return `"${LITERAL_START}${token.slice(1, token.endsWith('"') ? -1 : undefined)}${LITERAL_END}"`;
    })
    .join('');
}

/** A section of a format, read. */
function prepareSection(raw: string): Section {
  const { text, numerals } = untagged(raw);
  const condition = raw.match(CONDITION);
  const tokens = tokensOf(text);
  const hasText = tokens.includes('@');
  if (!hasText && isDateSection(text)) {
    const date = dateSection(text, numerals > 0);
    const code = numerals ? markedLiterals(date.code) : date.code;
    return { kind: 'date', code, date: { ...date, code }, numerals, scale: 1, condition, hasText };
  }
  const percents = tokens.filter((t) => t === '%').length;
  return { kind: hasText ? 'text' : 'number', code: numerals && !hasText ? markedLiterals(text) : text, date: null, numerals, scale: percents > 1 ? 100 ** (percents - 1) : 1, condition, hasText };
}

const prepared = new Map<string, Prepared | Error>();

/** A format read (kept for the formats a reading meets, a format Excel would refuse too). */
function prepare(format: string): Prepared {
  let known = prepared.get(format);
  if (known instanceof Error) throw known;
  if (known) return known;
  const sections = sectionsOf(format).map(prepareSection);
  if (sections.length > 4) {
    const error = new Error('a number format has more than four sections');
    if (prepared.size < 4096) prepared.set(format, error);
    throw error;
  }
  // A last text section is for texts; one section alone of text, General for numbers.
  const n = sections.length;
  const text = sections[n - 1].hasText;
  const [a, b, c] = sections;
  const [positive, negative, zero] =
    n === 1 ? (text ? [null, null, null] : [a, a, a]) : n === 2 ? (text ? [a, a, a] : [a, b, a]) : n === 3 ? (text ? [a, b, a] : [a, b, c]) : [a, b, c];
  known = { positive, negative, zero, text: text ? sections[n - 1] : null, count: n < 4 && text ? n - 1 : n };
  if (prepared.size < 4096) prepared.set(format, known);
  return known;
}

const holds = (v: number, c: RegExpMatchArray | null) => {
  if (!c) return false;
  const t = parseFloat(c[2]);
  switch (c[1]) {
    case '=':
      return v === t;
    case '>':
      return v > t;
    case '<':
      return v < t;
    case '<>':
      return v !== t;
    case '>=':
      return v >= t;
    case '<=':
      return v <= t;
  }
  return false;
};

/** The section a number is shown through (null: General); a condition of the first two sections first. */
function chosen({ positive, negative, zero }: Prepared, v: number): Section | null {
  const m1 = positive?.condition ?? null;
  const m2 = negative?.condition ?? null;
  if (m1 || m2) return holds(v, m1) ? positive : holds(v, m2) ? negative : m1 && m2 ? zero : negative;
  return v > 0 ? positive : v < 0 ? negative : zero;
}

// ---- numerals in Chinese ---------------------------------------------------------------------------

interface Numerals {
  digits: string;
  /** The zero written inside a number (一千〇五, 壹仟零伍). */
  zero: string;
  units: [string, string, string];
}
const NUMERALS: Record<number, Numerals> = {
  1: { digits: '〇一二三四五六七八九', zero: '〇', units: ['十', '百', '千'] },
  2: { digits: '零壹贰叁肆伍陆柒捌玖', zero: '零', units: ['拾', '佰', '仟'] },
  3: { digits: '０１２３４５６７８９', zero: '０', units: ['十', '百', '千'] },
};
/** The unit of the `k`-th group of four digits from the right: 万, 亿, 万亿, 亿亿, 万亿亿, ... */
const groupUnit = (k: number) => (k % 2 ? '万' : '') + '亿'.repeat(k >> 1);

const eachDigit = (digits: string, { digits: names }: Numerals) => digits.replace(/\d/g, (d) => names[Number(d)]);

/** A whole number (its decimal digits) in Chinese numerals with their units; `date`: 10 to 19 without their leading one (十四). */
function chineseNumber(digits: string, numerals: Numerals, date = false): string {
  const n = digits.replace(/^0+(?=\d)/, '');
  if (/^0*$/.test(n)) return numerals.digits[0];
  let out = '';
  let zero = false;
  const groups: string[] = [];
  for (let end = n.length; end > 0; end -= 4) groups.unshift(n.slice(Math.max(0, end - 4), end));
  groups.forEach((group, g) => {
    const padded = group.padStart(4, '0');
    let any = false;
    for (let i = 0; i < 4; i++) {
      const d = Number(padded[i]);
      if (d === 0) {
        if (out !== '') zero = true;
        continue;
      }
      if (zero) out += numerals.zero;
      zero = false;
      out += numerals.digits[d] + (i < 3 ? numerals.units[2 - i] : '');
      any = true;
    }
    if (any) out += groupUnit(groups.length - 1 - g);
  });
  if (date && /^1\d$/.test(n)) out = out.slice(1);
  return out;
}

/** A text the library made, its numbers written in Chinese numerals (its literal texts left as they are). */
function withNumerals(text: string, numerals: Numerals, date: boolean, digitsOnly: boolean): string {
  // (its pieces joined into one string: a text made of pieces, each kept, took far more of the page)
  const out: string[] = [];
  let at = 0;
  const convert = (part: string) =>
    part.replace(/(E[+-]?)?(\d+(?:,\d{3})*)(\.(\d*))?|\.(\d+)/g, (match, exp: string | undefined, int: string | undefined, point: string | undefined, dec: string | undefined, bare: string | undefined) => {
      if (bare !== undefined) return '.' + eachDigit(bare, numerals);
      if (exp) return exp + eachDigit(int!, numerals);
      const whole = int!.replace(/,/g, '');
      const written = digitsOnly ? eachDigit(whole, numerals) : chineseNumber(whole, numerals, date);
      return written + (point !== undefined ? '.' + eachDigit(dec ?? '', numerals) : '');
    });
  while (at < text.length) {
    const literal = text.indexOf(LITERAL_START, at);
    const year = text.indexOf(YEAR_START, at);
    const next = [literal, year].filter((i) => i >= 0).sort((x, y) => x - y)[0] ?? -1;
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

/**
 * `a` (not negative) to its 15 significant digits, as Excel takes a number before it rounds it at the
 * place shown; an amount of four decimals at most (the double nearest to it) is so already.
 */
function significant(a: number): number {
  const tenThousandths = Math.round(a * 10000);
  if (tenThousandths < 1e15 && tenThousandths / 10000 === a) return a;
  return Number(a.toPrecision(15));
}

// ---- a cell's text ----------------------------------------------------------------------------------

/**
 * The text a value shows through a number format (its code), as the Chinese edition of Excel shows
 * it. Throws where the format is not one Excel accepts (a number out of Excel's days under a date
 * format shows nothing).
 */
export function formatText(format: string, value: unknown, options: { date1904: boolean }): string {
  if (typeof value === 'boolean') return value ? 'TRUE' : 'FALSE';
  const p = prepare(format);
  if (typeof value !== 'number') return p.text ? layout(p.text.code, value) : String(value ?? '');
  const v = Number.isFinite(value) ? value : 0;
  const section = chosen(p, v);
  if (!section) return layout('General', v);
  let text: string;
  if (section.kind === 'date') text = dateText(section.date!, v, options);
  else if (section.code === '') return '';
  else {
    // A format of one section for numbers writes a negative number's minus before everything; a
    // section of a format of several shows the number without its sign.
    const minus = v < 0 && p.count === 1 ? '-' : '';
    text = minus + layout(section.code, significant(Math.abs(v) * section.scale));
  }
  if (!section.numerals) return text;
  const numerals = NUMERALS[section.numerals];
  return withNumerals(text, numerals, section.kind === 'date', section.kind === 'date' && section.numerals === 3);
}
