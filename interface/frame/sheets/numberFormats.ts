// The text a cell shows through its number format, as the Chinese edition of Excel shows it. The
// spreadsheet library's formatter lays the texts out; what it does not do as Excel does is done here
// before and after it:
// - a format is read section by section, as the library chooses them; in each, a locale tag
//   ([$-804], [$-zh-CN]) is taken out and a currency tag ([$¥-804]) becomes its symbol, a section
//   tagged as the system's long date or time ([$-F800], [$-F400]) is Windows' of zh-CN; characters
//   Excel shows as themselves without quotes (¥, ￥, 元, £, CJK text) are quoted; a date section is
//   read as ./dateFormats reads it (the day of the week in Chinese wherever it stands);
// - a number is first rounded as Excel rounds it, to 15 significant digits and then half away from
//   zero at the place its section shows (a percent's hundredths, the thousands a scaling comma
//   drops), decided on its decimal digits (the library multiplies the binary value and rounds that,
//   so 0.145 showed 0.14 and -2.5 showed -2);
// - scientific notation (three exponent digits, engineering notation) and fractions (a fixed
//   denominator, the best fraction of a denominator's digits, a whole part written 0) are written
//   here: the library writes them by patterns that do not cover Excel's;
// - numerals in Chinese ([DBNum1] 一千二百三十四, [DBNum2] 壹仟贰佰叁拾肆, [DBNum3] １千２百３十４) are
//   written over the library's text, its literal texts left as they are;
// - a boolean shows TRUE or FALSE whatever its format, as in Excel.
// The built-in formats a file names by number without stating their code are the Chinese edition's
// (`CHINESE_BUILT_IN_FORMATS`, handed to the library, which keeps the format of each cell).
// Sources: ECMA-376 Part 1, §18.8.30 (the built-in formats, and those of zh-cn: dates and times
// 27 to 36 and 50 to 58; 14 and 22 take Windows' short date of zh-CN, yyyy/m/d); LibreOffice's table of Excel's built-in formats of zh-CN (the currency and
// accounting formats 5 to 8 and 41 to 44, here with Windows' yen sign of zh-CN, ¥) and Apache POI's
// (39 and 40 as every edition has them, `#,##0.00_);(#,##0.00)`); LibreOffice's reading of [DBNum]
// as its native numerals ([NatNum4], [NatNum5], [NatNum6] of zh-CN). LibreOffice is the second
// witness of the texts in the tests (its differences named in the README).
import * as XLSX from '@e965/xlsx';
import { dateSection, dateText, isDateSection, KNOWN, quote, tokensOf, YEAR_END, YEAR_START, type DateSection } from './dateFormats';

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

type Kind = 'general' | 'number' | 'scientific' | 'fraction' | 'date' | 'text';

/** A scientific or fraction section: the literal texts around its number, and the number's placeholders. */
interface Pattern {
  before: string;
  after: string;
  placeholders: string;
}

interface Section {
  kind: Kind;
  /** The section as the library reads it (tags taken out, literals quoted; a date section as ./dateFormats gives it). */
  code: string;
  /** The same, its literal texts not marked (for a text value). */
  plain: string;
  date: DateSection | null;
  /** [DBNum1] to [DBNum3]: numerals in Chinese (0: none). */
  numerals: number;
  /** A number section: the decimals it shows, and the power of ten it scales the number by (percent, scaling commas). */
  decimals: number;
  scale: number;
  pattern: Pattern | null;
  condition: RegExpMatchArray | null;
  hasText: boolean;
}

interface Prepared {
  sections: Section[];
  /** The format as the library reads it, for a text value. */
  code: string;
  /** The sections a positive number, a negative one and zero are shown through, as the library chooses them (null: General). */
  positive: Section | null;
  negative: Section | null;
  zero: Section | null;
  /** How many sections the format has for numbers (a last text section not counted). */
  count: number;
}

const CONDITION = /\[(=|>[=]?|<[>=]?)(-?\d+(?:\.\d*)?)\]/;

/** The sections of a format, as the library splits them (not at a ; quoted or escaped). */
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

