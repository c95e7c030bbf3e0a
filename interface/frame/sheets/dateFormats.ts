// Date and time sections of number formats as the Chinese edition of Excel shows them, where the
// formatter (numfmt, ./numberFormats) reads them otherwise. A section is handed to the formatter
// whole, with marks in its code that the formatter writes into its text as they are and that are
// read back here (`dateMarksRead`), so that what the text shows comes of the formatter's own date
// and time, rounded as it rounds them:
// - Excel's day of the week in Chinese (aaa: 二, aaaa: 星期二, wherever it stands, alone too), which
//   the formatter takes for the English day's name: the day is the one the formatter shows, told by
//   the hours it counts from Excel's day 0 (`[h]`, written after the section's own text);
// - its morning and afternoon in Chinese (上午/下午), which the formatter does not read: its AM/PM,
//   written 上午 or 下午;
// - the letter of `a/p` as the section writes it (the formatter reads only `A/P`, in capitals);
// - `AM/PM` in any mix of case (`Am/Pm`, `am/PM`), a 12-hour clock and AM or PM as for `AM/PM` (the
//   formatter read only `AM/PM` and `am/pm` so, the others as months and a 24-hour clock).
// Every other part of a date section (the characters Excel shows as themselves among them: 年, 月,
// 日, 时, 分, a dot between date parts) the formatter lays out as Excel does, to 9999-12-31 23:59:59
// whatever the time.
import { format, getFormatDateInfo } from 'numfmt';

const DAY_NAMES = ['日', '一', '二', '三', '四', '五', '六'];

/** Where the short and the long day's name go, and where the hours counted from day 0 begin. */
const SHORT_DAY = '\uE00A';
const LONG_DAY = '\uE00B';
const HOURS = '\uE006';
/** Before the letters of an `a/p` as the section writes them (then the formatter's A or P, then LETTERS_END). */
const LETTERS = '\uE004';
const LETTERS_END = '\uE005';
/** Before the formatter's AM or PM of a 上午/下午. */
const HALF_DAY = '\uE007';
/** Around the year's digits in a section's code (for numerals written in Chinese: ./numberFormats). */
export const YEAR_START = '\uE000';
export const YEAR_END = '\uE001';

export const quote = (text: string) => (text === '' ? '' : `"${text}"`);

/**
 * The tokens of a section: a quoted text, an escaped character (\\, _ or * and the character after
 * it), a bracketed part, or one character.
 */
export function tokensOf(section: string): string[] {
  const out: string[] = [];
  for (let i = 0; i < section.length; ) {
    const c = section[i];
    let stop = i + 1;
    if (c === '"') {
      const end = section.indexOf('"', i + 1);
      stop = end < 0 ? section.length : end + 1;
    } else if (c === '\\' || c === '_' || c === '*') stop = Math.min(i + 2, section.length);
    else if (c === '[') {
      const end = section.indexOf(']', i);
      stop = end < 0 ? section.length : end + 1;
    }
    out.push(section.slice(i, stop));
    i = stop;
  }
  return out;
}

/** Time elapsed: `[h]`, `[mm]`, `[ss]`. */
export const ELAPSED = /^\[(h+|m+|s+)\]$/i;

/** What a section shows of a date: a date (and its time), time elapsed, or a time of day alone. */
export interface DateKind {
  /** Time elapsed ([h], [mm], [ss]): the number of days itself, whatever the date system. */
  elapsed: boolean;
  /** No part of a date (a time of day, or time elapsed). */
  time: boolean;
  /**
   * Time elapsed alone, with no other part of a time and no decimals of a second (`[h]`, `[mm]`,
   * `[ss]`): the formatter writes it of any number, where it holds the others to Excel's days.
   */
  alone?: boolean;
}

/** A tag of the system's long date or time, which makes the section the system's. */
export const SYSTEM_TAG = /^\[\$-(?:f800|f400|x-sysdate|x-systime)\]$/i;
/** Of those, the system's long time. */
const SYSTEM_TIME_TAG = /^\[\$-(?:f400|x-systime)\]$/i;

/** A code of the half day the formatter does not read as it is (`a/p` in lower case, `AM/PM` in mixed case, 上午/下午). */
const HALF_DAYS = /a\/p|am\/pm|上午\/下午/i;

/** Two days a date shows otherwise by its year, month, day and day of the week (1900-01-01 and 1901-02-06), at the same time. */
const DAYS_APART = [1.25, 403.25];

