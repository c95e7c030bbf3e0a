// The enterprise invoicing run status: the caller's own enterprise only, leases that count down,
// channels set through the control path, the usual fault rules.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { useSeededServer } from './harness.js';

const held = useSeededServer(before, after);
const tokens = held.tokens;

const status = (token = tokens.super) => held.api.call('GET', '/invoiceRuntime/status', { token });
const control = (body: unknown) =>
  fetch(`${held.server.origin}/__control/invoice-runtime`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

test('the token is required; a user without enterprise is refused; the seeded enterprise is free', async () => {
  assert.equal((await status('')).body.code, 40001);
  assert.deepEqual((await status('not-a-token')).body.code, 40001);
  const none = (await status(tokens.admin)).body;
  assert.deepEqual([none.ok, none.msg, none.data], [false, '当前账号未绑定企业机构', null]);
  const r = (await status(tokens.erp)).body;
  assert.equal(r.ok, true);
  assert.deepEqual(r.data, {
    enterpriseName: '云枢医药有限公司',
    channels: [
      { channel: 'online', channelText: '线上', active: false },
      { channel: 'offline', channelText: '线下', active: false },
    ],
  });
});

test('an occupied channel shows who and how long; its lease counts down and then the channel is free', async () => {
  const set = await control({
    channels: [{ channel: 'offline', active: true, userNickname: '李四', userAccount: 'lisi@brivane.test', runMode: 'offline', leaseSeconds: 1.5 }],
  });
  assert.equal(set.status, 200);
  const first = (await status()).body.data.channels;
  assert.equal(first[0].active, false);
  assert.deepEqual(
    [first[1].active, first[1].userNickname, first[1].userAccount, first[1].runMode],
    [true, '李四', 'lisi@brivane.test', 'offline'],
  );
  assert.ok(first[1].remainingSeconds > 0 && first[1].remainingSeconds <= 1.5, String(first[1].remainingSeconds));
  assert.ok(!Number.isNaN(Date.parse(first[1].startedAt)) && !Number.isNaN(Date.parse(first[1].heartbeatAt)));
  // Counting down: wait until the lease has run out (the answer itself says when).
  const deadline = Date.now() + 20000;
  let last = first[1];
  while (last.active && Date.now() < deadline) {
    const next = (await status()).body.data.channels[1];
    if (next.active) assert.ok(next.remainingSeconds <= last.remainingSeconds);
    last = next;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(last, { channel: 'offline', channelText: '线下', active: false });
});

test('control refuses bad bodies; fault rules apply to the path', async () => {
  for (const body of [{ channels: 'x' }, { channels: [{ channel: 'fax' }] }, { enterprise: 'ent-none', channels: [] }]) {
    assert.equal((await control(body)).status, 400, JSON.stringify(body));
  }
  await held.api.faults([{ path: '/invoiceRuntime/status', kind: 'notOk', msg: '企业开票运行状态服务繁忙', times: 1 }]);
  assert.deepEqual([(await status()).body.ok, (await status()).body.ok], [false, true]);
});
