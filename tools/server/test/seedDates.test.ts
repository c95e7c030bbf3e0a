// The seeded memberships follow the calendar: started on any day, the server shows them as the
// fixtures do on their "datesAsOf" day, moved forward by whole days of its zone (+08:00).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { seedShiftDays, shiftDisplayTime, shiftIsoTime } from '../src/api/seedDates.js';
import { apiCaller, startServer } from './harness.js';

const clockModule = join(dirname(fileURLToPath(import.meta.url)), 'shiftedClock.js');

test('whole days of the server zone from the fixtures day, and times moved by them', () => {
  const days: Array<[string | undefined, string, number]> = [
    ['2026-12-13', '2026-12-12T16:00:00Z', 0], // 00:00 on the day in +08:00
    ['2026-12-13', '2026-12-13T15:59:59Z', 0], // 23:59:59 on the day
    ['2026-12-13', '2026-12-13T16:00:00Z', 1], // the next day begins at 16:00 UTC
    ['2026-12-13', '2026-12-12T15:59:59Z', -1],
    ['2026-12-13', '2028-06-01T02:00:00Z', 536], // over 29 February 2028
    [undefined, '2030-01-01T00:00:00Z', 0],
  ];
  for (const [asOf, now, want] of days) assert.equal(seedShiftDays(asOf, Date.parse(now)), want, `${asOf} ${now}`);
  for (const bad of ['2026-13-45', '13/12/2026', '']) assert.throws(() => seedShiftDays(bad || 'x'), /datesAsOf is not a day/);
  assert.equal(shiftIsoTime('2026-12-31T23:59:59+08:00', 536), '2028-06-19T23:59:59+08:00');
  assert.equal(shiftIsoTime('2026-12-31T15:59:59Z', 0), '2026-12-31T23:59:59+08:00');
  assert.equal(shiftDisplayTime('2028-02-28 23:59:59', 1), '2028-02-29 23:59:59');
  assert.equal(shiftDisplayTime('2026-01-10 11:07:42', 200), '2026-07-29 11:07:42');
});

// On each day the server starts, the organisation of the super administrator is 18 days and some
// hours from its expiry (2026-12-31 as of 2026-12-13), an expired personal membership stays
// expired, an active one stays active, and the ledger moves with them.
const days: Array<{ clock: string; shiftDays: number; ent: string; remaining: number; member: string; ledgerRow: string }> = [
  { clock: '2026-12-13T10:00:00+08:00', shiftDays: 0, ent: '2026-12-31 23:59:59', remaining: 19, member: '2027-06-30 23:59:59', ledgerRow: '2026-01-10 11:07:42' },
  { clock: '2027-07-01T10:00:00+08:00', shiftDays: 200, ent: '2027-07-19 23:59:59', remaining: 19, member: '2028-01-16 23:59:59', ledgerRow: '2026-07-29 11:07:42' },
  { clock: '2031-03-01T23:30:00+08:00', shiftDays: 1539, ent: '2031-03-19 23:59:59', remaining: 19, member: '2031-09-16 23:59:59', ledgerRow: '2030-03-29 11:07:42' },
];
for (const day of days) {
  test(`seeded memberships on a server started at ${day.clock}`, async () => {
    const server = await startServer({ BRIVANE_SERVER_CONTROL: '1', NODE_OPTIONS: `--import ${clockModule}`, BRIVANE_SHIFTED_CLOCK: day.clock });
    try {
      const { call } = apiCaller(server.origin);
      const seed = (await (await fetch(`${server.origin}/__control/seed-dates`)).json()) as { datesAsOf: string; shiftDays: number };
      assert.deepEqual(seed, { datesAsOf: '2026-12-13', shiftDays: day.shiftDays });
      const membership = async (account: string, password = 'Member#2026pass') => {
        const r = await call('POST', `/user/login?account=${encodeURIComponent(account)}&password=${encodeURIComponent(password)}`, { body: {} });
        assert.equal(r.body.ok, true, r.body.msg);
        const m = r.body.data.membership;
        return { token: r.body.data.accessToken as string, summary: [m.ownerType, m.statusText, m.expiresAtText, m.remainingDays] };
      };
      const su = await membership('super@brivane.test', 'Super#2026pass');
      assert.deepEqual(su.summary, ['enterprise', '生效中', day.ent, day.remaining]);
      assert.deepEqual((await membership('zhang.member@brivane.test')).summary.slice(0, 3), ['user', '生效中', day.member]);
      assert.deepEqual((await membership('li.expired@brivane.test')).summary.slice(1, 2), ['已过期']);
      assert.deepEqual((await membership('sh.ops@brivane.test')).summary.slice(0, 2), ['enterprise', '已过期']);
      const ledger = await call('GET', '/user/membership/changeLogs/admin?page=1&pageSize=100&keyword=zhang.member', { token: su.token });
      const first = ledger.body.data.items.find((r: { uniqueId: string }) => r.uniqueId === 'log-001');
      assert.equal(first.createdAt, day.ledgerRow);
    } finally {
      await server.stop();
    }
  });
}
