// The flood of the host's tests makes its requests as later starts do: a request whose connection
// the program closes before its line has come, or closes unanswered, tries again on a new
// connection, and a request is lost only once nothing is taken for 5 s (or the patience it is given).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

const flood = process.env.BRIVANE_SOCKET_FLOOD;

function run(socket, kind, lines, threads, patienceMs) {
  const args = [socket, kind, String(lines), String(threads), ...(patienceMs === undefined ? [] : [String(patienceMs)])];
  const child = spawn(flood, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.setEncoding('utf8').on('data', (d) => (out += d));
  return new Promise((resolve, reject) =>
    child.on('exit', (code) => (code === 0 ? resolve(JSON.parse(out.trim().split('\n').at(-1))) : reject(new Error(`exit ${code}`)))),
  );
}

test('a request closed before its answer tries again; one the program never takes is not counted', async (t) => {
  assert.ok(flood, 'BRIVANE_SOCKET_FLOOD names the flood program');
  const dir = mkdtempSync(path.join(tmpdir(), 'brivane-flood-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const socket = path.join(dir, 'flood.sock');
  // Every other connection is closed as it is taken, unread: as the program closes a connection
  // whose line has not come by its deadline.
  let taken = 0;
  const lines = [];
  const server = net.createServer((c) => {
    if (taken++ % 2 === 0) return c.destroy();
    let data = '';
    c.setEncoding('utf8').on('data', (d) => {
      data += d;
      if (data.includes('\n')) {
        lines.push(data.trim());
        c.end('1');
      }
    });
  });
  await new Promise((resolve) => server.listen(socket, resolve));
  const result = await run(socket, 'hand-over', 10, 1);
  assert.deepEqual({ lines: result.lines, answered: result.answered, tries: result.retried + result.unanswered }, { lines: 10, answered: 10, tries: 10 });
  assert.equal(lines.length, 10);
  assert.ok(lines.every((l) => JSON.parse(l).args[1] === '--flood'), lines[0]);
  await new Promise((resolve) => server.close(resolve));

  // No one listening (the program gone): each thread gives up after 5 s, nothing counted.
  const gone = await run(socket, 'seam:page-bytes', 0, 2);
  assert.equal(gone.lines, 0);
  assert.equal(gone.answered, 0);
  assert.equal(gone.gave_up, 2);
  assert.ok(gone.ms >= 5000 && gone.retried > 0, JSON.stringify(gone));
});

test('a request given more patience waits for a program that takes no connection for longer than 5 s', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'brivane-flood-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const socket = path.join(dir, 'flood.sock');
  const server = net.createServer((c) => c.setEncoding('utf8').on('data', (d) => d.includes('\n') && c.end('1')));
  t.after(() => server.close());
  const result = run(socket, 'hand-over', 1, 1, 30000);
  // The socket comes 6 s after the flood has begun trying (a later start's 5 s would have ended it).
  await new Promise((later) => setTimeout(later, 6000));
  await new Promise((resolve) => server.listen(socket, resolve));
  const { lines, answered, gave_up, longest_ms } = await result;
  assert.deepEqual({ lines, answered, gave_up }, { lines: 1, answered: 1, gave_up: 0 });
  assert.ok(longest_ms >= 1000, `answered after ${longest_ms} ms`);
});
