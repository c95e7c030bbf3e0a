// The stand-in sidecar's side of "auto-playwright-ws": replies of every request type and the
// scripted invoice flow as task events, over a real WebSocket.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const bin = process.env.BRIVANE_SIDECAR_BIN;
const home = mkdtempSync(join(tmpdir(), 'sidecar-ws-'));
const children = [];
after(() => {
  for (const c of children) c.kill('SIGKILL');
  rmSync(home, { recursive: true, force: true });
});

// `env` adds to the sidecar's environment; a key given as undefined is left out.
// `apiBase`: the server API it is given (by default nothing answers there).
async function startSidecar(env = {}, apiBase = 'http://127.0.0.1:9/api/brivane/') {
  const environment = { ...process.env, HOME: home, BRIVANE_SIDECAR_STEP_MS: '15', BRIVANE_SIDECAR_BROWSER: '/opt/browser/chrome', ...env };
  for (const [k, v] of Object.entries(environment)) if (v === undefined) delete environment[k];
  const child = spawn(bin, ['serve', '--port', '0', '--api-base', apiBase], {
    env: environment,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  children.push(child);
  const lines = createInterface({ input: child.stdout });
  for await (const line of lines) {
    const msg = JSON.parse(line);
    if (msg.type === 'ready') return msg;
  }
  throw new Error('no ready line');
}

// A client that records task events and matches replies by id.
async function open(ready, token = ready.token) {
  const ws = new WebSocket(`ws://${ready.host}:${ready.port}/ws?token=${encodeURIComponent(token)}`);
  const events = [];
  const waiting = new Map();
  const eventWaiters = [];
  let n = 0;
  ws.onmessage = (m) => {
    const msg = JSON.parse(m.data);
    if (msg.type === 'task_event') {
      events.push(msg);
      for (const w of eventWaiters.splice(0)) w();
      return;
    }
    waiting.get(msg.id)?.(msg);
  };
  await new Promise((resolve, reject) => {
    ws.onopen = resolve;
    ws.onerror = () => reject(new Error('connect failed'));
  });
  return {
    ws,
    events,
    request(type, payload) {
      const id = `req_${++n}`;
      const frame = payload === undefined ? { id, type } : { id, type, payload };
      ws.send(JSON.stringify(frame));
      return new Promise((resolve) => waiting.set(id, resolve));
    },
    // Waits until an event of `kind` (and stage, and passing `test`) has arrived.
    async until(kind, stage, test = () => true) {
      return this.untilNth(kind, stage, 1, test);
    },
    // Waits until the n-th such event has arrived.
    async untilNth(kind, stage, n, test = () => true) {
      const found = () => events.filter((e) => e.event === kind && (stage === undefined || e.stage === stage) && test(e))[n - 1];
      while (!found()) await new Promise((r) => eventWaiters.push(r));
      return found();
    },
  };
}

const quiet = (ms) => new Promise((r) => setTimeout(r, ms));
/** Polls `check` until it holds; fails naming `what` after 20 s. */
async function until(what, check) {
  for (const end = Date.now() + 20000; !check(); await quiet(10)) if (Date.now() > end) assert.fail(`no ${what} within 20 s`);
}
const runParams = {
  flow_code: 'invoice',
  action_code: 'issue',
  input: { issueMode: 'online', offlineInvoiceRequested: false },
  browser_path: '/opt/browser/chrome',
  access_token: 'secret-token',
};

test('every request type is answered with its reply shape', async () => {
  const ready = await startSidecar();
  const c = await open(ready);
  const cases = [
    ['ping', undefined, (r) => assert.equal(r.type, 'pong')],
    ['detect_browser_path', undefined, (r) => assert.equal(r.browser_path, '/opt/browser/chrome')],
    ['get_running_tasks', {}, (r) => assert.deepEqual(r.tasks, [])],
    ['get_runtime_metrics', undefined, (r) => {
      assert.ok(r.result.currentMemoryBytes > 0);
      assert.ok(r.result.peakMemoryBytes >= r.result.currentMemoryBytes);
      assert.equal(r.result.runningTaskCount, 0);
    }],
    ['close_browser_contexts', { site_code: 'taxation' }, (r) => assert.equal(r.browserStatus.alive, false)],
    ['client_error', { source: 'automationStore.connect', message: 'x', access_token: 't' }, () => {}],
    ['refresh_site_login_qrcode', { siteCode: 'taxation' }, (r) => assert.equal(r.task_id, null)],
  ];
  for (const [type, payload, check] of cases) {
    const reply = await c.request(type, payload);
    assert.equal(reply.ok, true, `${type}: ${JSON.stringify(reply)}`);
    check(reply);
  }
  const failures = [
    ['run_flow', { ...runParams, access_token: '' }, 'access_token is required'],
    ['run_flow', { ...runParams, browser_path: ' ' }, 'browser_path is required'],
    ['run_flow', { ...runParams, flow_code: 'other' }, 'unsupported flow_code: other'],
    ['cancel_task', { task_id: 'nope' }, 'task not found: nope'],
    ['task_command', { taskId: 'nope', commandType: 'face_auth_passed' }, 'task not found: nope'],
    ['close_browser_contexts', { site_code: 'x' }, 'unsupported site_code: x'],
    ['no_such_type', undefined, 'unsupported request type: no_such_type'],
  ];
  for (const [type, payload, message] of failures) {
    const reply = await c.request(type, payload);
    assert.equal(reply.ok, false, type);
    assert.equal(reply.error.message, message);
  }
  c.ws.close();
});

test('the invoice flow: codes are scanned on request, each confirmed stage waits for its command', async () => {
  const ready = await startSidecar({ BRIVANE_SIDECAR_SCAN_MS: 'manual' });
  const c = await open(ready);
  const started = await c.request('run_flow', runParams);
  assert.equal(started.ok, true);
  assert.equal(started.restored, false);
  const taskId = started.task_id;
  assert.equal(started.task.status, 'queued');

  const qr = await c.until('site_auth', 'login_qrcode_created');
  assert.match(qr.loginQrcodeValue, /^https:/);
  await quiet(120);
  assert.equal(c.events.at(-1), qr, 'nothing happens before the code is scanned');
  assert.equal((await c.request('task_command', { taskId, commandType: 'login_qrcode_verified' })).ok, true);
  await quiet(80);
  assert.equal(c.events.at(-1), qr, 'a confirmation before the scan changes nothing');

  const again = await c.request('run_flow', runParams);
  assert.deepEqual([again.restored, again.task_id], [true, taskId]);
  const running = await c.request('get_running_tasks', {});
  assert.deepEqual(running.tasks.map((t) => t.task_id), [taskId]);
  const refreshed = await c.request('refresh_site_login_qrcode', { taskId, siteCode: 'taxation' });
  assert.equal(refreshed.task_id, taskId);
  assert.equal(refreshed.task.runtime.latestAuthEvent.stage, 'login_qrcode_refreshing');
  const second = await c.untilNth('site_auth', 'login_qrcode_created', 2);
  assert.notEqual(second.loginQrcodeValue, qr.loginQrcodeValue);
  assert.equal(second.task.runtime.latestAuthQrcodeEvent.eventId, second.eventId);

  assert.deepEqual((await c.request('test_scan_qrcode', { taskId })).qrcode, 'login');
  const verified = await c.until('site_auth', 'login_verified');
  assert.equal(verified.message, '扫码已通过，等待税局登录态写入');
  await quiet(120);
  assert.equal(c.events.at(-1), verified, 'the login waits for the workbench');
  assert.equal((await c.request('test_scan_qrcode', {})).error.message, 'no qrcode is waiting for a scan');
  await c.request('task_command', { taskId, commandType: 'login_qrcode_verified' });
  const seller = await c.until('network_response');
  assert.equal(seller.apiCode, 'seller_info');
  assert.equal(seller.sellerInfo.xsfnsrsbh, '91330100MA2ABCDE1X');
  assert.equal(seller.task.runtime.latestSellerInfoEvent.eventId, seller.eventId);
  assert.equal(seller.task.runtime.latestSellerInfoEvent.task, undefined, 'no task inside the projection');

  const notReady = await c.request('task_command', { taskId, commandType: 'seller_info_ready', payload: {} });
  assert.equal(notReady.error.message, 'invoice sellerInfo is not ready');
  await c.request('task_command', { taskId, commandType: 'seller_info_ready', payload: { sellerInfo: seller.sellerInfo } });
  const face = await c.until('site_auth', 'face_qrcode_created');
  assert.match(face.faceQrcodeValue, /^https:/);
  await c.request('task_command', { taskId, commandType: 'face_auth_passed' });
  await quiet(80);
  assert.equal(c.events.at(-1), face, 'a confirmation before the face scan changes nothing');
  assert.deepEqual((await c.request('test_scan_qrcode', {})).qrcode, 'face');
  const passed = await c.until('site_auth', 'face_auth_passed');
  await quiet(80);
  assert.equal(c.events.at(-1), passed);
  await c.request('task_command', { taskId, commandType: 'face_auth_passed' });
  const done = await c.until('completed');
  assert.equal(done.task.status, 'completed');

  const kinds = c.events.map((e) => (e.event === 'site_auth' ? `site_auth:${e.stage}` : e.event));
  assert.deepEqual(kinds, [
    'queued', 'running', 'site_auth:login_required', 'site_auth:login_qrcode_created',
    'site_auth:login_qrcode_refreshing', 'site_auth:login_qrcode_created',
    'site_auth:login_verified', 'site_auth:login_ready', 'network_response', 'progress', 'progress', 'progress',
    'site_auth:face_qrcode_created', 'site_auth:face_auth_passed', 'progress', 'completed',
  ]);
  assert.deepEqual(c.events.map((e) => e.eventSeq), kinds.map((_, i) => i + 1));
  assert.equal(new Set(c.events.map((e) => e.eventId)).size, kinds.length);
  assert.ok(c.events.every((e) => e.task_id === taskId && e.actionCode === 'issue' && e.task.task_id === taskId));
  assert.equal(c.events[1].browserStatus.launched, true);
  assert.equal(done.task.runtime.lastEventSeq, kinds.length);

  assert.deepEqual((await c.request('get_running_tasks', {})).tasks, []);
  const late = await c.request('cancel_task', { task_id: taskId });
  assert.deepEqual([late.alreadyStopped, late.code, late.task.status], [true, 'ALREADY_STOPPED', 'completed']);
  c.ws.close();
});

test('a code is scanned by itself after BRIVANE_SIDECAR_SCAN_MS; a burst of events on request', async () => {
  const ready = await startSidecar({ BRIVANE_SIDECAR_SCAN_MS: '30' });
  const c = await open(ready);
  await c.request('run_flow', runParams);
  await c.until('site_auth', 'login_verified');
  // The benchmark's burst: that many progress events of the running task, numbered on.
  assert.equal((await c.request('test_emit_events', { count: -1 })).error.message, 'count must be 0 to 1000000');
  const before = c.events.length;
  assert.equal((await c.request('test_emit_events', { count: 3 })).count, 3);
  const burst = await c.untilNth('progress', undefined, 3, (e) => e.message.startsWith('连续事件'));
  assert.deepEqual(c.events.slice(before).map((e) => [e.message, e.eventSeq - c.events[before - 1].eventSeq]), [['连续事件 0', 1], ['连续事件 1', 2], ['连续事件 2', 3]]);
  assert.equal(burst.task.status, 'running');
  c.ws.close();
});

test('without a configured browser, detect_browser_path names the first browser program on PATH', async () => {
  const first = join(home, 'path-a');
  const second = join(home, 'path-b');
  for (const d of [first, second]) mkdirSync(d, { recursive: true });
  writeFileSync(join(first, 'google-chrome'), '#!/bin/sh\n', { mode: 0o644 }); // not runnable
  writeFileSync(join(first, 'firefox'), '#!/bin/sh\n', { mode: 0o755 }); // not a browser the host accepts
  writeFileSync(join(second, 'microsoft-edge'), '#!/bin/sh\n', { mode: 0o755 });
  writeFileSync(join(second, 'chromium'), '#!/bin/sh\n', { mode: 0o755 });
  const cases = [
    [`${first}:${second}`, join(second, 'chromium')],
    [first, ''],
  ];
  for (const [path, want] of cases) {
    const ready = await startSidecar({ BRIVANE_SIDECAR_BROWSER: undefined, PATH: path });
    const client = await open(ready);
    assert.equal((await client.request('detect_browser_path')).browser_path, want, path);
    client.ws.close();
  }
});

test('flow settings: expiring login code, failed seller answer, drained offline orders, sequence faults, multi-line log', async () => {
  const ready = await startSidecar({
    BRIVANE_SIDECAR_SCAN_MS: '30',
    BRIVANE_SIDECAR_FLOW: 'expire-login,seller-error,offline-drain,seq-faults,multiline-log',
  });
  const c = await open(ready);
  const { task_id: taskId } = await c.request('run_flow', { ...runParams, input: { issueMode: 'all', offlineInvoiceRequested: false } });
  const expired = await c.until('site_auth', 'login_qrcode_expired');
  await quiet(100);
  assert.equal(c.events.at(-1), expired, 'an expired code waits for a refresh');
  await c.request('refresh_site_login_qrcode', { taskId, siteCode: 'taxation' });
  await c.until('site_auth', 'login_verified');
  await c.request('task_command', { taskId, commandType: 'login_qrcode_verified' });
  const answers = [await c.untilNth('network_response', undefined, 1), await c.untilNth('network_response', undefined, 2)];
  assert.deepEqual(answers.map((a) => [a.businessOk, a.code, a.sellerInfo === undefined]), [[false, undefined, true], [true, 200, false]]);
  await c.request('task_command', { taskId, commandType: 'request_offline_invoice' });
  const drained = await c.until('progress', undefined, (e) => e.schedulerStage === 'offline_invoice_drained');
  assert.equal(drained.task.runtime.latestSchedulerEvent.schedulerStage, 'offline_invoice_drained');
  c.ws.close();

  // The "running" event came twice with the same number; the next one skipped a number.
  const seqs = c.events.map((e) => e.eventSeq);
  const runningSeq = c.events.find((e) => e.event === 'running').eventSeq;
  assert.deepEqual(seqs.slice(0, 4), [1, 2, 2, 4]);
  assert.equal(c.events.filter((e) => e.eventSeq === runningSeq).length, 2);

  const logs = join(home, '.brivane', 'auto_playwright', 'logs');
  const text = readdirSync(logs).map((f) => readFileSync(join(logs, f), 'utf8')).join('');
  assert.match(text, /\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[Info\] task \S+ opened/);
  assert.match(text, /\[ERROR\] task \S+ precheck retried\nTraceback \(most recent call last\):\n {2}File "flows\/invoice.py"/);
});

test('an offline request in a run of mode "online" is ignored; in the other modes the scheduler takes the offline orders', async () => {
  const ready = await startSidecar({ BRIVANE_SIDECAR_SCAN_MS: '30' });
  const c = await open(ready);
  for (const mode of ['online', 'offline', 'all']) {
    const { task_id: taskId } = await c.request('run_flow', { ...runParams, input: { issueMode: mode, offlineInvoiceRequested: true } });
    await c.until('site_auth', 'login_verified', (e) => e.task_id === taskId);
    const before = c.events.length;
    assert.equal((await c.request('task_command', { taskId, commandType: 'request_offline_invoice' })).ok, true);
    const stages = async (n) => {
      const seen = () => c.events.slice(before).filter((e) => e.schedulerStage).map((e) => e.schedulerStage);
      await until(`${n} scheduler events`, () => seen().length >= n);
      return seen();
    };
    if (mode === 'online') {
      assert.deepEqual(await stages(1), ['offline_invoice_request_ignored'], mode);
      const ignored = c.events.slice(before).find((e) => e.schedulerStage);
      assert.equal(ignored.task.runtime.latestSchedulerEvent.schedulerStage, 'offline_invoice_request_ignored');
      assert.equal(ignored.message, '线上模式只处理线上订单，已忽略线下发票处理请求');
    } else {
      assert.deepEqual(await stages(2), ['offline_invoice_requested', 'offline_invoice_active'], mode);
    }
    await c.request('cancel_task', { task_id: taskId });
  }
  c.ws.close();
});

/** A stand-in of the server API's invoicing-channel paths: what arrived, answered as `answer` says. */
async function channelServer(answer = () => ({ ok: true, msg: 'success', data: {}, code: 0 })) {
  const calls = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const call = { method: req.method, path: req.url, auth: req.headers.authorization, body: JSON.parse(body) };
      calls.push(call);
      const reply = JSON.stringify(answer(call));
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(reply) });
      res.end(reply);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  after(() => server.close());
  return { calls, apiBase: `http://127.0.0.1:${server.address().port}/api/brivane/` };
}

