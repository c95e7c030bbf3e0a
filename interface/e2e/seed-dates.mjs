// The seeded memberships as the stand-in server shows them: its fixtures write their dates as of
// one day and it moves them forward to the day it started (tools/server/src/api/seedDates.ts), so
// a scenario asks the server how far and applies the same rule to the fixture's date.
import { shiftIsoTime } from '../../tools/server/dist/src/api/seedDates.js';

/** A membership expiry of the fixtures ("2026-12-31T23:59:59+08:00") as the server of `api` shows it: "YYYY-MM-DD HH:mm:ss". */
export async function seededExpiry(api, fixtureTime) {
  const { shiftDays } = await api.control('GET', '/__control/seed-dates');
  return shiftIsoTime(fixtureTime, shiftDays).slice(0, 19).replace('T', ' ');
}
