// Requests on the real client's single-instance socket, many at once, beside the page's calls: for
// the suite's tests of a host that later starts cannot hold (scenarios/client-host.e2e.mjs) and for
// the socket benchmark (bench/socket).
import { spawn } from 'node:child_process';
import { bin } from './harness.mjs';

/**
 * `lines` requests of `kind` ("hand-over" or "seam:NAME"; 0 lines: until the program has gone) on
 * the program's single-instance socket from 8 threads, as later starts make them
 * (brivane-socket-flood), each tried again as a later start tries while it has no answer: for
 * `patienceMs` (a later start's 5 s unless given) from its first try. `flowing` resolves once 100
 * have been answered, `done` with { lines, answered, retried, unanswered, gave_up, longest_ms, ms }
 * at the end.
 */
export function flood(socket, kind, lines, { patienceMs = 5000 } = {}) {
  const child = spawn(bin('brivane-socket-flood'), [socket, kind, String(lines), '8', String(patienceMs)], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  let flowing;
  const started = new Promise((resolve) => (flowing = resolve));
  child.stdout.setEncoding('utf8').on('data', (d) => {
    out += d;
    if (out.includes('flowing\n')) flowing();
  });
  child.stderr.setEncoding('utf8').on('data', (d) => (err += d));
  const done = new Promise((resolve, reject) =>
    child.on('exit', (code) => (code === 0 ? resolve(JSON.parse(out.trim().split('\n').at(-1))) : reject(new Error(`the flood failed: ${err}`)))),
  );
  return { flowing: started, done };
}

/** The page's calls, made one after another while `during()` runs: its result, how many, the longest (ms). */
export async function callsDuring(client, during) {
  await client.exec(() => {
    const probe = (window.__probe = { calls: 0, worst: 0, running: true, failed: null });
    (async () => {
      while (probe.running) {
        const started = performance.now();
        try {
          await window.__BRIVANE_HOST__.invoke('plugin:app|version', {});
        } catch (e) {
          probe.failed ??= String(e && e.message);
        }
        probe.worst = Math.max(probe.worst, performance.now() - started);
        probe.calls++;
      }
    })();
  });
  const result = await during();
  const probe = await client.exec(() => {
    window.__probe.running = false;
    return window.__probe;
  });
  return { result, calls: probe.calls, worst: probe.worst, failed: probe.failed };
}
