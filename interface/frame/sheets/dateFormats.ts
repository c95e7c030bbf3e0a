// Date and time sections of number formats as the Chinese edition of Excel shows them, where the
// formatter (numfmt, ./numberFormats) reads them otherwise: Excel's day of the week in Chinese (aaa:
// 二, aaaa: 星期二, wherever it stands, alone too), which the formatter takes for the English day's
// name, is written in; its morning and afternoon in Chinese (上午/下午), which the formatter does not
// read, are its AM/PM written with the names of zh-CN. Every other part of a date section (the
// characters Excel shows as themselves among them: 年, 月, 日, 时, 分, a dot between date parts) the
// formatter lays out as Excel does, to 9999-12-31 23:59:59 whatever the time.
import { format } from 'numfmt';
import * as XLSX from '@e965/xlsx';

const DAY_NAMES = ['日', '一', '二', '三', '四', '五', '六'];

/** Where the short and the long day's name go in a section's code. */
const SHORT_DAY = '\u0000';
const LONG_DAY = '\u0001';
/** Around the letter of an A/P in a formatter's text (to be written in the case the section writes it). */
const LETTER_START = '\uE004';
const LETTER_END = '\uE005';
/** Around the year's digits in a section's code (for numerals written in Chinese: ./numberFormats). */
export const YEAR_START = '\uE000';
export const YEAR_END = '\uE001';

/** A date section as the formatter reads it. */
export interface DateSection {
  /** The section's code, the day's name to be written in. */
  code: string;
  dayNames: boolean;
  /** The section shows the time (the day of a value a second before midnight may round to the next). */
  time: boolean;
  /** The section shows 上午/下午 (as the formatter's AM/PM of zh-CN). */
  chineseHalfDay: boolean;
  /** The letters of the section's A/P as it writes them (the formatter writes them in capitals), where it has one. */
  letters: string | null;
  /** The section shows time elapsed ([h], [mm], [ss]): the number of days itself, whatever the date system. */
  elapsed: boolean;
}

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

/** Whether a section holds Excel's day of the week (three or more a's in any case, outside quotes and brackets). */
export function hasDayNames(section: string): boolean {
  let run = 0;
  for (const token of tokensOf(section)) {
    run = token === 'a' || token === 'A' ? run + 1 : 0;
    if (run === 3) return true;
  }
  return false;
}

/** Whether a section is a date or time section (as the spreadsheet library tells one, or as Excel tells its day of the week). */
export const isDateSection = (section: string) => XLSX.SSF.is_date(section) || hasDayNames(section);

/** A date section as the formatter reads it; `years`: the year's digits marked (YEAR_START, YEAR_END). */
export function dateSection(section: string, years = false): DateSection {
  const tokens = tokensOf(section);
  let out = '';
  let dayNames = false;
  let chineseHalfDay = false;
  let letters: string | null = null;
  for (let i = 0; i < tokens.length; ) {
    const token = tokens[i];
    const rest = () => tokens.slice(i, i + 5).join('');
    if (token === '上' && rest() === '上午/下午') {
      out += 'AM/PM';
      chineseHalfDay = true;
      i += 5;
    } else if (/^am\/pm/i.test(rest())) {
      out += rest();
      i += 5;
    } else if (/^a\/p/i.test(rest())) {
      letters = `${tokens[i]}${tokens[i + 2]}`;
      out += `${quote(LETTER_START)}A/P${quote(LETTER_END)}`;
      i += 3;
    } else if (token === 'a' || token === 'A' || (years && /^[yYeE]$/.test(token))) {
      let n = 1;
      while (tokens[i + n] === token || (token.toLowerCase() === 'a' && tokens[i + n]?.toLowerCase() === 'a')) n++;
      if (token.toLowerCase() !== 'a') out += `${quote(YEAR_START)}${tokens.slice(i, i + n).join('')}${quote(YEAR_END)}`;
      else if (n >= 3) {
        out += n === 3 ? SHORT_DAY : LONG_DAY;
        dayNames = true;
      } else out += tokens.slice(i, i + n).join('');
      i += n;
    } else {
      out += token;
      i++;
    }
  }
  const unquoted = out.replace(/"[^"]*"/g, '');
  return { code: out, dayNames, time: /[hs]/i.test(unquoted), chineseHalfDay, letters, elapsed: /\[(h+|m+|s+)\]/i.test(unquoted) };
}

/** The formatter's options for a date: none past 9999-12-31 23:59:59 or before Excel's first day (an empty text). */
const DATE_OPTIONS = { dateErrorThrows: false, dateErrorNumber: false, dateSpanLarge: false, overflow: '' };
const CHINESE_DATE_OPTIONS = { ...DATE_OPTIONS, locale: 'zh-CN' };

/** Days from the 1900 date system's day 0 to the 1904 system's; Excel's last day, 9999-12-31. */
const DAYS_1904 = 1462;
const LAST_DAY = 2958465;

/** The text of a number under a date section (`dateSection`), as Excel shows it: the day of the week in Chinese where the section asks for it. */
export function dateText(section: DateSection, value: number, options: { date1904: boolean }): string {
  const moved = options.date1904 && !section.elapsed;
  const serial = moved ? value + DAYS_1904 : value;
  // The day the text shows (a time that rounds up to midnight shows the next): none before the date
  // system's first day or after 9999-12-31.
  const shown = section.time ? Math.round(serial * 86400) / 86400 : serial;
  if (!section.elapsed && (value < 0 || shown >= LAST_DAY + 1)) return '';
  let code = section.code;
  if (section.dayNames) {
    // (Excel's day 1, 1900-01-01, a Sunday)
    const name = DAY_NAMES[(Math.floor(shown) + 6) % 7];
    code = code.replaceAll(SHORT_DAY, quote(name)).replaceAll(LONG_DAY, quote(`星期${name}`));
  }
  const text = format(code, serial, section.chineseHalfDay ? CHINESE_DATE_OPTIONS : DATE_OPTIONS);
  const letters = section.letters;
  return letters ? text.replace(/\uE004([AP])\uE005/g, (_, letter: string) => letters[letter === 'A' ? 0 : 1]) : text;
}
