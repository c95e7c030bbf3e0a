// The enterprise invoicing run status: the caller's own enterprise only, leases that count down,
// channels set through the control path, runs that hold their channels, the usual fault rules.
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

const lease = (token: string, body: unknown) => held.api.call('POST', '/invoiceRuntime/lease', { token, body });
const release = (token: string, taskId: string) => held.api.call('POST', '/invoiceRuntime/release', { token, body: { taskId } });
/** Who holds each channel: [online, offline], "" when free. */
const holders = async () => ((await status()).body.data.channels as Array<{ active: boolean; userAccount?: string; runMode?: string }>).map((c) => (c.active ? `${c.userAccount}/${c.runMode}` : ''));

test('a run holds the channels of its mode while it renews its lease; another user is refused; the run frees them', async () => {
  const first = (await lease(tokens.super, { taskId: 't1', runMode: 'all' })).body;
  assert.equal(first.ok, true, first.msg);
  assert.equal(first.data.leaseSeconds, 60);
  assert.deepEqual(await holders(), ['super@brivane.test/all', 'super@brivane.test/all']);
  const [online] = (await status()).body.data.channels;
  assert.equal(online.userNickname, '超级管理员');
  assert.ok(online.remainingSeconds > 55 && online.remainingSeconds <= 60, String(online.remainingSeconds));

  // Another user of the enterprise is refused, and takes nothing.
  const refused = (await lease(tokens.erp, { taskId: 't2', runMode: 'offline' })).body;
  assert.deepEqual([refused.ok, refused.msg], [false, '企业开票运行权已被占用：线下开票由超级管理员使用中']);
  assert.deepEqual(await holders(), ['super@brivane.test/all', 'super@brivane.test/all']);

  // The heartbeat renews: the start stays, the heartbeat moves on.
  await new Promise((r) => setTimeout(r, 20));
  assert.equal((await lease(tokens.super, { taskId: 't1', runMode: 'all' })).body.ok, true);
  const [renewed] = (await status()).body.data.channels;
  assert.equal(renewed.startedAt, online.startedAt);
  assert.ok(Date.parse(renewed.heartbeatAt) > Date.parse(online.heartbeatAt));

  // Released: free; then one channel each, the other user's run refusing a run of all.
  assert.equal((await release(tokens.super, 't1')).body.ok, true);
  assert.deepEqual(await holders(), ['', '']);
  assert.equal((await lease(tokens.erp, { taskId: 't2', runMode: 'offline' })).body.ok, true);
  assert.equal((await lease(tokens.super, { taskId: 't3', runMode: 'online' })).body.ok, true);
  assert.deepEqual(await holders(), ['super@brivane.test/online', 'erp@brivane.test/offline']);
  assert.equal((await lease(tokens.super, { taskId: 't4', runMode: 'all' })).body.msg, '企业开票运行权已被占用：线下开票由开单员使用中');
  // The same user's next run (its sidecar started again) takes over; the old run's late release frees nothing.
  assert.equal((await lease(tokens.super, { taskId: 't5', runMode: 'online' })).body.ok, true);
  await release(tokens.super, 't3');
  assert.deepEqual(await holders(), ['super@brivane.test/online', 'erp@brivane.test/offline']);
  await release(tokens.super, 't5');
  await release(tokens.erp, 't2');
  assert.deepEqual(await holders(), ['', '']);

  assert.deepEqual((await lease(tokens.admin, { taskId: 't6', runMode: 'all' })).body.msg, '当前账号未绑定企业机构');
  assert.deepEqual((await lease(tokens.super, { runMode: 'all' })).body.msg, 'taskId 不能为空');
  assert.equal((await lease('', { taskId: 't7', runMode: 'all' })).body.code, 40001);
});

test('control refuses bad bodies; fault rules apply to the path', async () => {
  for (const body of [{ channels: 'x' }, { channels: [{ channel: 'fax' }] }, { enterprise: 'ent-none', channels: [] }]) {
    assert.equal((await control(body)).status, 400, JSON.stringify(body));
  }
  await held.api.faults([{ path: '/invoiceRuntime/status', kind: 'notOk', msg: '企业开票运行状态服务繁忙', times: 1 }]);
  assert.deepEqual([(await status()).body.ok, (await status()).body.ok], [false, true]);
});
