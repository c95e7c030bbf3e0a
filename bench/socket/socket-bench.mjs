// bench/run.sh socket: requests on the single-instance socket against the page's calls and the
// close button, in the real client; a later start whose running instance never answers, and one
// whose running client has 300 connections that send nothing held on its socket (0: its hand-over
// taken; 101: not taken by its 5 s deadline).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { callsDuring, flood } from '../../interface/e2e/socket-flood.mjs';
import { bin, clientStage, until } from '../../interface/e2e/harness.mjs';

const stage = clientStage();
const lines = Number(process.env.BENCH_LINES || 100000);
const rounds = Number(process.env.BENCH_ROUNDS || 3);
const kinds = { 'seam requests': 'seam:page-bytes', 'hand-overs': 'hand-over' };
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];

test(`the page's calls beside ${lines} requests of each kind, and the close button amid them`, { timeout: 3600000 }, async () => {
  // Each figure is printed as it is taken (a program that hangs leaves those before it).
  const client = await stage.launch();
  await client.waitFor('.login-form');
  await client.driver.manage().setTimeouts({ script: 600000 });
  const alone = await callsDuring(client, () => new Promise((resolve) => setTimeout(resolve, 3000)));
  console.log(`alone: ${alone.calls} calls in 3 s, the longest ${alone.worst.toFixed(1)} ms`);
  for (const [name, kind] of Object.entries(kinds)) {
    const during = await callsDuring(client, () => flood(client.socket, kind, lines).done);
    assert.equal(during.failed, null);
    const queue = await client.seam('main-loop-queue').catch(() => null);
    console.log(
      `${lines} ${name} in ${Math.round(during.result.ms)} ms (${during.result.answered} answered): ` +
        `${during.calls} calls of the page beside them, the longest ${during.worst.toFixed(1)} ms` +
        (queue?.most !== undefined ? `; at most ${queue.most} jobs waited for the main loop so far` : ''),
    );
  }
  await client.quit();

  for (const [name, kind] of [['nothing', null], ...Object.entries(kinds)]) {
    const times = [];
    const ends = [];
    for (let r = 0; r < rounds; r++) {
      const c = await stage.launch();
      await c.waitFor('.login-form');
      const endless = kind && flood(c.socket, kind, 0);
      if (endless) await endless.flowing;
      const started = Date.now();
      await c.closeWindow();
      const code = await c.waitExit(120000).catch(() => null);
      const ms = Date.now() - started;
      if (code === 0) times.push(ms);
      ends.push(code === 0 ? `${ms} ms` : code === null ? `not ended after ${ms} ms` : `ended with ${code} after ${ms} ms`);
      await c.quit();
      if (endless) await endless.done.catch(() => null);
    }
    console.log(`the close button amid ${name}: ${ends.join(', ')}` + (times.length ? ` (median of the ends with 0: ${median(times)} ms)` : ''));
  }
});

test(`a later start whose running instance takes its connection and never answers, ${rounds} rounds`, { timeout: 600000 }, async () => {
  const times = [];
  for (let r = 0; r < rounds; r++) {
    const runtime = mkdtempSync(join(tmpdir(), 'brivane-bench-silent-'));
    mkdirSync(join(runtime, 'home'));
    // The lock held by another process, the socket taken by a server that reads nothing.
    const lock = join(runtime, 'com.brivane.client.lock');
    const holder = spawn('flock', ['--exclusive', lock, 'sleep', '600'], { stdio: 'ignore' });
    await until('the lock to be held', () => spawnSync('flock', ['--nonblock', lock, 'true']).status !== 0);
    const server = createServer({ pauseOnConnect: true }, () => {});
    await new Promise((resolve) => server.listen(join(runtime, 'com.brivane.client.sock'), resolve));
    const started = Date.now();
    const code = await new Promise((resolve) => {
      const child = spawn(bin('brivane'), [], {
        env: { ...process.env, XDG_RUNTIME_DIR: runtime, HOME: join(runtime, 'home'), DISPLAY: stage.display },
        stdio: 'ignore',
      });
      child.on('exit', (c) => resolve(c));
    });
    times.push(Date.now() - started);
    // Not taken by its deadline: the start fails (it neither handed over nor became the instance).
    assert.equal(code, 101);
    server.close();
    holder.kill();
    rmSync(runtime, { recursive: true, force: true });
  }
  console.log(`\na later start against a silent instance ended with 101 after ${times.join(', ')} ms (median ${median(times)})`);
});

/** Keeps `count` connections that send nothing open on `socket`: each one the program closes (or
 * refuses, its listening queue full) is made again, until `stop()`. */
function holdSilent(socket, count) {
  let stopped = false;
  const open = new Set();
  const connect = () => {
    if (stopped) return;
    const connection = createConnection(socket);
    open.add(connection);
    connection.on('error', () => {});
    connection.on('close', () => {
      open.delete(connection);
      setTimeout(connect, 1);
    });
  };
  for (let i = 0; i < count; i++) connect();
  return () => {
    stopped = true;
    for (const connection of open) connection.destroy();
  };
}

test(`a later start while 300 connections that send nothing are held on the running client's socket, ${rounds} rounds`, { timeout: 900000 }, async () => {
  const ends = [];
  const times = [];
  for (let r = 0; r < rounds; r++) {
    const client = await stage.launch();
    await client.waitFor('.login-form');
    const stop = holdSilent(client.socket, 300);
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const started = Date.now();
    const code = await client.startAgain(['--bench']);
    const ms = Date.now() - started;
    stop();
    times.push(ms);
    ends.push(`${code} after ${ms} ms`);
    await client.quit();
  }
  // Ended with 0: its hand-over was taken; with 101: not taken by its deadline.
  console.log(`\na later start beside 300 silent connections held ended with ${ends.join(', ')} (median ${median(times)} ms)`);
});
