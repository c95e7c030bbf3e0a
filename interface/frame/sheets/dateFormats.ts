// Date and time sections of number formats as Excel shows them where the spreadsheet library's
// formatter does not: a character that Excel shows as itself but the library does not know (年, 月,
// 日, 时, 分, 星期, ..., written without quotes, as many files write them) makes the library fail on
// the whole format, and a dot between date parts (yyyy.m.d) too; Excel's day of the week in Chinese
// (aaa: 二, aaaa: 星期二, wherever it stands, alone too) it shows as the letters. Such a section is
// given to the library with those characters quoted and the day's name written in, so that a cell
// under a date format always shows its date (./numberFormats reads the sections of a format).
import * as XLSX from '@e965/xlsx';

/** Characters the library's formatter reads as a part of a format or shows as themselves. */
export const KNOWN = new Set([...'g"\\_@BbMDYHSEmdyhse0#?.*()123456789 $,-+/:!^&\'~{}<>=€acfijklopqrtuvwxzP']);
const DAY_NAMES = ['日', '一', '二', '三', '四', '五', '六'];

/** Where the short and the long day's name go in a section's code. */
const SHORT_DAY = '\u0000';
const LONG_DAY = '\u0001';
/** Around the year's digits in a section's code (for numerals written in Chinese: ./numberFormats). */
export const YEAR_START = '\uE000';
export const YEAR_END = '\uE001';

/** A date section as the library reads it. */
export interface DateSection {
  /** The section with the characters the library does not know quoted; the day's name to be written in. */
  code: string;
  dayNames: boolean;
  /** The section shows the time (the day of a value a second before midnight may round to the next). */
  time: boolean;
}

export const quote = (text: string) => (text === '' ? '' : `"${text}"`);

/**
 * The tokens of a section as the library reads them: a quoted text, an escaped character (\\, _ or *
 * and the character after it), a bracketed part, or one character.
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

/** Whether a section is a date or time section (as the library tells one, or as Excel tells its day of the week). */
export const isDateSection = (section: string) => XLSX.SSF.is_date(section) || hasDayNames(section);

/** A date section as the library can read it; `years`: the year's digits marked (YEAR_START, YEAR_END). */
export function dateSection(section: string, years = false): DateSection {
  let out = '';
  let literal = '';
  let dayNames = false;
  const flush = () => {
    out += quote(literal);
    literal = '';
  };
  for (let i = 0; i < section.length; ) {
    const c = section[i];
    if (c === '"') {
      const end = section.indexOf('"', i + 1);
      const stop = end < 0 ? section.length : end + 1;
      flush();
      out += section.slice(i, stop);
      i = stop;
    } else if (c === '\\' || c === '_' || c === '*') {
      flush();
      out += section.slice(i, i + 2);
      i += 2;
    } else if (c === '[') {
      const end = section.indexOf(']', i);
      const stop = end < 0 ? section.length : end + 1;
      flush();
      out += section.slice(i, stop);
      i = stop;
    } else if (/^(am\/pm|a\/p)/i.test(section.slice(i, i + 5))) {
      const n = /^am\/pm/i.test(section.slice(i, i + 5)) ? 5 : 3;
      flush();
      out += section.slice(i, i + n);
      i += n;
    } else if (section.startsWith('上午/下午', i)) {
      flush();
      out += '上午/下午';
      i += 5;
    } else if (c === 'a' || c === 'A') {
      let n = 1;
      while (section[i + n] === 'a' || section[i + n] === 'A') n++;
      flush();
      if (n >= 3) {
        out += n === 3 ? SHORT_DAY : LONG_DAY;
        dayNames = true;
      } else out += section.slice(i, i + n);
      i += n;
    } else if (years && (c === 'y' || c === 'Y' || c === 'e' || c === 'E')) {
      let n = 1;
      while (section[i + n] === c) n++;
      flush();
      out += `${quote(YEAR_START)}${section.slice(i, i + n)}${quote(YEAR_END)}`;
      i += n;
    } else if (c === '.' && section[i + 1] !== '0') {
      // A dot not followed by the tenths of a second shows as itself.
      literal += c;
      i++;
    } else if (KNOWN.has(c)) {
      flush();
      out += c;
      i++;
    } else {
      literal += c;
      i++;
    }
  }
  flush();
  return { code: out, dayNames, time: /[hs]/i.test(out.replace(/"[^"]*"/g, '')) };
}

/** The text of a number under a date section (`dateSection`), as Excel shows it: the day of the week in Chinese where the section asks for it. */
export function dateText(section: DateSection, value: number, options: { date1904: boolean }): string {
  let code = section.code;
  if (section.dayNames) {
    // The day the text shows: a time that rounds up to midnight shows the next.
    const day = XLSX.SSF.parse_date_code(section.time ? Math.round(value * 86400) / 86400 : value, options);
    const name = day ? DAY_NAMES[day.q] : '';
    code = code.replaceAll(SHORT_DAY, quote(name)).replaceAll(LONG_DAY, quote(name && `星期${name}`));
  }
  return XLSX.SSF.format(code, value, options);
}