test('a run holds the enterprise\'s invoicing channels of its mode with its token while it runs, and frees them when it ends', async () => {
  const api = await channelServer();
  const ready = await startSidecar({ BRIVANE_SIDECAR_FLOW: 'auto', BRIVANE_SIDECAR_STEP_MS: '40', BRIVANE_SIDECAR_LEASE_RENEW_MS: '30' }, api.apiBase);
  const c = await open(ready);
  const { task_id: taskId } = await c.request('run_flow', { ...runParams, input: { issueMode: 'all', offlineInvoiceRequested: false } });
  await c.until('completed');
  const ended = c.events.length;
  // A renewal still on its way when the run ended is released again once answered: the last word is a release.
  const last = (end) => api.calls.findLastIndex((call) => call.path.endsWith(end));
  await until('a release after the last renewal', () => last('/release') > last('/lease'));
  for (let seen = -1; seen !== api.calls.length; await quiet(150)) seen = api.calls.length;
  const leases = api.calls.filter((call) => call.path === '/api/brivane/invoiceRuntime/lease');
  assert.ok(leases.length >= 3, `renewed while running: ${leases.length}`);
  for (const call of leases) {
    assert.deepEqual([call.method, call.auth, call.body], ['POST', 'Bearer secret-token', { taskId, runMode: 'all' }]);
  }
  const releases = api.calls.filter((call) => call.path === '/api/brivane/invoiceRuntime/release');
  assert.ok(releases.length >= 1 && releases.length <= 2, `releases: ${releases.length}`);
  for (const call of releases) assert.deepEqual([call.auth, call.body], ['Bearer secret-token', { taskId }]);
  assert.ok(last('/release') > last('/lease'));
  // No renewal after the end.
  const count = api.calls.length;
  await quiet(150);
  assert.equal(api.calls.length, count);
  assert.equal(c.events.length, ended);

  // A cancelled run of mode "online" holds and frees the online channel.
  const online = await c.request('run_flow', runParams);
  await until('lease of the online run', () => api.calls.some((call) => call.body.taskId === online.task_id));
  assert.deepEqual(api.calls.find((call) => call.body.taskId === online.task_id).body, { taskId: online.task_id, runMode: 'online' });
  await c.request('cancel_task', { task_id: online.task_id });
  await until('release of the online run', () => api.calls.some((call) => call.path.endsWith('/release') && call.body.taskId === online.task_id));
  c.ws.close();
});

