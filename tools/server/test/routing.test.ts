import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, type RunningServer } from './harness.js';

let server: RunningServer;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server.stop();
});

test('health answers and unknown paths are 404', async () => {
  const cases: Array<[string, string, number]> = [
    ['GET', '/health', 200],
    ['HEAD', '/health', 200],
    ['POST', '/health', 405],
    ['GET', '/nothing-here', 404],
  ];
  for (const [method, path, status] of cases) {
    const r = await fetch(server.origin + path, { method });
    assert.equal(r.status, status, `${method} ${path}`);
  }
  // The health answer names this server (scripts/run tells it from another that answers "ok").
  const health = await fetch(`${server.origin}/health`);
  assert.equal(await health.text(), 'ok');
  assert.equal(health.headers.get('x-brivane-server'), 'stand-in');
});

test('a "%" not followed by two hexadecimal digits in a path answers 400 on every face', async () => {
  for (const path of ['/health%', '/api/brivane/users/%zz', '/api/pur-sales-inv/delInvoices/%E4%B8', '/download/brivane/%']) {
    const r = await fetch(server.origin + path, { method: path.includes('delInvoices') ? 'POST' : 'GET' });
    assert.equal(r.status, 400, path);
    assert.equal(await r.text(), 'malformed path');
  }
  assert.equal((await fetch(`${server.origin}/health`)).status, 200, 'the server goes on answering');
});

test('API bodies: nested deeper than 128 levels answers 400, over 8 MiB 413; one of 128 levels is read', async () => {
  const post = (body: string) =>
    fetch(`${server.origin}/api/brivane/user/createUser`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
  const cases: Array<[string, string, number, RegExp]> = [
    ['50,000 deep', `{"account":${'['.repeat(50000)}${']'.repeat(50000)}}`, 400, /nested deeper than 128/],
    ['129 deep', `{"account":${'['.repeat(128)}${']'.repeat(128)}}`, 400, /nested deeper than 128/],
    ['9 MiB', `{"account":"${'x'.repeat(9 * 1024 * 1024)}"}`, 413, /too large/],
    ['128 deep, brackets in strings not counted', `{"account":"[[[[{{{{","x":${'['.repeat(127)}${']'.repeat(127)}}`, 200, /密码/],
  ];
  for (const [name, body, status, text] of cases) {
    const r = await post(body);
    assert.equal(r.status, status, name);
    assert.match(await r.text(), text, name);
  }
});