const isGeneral = (s: string, at: number) => s.slice(at, at + 7).toLowerCase() === 'general';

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
 * the whole section; LibreOffice's [NatNum] taken out.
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
    else if (!/^\[NatNum\d+\]$/i.test(token)) text += token;
  }
  return { text, numerals };
}

/** Characters the library reads as a part of a number section (its percent among them) or shows as themselves. */
const NUMBER_KNOWN = new Set([...KNOWN, '%']);

/** A section that is not a date section, its characters the library does not know quoted. */
function quotedLiterals(section: string): string {
  let out = '';
  let literal = '';
  const flush = () => {
    out += quote(literal);
    literal = '';
  };
  const tokens = tokensOf(section);
  for (let i = 0, at = 0; i < tokens.length; at += tokens[i].length, i++) {
    const token = tokens[i];
    if (token.length > 1 || NUMBER_KNOWN.has(token)) {
      flush();
      out += token;
    } else if ((token === 'G' || token === 'g') && isGeneral(section, at)) {
      flush();
      out += section.slice(at, at + 7);
      at += 6;
      i += 6;
    } else literal += token;
  }
  flush();
  return out;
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

/** The text of literal tokens as the library shows them (a quoted text, an escaped character, a space for _x, nothing for *x or a bracket). */
function literalText(tokens: string[]): string {
  let out = '';
  for (const token of tokens) {
    if (token[0] === '"') out += token.slice(1, token.endsWith('"') && token.length > 1 ? -1 : undefined);
    else if (token[0] === '\\') out += token.slice(1);
    else if (token[0] === '_') out += ' ';
    else if (token[0] !== '*' && token[0] !== '[') out += token;
  }
  return out;
}

const PLACEHOLDER = /[0#?]/;

/** A number section's shown decimals, scale, and its notation (scientific: an E+ or E- after its digits; fraction: a / between them). */
function numberShape(code: string) {
  const tokens = tokensOf(code);
  let decimals = 0;
  let point = false;
  let percents = 0;
  let commas = 0;
  let pending = 0;
  let digits = false;
  let kind: Kind = 'number';
  let first = -1;
  let last = -1;
  tokens.forEach((token, i) => {
    if (PLACEHOLDER.test(token) && token.length === 1) {
      if (first < 0) first = i;
      last = i;
      if (point && kind === 'number') decimals++;
      digits = true;
      pending = 0;
    } else if (token === '.' && kind === 'number') {
      if (!point && first < 0) first = i;
      point = true;
      commas += pending;
      pending = 0;
    } else if (token === ',') {
      if (digits) pending++;
    } else if (token === '%') percents++;
    else if ((token === 'E' || token === 'e') && digits && (tokens[i + 1] === '+' || tokens[i + 1] === '-')) kind = 'scientific';
    else if (token === '/' && digits && kind === 'number') kind = 'fraction';
    else if (/^[1-9]$/.test(token) && kind === 'fraction') last = i;
    else {
      commas += pending;
      pending = 0;
    }
  });
  commas += pending;
  let pattern: Pattern | null = null;
  if (kind !== 'number' && first >= 0) {
    pattern = { before: literalText(tokens.slice(0, first)), after: literalText(tokens.slice(last + 1)), placeholders: tokens.slice(first, last + 1).join('') };
  } else if (kind !== 'number') kind = 'number';
  return { kind, decimals, scale: 2 * percents - 3 * commas, pattern };
}

/** A section of a format, read. */
function prepareSection(raw: string): Section {
  const { text, numerals } = untagged(raw);
  const condition = raw.match(CONDITION);
  if (isDateSection(text)) {
    const date = dateSection(text, numerals > 0);
    const code = numerals ? markedLiterals(date.code) : date.code;
    return { kind: 'date', code, plain: dateSection(text).code, date: { ...date, code }, numerals, decimals: 0, scale: 0, pattern: null, condition, hasText: text.includes('@') };
  }
  let code = quotedLiterals(text);
  const tokens = tokensOf(code);
  const general = tokens.some((t, i) => (t === 'G' || t === 'g') && isGeneral(tokens.slice(i, i + 7).join(''), 0));
  const hasText = tokens.includes('@');
  let kind: Kind = hasText ? 'text' : general ? 'general' : 'number';
  let shape = { decimals: 0, scale: 0, pattern: null as Pattern | null };
  if (kind === 'number') {
    const found = numberShape(code);
    kind = found.kind;
    shape = found;
  }
  // The library reads a section that begins with General as General alone; a literal after it is kept.
  if (general && isGeneral(code, 0) && code.length > 7) code = `""${code}`;
  return { kind, code: numerals ? markedLiterals(code) : code, plain: code, date: null, numerals, ...shape, condition, hasText };
}

const prepared = new Map<string, Prepared | Error>();

/** A format read (kept for the formats a reading meets, a format the library cannot read too). */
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
  // As the library chooses them: a last text section is for texts; one section alone of text, General for numbers.
  const n = sections.length;
  const text = sections[n - 1].hasText;
  const [a, b, c] = sections;
  const [positive, negative, zero] =
    n === 1 ? (text ? [null, null, null] : [a, a, a]) : n === 2 ? (text ? [a, a, a] : [a, b, a]) : n === 3 ? (text ? [a, b, a] : [a, b, c]) : [a, b, c];
  known = { sections, code: sections.map((s) => s.plain).join(';'), positive, negative, zero, count: n < 4 && text ? n - 1 : n };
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

/** The section a number is shown through, as the library chooses it (null: General); a condition of the first two sections first. */
function chosen({ positive, negative, zero }: Prepared, v: number): Section | null {
  const m1 = positive?.condition ?? null;
  const m2 = negative?.condition ?? null;
  if (m1 || m2) return holds(v, m1) ? positive : holds(v, m2) ? negative : m1 && m2 ? zero : negative;
  return v > 0 ? positive : v < 0 ? negative : zero;
}

// ---- rounding as Excel rounds ---------------------------------------------------------------------

/** A decimal text of `a`'s 15 significant digits rounded half away from zero to `keep` digits: its digits and the power of ten of the first. */
function significant(a: number, keep: number): { digits: string; exponent: number } {
  const text = a.toExponential(14);
  const e = text.indexOf('e');
  let exponent = Number(text.slice(e + 1));
  let digits = text[0] + text.slice(2, e);
  if (keep < digits.length) {
    const up = digits.charCodeAt(keep) >= 53;
    digits = digits.slice(0, keep);
    if (up) {
      // The last digit kept one up, the nines before it carried.
      let i = keep - 1;
      while (i >= 0 && digits.charCodeAt(i) === 57) i--;
      if (i < 0) {
        digits = '1' + '0'.repeat(keep);
        exponent++;
      } else digits = digits.slice(0, i) + String.fromCharCode(digits.charCodeAt(i) + 1) + '0'.repeat(keep - 1 - i);
    }
  }
  return { digits, exponent };
}

/**
 * `a` (not negative) as Excel shows it with `decimals` decimals after scaling it by 10^`scale`: its
 * 15 significant digits rounded half away from zero at that place, as a value (unscaled again, the
 * double nearest to that decimal); 0 where it rounds to zero. Decided on the product with the place
 * shown where that holds fewer than 15 digits (no text made), else on the decimal digits.
 */
export function excelRounded(a: number, decimals: number, scale: number): number {
  if (a === 0 || !Number.isFinite(a)) return a;
  const places = decimals + scale;
  const x = a * 10 ** places;
  if (x < 1e13) {
    const whole = Math.floor(x);
    const f = x - whole;
    // Far from a half at the place shown (the product's own error grows with it: a margin of 10^-13
    // of it, 10^-7 at least): the library's own rounding gives the same.
    if (Math.abs(f - 0.5) > Math.max(1e-7, x * 1e-13)) return whole > 0 || f > 0.5 ? a : 0;
    // Near a half: a half where its 15 significant digits make one (within half a unit of the 15th),
    // rounded away from zero; else the side it lies on.
    let e = Math.floor(Math.log10(x));
    if (10 ** e > x) e--;
    else if (10 ** (e + 1) <= x) e++;
    const n = f > 0.5 || Math.abs(f - 0.5) < 10 ** (e - 14) / 2 ? whole + 1 : whole;
    return n === 0 ? 0 : places >= 0 ? n / 10 ** places : n * 10 ** -places;
  }
  const keep = Number(a.toExponential(14).split('e')[1]) + scale + 1 + decimals;
  if (keep < 0) return 0;
  const { digits, exponent } = significant(a, keep);
  if (!/[1-9]/.test(digits)) return 0;
  return Number(`${digits}e${exponent - (digits.length - 1)}`);
}

// ---- scientific notation and fractions -----------------------------------------------------------

/** The placeholders of a number part shown: digits where the placeholders are 0 (a space for ?), left of the point. */
const padLeft = (digits: string, placeholders: string) => {
  const zeros = (placeholders.match(/0/g) ?? []).length;
  const spaces = (placeholders.match(/\?/g) ?? []).length;
  let out = digits;
  if (out.length < zeros) out = '0'.repeat(zeros - out.length) + out;
  if (out.length < zeros + spaces) out = ' '.repeat(zeros + spaces - out.length) + out;
  return out;
};

/** A number in scientific notation, as its placeholders ask (engineering notation where its whole part has # and more than one place). */
function scientific(a: number, placeholders: string): string {
  const at = placeholders.search(/[Ee][+-]/);
  const mantissa = placeholders.slice(0, at).replace(/,/g, '');
  const plus = placeholders[at + 1] === '+';
  const exponentDigits = (placeholders.slice(at + 2).match(/0/g) ?? []).length;
  const point = mantissa.indexOf('.');
  const whole = point < 0 ? mantissa : mantissa.slice(0, point);
  const fraction = point < 0 ? '' : mantissa.slice(point + 1);
  const places = (fraction.match(/[0#?]/g) ?? []).length;
  const fixed = (fraction.match(/0/g) ?? []).length;
  const wholePlaces = (whole.match(/[0#?]/g) ?? []).length;
  const engineering = whole.includes('#') && wholePlaces > 1;
  let exponent = 0;
  let intPart = '0';
  let decimals = '0'.repeat(places);
  if (a !== 0) {
    const e10 = Number(a.toExponential(14).split('e')[1]);
    exponent = engineering ? Math.floor(e10 / wholePlaces) * wholePlaces : e10 - Math.max((whole.match(/0/g) ?? []).length, 1) + 1;
    let { digits, exponent: top } = significant(a, e10 - exponent + 1 + places);
    if (top > e10 && engineering && top - exponent >= wholePlaces) {
      exponent += wholePlaces;
      ({ digits, exponent: top } = significant(a, e10 - exponent + 1 + places));
    } else if (top > e10 && !engineering) exponent++;
    const intCount = top - exponent + 1;
    const all = digits.padEnd(intCount + places, '0');
    intPart = all.slice(0, intCount);
    decimals = all.slice(intCount, intCount + places);
  }
  if (places > fixed) decimals = decimals.replace(new RegExp(`0{1,${places - fixed}}$`), '');
  const text = padLeft(intPart, whole) + (point >= 0 ? `.${decimals}` : '');
  const sign = exponent < 0 ? '-' : plus ? '+' : '';
  return `${text}E${sign}${String(Math.abs(exponent)).padStart(exponentDigits, '0')}`;
}

/** The fraction nearest `x` (not negative) whose denominator is at most `most`. */
function nearestFraction(x: number, most: number): [number, number] {
  let [p0, q0, p1, q1] = [0, 1, 1, 0];
  let r = x;
  for (let step = 0; step < 64; step++) {
    const k = Math.floor(r);
    const q2 = k * q1 + q0;
    if (q2 > most) break;
    [p0, q0, p1, q1] = [p1, q1, k * p1 + p0, q2];
    if (r === k) break;
    r = 1 / (r - k);
    if (!Number.isFinite(r)) break;
  }
  if (q1 === 0) return [Math.round(x), 1];
  const k = Math.floor((most - q0) / q1);
  const [ps, qs] = [k * p1 + p0, k * q1 + q0];
  return qs > 0 && Math.abs(x - ps / qs) < Math.abs(x - p1 / q1) ? [ps, qs] : [p1, q1];
}

/** A number as a fraction, as its placeholders ask: a whole part where they have one, a fixed denominator or the nearest of so many digits. */
function fraction(a: number, placeholders: string): string {
  const m = placeholders.match(/^(?:([#0?,]+)( +))?([#0?]+)( *)\/( *)([#0?]+|[1-9]\d*)$/);
  if (!m) throw new Error(`unsupported fraction |${placeholders}|`);
  const [, whole, gap, numerator, beforeSlash, afterSlash, denominator] = m;
  const value = Number(a.toPrecision(15));
  let int = whole !== undefined ? Math.floor(value) : 0;
  const rest = value - int;
  let p: number;
  let q: number;
  if (/^\d+$/.test(denominator)) {
    q = Number(denominator);
    p = Math.round(rest * q);
  } else [p, q] = nearestFraction(rest, 10 ** Math.min(denominator.length, 7) - 1);
  if (whole !== undefined && p === q) {
    int++;
    p = 0;
  }
  const wholeText = whole === undefined ? '' : int === 0 && p !== 0 && !whole.includes('0') ? padLeft('', whole) : padLeft(String(int), whole);
  if (whole !== undefined && p === 0) return `${wholeText}${gap}${' '.repeat(numerator.length + beforeSlash.length + 1 + afterSlash.length + denominator.length)}`;
  const den = /^\d+$/.test(denominator) ? denominator : String(q).padEnd(denominator.length, ' ');
  return `${wholeText}${gap ?? ''}${padLeft(String(p), numerator)}${beforeSlash}/${afterSlash}${den}`;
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
const GROUPS = ['', '万', '亿', '万亿', '亿亿'];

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
    if (any) out += GROUPS[groups.length - 1 - g] ?? '';
  });
  if (date && /^1\d$/.test(n)) out = out.slice(1);
  return out;
}

/** A text the library made, its numbers written in Chinese numerals (its literal texts left as they are). */
function withNumerals(text: string, numerals: Numerals, date: boolean, digitsOnly: boolean): string {
  let out = '';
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
      out += convert(text.slice(at));
      break;
    }
    out += convert(text.slice(at, next));
    const close = text.indexOf(next === literal ? LITERAL_END : YEAR_END, next);
    const stop = close < 0 ? text.length : close;
    const inner = text.slice(next + 1, stop);
    out += next === literal ? inner : eachDigit(inner, numerals);
    at = stop + 1;
  }
  return out;
}

// ---- a cell's text ----------------------------------------------------------------------------------

/**
 * The text a value shows through a number format (its code), as the Chinese edition of Excel shows
 * it. Throws where the library cannot read the format.
 */
export function formatText(format: string, value: unknown, options: { date1904: boolean }): string {
  if (typeof value === 'boolean') return value ? 'TRUE' : 'FALSE';
  const p = prepare(format);
  if (typeof value !== 'number') return XLSX.SSF.format(p.code, value, options);
  const v = Number.isFinite(value) ? value : 0;
  const section = chosen(p, v);
  if (!section) return XLSX.SSF.format('General', v, options);
  // A section of a format of several sections shows the number without its sign.
  const shown = p.count > 1 && v < 0 && section.kind !== 'date' ? -v : v;
  let text: string;
  switch (section.kind) {
    case 'date':
      text = dateText(section.date!, v, options);
      break;
    case 'number': {
      const rounded = excelRounded(Math.abs(shown), section.decimals, section.scale);
      text = XLSX.SSF.format(section.code, rounded === 0 ? shown : Math.sign(shown) * rounded, options);
      break;
    }
    case 'scientific':
    case 'fraction': {
      const { before, after, placeholders } = section.pattern!;
      const number = section.kind === 'scientific' ? scientific(Math.abs(shown), placeholders) : fraction(Math.abs(shown), placeholders);
      text = `${shown < 0 ? '-' : ''}${before}${number}${after}`;
      break;
    }
    default:
      text = XLSX.SSF.format(section.code, shown, options);
  }
  if (!section.numerals) return text;
  const numerals = NUMERALS[section.numerals];
  return withNumerals(text, numerals, section.kind === 'date', section.kind === 'date' && section.numerals === 3);
}
