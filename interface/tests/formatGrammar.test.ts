// The reader's texts of number formats over their grammar, against the formatter's own (numfmt,
// as published, not as the window's build rewrites it): formats made of every kind of section
// (numbers with `#`, `0` and `?` on both sides of the point, grouping, scaling commas, percent,
// exponents, fractions, General, dates, times and time elapsed, texts empty and with literals),
// one to four of them, with conditions of every operator, colours and language and currency tags,
// each given values at the edges (halves at every place, both zeros, the smallest and largest
// numbers, days before 1900-03-01 and the last day, negative times, texts and booleans) in both date
// systems. A text is the formatter's, value for value, wherever none of the Chinese edition's own
// differences applies; where one does, it is the text that difference makes of the formatter's (or,
// where its text is the subject of tests of its own, named only); every difference met is named in
// the README.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { formatText } from '../frame/sheets/numberFormats';
import { csvRows, libreOfficeDifferences, withCellFormats } from './formatFamilies';
import { beforeEnd, biffRecord, formatRecord, headerRow, labelRecord, numberRecord, stylesWith, xlsOf, xlsxEntries, zipOf } from './hostileSheets.mjs';
import { read } from './sheets';
import { fixturePath, sofficeConverter, sofficeTestTimeout } from './soffice';
import * as XLSX from '@e965/xlsx';

const formatter = createRequire(import.meta.url)('numfmt') as typeof import('numfmt');

/** The formatter's text, or its refusal. */
function theirs(code: string, value: unknown, options?: Parameters<typeof formatter.format>[2]): string {
  try {
    return formatter.format(code, value, options);
  } catch {
    return '(refused)';
  }
}

/** The reader's text, or its refusal (the caller's plain value). */
function ours(code: string, value: unknown, date1904: boolean): string {
  try {
    return formatText(code, value, { date1904 });
  } catch {
    return '(refused)';
  }
}

/**
 * The differences of the Chinese edition from the formatter that the test meets, each with the
 * phrase that names it in the README.
 */
export const formatterDifferences = {
  significant: 'a number is taken to its 15 significant digits first, a tie away from zero',
  minus: 'a format of one section for numbers, without a condition, writes a negative number\'s minus before everything',
  percents: 'each percent sign multiplies by 100',
  symbols: 'a language tag names the days, months and AM/PM of its language; the number\'s symbols stay the system\'s',
  system: 'a section tagged as the system\'s long date or time shows zh-CN\'s',
  numerals: 'numerals in Chinese (`[DBNum1]`, `[DBNum2]`, `[DBNum3]`)',
  dayNames: 'the day of the week of `aaa` and `aaaa` in Chinese',
  halfDay: '`上午/下午`',
  letters: 'the letter of `a/p` as the format writes it',
  booleans: 'a boolean shows TRUE or FALSE whatever its format',
  days: 'a number out of Excel\'s days under a date or time section shows nothing',
  date1904: 'dates of the 1904 date system are Excel\'s days 1,462 days on',
  negativeTimes: 'a negative time of the 1904 date system shows with its minus',
  fractions: 'a fraction is the nearest of as many digits as its denominator is written with',
  fractionLayout: 'a fraction\'s literals and fixed denominator are written as Excel writes them',
  engineering: 'engineering notation writes one digit of zero',
  ownSection: 'a language tag names the language of its own section alone',
  lowerExponent: 'an exponent code in lower case (`e+`, `e-`) is an exponent',
  commaBeforePoint: 'a comma after the last digit placeholder before the point scales the number by 1,000',
  textSection: 'the section holding `@` is the one for texts, after conditions too',
  secondDecimals: 'a second\'s decimals are written to the thousandth',
  subnormal: 'a subnormal number is laid out as every other number',
  halfDayCase: '`AM/PM` in any mix of case (`Am/Pm`, `am/PM`) is a 12-hour clock and its AM or PM',
  fractionOverflow: 'a fraction whose numerator the number would take past the largest number shows its plain value',
  lastDay: 'time elapsed alone (`[h]`, `[mm]`, `[ss]`) is rounded to the second before it is held to the last day',
  unmatched: 'a number that no condition takes shows ###### after two conditional sections, whatever they hold',
} as const;
type Difference = keyof typeof formatterDifferences;

// ---- the grammar ---------------------------------------------------------------------------------

type Kind = 'number' | 'percent' | 'exponent' | 'fraction' | 'general' | 'date' | 'time' | 'elapsed' | 'text';

interface Section {
  code: string;
  kind: Kind;
  condition: boolean;
  /** Percent signs. */
  percents: number;
  /** The names of differences its code calls for whatever the value (marks, tags). */
  calls: Difference[];
  /** A tag naming a language whose symbols are not the system's. */
  foreign: boolean;
  /** Engineering notation (more than one place before the point of an exponent). */
  engineering: boolean;
  /** A language or currency tag. */
  tag?: boolean;
}

interface Format {
  code: string;
  sections: Section[];
  /** Values of its own beside those of its kinds. */
  values?: readonly number[];
}

