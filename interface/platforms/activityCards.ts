// What a group-buy theme card shows: short dates, whether the theme has started, the count.
import type { GroupTheme } from './ysbApi';

/** "YYYY-MM-DD HH:mm" of a date text (the first "T" as a blank); "--" for an empty one. */
export function shortDate(value: string | null | undefined): string {
  if (!value) return '--';
  return value.replace('T', ' ').slice(0, 16);
}

/**
 * A date text read as local time ("-" as "/", and a "T" before the time as a blank, since the
 * platform writes both forms); null when it cannot be read.
 */
export function readDate(value: string | null | undefined): Date | null {
  if (!value) return null;
  const d = new Date(value.replace(/-/g, '/').replace('T', ' '));
  return Number.isNaN(d.getTime()) ? null : d;
}

/** Started: both ends readable and now between them, both ends included. */
export function themeStarted(theme: Pick<GroupTheme, 'beginDate' | 'endDate'>, now = new Date()): boolean {
  const begin = readDate(theme.beginDate);
  const end = readDate(theme.endDate);
  return begin !== null && end !== null && now >= begin && now <= end;
}

export function signedUpCount(theme: Pick<GroupTheme, 'wsThroughAmount' | 'wsAmount'>): number {
  return theme.wsThroughAmount ?? theme.wsAmount ?? 0;
}

/** The id list after a click on a card: removed when present, else appended. */
export function toggleId<T>(ids: readonly T[], id: T): T[] {
  return ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id];
}
