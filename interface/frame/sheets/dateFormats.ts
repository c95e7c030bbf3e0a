// Date and time formats as Excel shows them where the spreadsheet library's formatter does not: a
// character that Excel shows as itself but the library does not know (年, 月, 日, 时, 分, 星期, ...,
// written without quotes, as many files write them) makes the library fail on the whole format, and
// a dot between date parts (yyyy.m.d) too; Excel's day of the week in Chinese (aaa: 二, aaaa: 星期二)
// it shows as the letters. Such a format is given to the library with those characters quoted and
// the day's name written in, so that a cell under a date format always shows its date.
import * as XLSX from '@e965/xlsx';

/** Characters the library's formatter reads as a part of a format or shows as themselves. */
const KNOWN = new Set([...'g"\\_@BbMDYHSEmdyhse0#?.*()123456789 $,-+/:!^&\'~{}<>=€acfijklopqrtuvwxzP']);
const DAY_NAMES = ['日', '一', '二', '三', '四', '五', '六'];

/** A date format as the library reads it: its sections, each a text to format, with the day's name to write in. */
interface Rewritten {
  /** The format with the characters the library does not know quoted; `\u0000` (short) and `\u0001` (long) where the day's name goes. */
  code: string;
  dayNames: boolean;
  /** The format shows the time (the day of a value a second before midnight may round to the next). */
  time: boolean;
}

const quote = (text: string) => (text === '' ? '' : `"${text}"`);

/** One section of a date format, rewritten; null where nothing needs it. */
function rewriteSection(section: string): { code: string; dayNames: boolean } | null {
  let out = '';
  let literal = '';
  let changed = false;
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
        out += n === 3 ? '\u0000' : '\u0001';
        dayNames = true;
        changed = true;
      } else out += section.slice(i, i + n);
      i += n;
    } else if (c === '.' && section[i + 1] !== '0') {
      // A dot not followed by the tenths of a second shows as itself.
      literal += c;
      changed = true;
      i++;
    } else if (KNOWN.has(c)) {
      flush();
      out += c;
      i++;
    } else {
      literal += c;
      changed = true;
      i++;
    }
  }
  flush();
  return changed ? { code: out, dayNames } : null;
}

/** The sections of a format (as the library splits them: not at a ; quoted or escaped). */
function sections(format: string): string[] {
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

const cache = new Map<string, Rewritten | null>();

/**
 * The date format `format` as the library can read it, where it cannot read it as written (a
 * character it does not know, a dot between date parts, Excel's day of the week): null where it can,
 * or where the format is no date format.
 */
export function rewrittenDateFormat(format: string): Rewritten | null {
  let known = cache.get(format);
  if (known !== undefined) return known;
  known = null;
  const parts = sections(format);
  if (parts.some((section) => XLSX.SSF.is_date(section))) {
    let changed = false;
    let dayNames = false;
    const code = parts
      .map((section) => {
        if (!XLSX.SSF.is_date(section)) return section;
        const rewritten = rewriteSection(section);
        if (!rewritten) return section;
        changed = true;
        dayNames ||= rewritten.dayNames;
        return rewritten.code;
      })
      .join(';');
    if (changed) known = { code, dayNames, time: /[hs]/i.test(code.replace(/"[^"]*"/g, '')) };
  }
  if (cache.size < 4096) cache.set(format, known);
  return known;
}

/** Whether a format is a date or time format (as the library tells one). */
export const isDateFormat = (format: string) => XLSX.SSF.is_date(format);

/**
 * The text of a number under a date format the library cannot read as written (`rewrittenDateFormat`),
 * as Excel shows it: the day of the week in Chinese where the format asks for it.
 */
export function formatDate(rewritten: Rewritten, value: number, options: { date1904: boolean }): string {
  let code = rewritten.code;
  if (rewritten.dayNames) {
    // The day the text shows: a time that rounds up to midnight shows the next.
    const day = XLSX.SSF.parse_date_code(rewritten.time ? Math.round(value * 86400) / 86400 : value, options);
    const name = day ? DAY_NAMES[day.q] : '';
    code = code.replace(/\u0000/g, quote(name)).replace(/\u0001/g, quote(name && `星期${name}`));
  }
  return XLSX.SSF.format(code, value, options);
}