/** A generator of numbers from a seed (the same formats at every run). */
function numbersFrom(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const INTEGERS = ['0', '#', '?', '#,##0', '0000', '#,###', '##0', '?,??0', '00,000', '#,##0.', '#,##0,', '0,,'];
const DECIMALS = ['', '.', '.0', '.00', '.##', '.0#', '.??', '.000000', '.0??'];
const EXPONENTS = ['0.00E+00', '##0.0E+0', '0.0E-0', '#.##E+000', '00.0e+0', '##0.00E+00', '0.00e+00', '0e-0', '#.##e+000'];
const FRACTIONS = ['# ?/?', '?/??', '0 ??/100', '#/4', '# ??/??', '(??/??)', '"¥"?/?', '0/4', '# ?/8', '??/???', '# 00/00', '00/00', '# ??/00', '0 0/8', '0 00/100', '0 #/##', '0"又"?/?', '#"又"??/??', '#/0?'];
const DATES = ['yyyy/m/d', 'yyyy-mm-dd hh:mm:ss', 'd-mmm-yy', 'dddd, mmmm d, yyyy', 'yyyy"年"m"月"d"日"', 'ddd mmm', 'yy.m.d h:mm', 'mmmmm'];
const TIMES = ['h:mm', 'h:mm:ss AM/PM', 'mm:ss.0', 'hh:mm:ss.000', 'h"时"mm"分"', 'A/P h'];
const ELAPSED = ['[h]:mm', '[mm]:ss', '[ss]', '[h]:mm:ss.00', '[hh]"时"mm"分"'];
const MARKED_DATES: Array<[string, Difference]> = [
  ['yyyy/m/d aaaa', 'dayNames'],
  ['aaa', 'dayNames'],
  ['上午/下午h"时"mm"分"', 'halfDay'],
  ['h:mm a/p', 'letters'],
];
const TEXTS = ['@', '"文本："@', '', '_(@_)', '"固定"', '@"件"'];
const BEFORE = ['', '', '', '"¥"', '¥', '\\-', '"合计："', '(', '_(', '元'];
const AFTER = ['', '', '', '"元"', ')', '_)', ' ', '"件"'];
const OPERATORS = ['=', '<>', '<', '<=', '>', '>='];
const OPERANDS = ['-100', '-1', '-0.5', '0', '0.5', '1', '100', '1000'];
const COLOURS = ['[Red]', '[Blue]', '[Color10]', '[green]'];
const TAGS: Array<[string, Partial<Pick<Section, 'foreign'>> & { call?: Difference; dates?: boolean }]> = [
  ['[$-804]', {}],
  ['[$-zh-CN]', {}],
  ['[$¥-804]', {}],
  ['[$-409]', {}],
  ['[$US$-409]', {}],
  ['[$€-407]', { foreign: true }],
  ['[$-40C]', { foreign: true }],
  ['[$-F800]', { call: 'system', dates: true }],
  ['[$-F400]', { call: 'system', dates: true }],
  ['[$-x-sysdate]', { call: 'system', dates: true }],
];

/** The formats of the test: `count` of them, from `seed`. */
function formats(count: number, seed: number): Format[] {
  const random = numbersFrom(seed);
  const pick = <T,>(list: readonly T[]) => list[Math.floor(random() * list.length)];
  const chance = (p: number) => random() < p;

  function numberSection(kind: Kind): Section {
    const calls: Difference[] = [];
    let body: string;
    let percents = 0;
    let engineering = false;
    if (kind === 'exponent') {
      body = pick(EXPONENTS);
      engineering = /^[#0]{2,}/.test(body);
    } else if (kind === 'fraction') body = pick(FRACTIONS);
    else if (kind === 'general') body = 'General';
    else {
      let integer = pick(INTEGERS);
      const decimals = integer.endsWith('.') ? '' : pick(DECIMALS);
      if (integer.endsWith('.') && decimals) integer = integer.slice(0, -1);
      body = `${integer}${decimals}`;
      if (kind === 'percent') {
        percents = chance(0.3) ? 2 : 1;
        body += '%'.repeat(percents);
      } else if (chance(0.15)) body += pick([',', ',,']);
    }
    let code = `${pick(BEFORE)}${body}${pick(AFTER)}`;
    let foreign = false;
    let tagged = false;
    if (chance(0.2)) {
      const [tag, what] = pick(TAGS.filter(([, w]) => !w.dates));
      code = `${tag}${code}`;
      foreign = !!what.foreign;
      tagged = true;
    }
    if (chance(0.05)) {
      code = `[DBNum${pick([1, 2, 3])}]${code}`;
      calls.push('numerals');
    }
    return { code, kind, condition: false, percents, calls, foreign, engineering, tag: tagged };
  }

  function dateSection(kind: Kind): Section {
    const calls: Difference[] = [];
    let code: string;
    let tagged = false;
    if (kind === 'date' && chance(0.15)) {
      const [marked, call] = pick(MARKED_DATES);
      code = marked;
      calls.push(call);
      if (call !== 'dayNames') kind = 'time';
    } else code = pick(kind === 'date' ? DATES : kind === 'time' ? TIMES : ELAPSED);
    let foreign = false;
    if (chance(0.2)) {
      const [tag, what] = pick(TAGS);
      code = `${tag}${code}`;
      if (what.call) {
        calls.push(what.call);
        if (tag.includes('F400')) kind = 'time';
        else if (kind !== 'elapsed') kind = 'date';
      }
      foreign = !!what.foreign;
      tagged = !what.call;
    }
    return { code, kind, condition: false, percents: 0, calls, foreign, engineering: false, tag: tagged };
  }

  // (a section of literals alone, with no `@`, is one for numbers, but the fourth)
  const textSection = (fourth: boolean): Section => {
    const code = pick(TEXTS);
    return { code, kind: fourth || code.includes('@') ? 'text' : 'number', condition: false, percents: 0, calls: [], foreign: false, engineering: false };
  };
  const anySection = (family: 'number' | 'date'): Section =>
    family === 'date'
      ? dateSection(pick(['date', 'date', 'time', 'elapsed'] as Kind[]))
      : chance(0.1)
        ? numberSection(pick(['exponent', 'fraction', 'general'] as Kind[]))
        : numberSection(pick(['number', 'number', 'number', 'percent'] as Kind[]));

  const out: Format[] = [];
  while (out.length < count) {
    const family = chance(0.3) ? 'date' : 'number';
    const n = pick([1, 1, 2, 2, 3, 4]);
    const sections: Section[] = [];
    for (let i = 0; i < n; i++) {
      const last = i === n - 1;
      if (i === 3 || (last && n > 1 && chance(0.3))) sections.push(textSection(i === 3));
      else if (i > 0 && chance(0.1)) sections.push({ ...numberSection('number'), code: '' });
      else sections.push(anySection(i > 0 && chance(0.15) ? (family === 'date' ? 'number' : 'date') : family));
    }
    // Conditions on the first two sections for numbers (at most two, as Excel allows).
    if (chance(0.25)) {
      const conditioned = sections.slice(0, 2).filter((s) => s.kind !== 'text');
      for (const s of conditioned.slice(0, chance(0.5) ? 2 : 1)) {
        s.code = `[${pick(OPERATORS)}${pick(OPERANDS)}]${s.code}`;
        s.condition = true;
      }
    }
    for (const s of sections) if (chance(0.15)) s.code = `${pick(COLOURS)}${s.code}`;
    out.push({ code: sections.map((s) => s.code).join(';'), sections });
  }
  return out;
}

/**
 * The families the grammar above makes seldom or never, `count` formats of them from `seed`: a text
 * section after conditional sections of numbers, dates or times; dates, times and time elapsed
 * chosen by conditions, negative numbers sent to a time; the half day alone (`a/p`, `A/P`, `AM/PM`,
 * 上午/下午); seconds with decimals past the thousandth. (The ends of the double range are among the
 * values of every family of numbers.)
 */
function familyFormats(count: number, seed: number): Format[] {
  const random = numbersFrom(seed);
  const pick = <T,>(list: readonly T[]) => list[Math.floor(random() * list.length)];
  const chance = (p: number) => random() < p;
  const section = (code: string, kind: Kind, calls: Difference[] = []): Section => ({ code, kind, condition: false, percents: (code.match(/%/g) ?? []).length, calls, foreign: false, engineering: false });
  const conditioned = (s: Section): Section => ({ ...s, code: `[${pick(OPERATORS)}${pick(OPERANDS)}]${s.code}`, condition: true });
  const NUMBER_BODIES = ['0', '0.00', '#,##0.00', '"欠"0', '"零"', '"非五"', 'General', '0.0%'];
  const TIME_BODIES: Array<[string, Kind]> = [['h:mm', 'time'], ['[h]:mm', 'elapsed'], ['[mm]:ss', 'elapsed'], ['h:mm:ss', 'time'], ['[h]:mm:ss.00', 'elapsed'], ['yyyy/m/d', 'date'], ['yyyy/m/d h:mm', 'date'], ['h"时"mm"分"', 'time']];
  const HALF_DAYS: Array<[string, Difference[]]> = [['a/p', ['letters']], ['A/P', []], ['AM/PM', []], ['上午/下午', ['halfDay']], ['[$-804]AM/PM', []]];
  const LONG_SECONDS: Array<[string, Kind]> = [['h:mm:ss.0000', 'time'], ['ss.0000', 'time'], ['mm:ss.00000', 'time'], ['[h]:mm:ss.0000', 'elapsed'], ['[ss].0000', 'elapsed'], ['yyyy/m/d hh:mm:ss.0000', 'date']];
  const TEXT_AFTER = ['@', '"文本"@', '"备注："@', '@"元"', '@"!"', '"（"@"）"'];
  const out: Format[] = [];
  while (out.length < count) {
    const family = pick(['text', 'text', 'times', 'times', 'halfDay', 'seconds'] as const);
    const sections: Section[] = [];
    if (family === 'text') {
      const times = chance(0.3);
      const n = pick([1, 2, 2]);
      for (let i = 0; i < n; i++) sections.push(times ? section(...pick(TIME_BODIES)) : section(pick(NUMBER_BODIES), 'number'));
      sections[0] = conditioned(sections[0]);
      if (n > 1 && chance(0.6)) sections[1] = conditioned(sections[1]);
      sections.push(section(pick(TEXT_AFTER), 'text'));
    } else if (family === 'times') {
      const n = pick([1, 2, 2, 3]);
      for (let i = 0; i < n; i++) sections.push(i > 0 && chance(0.25) ? section(pick(NUMBER_BODIES), 'number') : section(...pick(TIME_BODIES)));
      sections[0] = conditioned(sections[0]);
      if (n > 1 && chance(0.4)) sections[1] = conditioned(sections[1]);
    } else if (family === 'halfDay') {
      const [code, calls] = pick(HALF_DAYS);
      sections.push(section(code, 'time', calls));
    } else sections.push(section(...pick(LONG_SECONDS)));
    for (const s of sections) if (chance(0.15)) s.code = `${pick(COLOURS)}${s.code}`;
    out.push({ code: sections.map((s) => s.code).join(';'), sections });
  }
  return out;
}

/**
 * More families the grammar above makes seldom or never, `count` formats of them from `seed`: `AM/PM`
 * in mixed case, alone and beside other codes; literal texts holding the characters the reader's
 * marks are made of (the private use area from U+E000), quoted and escaped, before and after
 * numbers, exponents, percents, dates and times; two conditional sections of numbers, dates and
 * times that leave numbers no condition takes; fractions of a fixed denominator with no whole part
 * and time elapsed alone, given numbers at the ends of the double range and of Excel's days.
 */
function moreFamilyFormats(count: number, seed: number): Format[] {
  const random = numbersFrom(seed);
  const pick = <T,>(list: readonly T[]) => list[Math.floor(random() * list.length)];
  const chance = (p: number) => random() < p;
  const section = (code: string, kind: Kind, condition = false): Section => ({ code, kind, condition, percents: (code.match(/%/g) ?? []).length, calls: [], foreign: false, engineering: false });
  const MIXED = ['Am/Pm', 'AM/pm', 'am/PM', 'aM/pM', 'Am/pm', 'aM/Pm'];
  const HALF_DAY_BODIES: Array<[string, Kind]> = [['h:mm %', 'time'], ['%', 'time'], ['h:mm:ss %', 'time'], ['yyyy/m/d h:mm %', 'date'], ['% h"时"mm"分"', 'time'], ['[$-804]h:mm %', 'time'], ['[Red]hh:mm %', 'time']];
  const MARKS = ['\uE000', '\uE001', '\uE002', '\uE003', '\uE004', '\uE005', '\uE006', '\uE007', '\uE008', '\uE00A', '\uE00B', '\uE010', '\uE012', '\uE013', '\uE015', '\uE01F', '\uE020'];
  const MARKED_BODIES: Array<[string, Kind]> = [['0.00', 'number'], ['#,##0', 'number'], ['0.00e+00', 'exponent'], ['0.0E+0', 'exponent'], ['yyyy/m/d', 'date'], ['h:mm', 'time'], ['[h]:mm', 'elapsed'], ['General', 'general'], ['0.0%', 'percent'], ['h:mm A/P', 'time']];
  const CONDITIONED: Array<[string, Kind]> = [['0', 'number'], ['0.00', 'number'], ['yyyy/m/d', 'date'], ['h:mm', 'time'], ['[h]:mm', 'elapsed'], ['yyyy/m/d h:mm', 'date'], ['"零"', 'number']];
  const GAPS: Array<[number, number]> = [[1, 2], [0, 1], [-1, 1], [0.5, 1.5], [-100, 100]];
  const AT_THE_ENDS: Array<[string, Kind]> = [['0/8', 'fraction'], ['?/8', 'fraction'], ['#/8', 'fraction'], ['?/10', 'fraction'], ['"约"?/100', 'fraction'], ['0/2', 'fraction'], ['# ?/8', 'fraction'], ['[h]', 'elapsed'], ['[mm]', 'elapsed'], ['[ss]', 'elapsed'], ['[h]"时"', 'elapsed'], ['[ss].000', 'elapsed'], ['[h]:mm', 'elapsed']];
  const ENDS = [1e308, -1e308, 2e307, -2e307, 1.7e307, 2958465.9999999, -2958465.9999999, 2958465.99999, 2958465.5, 2958465.99999999];
  const out: Format[] = [];
  while (out.length < count) {
    const family = pick(['halfDayCase', 'marks', 'marks', 'unmatched', 'ends'] as const);
    const sections: Section[] = [];
    let values: readonly number[] | undefined;
    if (family === 'halfDayCase') {
      const [body, kind] = pick(HALF_DAY_BODIES);
      sections.push(section(body.replace('%', pick(MIXED)), kind));
      if (chance(0.3)) sections.push(section(...pick([['0.00', 'number'], ['h:mm Am/Pm', 'time'], ['"负"0', 'number']] as Array<[string, Kind]>)));
    } else if (family === 'marks') {
      const [body, kind] = pick(MARKED_BODIES);
      const text = () => `${pick(MARKS)}${pick(['', 'x', 'ap', '年', '1'])}`;
      const literal = () => (chance(0.25) ? `\\${pick(MARKS)}` : `"${text()}"`);
      const after = kind === 'exponent' && chance(0.4) ? `"${pick(MARKS)}E"` : chance(0.5) ? literal() : '';
      sections.push(section(`${chance(0.6) ? literal() : ''}${body}${after}`, kind));
      if (chance(0.3)) sections.push(section(`${literal()}@`, 'text'));
    } else if (family === 'unmatched') {
      const [low, high] = pick(GAPS);
      for (const condition of [`[<${low}]`, `[>=${high}]`]) {
        const [code, kind] = pick(CONDITIONED);
        sections.push(section(`${condition}${code}`, kind, true));
      }
      if (chance(0.4)) sections.push(section('"文本"@', 'text'));
      values = [(low + high) / 2, low, high, -(low + high) / 2];
    } else {
      const [code, kind] = pick(AT_THE_ENDS);
      sections.push(section(code, kind));
      if (chance(0.3)) sections.push(section(...pick([['0.00', 'number'], ['?/10', 'fraction'], ['[h]', 'elapsed']] as Array<[string, Kind]>)));
      values = ENDS;
    }
    out.push({ code: sections.map((s) => s.code).join(';'), sections, values });
  }
  return out;
}

// ---- values --------------------------------------------------------------------------------------

const HALVES = [-3, -2, -1, 0, 1, 2, 3, 4, 5, 6].flatMap((place) => [0.5 * 10 ** -place, 1.5 * 10 ** -place, 2.5 * 10 ** -place]).concat([1.005, 2.675, 1234.565, 0.285, 0.145, 4155731201171.875]);
/** The least normal number, Excel's least (2.2251E-308); the subnormal ones below it. */
const LEAST_NORMAL = 2.2250738585072014e-308;
// (the ends of the double range: the least normal number, the largest subnormal one, one of its own digits, the smallest, the largest)
const MAGNITUDES = [0, 1e-7, 1.23e-7, 1e-300, LEAST_NORMAL, 2.225073858507201e-308, 1e-310, 5e-324, 1e15, 123456789012345.67, 9.99e20, 1e21, 1.5e21, 1.2345678901234567e300, 1.7976931348623157e308];
const NUMBERS = [...HALVES, ...MAGNITUDES].flatMap((v) => [v, -v]);
const SERIALS = [0, 1, 59, 60, 61, 46086, 46086.5625, 46086.9999999, 46086.99999999, 2958465, 2958465.5, 2958465.999999, 2958465.9999999, 2958466, -0.25, -1, -1.5, 0.0123, 1.75];
const TEXT_VALUES = ['药品', '', 'abc'];

// ---- the expected texts ---------------------------------------------------------------------------

/** The first number past Excel's last day, 9999-12-31. */
const PAST_LAST_DAY = 2958466;

/** Excel's days: the formatter's text of a date out of them is empty. */
const EXCEL_DAYS = { dateErrorThrows: false, dateErrorNumber: false, dateSpanLarge: false, overflow: '' } as const;

/** A number to its 15 significant digits, but where they would take it past the largest number or below the least normal one. */
const fifteen = (v: number) => {
  const taken = Number(Math.abs(v).toPrecision(15));
  return taken === Infinity || (taken < LEAST_NORMAL && Math.abs(v) >= LEAST_NORMAL) ? v : Math.sign(v) * taken;
};

/** The fixed denominator of a fraction with no whole part before its numerator (`?/8`), else 0. */
const fixedNumerator = (code: string) => Number(/^[^#0?]*[#0?]+\/([1-9]\d*)(?![\d#?])/.exec(code.replace(/"[^"]*"|\[[^\]]*\]|[\\_*]./g, ''))?.[1] ?? 0);

/** Time elapsed with no other part of a time and no decimals of a second (`[h]`, `[ss]"秒"`). */
const elapsedAlone = (code: string) => !/[a-z0]/i.test(code.replace(/"[^"]*"|\[[^\]]*\]|[\\_*]./g, ''));

/** A section's code without its condition. */
const withoutCondition = (code: string) => code.replace(/\[(?:<[=>]?|>=?|=)-?[.\d]+\]/, '');

/**
 * The section of `numbers` the formatter chooses for `v`, and whether it writes a number's minus
 * there: asked of a format of the same sections and conditions, each showing its own mark beside
 * the number; null where none takes it.
 */
function chosenSection(numbers: readonly Section[], v: number): { index: number; minus: boolean } | null {
  const twin = numbers.map((s, i) => `${s.condition ? /\[[<>=][^\]]*\]/.exec(s.code)![0] : ''}"§${i}"0.0E+0`).join(';');
  const text = theirs(twin, v);
  const mark = /§(\d)/.exec(text);
  return mark ? { index: Number(mark[1]), minus: text.startsWith('-') } : null;
}

const isDate = (s: Section) => s.kind === 'date' || s.kind === 'time' || s.kind === 'elapsed';

interface Expected {
  /** The text the Chinese edition shows (undefined: the differences met are tested by tests of their own). */
  text?: string;
  differences: Difference[];
}

/** What the Chinese edition shows of `value` under `f`, from the formatter's texts, and the differences that made it so. */
function expectedOf(f: Format, value: unknown, date1904: boolean): Expected {
  const differences: Difference[] = [];
  const met = (d: Difference, applies = true) => {
    if (applies && !differences.includes(d)) differences.push(d);
  };
  if (typeof value === 'boolean') {
    const text = value ? 'TRUE' : 'FALSE';
    met('booleans', theirs(f.code, value) !== text);
    return { text, differences };
  }
  const numbers = f.sections.slice(0, 3).filter((s) => s.kind !== 'text');
  const called = f.sections.flatMap((s) => s.calls);
  // `AM/PM` in mixed case: what the formatter shows of it in capitals.
  if (/am\/pm/i.test(f.code.replace(/AM\/PM|am\/pm/g, ''))) {
    const upper = (code: string) => code.replace(/am\/pm/gi, 'AM/PM');
    const expected = expectedOf({ ...f, code: upper(f.code), sections: f.sections.map((s) => ({ ...s, code: upper(s.code) })) }, value, date1904);
    return { ...expected, differences: [...expected.differences, ...(expected.text !== theirs(f.code, value) ? (['halfDayCase'] as const) : [])] };
  }
  // Codes the formatter reads otherwise: what it shows of the code Excel reads them as (the
  // grammar's literals hold no `e+`, `e-`, `,.`).
  const lower = numbers.filter((s) => /e[+-]/.test(s.code));
  if (lower.length) {
    const upper = { ...f, code: f.code.replace(/e([+-])/g, 'E$1'), sections: f.sections.map((s) => ({ ...s, code: s.code.replace(/e([+-])/g, 'E$1') })) };
    const expected = expectedOf(upper, value, date1904);
    const text = typeof value === 'number' ? expected.text?.replace(/E(?=[+-]?\d)/g, 'e') : expected.text;
    // (exponents in upper case beside them, of General or of a section of exponents: which one wrote it not told here)
    if (numbers.some((s) => /E[+-]/.test(s.code) || s.kind === 'general' || s.condition)) return { differences: [...expected.differences, 'lowerExponent'] };
    return { text, differences: [...expected.differences, ...(text !== theirs(f.code, value) ? (['lowerExponent'] as const) : [])] };
  }
  const commaBeforePoint = /([0#?])(,+)\.([0#?]*)/g;
  if (commaBeforePoint.test(f.code)) {
    const moved = (code: string) => code.replace(commaBeforePoint, '$1.$3$2');
    const expected = expectedOf({ ...f, code: moved(f.code), sections: f.sections.map((s) => ({ ...s, code: moved(s.code) })) }, value, date1904);
    return { ...expected, differences: [...expected.differences, ...(expected.text !== theirs(f.code, value) ? (['commaBeforePoint'] as const) : [])] };
  }
  // A second's decimals past the thousandth: what the formatter shows of the code with three of them.
  const longSeconds = /([sS]\]?\.000)0+/g;
  if (longSeconds.test(f.code)) {
    const cut = (code: string) => code.replace(longSeconds, '$1');
    const expected = expectedOf({ ...f, code: cut(f.code), sections: f.sections.map((s) => ({ ...s, code: cut(s.code) })) }, value, date1904);
    return { ...expected, differences: [...expected.differences, ...(expected.text !== theirs(f.code, value) ? (['secondDecimals'] as const) : [])] };
  }
  // A text section after conditions: the texts go through it alone, the numbers through the other sections.
  const conditional = f.sections.some((s) => s.condition);
  const textAt = conditional ? f.sections.findIndex((s, i) => i < 3 && s.kind === 'text') : -1;
  if (textAt >= 0 && f.sections.length > 1 && theirs(f.code, 0) !== '(refused)') {
    const sections = typeof value === 'string' ? [f.sections[textAt]] : f.sections.filter((_, i) => i !== textAt);
    const expected = expectedOf({ code: sections.map((s) => s.code).join(';'), sections }, value, date1904);
    return { ...expected, differences: [...expected.differences, ...(expected.text !== theirs(f.code, value) ? (['textSection'] as const) : [])] };
  }
  if (typeof value === 'string') {
    // (a code the formatter reads only once marked, 上午/下午 or `a/p` alone: named)
    if (called.length && theirs(f.code, value) === '(refused)') return { differences: called };
    return { text: theirs(f.code, value), differences };
  }
  const v = value as number;
  // A fraction of a fixed denominator with no whole part before its numerator, which the number
  // would take past the largest number: the plain value.
  if (numbers.some((s) => s.kind === 'fraction' && Math.abs(v) * fixedNumerator(s.code) === Infinity)) {
    met('fractionOverflow');
    return { text: '(refused)', differences };
  }
  // The differences whose texts are the subject of tests of their own: named, not laid out here.
  const named = called.filter((d) => d !== 'system');
  if (numbers.some((s) => s.kind === 'fraction')) named.push('fractionLayout', 'fractions');
  if (v === 0 && numbers.some((s) => s.engineering)) named.push('engineering');
  // (a subnormal number: the formatter took it for zero)
  if (v !== 0 && Math.abs(v) < LEAST_NORMAL) named.push('subnormal');
  if (named.length) return { differences: named };

  const dates = numbers.filter(isDate);
  const one = numbers.length === 1 && !conditional;
  const system = called.includes('system');
  const percents = Math.max(0, ...numbers.map((s) => s.percents));
  if (percents > 1 && !one) return { differences: ['percents'] };
  if (theirs(f.code, 0) === '(refused)') return { text: '(refused)', differences };
  if (percents && v !== 0 && !(Math.abs(v) * 100 ** percents < Infinity)) {
    // (multiplied past the largest number by the percent signs of a section: the plain value)
    met('percents');
    return { text: '(refused)', differences };
  }
  if (dates.length) {
    const options = system ? { ...EXCEL_DAYS, locale: 'zh-CN' } : EXCEL_DAYS;
    met('system', system);
    if (!one) {
      // Dates among sections of numbers, or chosen by condition: the section the formatter chooses
      // (by the value as the file holds it), laid out alone where it is one of dates or times; a
      // negative number there shows nothing, but a time in the 1904 date system, with the minus
      // the formatter writes there for a number; a language tag names the language of its own
      // section alone.
      if (fifteen(v) !== v) return { differences: ['significant'] };
      if (numbers.some((s) => s.kind === 'elapsed') && Math.abs(v) >= PAST_LAST_DAY - 1 / 86400) return { differences: ['days'] };
      if (f.sections.some((s) => s.tag)) return { differences: ['ownSection'] };
      const chosen = chosenSection(numbers, v);
      const s = chosen && numbers[chosen.index];
      // (a section tagged as the system's long date or time is that date or time, whatever else it holds)
      const kind = s && (/\[\$-(?:f800|x-sysdate)\]/i.test(s.code) ? 'date' : /\[\$-(?:f400|x-systime)\]/i.test(s.code) ? 'time' : s.kind);
      if (!s && theirs(f.code, v) === '######') {
        // (none of two conditional sections takes it: Excel's ######, whatever they hold)
        met('unmatched', theirs(f.code, v, options) !== '######');
        return { text: '######', differences };
      }
      if (!s || !isDate(s)) {
        const text = theirs(f.code, v, options);
        met('days', text !== theirs(f.code, v));
        return { text, differences };
      }
      const alone = withoutCondition(s.code);
      if (v < 0) {
        if (!date1904 || kind === 'date') {
          met('days', theirs(f.code, v) !== '');
          return { text: '', differences };
        }
        met('negativeTimes');
        const time = theirs(alone, -v, options);
        return { text: time === '' ? '' : `${chosen.minus ? '-' : ''}${time}`, differences };
      }
      const moved = date1904 && kind !== 'elapsed' ? v + 1462 : v;
      met('date1904', moved !== v);
      const text = theirs(alone, moved, options);
      met('days', text !== theirs(alone, moved));
      return { text, differences };
    }
    const [s] = numbers;
    if (s.kind === 'elapsed' && Math.abs(v) >= PAST_LAST_DAY) {
      // (time elapsed past the last day: nothing, with minutes and seconds beside the hours or without)
      met('days', theirs(f.code, v, options) !== '');
      return { text: '', differences };
    }
    if (s.kind === 'elapsed' && elapsedAlone(s.code) && Math.round(Math.abs(v) * 86400) >= PAST_LAST_DAY * 86400) {
      // (time elapsed alone that rounds to the second past the last day: nothing, as beside minutes)
      met('lastDay', theirs(f.code, v, options) !== '');
      return { text: '', differences };
    }
    if (v < 0) {
      if (date1904 && (s.kind === 'time' || s.kind === 'elapsed')) {
        met('negativeTimes');
        const time = theirs(f.code, -v, options);
        return { text: time === '' ? '' : `-${time}`, differences };
      }
      met('days', theirs(f.code, v) !== '');
      return { text: '', differences };
    }
    const moved = date1904 && s.kind !== 'elapsed' ? v + 1462 : v;
    met('date1904', moved !== v);
    const text = theirs(f.code, moved, options);
    met('days', text !== theirs(f.code, moved, system ? { locale: 'zh-CN' } : undefined));
    return { text, differences };
  }
  // Numbers.
  const x = fifteen(v);
  met('significant', theirs(f.code, x) !== theirs(f.code, v));
  let code = f.code;
  if (numbers.some((s) => s.foreign)) {
    // (a language tag's names, the system's symbols: the symbols of English, which are zh-CN's)
    code = code.replace(/\[\$([^\]-]*)-(?:407|40C)\]/g, '[$$$1-409]');
    met('symbols', theirs(code, x) !== theirs(f.code, x));
  }
  met('percents', percents > 1 && x !== 0);
  const scaled = percents > 1 ? x * 100 ** (percents - 1) : x;
  if (one && x < 0) {
    const text = `-${theirs(code, -scaled)}`;
    met('minus', text !== theirs(code, scaled));
    return { text, differences };
  }
  return { text: theirs(code, scaled), differences };
}

// ---- the test ------------------------------------------------------------------------------------

describe('number formats over their grammar: the formatter\'s texts but for the Chinese edition\'s own differences', () => {
  const all = [...formats(1500, 58), ...familyFormats(400, 59), ...moreFamilyFormats(400, 60)];
  const valuesOf = (f: Format): unknown[] => {
    const numbers = f.sections.slice(0, 3).filter((s) => s.kind !== 'text');
    return [...(f.values ?? []), ...(numbers.some(isDate) ? SERIALS : []), ...(numbers.some((s) => !isDate(s)) || !numbers.length ? NUMBERS : []), ...TEXT_VALUES, true, false];
  };
  const met = new Map<Difference, number>();
  const wrong: string[] = [];
  let compared = 0;
  for (const f of all) {
    for (const value of valuesOf(f)) {
      for (const date1904 of [false, true]) {
        const expected = expectedOf(f, value, date1904);
        for (const d of expected.differences) met.set(d, (met.get(d) ?? 0) + 1);
        if (expected.text === undefined) continue;
        compared++;
        const text = ours(f.code, value, date1904);
        if (text !== expected.text) wrong.push(`${f.code} of ${JSON.stringify(value)}${date1904 ? ' (1904)' : ''}: ${JSON.stringify(text)}, expected ${JSON.stringify(expected.text)}${expected.differences.length ? ` (${expected.differences.join(', ')})` : ''}`);
      }
    }
  }

  it('every text is the formatter\'s, or what a named difference makes of it', () => {
    expect(wrong.slice(0, 30), `${wrong.length} texts differ`).toEqual([]);
  });

  it('the grammar meets every difference, and each is named in the README', () => {
    expect(Object.keys(formatterDifferences).filter((d) => !met.has(d as Difference))).toEqual([]);
    const readme = readFileSync(fixturePath('../../../README.md'), 'utf8').replace(/\s+/g, ' ');
    expect(Object.values(formatterDifferences).filter((phrase) => !readme.includes(phrase))).toEqual([]);
  });
});

// ---- the formats where the formatter may be wrong, LibreOffice the second witness ----------------

/** A section the witness's grammar makes: a fraction (its whole part's, numerator's and denominator's placeholders) or an exponent (its mantissa's). */
interface WitnessSection {
  fraction: boolean;
  whole: string;
  numerator: string;
  denominator: string;
  mantissa: string;
}

/**
 * Fractions and exponents the grammar makes beside the others: a fraction of every whole part, literal
 * between the parts, numerator and denominator (placeholders of each kind, fixed denominators), an
 * exponent of every mantissa, code (`E+`, `E-`, `e+`, `e-`) and count of digits, literals around
 * each, one section or a second for negative numbers; `count` distinct formats from `seed`.
 */
function witnessFormats(count: number, seed: number): Array<{ code: string; fraction: boolean; sections: WitnessSection[] }> {
  const random = numbersFrom(seed);
  const pick = <T,>(list: readonly T[]) => list[Math.floor(random() * list.length)];
  const WHOLES = ['', '#', '0', '?', '##0'];
  const BETWEEN = [' ', ' ', '"又"', '" 又 "'];
  const NUMERATORS = ['?', '??', '#', '0', '00', '#?'];
  const DENOMINATORS = ['?', '??', '???', '#', '##', '0', '00', '?0', '0?', '#0', '2', '4', '8', '10', '16', '100'];
  const MANTISSAS = ['0', '0.0', '0.00', '#.##', '##0.0', '00.0', '#0.0#', '0.###', '###.##'];
  const EXPONENT_CODES = ['E+', 'E-', 'e+', 'e-'];
  const AROUND = [['', ''], ['', ''], ['"¥"', ''], ['', '"元"'], ['"约"', '"件"'], ['(', ')']];
  const section = (fraction: boolean): [string, WitnessSection] => {
    const [before, after] = pick(AROUND);
    const whole = fraction ? pick(WHOLES) : '';
    const parts = { fraction, whole, numerator: fraction ? pick(NUMERATORS) : '', denominator: fraction ? pick(DENOMINATORS) : '', mantissa: fraction ? '' : pick(MANTISSAS) };
    const body = fraction ? `${whole}${whole ? pick(BETWEEN) : ''}${parts.numerator}/${parts.denominator}` : `${parts.mantissa}${pick(EXPONENT_CODES)}${pick(['0', '00', '000'])}`;
    return [`${before}${body}${after}`, parts];
  };
  const out = new Map<string, { code: string; fraction: boolean; sections: WitnessSection[] }>();
  while (out.size < count) {
    const fraction = random() < 0.6;
    const sections = Array.from({ length: random() < 0.7 ? 1 : 2 }, () => section(fraction));
    const code = sections.map(([c]) => c).join(';');
    out.set(code, { code, fraction, sections: sections.map(([, parts]) => parts) });
  }
  return [...out.values()];
}

/**
 * The difference named that a text of LibreOffice's is of the page's, for a value under a section
 * the witness's grammar made; undefined for any other.
 */
function libreOfficeDifference(section: WitnessSection, value: number, ours: string, theirs: string): WitnessDifference | undefined {
  const bare = (text: string) => text.replace(/ /g, '');
  if (!section.fraction) {
    const decimals = section.mantissa.split('.')[1];
    return decimals !== undefined && /^#*$/.test(decimals) && ours.replace(/\.(?=[Ee])/, '') === theirs ? 'trailingPoint' : undefined;
  }
  const x = Math.abs(value);
  const part = section.whole ? x % 1 : x;
  const fixed = /^\d+$/.test(section.denominator) ? Number(section.denominator) : 0;
  // (a numerator of a half, the product's 12 significant digits: LibreOffice's rounding of the binary product goes either way)
  if (fixed && Number((part * fixed).toPrecision(12)) % 1 === 0.5) return 'fractionHalves';
  if (!ours.includes('/') && !theirs.includes('/') && bare(ours) === bare(theirs) && theirs.length < ours.length) return 'fractionBlanks';
  if (section.whole && !section.whole.includes('0') && x < 1 && /(?:^|\D)0+\/\d/.test(ours) && bare(theirs) === bare(ours).replace(/(\d+\/)/, '0$1')) return 'zeroWhole';
  return undefined;
}
type WitnessDifference = keyof typeof libreOfficeDifferences;

/** A witness's cell: its format (by its index among the file's formats) and its value, a number or a text. */
interface WitnessCell {
  format: number;
  value: number | string;
}

const inline = (ref: string, text: string, style = 0) => `<c r="${ref}"${style ? ` s="${style}"` : ''} t="inlineStr"><is><t>${text.replace(/&/g, '&amp;').replace(/</g, '&lt;')}</t></is></c>`;

/**
 * The files of a witness: each cell in a row of its own below the title row, its format's code in
 * column A and the cell in column B under that format; an .xlsx file (its styles named in the
 * workbook's relationships too, where LibreOffice looks for them) and an .xls file, in the 1904 date
 * system where asked.
 */
const witnessFiles = {
  xlsx(codes: readonly string[], cells: readonly WitnessCell[], date1904 = false): Uint8Array {
    const rows = cells.map(({ format, value }, i) => `<row r="${i + 2}">${inline(`A${i + 2}`, codes[format])}${typeof value === 'number' ? `<c r="B${i + 2}" s="${format + 1}"><v>${value}</v></c>` : inline(`B${i + 2}`, value, format + 1)}</row>`);
    const workbook = `<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">${date1904 ? '<workbookPr date1904="1"/>' : ''}<sheets><sheet name="数据" sheetId="1" r:id="rId1"/></sheets></workbook>`;
    const entries = xlsxEntries({ sheet: headerRow + rows.join(''), styles: stylesWith(codes.map((code, i) => ({ id: 164 + i, code }))), workbook });
    const styles = '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>';
    return new Uint8Array(zipOf(entries.map((e) => (e.name === 'xl/_rels/workbook.xml.rels' ? { ...e, text: e.text!.replace('</Relationships>', styles) } : e))));
  },
  xls(codes: readonly string[], cells: readonly WitnessCell[], date1904 = false): Uint8Array {
    return new Uint8Array(
      xlsOf(XLSX.utils.aoa_to_sheet([['格式', '单元格'], ...cells.map(({ format }) => [codes[format]])]), (written: Buffer) => {
        const ids = codes.map((_, i) => 164 + i);
        const records = [...(date1904 ? [biffRecord(0x0022, Buffer.from([1, 0]))] : []), ...codes.map((code, i) => formatRecord(ids[i], code))];
        const { stream, first } = withCellFormats(written, ids, records);
        return beforeEnd(Buffer.concat(cells.map(({ format, value }, i) => (typeof value === 'number' ? numberRecord(1 + i, 1, first + format, value) : labelRecord(1 + i, 1, first + format, value)))))(stream);
      }),
    );
  },
};

/** LibreOffice's texts of column B of each of `files` (by name), converted before the block's tests by one LibreOffice in a zh-CN locale. */
function libreOfficeTexts(files: Record<string, Uint8Array>): Record<string, Promise<string[]>> {
  const soffice = sofficeConverter({ locale: 'zh_CN.UTF-8' });
  const work = mkdtempSync(join(tmpdir(), 'brivane-witness-'));
  afterAll(async () => {
    await soffice.dispose();
    rmSync(work, { recursive: true, force: true });
  });
  const texts: Record<string, Promise<string[]>> = {};
  beforeAll(() => {
    Object.entries(files).forEach(([name, bytes], n) => {
      const file = join(work, `formats-${n}.${bytes[0] === 0x50 ? 'xlsx' : 'xls'}`);
      writeFileSync(file, bytes);
      texts[name] = soffice.convert(file, 'csvUtf8').then((csv) => csvRows(new TextDecoder().decode(csv)).slice(1).map((row) => row[1]));
      texts[name].catch(() => undefined);
    });
  });
  return texts;
}

const FRACTION_VALUES = [0, 0.25, 0.5, 1.25, 2, -1.25, 3.14159, 0.3, 1.99, 1234.5678, 0.015];
const EXPONENT_VALUES = [0, 1234, -1234, 0.001, 46086.5, 1.5e-7, 9.995, 123456789, -0.00012345];

describe('fractions and exponents, 450 formats to a file: LibreOffice the second witness where the formatter may be wrong', () => {
  const formats = witnessFormats(450, 66);
  const random = numbersFrom(67);
  // (four values of each format, in a row each: the format's code, then the value)
  const cells = formats.flatMap(({ fraction }, f) => {
    const values = [...(fraction ? FRACTION_VALUES : EXPONENT_VALUES)];
    return Array.from({ length: 4 }, () => ({ format: f, value: values.splice(Math.floor(random() * values.length), 1)[0] }));
  });
  const codes = formats.map(({ code }) => code);
  const files = { xlsx: witnessFiles.xlsx(codes, cells), xls: witnessFiles.xls(codes, cells) };
  const theirs = libreOfficeTexts(files);

  const met = new Map<WitnessDifference, number>();
  it.each(Object.keys(files))('.%s: the pages\' texts are LibreOffice\'s, or differ as a difference named', async (ext) => {
    const ours = ((await read(files[ext as keyof typeof files], '线下发票')).rows as string[][]).slice(1).map((row) => row[1]);
    const lo = await theirs[ext];
    const wrong: string[] = [];
    cells.forEach(({ format: f, value }, i) => {
      if (ours[i] === lo[i]) return;
      const { code, sections } = formats[f];
      const why = libreOfficeDifference(sections[value < 0 && sections.length > 1 ? 1 : 0], value, ours[i], lo[i]);
      if (why) met.set(why, (met.get(why) ?? 0) + 1);
      else wrong.push(`${code} of ${value}: ${JSON.stringify(ours[i])}, LibreOffice ${JSON.stringify(lo[i])}`);
    });
    expect(wrong.slice(0, 20), `${wrong.length} texts differ`).toEqual([]);
  }, sofficeTestTimeout(2));

  it('the differences met are those named for fractions and exponents, each in the README', () => {
    expect([...met.keys()].sort()).toEqual(['fractionBlanks', 'fractionHalves', 'trailingPoint', 'zeroWhole']);
    const readme = readFileSync(fixturePath('../../../README.md'), 'utf8').replace(/\s+/g, ' ');
    expect([...met.keys()].map((d) => libreOfficeDifferences[d]).filter((phrase) => !readme.includes(phrase))).toEqual([]);
  });
});

// ---- the families of the Chinese edition's own readings, LibreOffice the second witness ----------

/** A format of the witness's families: its family, and its sections for numbers (their codes, conditions and kinds). */
interface FamilyFormat {
  code: string;
  family: 'text' | 'times' | 'halfDay' | 'seconds' | 'ends' | 'halfDayCase' | 'overflow' | 'unmatched' | 'marks';
  numbers: Section[];
}

/**
 * Formats of the families, made from their grammars: a text section after one or two conditional
 * sections of numbers; times and time elapsed chosen by conditions that send negative numbers to a
 * time (a date only where none goes); the half day alone; seconds with decimals past the
 * thousandth; General, exponents and fixed decimals for the ends of the double range; `AM/PM` in
 * mixed case; fractions of a fixed denominator with no whole part and time elapsed alone at the ends
 * of the double range and the last day; two conditional sections that leave numbers no condition
 * takes; literal texts holding the characters the reader's marks are made of. `count` of each of the
 * first two from `seed`, every one of the others.
 */
function familyWitnessFormats(count: number, seed: number): FamilyFormat[] {
  const random = numbersFrom(seed);
  const pick = <T,>(list: readonly T[]) => list[Math.floor(random() * list.length)];
  const section = (code: string, kind: Kind, condition = false): Section => ({ code, kind, condition, percents: 0, calls: [], foreign: false, engineering: false });
  const out = new Map<string, FamilyFormat>();
  const add = (family: FamilyFormat['family'], numbers: Section[], text = '') => {
    const code = [...numbers.map((s) => s.code), ...(text ? [text] : [])].join(';');
    out.set(code, { code, family, numbers });
  };
  const NUMBERS_OF = ['0', '0.00', '#,##0', '"欠"0', '"零"', '"非五"', '0.0"件"'];
  const TEXTS_OF = ['"文本"@', '"备注："@', '@"元"', '@"!"', '"（"@"）"', '@'];
  const FIRST = ['[>100]', '[<0]', '[=0]', '[<>5]', '[>=1]', '[<=-1]', '[>0]'];
  const SECOND = ['[<-100]', '[<0]', '[=5]', '[>=0]', ''];
  for (let i = 0; i < count; i++) {
    const first = section(`${pick(FIRST)}${pick(NUMBERS_OF)}`, 'number', true);
    const second = i % 2 ? [] : [pick(SECOND)].map((c) => section(`${c}${pick(NUMBERS_OF)}`, 'number', c !== ''));
    add('text', [first, ...second], pick(TEXTS_OF));
  }
  // (a condition that takes no negative number before a date; a time or time elapsed wherever one may go)
  const TIMES_OF: Array<[string, Kind]> = [['h:mm', 'time'], ['[h]:mm', 'elapsed'], ['[mm]:ss', 'elapsed'], ['h:mm:ss', 'time'], ['[h]:mm:ss', 'elapsed']];
  const DATES_OF: Array<[string, Kind]> = [['yyyy/m/d', 'date'], ['yyyy/m/d h:mm', 'date']];
  for (let i = 0; i < count; i++) {
    const positive = pick(['[>0]', '[>=1]', '[=1]', '[>0.5]']);
    const anyNumber = pick(['[<0]', '[<=-1]', '[<1]', '[<>1]', '[=-0.5]']);
    const [shape, kinds] = pick([
      [`${positive}`, [...TIMES_OF, ...DATES_OF]],
      [`${anyNumber}`, TIMES_OF],
    ] as const);
    const [code, kind] = pick(kinds);
    const [secondCode, secondKind] = pick(TIMES_OF);
    add('times', [section(`${shape}${code}`, kind, true), section(secondCode, secondKind)]);
  }
  for (const code of ['a/p', 'A/P', 'AM/PM', '上午/下午', '[$-804]AM/PM', '[Red]a/p']) add('halfDay', [section(code, 'time')]);
  for (const [code, kind] of [['h:mm:ss.0000', 'time'], ['ss.0000', 'time'], ['mm:ss.00000', 'time'], ['[h]:mm:ss.0000', 'elapsed'], ['yyyy/m/d hh:mm:ss.0000', 'date']] as const) add('seconds', [section(code, kind)]);
  for (const code of ['General', '0.00E+00', '##0.0E+0', '#.##E+000', '0.000', '#,##0']) add('ends', [section(code, code === 'General' ? 'general' : code.includes('E') ? 'exponent' : 'number')]);
  for (const code of ['h:mm Am/Pm', 'h:mm AM/pm', 'h:mm am/PM', 'h:mm aM/pM', 'Am/pm', 'h:mm:ss Am/Pm', 'h:mm A/p', 'h:mm a/P']) add('halfDayCase', [section(code, 'time')]);
  for (const [code, kind] of [['0/8', 'fraction'], ['?/8', 'fraction'], ['#/8', 'fraction'], ['?/10', 'fraction'], ['"约"?/100', 'fraction'], ['[h]', 'elapsed'], ['[mm]', 'elapsed'], ['[ss]', 'elapsed']] as const) add('overflow', [section(code, kind)]);
  for (const [first, firstKind, second, secondKind] of [
    ['[<1]0', 'number', '[>=2]0', 'number'],
    ['[<1]0', 'number', '[>=2]yyyy/m/d', 'date'],
    ['[<1]h:mm', 'time', '[>=2]h:mm', 'time'],
    ['[<1]yyyy/m/d', 'date', '[>=2]0.00', 'number'],
    ['[<1]h:mm', 'time', '[>=2][h]:mm', 'elapsed'],
  ] as const)
    add('unmatched', [section(first, firstKind, true), section(second, secondKind, true)]);
  add('unmatched', [section('[<1]h:mm', 'time', true), section('[>=2]h:mm', 'time', true)], '"文本"@');
  for (const [code, kind] of [
    ['[DBNum1]"\uE002x"0', 'number'],
    ['0.00e+00"\uE008E"', 'exponent'],
    ['"\uE010"0.00e+00', 'exponent'],
    ['"\uE013"yyyy aaa', 'date'],
    ['"\uE007"h:mm AM/PM', 'time'],
    ['"\uE004ap"0.00', 'number'],
    ['yyyy/m/d aaaa"\uE006"', 'date'],
    ['\\\uE011 0', 'number'],
  ] as const)
    add('marks', [section(code, kind)]);
  return [...out.values()];
}

/** The values of each family. */
const FAMILY_VALUES: Record<FamilyFormat['family'], Array<number | string>> = {
  text: [-500, -50, -3, 0, 3, 5, 12, 500, 'abc', '12', '药品'],
  times: [-1.5, -0.25, -0.75, 0.25, 1.5, 46086.5625],
  halfDay: [0.2, 0.5416, 46086.75, 0],
  // (days after 1900-02-28, which LibreOffice counts otherwise: every code of the family holds a time of day, one a date)
  seconds: [46086.5, 46087.5625, 46086.0123456, 46086.123456789],
  ends: [LEAST_NORMAL, -LEAST_NORMAL, 2.225073858507201e-308, 1e-310, 5e-324, -5e-324, 1.7976931348623157e308, -1.7976931348623157e308],
  halfDayCase: [0.2, 0.5416, 46086.75, 0],
  overflow: [1e308, -1e308, 2e307, 2958465.9999999, 2958465.5, 1.25],
  unmatched: [1.5, 0.5, 2.5],
  marks: [12, 1234, 46086.75],
};

describe('the families of the Chinese edition\'s own readings: LibreOffice the second witness, the program\'s rule deciding where LibreOffice shares a fault', () => {
  const formats = familyWitnessFormats(24, 68);
  const cells = formats.flatMap((f, i) => FAMILY_VALUES[f.family].map((value) => ({ f, format: i, value })));
  const codes = formats.map(({ code }) => code);
  const files = {
    '.xlsx': witnessFiles.xlsx(codes, cells),
    '.xlsx of the 1904 date system': witnessFiles.xlsx(codes, cells, true),
    '.xls': witnessFiles.xls(codes, cells),
    '.xls of the 1904 date system': witnessFiles.xls(codes, cells, true),
  };
  const libreOffice = libreOfficeTexts(files);

  /**
   * Why LibreOffice's text of `value` under `f` differs from the page's (undefined: no difference
   * named); in the 1904 date system `date1904`.
   */
  function familyDifference(f: FamilyFormat, value: number | string, date1904: boolean, ours: string, lo: string): WitnessDifference | undefined {
    if (typeof value !== 'number') return undefined;
    const bare = (text: string) => text.replace(/^-/, '');
    const chosen = chosenSection(f.numbers, value);
    const s = chosen && f.numbers[chosen.index];
    switch (f.family) {
      case 'text':
        if (!chosen) return 'unmatchedNumber';
        return bare(ours) === bare(lo) ? 'conditionMinus' : undefined;
      case 'times':
        if (!date1904 && value < 0 && ours === '' && lo !== '') return 'negativeTime1900';
        if (!date1904 && s?.kind === 'date' && value > 0 && value < 61) return 'earlyDays';
        if (date1904 && value < 0 && s) {
          if (bare(ours) === bare(lo)) return 'conditionMinus';
          const alone = withoutCondition(s.code);
          if (s.kind === 'time' && lo === theirs(alone, value - Math.floor(value)) && bare(ours) === theirs(alone, -value)) return 'negativeTimeOfDay';
        }
        return undefined;
      case 'halfDay':
        if (/^[AP]$/.test(ours) && lo === ours.toLowerCase()) return 'halfDayLetter';
        if (/^[AP]M$/.test(ours) && lo === (ours === 'AM' ? '上午' : '下午')) return 'amPm';
        return Number(lo) === value ? 'chineseHalfDay' : undefined;
      case 'seconds': {
        // (LibreOffice's decimals rounded to the thousandth: the page's)
        const written = /^(.*\.)(\d{4,})$/.exec(lo);
        const thousandths = written ? Math.round(Number(`0.${written[2]}`) * 1000) : 1000;
        return written && thousandths < 1000 && ours === written[1] + String(thousandths).padStart(3, '0') ? 'secondDecimals' : undefined;
      }
      case 'halfDayCase':
      case 'marks':
        if (ours.replace(/AM$/, '上午').replace(/PM$/, '下午') === lo) return 'amPm';
        if (/[AP]$/.test(ours) && lo === ours.slice(0, -1) + ours.slice(-1).toLowerCase()) return 'halfDayLetter';
        return !date1904 && s?.kind === 'date' && value > 0 && value < 61 ? 'earlyDays' : undefined;
      case 'overflow': {
        if (lo === '#FMT') return 'formatError';
        const fixed = Number(/\/(\d+)$/.exec(f.code)?.[1] ?? 0);
        return fixed && Number((Math.abs(value) * fixed).toPrecision(12)) % 1 === 0.5 ? 'fractionHalves' : undefined;
      }
      case 'unmatched':
        if (!chosen) return f.code.includes('@') ? 'unmatchedNumber' : Number(lo) === value ? 'unmatchedGeneral' : undefined;
        return !date1904 && s?.kind === 'date' && value > 0 && value < 61 ? 'earlyDays' : undefined;
      case 'ends': {
        const mantissa = (text: string) => Number(/^-?([\d.]+)[Ee]/.exec(text)?.[1]);
        if (ours.replace(/\.(?=E)/, '') === lo) return 'trailingPoint';
        if (value !== 0 && Math.abs(value) < LEAST_NORMAL && mantissa(lo) === mantissa(String(Math.abs(value)))) return 'subnormalDigits';
        if (f.numbers[0].kind === 'general' && Number(Number(lo).toPrecision(5)) === Number(ours)) return 'general';
        return ours === `-${lo}` && /^-[0.,]+$/.test(ours) ? 'negativeZero' : undefined;
      }
    }
  }

  const met = new Map<WitnessDifference, number>();
  it.each(Object.keys(files))('%s: the pages\' texts are LibreOffice\'s, or differ as a difference named; a negative time through a condition keeps the minus a number has there', async (name) => {
    const date1904 = name.includes('1904');
    const ours = ((await read(files[name as keyof typeof files], '线下发票')).rows as string[][]).slice(1).map((row) => row[1]);
    const lo = await libreOffice[name];
    const wrong: string[] = [];
    cells.forEach(({ f, value }, i) => {
      const cell = `${f.code} of ${JSON.stringify(value)}`;
      // The program's rule, where LibreOffice shares the fault the pages had: a negative time of the
      // 1904 date system keeps the minus the formatter writes for a number in its section.
      if (f.family === 'times' && date1904 && typeof value === 'number' && value < 0) {
        const chosen = chosenSection(f.numbers, value);
        const s = chosen && f.numbers[chosen.index];
        const rule = s && s.kind !== 'date' ? `${chosen.minus ? '-' : ''}${theirs(withoutCondition(s.code), -value)}` : '';
        if (ours[i] !== rule) wrong.push(`${cell}: ${JSON.stringify(ours[i])}, the program's rule ${JSON.stringify(rule)}`);
      }
      if (ours[i] === lo[i]) return;
      const why = familyDifference(f, value, date1904, ours[i], lo[i]);
      if (why) met.set(why, (met.get(why) ?? 0) + 1);
      else wrong.push(`${cell}: ${JSON.stringify(ours[i])}, LibreOffice ${JSON.stringify(lo[i])}`);
    });
    expect(wrong.slice(0, 20), `${wrong.length} texts differ`).toEqual([]);
  }, sofficeTestTimeout(4));

  it('the differences met are those named for these families, each in the README', () => {
    expect([...met.keys()].sort()).toEqual([
      'amPm',
      'chineseHalfDay',
      'conditionMinus',
      'earlyDays',
      'formatError',
      'fractionHalves',
      'general',
      'halfDayLetter',
      'negativeTime1900',
      'negativeTimeOfDay',
      'negativeZero',
      'secondDecimals',
      'subnormalDigits',
      'trailingPoint',
      'unmatchedGeneral',
      'unmatchedNumber',
    ]);
    const readme = readFileSync(fixturePath('../../../README.md'), 'utf8').replace(/\s+/g, ' ');
    expect([...met.keys()].map((d) => libreOfficeDifferences[d]).filter((phrase) => !readme.includes(phrase))).toEqual([]);
  });
});
