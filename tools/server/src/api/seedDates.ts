// Times as the server writes them (its zone, +08:00), and the calendar rule of the seeded
// memberships: the fixtures write every membership date (users.json, enterprises.json, the ledger
// of membership.json) as seen on one day, membership.json "datesAsOf"; at start the server moves
// each of them forward by the whole days from that day to today. A membership seeded 18 days
// before its expiry is 18 days before it whenever the server starts, and one seeded as expired
// stays expired.

const DAY_MS = 86400000;
const ZONE_MS = 8 * 3600000;

/** "YYYY-MM-DD HH:mm:ss" in the server's zone. */
export function displayTime(ms: number): string {
  return new Date(ms + ZONE_MS).toISOString().replace('T', ' ').slice(0, 19);
}

/** An ISO time with the server's offset, for stored expiry times. */
export function isoTime(ms: number): string {
  return new Date(ms + ZONE_MS).toISOString().slice(0, 19) + '+08:00';
}

/** Whole days from the day `asOf` ("YYYY-MM-DD") to the day of `now`, both in the server's zone; 0 without a day. */
export function seedShiftDays(asOf: string | undefined, now = Date.now()): number {
  if (!asOf) return 0;
  const from = Date.parse(`${asOf}T00:00:00+08:00`);
  if (!/^\d{4}-\d{2}-\d{2}$/.test(asOf) || Number.isNaN(from)) throw new Error(`datesAsOf is not a day: ${asOf}`);
  return Math.floor((now - from) / DAY_MS);
}

/** An ISO time with offset, `days` later, written with the server's offset. */
export function shiftIsoTime(iso: string, days: number): string {
  const ms = Date.parse(iso);
  if (Number.isNaN(ms)) throw new Error(`not a time: ${iso}`);
  return isoTime(ms + days * DAY_MS);
}

/** A "YYYY-MM-DD HH:mm:ss" time of the server's zone, `days` later. */
export function shiftDisplayTime(text: string, days: number): string {
  const ms = Date.parse(`${text.replace(' ', 'T')}+08:00`);
  if (Number.isNaN(ms)) throw new Error(`not a time: ${text}`);
  return displayTime(ms + days * DAY_MS);
}
