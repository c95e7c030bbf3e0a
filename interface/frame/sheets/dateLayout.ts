// Dates and times laid out here, for the codes most date cells carry: years, months, days, hours,
// minutes and seconds in digits between literal texts (`yyyy/m/d h:mm`, `yyyy"年"m"月"d"日"`,
// `hh:mm:ss`), each part of the number's day and time as the formatter (numfmt, ./numberFormats)
// takes it: its time rounded to the second, its day carried past midnight, Excel's 1900-02-29, and
// nothing for a number past Excel's last day. The formatter's layout of such a code was most of a
// date cell's time, its general steps taken for every cell; the code is read with the formatter's
// own tokens, its months told from its minutes by the formatter's rule, and a layout made here is
// used only where it gives the formatter's own text for days and times that tell every part apart.
import { tokenize } from 'numfmt';

/** A day and a time's text as laid out here (the value a date of Excel's days, not negative). */
export type DateLayout = (value: number) => string;

const DAY_SECONDS = 86400;
/** The first day past Excel's last, 9999-12-31. */
const PAST_LAST_DAY = 2958466;

// The parts a code shows, and the parts of the value laid out last (set by `partsOf`).
const YEAR = 0;
const SHORT_YEAR = 1;
const MONTH = 2;
const DAY = 3;
const HOUR = 4;
const MINUTE = 5;
const SECOND = 6;
const parts = new Float64Array(7);

/**
 * The parts of a value's day and time, as the formatter takes them (seconds rounded half up, past
 * midnight the next day; the day as Excel counts it from 1900-01-00, with its 1900-02-29); false
 * for a value past Excel's last day.
 */
function partsOf(value: number): boolean {
  let date = Math.trunc(value);
  const seconds = DAY_SECONDS * (value - date);
  let time = Math.floor(seconds);
  // (the formatter's steps, where a code shows no decimals of a second: half a second or more is one)
  if (seconds - time >= 0.5) time++;
  if (time === DAY_SECONDS) {
    time = 0;
    date += 1;
  }
  if (value < 0 || date + time / DAY_SECONDS >= PAST_LAST_DAY) return false;
  // (the day as Excel counts it, as the formatter takes it apart)
  const ord = date;
  if (ord === 0) setDay(1900, 1, 0);
  else if (ord === 60) setDay(1900, 2, 29);
  else if (ord < 60) setDay(1900, ord < 32 ? 1 : 2, ((ord - 1) % 31) + 1);
  else {
    let l = ord + 68569 + 2415019;
    const n = Math.floor((4 * l) / 146097);
    l = l - Math.floor((146097 * n + 3) / 4);
    const i = Math.floor((4e3 * (l + 1)) / 1461001);
    l = l - Math.floor((1461 * i) / 4) + 31;
    const j = Math.floor((80 * l) / 2447);
    const day = l - Math.floor((2447 * j) / 80);
    l = Math.floor(j / 11);
    setDay((100 * (n - 49) + i + l) | 0, (j + 2 - 12 * l) | 0, day | 0);
  }
  parts[SECOND] = time % 60;
  parts[MINUTE] = Math.floor(time / 60) % 60;
  parts[HOUR] = Math.floor(time / 60 / 60) % 60;
  return true;
}

function setDay(year: number, month: number, day: number): void {
  parts[YEAR] = year;
  parts[SHORT_YEAR] = year % 100;
  parts[MONTH] = month;
  parts[DAY] = day;
}

/** A date part of a code: what it shows, and whether in two digits at least. */
interface Shown {
  part: number;
  pad: boolean;
}

/**
 * The parts and literal texts of a code of the plain kind (null: any other code), as the formatter
 * reads its tokens: a month is a minute right after an hour or a second not yet paired with one, or
 * right before a second.
 */
function piecesOf(code: string): Array<string | Shown> | null {
  let tokens: ReturnType<typeof tokenize>;
  try {
    tokens = tokenize(code);
  } catch {
    return null;
  }
  const pieces: Array<string | Shown> = [];
  // (the date parts so far, each with whether a minute was paired with it, and a month that a second may yet make a minute)
  const chunks: Array<{ shown: Shown; paired: boolean; undecided: boolean }> = [];
  for (let k = 0; k < tokens.length; k++) {
    const { type, value } = tokens[k];
    switch (type) {
      case 'STRING':
      case 'CHAR':
      case 'ESCAPED':
      case 'SLASH':
      case 'PAREN':
        pieces.push(value);
        continue;
      case 'MINUS':
        pieces.push('-');
        continue;
      case 'SPACE':
        pieces.push(' ');
        continue;
      case 'POINT':
        // (a point before zeros: the second's decimals)
        if (tokens[k + 1]?.type === 'ZERO') return null;
        pieces.push(value);
        continue;
      case 'DATETIME':
        break;
      default:
        return null;
    }
    const letters = value.toLowerCase();
    const last = chunks.at(-1);
    let shown: Shown;
    let undecided = false;
    if (/^y+$/.test(letters)) shown = { part: letters.length <= 2 ? SHORT_YEAR : YEAR, pad: true };
    else if (letters === 'd' || letters === 'dd') shown = { part: DAY, pad: letters === 'dd' };
    else if (/^h+$/.test(letters)) shown = { part: HOUR, pad: letters.length > 1 };
    else if (letters === 'm' || letters === 'mm') {
      if (last && !last.paired && (last.shown.part === HOUR || last.shown.part === SECOND)) {
        last.paired = true;
        shown = { part: MINUTE, pad: letters === 'mm' };
      } else {
        shown = { part: MONTH, pad: letters === 'mm' };
        undecided = true;
      }
    } else if (/^s+$/.test(letters)) {
      shown = { part: SECOND, pad: letters.length > 1 };
      if (last?.undecided) {
        last.shown.part = MINUTE;
        last.undecided = false;
      }
    } else return null;
    chunks.push({ shown, paired: shown.part === SECOND && last?.shown.part === MINUTE, undecided });
    pieces.push(shown);
  }
  return chunks.length > 0 ? pieces : null;
}

/**
 * Days and times that tell every part of a code apart, its padding too (2024-11-23 07:45:38,
 * 2003-02-05 04:06:09); a half second rounded up; day 0, 1900-02-29, a time rounded into the next
 * day, and one into the day past the last.
 */
const PROBES = [45619.32335648148, 37657.1709375, 45619 + 43200.5 / DAY_SECONDS, 0.25, 60, 45619.99999999, 2958465.99999999];

/**
 * The layout of a date section's code made here, where it is of the plain kind and gives the
 * formatter's own text (`formatted`: the formatter's layout of the format the section belongs to)
 * for days and times that tell its parts apart; null otherwise.
 */
export function dateLayoutOf(code: string, formatted: (value: number) => string): DateLayout | null {
  const pieces = piecesOf(code);
  if (!pieces) return null;
  const laidOut: DateLayout = (value) => {
    if (!partsOf(value)) return '';
    let out = '';
    for (const piece of pieces) {
      if (typeof piece === 'string') out += piece;
      else {
        const n = parts[piece.part];
        out += piece.pad && n < 10 ? `0${n}` : `${n}`;
      }
    }
    return out;
  };
  try {
    return PROBES.every((value) => laidOut(value) === formatted(value)) ? laidOut : null;
  } catch {
    // a code the formatter refuses
    return null;
  }
}
