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
});
