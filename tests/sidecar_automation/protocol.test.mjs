// The stand-in sidecar's side of "auto-playwright-ws": replies of every request type and the
// scripted invoice flow as task events, over a real WebSocket.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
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
async function startSidecar(env = {}) {
  const environment = { ...process.env, HOME: home, BRIVANE_SIDECAR_STEP_MS: '15', BRIVANE_SIDECAR_BROWSER: '/opt/browser/chrome', ...env };
  for (const [k, v] of Object.entries(environment)) if (v === undefined) delete environment[k];
  const child = spawn(bin, ['serve', '--port', '0', '--api-base', 'http://127.0.0.1:9/api/brivane/'], {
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
    // Waits until an event of `kind` (and stage) has arrived.
    async until(kind, stage) {
      const found = () => events.find((e) => e.event === kind && (stage === undefined || e.stage === stage));
      while (!found()) await new Promise((r) => eventWaiters.push(r));
      return found();
    },
  };
}

const quiet = (ms) => new Promise((r) => setTimeout(r, ms));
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

test('the invoice flow waits for each confirmation and numbers its events', async () => {
  const ready = await startSidecar();
  const c = await open(ready);
  const started = await c.request('run_flow', runParams);
  assert.equal(started.ok, true);
  assert.equal(started.restored, false);
  const taskId = started.task_id;
  assert.equal(started.task.status, 'queued');

  const qr = await c.until('site_auth', 'login_qrcode_created');
  assert.match(qr.loginQrcodeValue, /^https:/);
  await quiet(120);
  assert.equal(c.events.at(-1), qr, 'nothing happens before the login is confirmed');

  const again = await c.request('run_flow', runParams);
  assert.deepEqual([again.restored, again.task_id], [true, taskId]);
  const running = await c.request('get_running_tasks', {});
  assert.deepEqual(running.tasks.map((t) => t.task_id), [taskId]);
  const refreshed = await c.request('refresh_site_login_qrcode', { taskId, siteCode: 'taxation' });
  assert.equal(refreshed.task_id, taskId);
  assert.equal(refreshed.task.runtime.latestAuthQrcodeEvent.stage, 'login_qrcode_created');
  assert.notEqual(refreshed.task.runtime.latestAuthQrcodeEvent.loginQrcodeValue, qr.loginQrcodeValue);

  assert.equal((await c.request('task_command', { taskId, commandType: 'login_qrcode_verified' })).ok, true);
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
  // A confirmation out of turn changes nothing.
  await c.request('task_command', { taskId, commandType: 'login_qrcode_verified' });
  await quiet(80);
  assert.equal(c.events.at(-1), face);
  await c.request('task_command', { taskId, commandType: 'face_auth_passed' });
  const done = await c.until('completed');
  assert.equal(done.task.status, 'completed');

  const kinds = c.events.map((e) => (e.event === 'site_auth' ? `site_auth:${e.stage}` : e.event));
  assert.deepEqual(kinds, [
    'queued', 'running', 'site_auth:login_required', 'site_auth:login_qrcode_created',
    'site_auth:login_qrcode_refreshing', 'site_auth:login_qrcode_created',
    'site_auth:login_verified', 'site_auth:login_ready', 'network_response', 'progress',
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

test('automatic flow ends failed with the raw answer; a cancel stops a run', async () => {
  const ready = await startSidecar({ BRIVANE_SIDECAR_FLOW: 'auto,fail' });
  const c = await open(ready);
  const started = await c.request('run_flow', { ...runParams, input: { issueMode: 'offline' } });
  const failed = await c.until('failed');
  assert.equal(failed.task.status, 'failed');
  assert.equal(failed.task.runtime.issueMode, 'offline');
  assert.equal(failed.error.message, 'invoice issue failed');
  assert.ok(failed.error.response.Response.Error);

  const second = await c.request('run_flow', runParams);
  assert.notEqual(second.task_id, started.task_id);
  await c.until('running');
  const cancelled = await c.request('cancel_task', { task_id: second.task_id });
  assert.deepEqual([cancelled.alreadyStopped, cancelled.task.status], [false, 'cancelled']);
  const count = c.events.length;
  await quiet(150);
  assert.equal(c.events.length, count, 'no event after the cancel');
  assert.equal(c.events.at(-1).event, 'cancelled');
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

test('a connection with another token is refused', async () => {
  const ready = await startSidecar();
  await assert.rejects(open(ready, 'wrong'), /connect failed/);
});
