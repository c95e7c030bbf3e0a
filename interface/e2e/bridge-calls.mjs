// Many small host calls from the page of a real client (client stage), for the suite's test of a
// host that must never freeze (scenarios/client-host.e2e.mjs) and for the bridge benchmark.
import assert from 'node:assert/strict';
import { settledWithin, sleep } from './harness.mjs';

/**
 * Makes `total` small calls from the page, 50 at a time: of every five, three read the text file
 * at `path` (which holds `contents`, ASCII), one reads its bytes and one asks the version. Resolves
 * with { done, wrong, ms } (`wrong`: the first calls answered wrongly or rejected) once all are
 * answered. Fails when no call is answered for a minute: a host that froze (the driver, which works
 * through the host, stops answering with it).
 */
export async function smallCalls(client, { path, contents, total }) {
  await client.exec(
    (path, contents, total) => {
      const host = window.__BRIVANE_HOST__;
      const state = (window.__smallCalls = { done: 0, wrong: [], ms: 0, finished: false });
      const started = performance.now();
      const one = (i) => {
        const call =
          i % 5 === 4 ? host.invoke('plugin:app|version', {}).then((v) => typeof v === 'string')
          : i % 5 === 3 ? host.invoke('plugin:fs|read_file', { path }).then((b) => b.length === contents.length)
          : host.invoke('plugin:fs|read_text_file', { path }).then((t) => t === contents);
        return call.then(
          (right) => {
            if (!right && state.wrong.length < 5) state.wrong.push(i);
          },
          (e) => {
            if (state.wrong.length < 5) state.wrong.push(`${i}: ${e.message}`);
          },
        );
      };
      (async () => {
        for (let next = 0; next < total; next += 50) {
          await Promise.all(Array.from({ length: Math.min(50, total - next) }, (_, k) => one(next + k)));
          state.done = Math.min(total, next + 50);
        }
        state.ms = performance.now() - started;
        state.finished = true;
      })();
    },
    path,
    contents,
    total,
  );
  let last = -1;
  let progressed = Date.now();
  for (;;) {
    const state = await settledWithin(client.exec(() => window.__smallCalls), 60000);
    if (state === undefined) assert.fail(`the client stopped answering after ${last} of ${total} calls`);
    if (state.finished) return { done: state.done, wrong: state.wrong, ms: state.ms };
    if (state.done !== last) {
      last = state.done;
      progressed = Date.now();
    } else if (Date.now() - progressed > 60000) {
      assert.fail(`the calls stopped after ${last} of ${total}`);
    }
    await sleep(250);
  }
}
