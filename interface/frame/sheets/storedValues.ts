// The values an .xlsx file stores for its cells, held to the grammar the format gives them before
// the library reads them (its .xlsx reader asks these where it would take a number or a date of a
// cell's text, ./xlsxStrings): a number is an XML Schema double, written whole (`1,5`, `12abc`,
// `0x10`, `1_000`, `1.5.2`, `3e` are none; the library read their leading digits); a date (`t="d"`)
// is a day of the calendar, with a time of day where one is written (`2024-13-45`, `2024-02-30`
// and an empty value are none; the library rolled them over into other days). A value that is none
// is no number: the reading refuses its cell, naming it (./table).

const isBlank = (c: number) => c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d;
const isDigit = (c: number) => c >= 0x30 && c <= 0x39;

/**
 * Whether a text is an XML Schema double in ordinary notation, blanks of XML around it (INF and NaN,
 * which no number shows, aside): `^[ \t\n\r]*[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?[ \t\n\r]*$`,
 * read a character at a time (it is asked of every number cell).
 */
function isDouble(text: string): boolean {
  const n = text.length;
  let i = 0;
  while (i < n && isBlank(text.charCodeAt(i))) i++;
  if (i < n && (text.charCodeAt(i) === 0x2b || text.charCodeAt(i) === 0x2d)) i++;
  const whole = i;
  while (i < n && isDigit(text.charCodeAt(i))) i++;
  let digits = i - whole;
  if (i < n && text.charCodeAt(i) === 0x2e) {
    const point = ++i;
    while (i < n && isDigit(text.charCodeAt(i))) i++;
    digits += i - point;
  }
  if (digits === 0) return false;
  if (i < n && (text.charCodeAt(i) | 0x20) === 0x65) {
    i++;
    if (i < n && (text.charCodeAt(i) === 0x2b || text.charCodeAt(i) === 0x2d)) i++;
    const exponent = i;
    while (i < n && isDigit(text.charCodeAt(i))) i++;
    if (i === exponent) return false;
  }
  while (i < n && isBlank(text.charCodeAt(i))) i++;
  return i === n;
}

/** The number a cell's stored text is, or NaN where the text is no number (nothing read from a prefix). */
export function storedNumber(text: string): number {
  return isDouble(text) ? Number(text) : NaN;
}

/** A day (year, month, day), with a time of day, a fraction of a second and a zone after it, as the library reads them. */
const DATE_TIME = /^(\d+)-(\d+)-(\d+)(?:[T ](\d+):(\d+)(?::(\d+))?(?:\.\d+)?(?:Z|[+-]\d\d:?\d\d)?)?$/;
/** A time of day alone. */
const TIME = /^(\d+):(\d+)(?::(\d+))?(?:\.\d+)?$/;

const leap = (year: number) => (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
const daysOf = (year: number, month: number) => (month === 2 ? (leap(year) ? 29 : 28) : [4, 6, 9, 11].includes(month) ? 30 : 31);
const timeOfDay = (hours: string, minutes: string, seconds: string | undefined) => Number(hours) < 24 && Number(minutes) < 60 && (seconds === undefined || Number(seconds) < 60);

/** Whether a date cell's stored text is a day of the calendar (with a time of day), or a time of day alone. */
export function storedDate(text: unknown): boolean {
  if (typeof text !== 'string') return false;
  const day = DATE_TIME.exec(text);
  if (day) {
    const [year, month, date] = [Number(day[1]), Number(day[2]), Number(day[3])];
    return month >= 1 && month <= 12 && date >= 1 && date <= daysOf(year, month) && (day[4] === undefined || timeOfDay(day[4], day[5], day[6]));
  }
  const time = TIME.exec(text);
  return time !== null && timeOfDay(time[1], time[2], time[3]);
}