/**
 * What a section (its tokens) shows of a date, as the formatter reads it; null: no date or time.
 * (Only a section holding a letter of a date or time, outside quotes and brackets, is asked of the
 * formatter; a section shows no part of a date where it shows two days apart alike.) A section
 * tagged as the system's long date or time is that date or time whatever else it holds, its tag
 * alone too.
 */
export function dateKindOf(section: string, tokens: readonly string[]): DateKind | null {
  let elapsed = false;
  let letters = false;
  for (const t of tokens) {
    if (t[0] === '[') {
      if (SYSTEM_TAG.test(t)) return { elapsed: false, time: SYSTEM_TIME_TAG.test(t) };
      elapsed ||= ELAPSED.test(t);
    } else if (t.length === 1 && /[ymdhseabg上]/i.test(t)) letters = true;
  }
  if (!elapsed && (!letters || /^(?:\[[^\]]*\])*General$/i.test(section))) return null;
  // (its half days, `a/p` and 上午/下午, as the formatter is given them: alone they are a time too)
  const halfDays = HALF_DAYS.test(section);
  const read = halfDays ? markedDateSection(tokens, false) : section;
  if (getFormatDateInfo(read).type === 'none' && !elapsed) return null;
  if (elapsed) return { elapsed: true, time: true, alone: !letters && !tokens.includes('0') };
  // (without its condition, which could send either day to General)
  const alone = (halfDays ? tokensOf(read) : tokens).filter((t) => !/^\[[<>=]/.test(t)).join('');
  try {
    const [one, other] = DAYS_APART.map((day) => format(alone, day));
    return { elapsed: false, time: one === other };
  } catch {
    return { elapsed: false, time: false };
  }
}

/**
 * A date section's code with the marks read back by `dateMarksRead`: the day of the week, 上午/下午,
 * the letters of `a/p`, and with `years` the year's digits (between YEAR_START and YEAR_END).
 */
export function markedDateSection(tokens: readonly string[], years: boolean): string {
  let out = '';
  let days = false;
  for (let i = 0; i < tokens.length; ) {
    const token = tokens[i];
    const rest = () => tokens.slice(i, i + 5).join('');
    if (token === '上' && rest() === '上午/下午') {
      out += `${quote(HALF_DAY)}AM/PM`;
      i += 5;
    } else if (/^am\/pm/i.test(rest())) {
      // (in any case, as the program reads its codes: the formatter reads it in capitals)
      out += 'AM/PM';
      i += 5;
    } else if (/^a\/p/i.test(rest())) {
      const letters = `${tokens[i]}${tokens[i + 2]}`;
      out += letters === 'AP' ? 'A/P' : `${quote(LETTERS + letters)}A/P${quote(LETTERS_END)}`;
      i += 3;
    } else if (token === 'a' || token === 'A' || (years && /^[yYeE]$/.test(token))) {
      let n = 1;
      while (tokens[i + n] === token || (token.toLowerCase() === 'a' && tokens[i + n]?.toLowerCase() === 'a')) n++;
      if (token.toLowerCase() !== 'a') out += `${quote(YEAR_START)}${tokens.slice(i, i + n).join('')}${quote(YEAR_END)}`;
      else if (n >= 3) {
        out += quote(n === 3 ? SHORT_DAY : LONG_DAY);
        days = true;
      } else out += tokens.slice(i, i + n).join('');
      i += n;
    } else {
      out += token;
      i++;
    }
  }
  // (the day, as the hours counted from day 0; `d` keeps the section one of Excel's days)
  return days ? `${out}${quote(HOURS)}[h]${quote(HOURS)}d` : out;
}

/** A formatter's text of a section marked by `markedDateSection`, its marks read (the year's left for the numerals). */
export function dateMarksRead(text: string): string {
  let out = text;
  const hours = out.indexOf(HOURS);
  if (hours >= 0) {
    // (Excel's day 1, 1900-01-01, a Sunday)
    const name = DAY_NAMES[(Math.floor(parseInt(out.slice(hours + 1), 10) / 24) + 6) % 7];
    out = out.slice(0, hours).replace(/[\uE00A\uE00B]/g, (mark) => (mark === SHORT_DAY ? name : `星期${name}`));
  }
  if (out.includes(LETTERS)) out = out.replace(/\uE004(.)(.)([AP])\uE005/g, (_, a: string, p: string, letter: string) => (letter === 'A' ? a : p));
  if (out.includes(HALF_DAY)) out = out.replace(/\uE007(AM|PM)?/g, (_, name?: string) => (name === 'AM' ? '上午' : name === 'PM' ? '下午' : ''));
  return out;
}