test('the server refuses the channels (another user holds one): run_flow fails with its message; refused at a renewal, the run ends failed', async () => {
  const taken = '企业开票运行权已被占用：线下开票由李四使用中';
  let refuse = true;
  const api = await channelServer((call) =>
    call.path.endsWith('/lease') && refuse ? { ok: false, msg: taken, data: null, code: 500 } : { ok: true, msg: 'success', data: null, code: 0 },
  );
  const ready = await startSidecar({ BRIVANE_SIDECAR_SCAN_MS: 'manual', BRIVANE_SIDECAR_LEASE_RENEW_MS: '50' }, api.apiBase);
  const c = await open(ready);
  const refused = await c.request('run_flow', runParams);
  assert.deepEqual([refused.ok, refused.error?.message], [false, taken]);
  assert.deepEqual((await c.request('get_running_tasks', {})).tasks, []);
  await quiet(100);
  assert.deepEqual(c.events, [], 'no run started');

  // Held at the start; another user has the channel at a renewal: the run ends failed with the text.
  refuse = false;
  const started = await c.request('run_flow', runParams);
  assert.equal(started.ok, true);
  await c.until('site_auth', 'login_qrcode_created');
  refuse = true;
  await until('failed event', () => c.events.some((e) => e.event === 'failed'));
  const failed = await c.until('failed');
  assert.equal(failed.error.message, taken);
  assert.deepEqual([failed.task.status, failed.task.error.code, failed.task.error.message], ['failed', 'RUNTIME_OCCUPIED', taken]);
  assert.deepEqual((await c.request('get_running_tasks', {})).tasks, []);
  await until('release', () => api.calls.some((call) => call.path.endsWith('/release') && call.body.taskId === started.task_id));
  const count = c.events.length;
  await quiet(150);
  assert.equal(c.events.length, count, 'the run goes no further');
  c.ws.close();
});

test('a connection with another token is refused', async () => {
  const ready = await startSidecar();
  await assert.rejects(open(ready, 'wrong'), /connect failed/);
});
