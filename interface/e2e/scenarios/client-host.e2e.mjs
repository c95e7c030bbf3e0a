// The real client's host under many calls and large answers: 50,000 small bridge calls and a
// 64 MiB read all answered (the JavaScript engine inside the host pauses its threads for garbage
// collection with a signal: a host that took that signal for itself froze after a few thousand),
// answers the page never fetched kept within bounds, the window keeping to the host's pages, other
// programs' connections to the single-instance socket holding nothing, a flood of later starts'
// hand-overs merged while the page's calls go on and the window closes, a start-up that the
// libraries have nothing to complain of, and a sanitizer report of any process of a client's start
// failing its test (in a sanitizer run, one of each kind the program itself plants as it ends).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { createConnection } from 'node:net';
import { join } from 'node:path';
import { smallCalls } from '../bridge-calls.mjs';
import { callsDuring, flood } from '../socket-flood.mjs';
import { bin, clientStage, settledWithin, until } from '../harness.mjs';

const stage = clientStage();

/** A client whose data folder holds a small prices file, which the small calls read. */
async function clientWithPrices() {
  const home = stage.newHome();
  const data = join(home, '.brivane');
  mkdirSync(data);
  const prices = join(data, 'lowestPriceFile.json');
  writeFileSync(prices, '{"ysb":{"A1":12.5}}');
  return { home, client: await stage.launch({ home }), calls: { path: prices, contents: '{"ysb":{"A1":12.5}}' } };
}

test('50,000 small bridge calls and a 64 MiB read are all answered, and the window still closes', async () => {
  const { home, client, calls: small } = await clientWithPrices();
  const calls = await smallCalls(client, { ...small, total: 50000 });
  assert.deepEqual(calls, { done: 50000, wrong: [], ms: calls.ms });
  console.log(`50,000 bridge calls answered in ${Math.round(calls.ms)} ms`);

  // A read of the largest file the page may read, byte for byte.
  const desktop = join(home, 'Desktop');
  mkdirSync(desktop);
  const big = join(desktop, '大表.xlsx');
  const bytes = randomBytes(64 * 1024 * 1024);
  writeFileSync(big, bytes);
  client.answerOpenDialog([big]);
  assert.deepEqual(await client.invoke('plugin:dialog|open', {}), { value: big });
  const read = await settledWithin(
    client.execAsync(
      async ({ path }) => {
        const answer = await window.__BRIVANE_HOST__.invoke('plugin:fs|read_file', { path });
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', answer));
        return { length: answer.length, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
      },
      { path: big },
    ),
    120000,
  );
  assert.ok(read, 'the 64 MiB read was not answered within 2 minutes');
  assert.deepEqual(read, { length: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex') });

  // Still a working window: the close button closes it.
  await client.closeWindow();
  assert.equal(await client.waitExit(60000), 0);
});

/**
 * Other programs of the user on the single-instance socket: `idle` connections that send nothing
 * and one that sends a byte every `trickleMs` without ever ending its line, each opened again as
 * soon as the program closes it (a connection the full queue refused is tried again 50 ms later),
 * until stop(). `opened` counts the connections made, `closed` those the program ended unanswered.
 */
function crowdSocket(socket, { idle, trickleMs }) {
  const state = { opened: 0, closed: 0, running: true, sockets: new Set(), timers: new Set(), connected: new WeakSet() };
  const open = (trickle) => {
    if (!state.running) return;
    const conn = createConnection(socket);
    state.sockets.add(conn);
    conn.on('connect', () => {
      state.opened++;
      state.connected.add(conn);
      if (trickle) {
        const timer = setInterval(() => conn.write('{'), trickleMs);
        state.timers.add(timer);
        conn.once('close', () => {
          clearInterval(timer);
          state.timers.delete(timer);
        });
      }
    });
    conn.on('error', () => {});
    conn.on('close', () => {
      state.sockets.delete(conn);
      if (state.connected.has(conn) && conn.bytesRead === 0) state.closed++;
      if (state.running) setTimeout(() => open(trickle), state.connected.has(conn) ? 0 : 50);
    });
  };
  for (let i = 0; i < idle; i++) open(false);
  open(true);
  return {
    state,
    stop() {
      state.running = false;
      for (const t of state.timers) clearInterval(t);
      for (const c of state.sockets) c.destroy();
    },
  };
}

test('connections to the single-instance socket that send nothing or a byte at a time hold neither the page\'s calls nor the close button', async () => {
  const { client, calls: small } = await clientWithPrices();
  const calls = { ...small, total: 2000 };
  const alone = await smallCalls(client, calls);
  assert.deepEqual(alone, { done: 2000, wrong: [], ms: alone.ms });

  const crowd = crowdSocket(client.socket, { idle: 20, trickleMs: 900 });
  try {
    // Connected: those the program reads and a full listening queue behind them.
    await until('connections to the socket', () => crowd.state.opened >= 9);
    // (A bound that only a held window breaks: it answers 2,000 calls in about a second.)
    const crowded = await settledWithin(smallCalls(client, calls), 120000);
    assert.ok(crowded, 'the page\'s calls were not answered within 2 minutes beside the connections');
    assert.deepEqual(crowded, { done: 2000, wrong: [], ms: crowded.ms });
    // The program ends connections that bring no line in time, one after another.
    await until('connections the program closed', () => crowd.state.closed >= 21);
    const { opened, closed } = crowd.state;
    const started = Date.now();
    await client.closeWindow();
    assert.equal(await client.waitExit(60000), 0);
    console.log(
      `2,000 calls in ${Math.round(alone.ms)} ms alone, ${Math.round(crowded.ms)} ms beside 21 connections ` +
        `(${opened} opened, ${closed} closed by the program so far); the window closed ${Date.now() - started} ms after its close button`,
    );
  } finally {
    crowd.stop();
  }
});

test('bytes the page never fetched do not stay: at most 256 MiB wait, a page that ends takes them along, the rest go in time', async () => {
  const home = stage.newHome();
  const desktop = join(home, 'Desktop');
  mkdirSync(desktop, { recursive: true });
  const big = join(desktop, '大表.xlsx');
  writeFileSync(big, randomBytes(64 * 1024 * 1024));
  // Bytes nobody fetched are kept for 15 s here instead of a minute.
  const client = await stage.launch({ home, env: { BRIVANE_TEST_BYTES_KEPT_MS: '15000' } });
  client.answerOpenDialog([big]);
  assert.deepEqual(await client.invoke('plugin:dialog|open', {}), { value: big });
  const held = () => client.seam('page-bytes');
  assert.deepEqual(await held(), { entries: 0, bytes: 0 });

  // Reads whose answers the page never fetches: it asks, and its thread is stuck in a script at
  // once (so the driver's call never returns either: it ends with the session).
  const readThenStick = (reads) => {
    client
      .exec(
        (path, count) => {
          for (let i = 0; i < count; i++) window.__BRIVANE_HOST__.invoke('plugin:fs|read_file', { path }).catch(() => {});
          for (;;);
        },
        big,
        reads,
      )
      .catch(() => {});
  };

  // Six reads of 64 MiB: four wait (256 MiB), the other two are refused.
  readThenStick(6);
  const full = { entries: 4, bytes: 256 * 1024 * 1024 };
  await until('four answers to wait', async () => JSON.stringify(await held()) === JSON.stringify(full), 60000);
  // The page ends with them unfetched: they go with it, long before they would have expired.
  await client.endWebProcess();
  await until('the bytes of the ended page to go', async () => (await held()).entries === 0, 8000);

  // The reloaded page: an answer it never fetches goes by itself (no later read comes to sweep it).
  await client.reattach();
  await client.waitFor('.login-form');
  readThenStick(1);
  await until('the answer to wait', async () => (await held()).entries === 1, 60000);
  await until('the answer to expire', async () => (await held()).entries === 0, 45000);

  // The stuck page cannot take the close request: the close button still closes the window.
  await client.closeWindow();
  assert.equal(await client.waitExit(60000), 0);
});

test('only the host\'s own pages load in the window: other addresses open in the system\'s browser or nowhere', async () => {
  const client = await stage.launch();
  await client.waitFor('.login-form');
  const opened = () => client.dialogRequests().filter((r) => r.type === 'openUrl').map((r) => r.url);
  const outside = `${stage.api.origin}/elsewhere?from=window`;
  const stays = async () => {
    assert.match(await client.driver.getCurrentUrl(), /^brivane:\/\/localhost\/index\.html#\//);
    assert.deepEqual(await client.invoke('plugin:app|version'), { value: '0.0.32' });
  };

  // A location change, a plain link and a form, each to the stand-in server's address.
  const ways = {
    location: (url) => (location.href = url),
    link: (url) => {
      const a = Object.assign(document.createElement('a'), { href: url, textContent: 'x' });
      document.body.append(a);
      a.click();
      a.remove();
    },
    form: (url) => {
      const form = Object.assign(document.createElement('form'), { action: url, method: 'post' });
      document.body.append(form);
      form.submit();
    },
  };
  for (const [by, go] of Object.entries(ways)) {
    await client.exec(go, `${outside}&by=${by}`);
    await until(`the ${by} to open outside`, () => opened().length > 0 && opened().at(-1) === `${outside}&by=${by}`);
    await stays();
  }
  assert.deepEqual(opened(), Object.keys(ways).map((by) => `${outside}&by=${by}`));

  // Addresses the opener does not take go nowhere.
  for (const address of ['brivane://elsewhere/index.html', 'ftp://127.0.0.1/x']) {
    await client.exec((url) => (location.href = url), address);
    await until(`the refusal of ${address}`, () => client.output.includes(`not loaded in the window: ${address}`));
    await stays();
  }
  // Nor is a page made from the page's own blob shown (its blobs are for downloads).
  const blob = await client.exec(() => {
    const url = URL.createObjectURL(new Blob(['<p>不是本应用的页面</p>'], { type: 'text/html' }));
    setTimeout(() => (location.href = url));
    return url;
  });
  await until('the blob page to be refused', () => client.output.includes(`not shown in the window: ${blob}`));
  await stays();
  assert.equal(opened().length, 3);
  await client.quit();
});

test('100,000 hand-overs of later starts are merged: the page\'s calls go on beside them, and the close button closes the window in their midst', async () => {
  const client = await stage.launch();
  await client.waitFor('.login-form');
  const first = await client.seam('window-presented');
  console.log(`before the hand-overs the window ${first.active ? 'holds' : 'does not hold'} the focus`);
  // Each request is a later start's: one whose connection the program closed before its line came
  // (its sender held by a busy machine past the line's deadline) tries again as the start does.
  // Each tries for up to 30 s: on two processors shared with other tests a request once found no
  // connection of its own taken within a later start's 5 s; how long the longest took is printed.
  const during = await callsDuring(client, () => flood(client.socket, 'hand-over', 100000, { patienceMs: 30000 }).done);
  assert.deepEqual({ lines: during.result.lines, answered: during.result.answered }, { lines: 100000, answered: 100000 }, JSON.stringify(during.result));
  assert.equal(during.failed, null);
  assert.ok(during.calls > 0, 'no call of the page was answered during the hand-overs');
  // While a focus waits for the main loop, more hand-overs add nothing to what waits there: a
  // few answers and seam requests at most, never one job for each hand-over.
  const queue = await client.seam('main-loop-queue');
  assert.ok(queue.most <= 64, `${queue.most} jobs waited for the main loop at once`);
  // The window, brought forward by the first, holds the focus: the others leave it as it is, and
  // the window system and the web view have no work from them.
  const presented = await client.seam('window-presented');
  assert.equal(presented.active, true, 'the window does not hold the focus after the hand-overs');
  assert.ok(presented.times <= 2, `the window was brought forward ${presented.times} times`);
  assert.ok(first.active || presented.times >= 1, 'a window without the focus was not brought forward');
  // A window out of sight is brought forward by the next later start.
  await client.seam('hide-window');
  await until('the hidden window to lose the focus', async () => !(await client.seam('window-presented')).active);
  await flood(client.socket, 'hand-over', 1).done;
  await until('a later start to bring the hidden window forward', async () => (await client.seam('window-presented')).active);
  assert.equal((await client.seam('window-presented')).times, presented.times + 1);

  // Hand-overs and seam requests go on while the window closes: it closes, the program ends with 0.
  const endless = [flood(client.socket, 'hand-over', 0), flood(client.socket, 'seam:page-bytes', 0)];
  await Promise.all(endless.map((f) => f.flowing));
  const started = Date.now();
  await client.closeWindow();
  assert.equal(await client.waitExit(60000), 0);
  const closeMs = Date.now() - started;
  const [handOvers, seams] = await Promise.all(endless.map((f) => f.done));
  console.log(
    `100,000 hand-overs in ${Math.round(during.result.ms)} ms (${during.result.retried} tries again after a failed ` +
      `connection, ${during.result.unanswered} after one closed unanswered; the longest answered after ${during.result.longest_ms} ms) ` +
      `beside ${during.calls} calls of the page ` +
      `(the longest ${Math.round(during.worst)} ms; at most ${queue.most} jobs waited for the main loop); ` +
      `the window closed ${closeMs} ms after its close button amid ${handOvers.lines} hand-overs and ${seams.lines} seam requests`,
  );
});

// GLib reports a failed check of a library's argument as "CRITICAL **" and a fault as
// "WARNING **" (the settings of the page's memory ceiling, set in an order the engine refused,
// printed one at each start). None may show in what the program writes while it starts.
test('the client starts without a critical or a warning of the libraries in its output', async () => {
  const client = await stage.launch();
  await client.waitFor('.login-form');
  const complaints = client.output.split('\n').filter((line) => /(CRITICAL|WARNING) \*\*/.test(line));
  assert.deepEqual(complaints, [], `the client's start-up output:\n${client.output}`);
  await client.quit();
});

// Every process of a client's start (the program, a later start, what they start) writes its
// sanitizer reports to a folder of the start's own, and the client's quit() fails on any report
// there or in its output: of any kind (tests/sanitizers/reports.test.mjs has a planted fault of
// each), of any process, whole or cut short, whatever the exit code; and on the line a runtime
// writes to its output in place of a report it cannot write (no file descriptor left), the report
// lost. Here a process started beside the program (or beside a later start of it), under the
// start's environment, fails a check of its sanitizer's runtime.
// (A sanitizer's build tree builds its own sanitizer's planted fault alone; the others all three.)
const sanitizer = ['address', 'thread'].find((name) => existsSync(bin(`brivane-planted-fault-${name}`)));
// [where the fault is planted, the planted program's arguments, what quit() names]
const beside = [
  ['the start', 'check', /Sanitizer: CHECK failed: /],
  ['the start', 'check without-descriptors', /ERROR: Can't open file: .*\(reason: 24\)/],
  ['a later start', 'check without-descriptors', /ERROR: Can't open file: .*\(reason: 24\)/],
];
for (const [where, args, says] of beside) {
  test(`a sanitizer report of a process beside ${where} fails the client's test: ${args}`, async () => {
    assert.ok(sanitizer, `no planted fault program in ${bin('')}`);
    const home = stage.newHome();
    const program = join(home, 'with-a-planted-fault.sh');
    // The fault is planted by the starts that find the file "plant" in the HOME.
    const plant = join(home, 'plant');
    writeFileSync(program, `#!/bin/sh
[ -e "${plant}" ] && "${bin(`brivane-planted-fault-${sanitizer}`)}" ${args}
exec "${bin('brivane')}" "$@"
`);
    chmodSync(program, 0o755);
    if (where === 'the start') writeFileSync(plant, '');
    const client = await stage.launch({ home, program });
    await client.waitFor('.login-form');
    if (where === 'a later start') {
      writeFileSync(plant, '');
      assert.equal(await client.startAgain(), 0);
    }
    const quit = await client.quit().then(() => 'passed', (e) => e.message);
    assert.match(quit, /the client's sanitizer reports:/);
    assert.match(quit, says);
    if (!args.includes('without-descriptors')) assert.ok(quit.includes(`--- ${client.reports}/`), quit);
  });
}

// In a sanitizer run (scripts/sanitize), the program itself: a local build's seam plants a fault of
// each kind as it ends (src/shell/run.cpp): a job on the blocking pool reading a block that a
// namespace-scope object frees at exit (a heap-use-after-free or a race), a failed check of the
// runtime, a deadly signal, and (AddressSanitizer) LeakSanitizer unable to check, the process being
// traced. Each fails the client's test, whatever the program's exit code.
const sanitizerRun = ['ASAN_OPTIONS', 'TSAN_OPTIONS'].some((name) => /(?:^|:)log_path=/.test(process.env[name] ?? ''));
if (sanitizerRun) {
  const planted = [
    ['1', /(heap-use-after-free|data race)/],
    ['check', /Sanitizer: CHECK failed: /],
    ['signal', /Sanitizer:DEADLYSIGNAL|SEGV on unknown address/],
    ...(sanitizer === 'address' ? [['leak-fatal', /LeakSanitizer has encountered a fatal error/]] : []),
  ];
  for (const [kind, report] of planted) {
    test(`the program's planted fault "${kind}" as it ends fails its test`, async () => {
      const client = await stage.launch({ env: { BRIVANE_TEST_PLANT_EXIT_FAULT: kind } });
      await client.waitFor('.login-form');
      await client.closeWindow();
      // The report comes as the process ends (which it may then not do: a report on another thread
      // as the main thread ends the process can hold both).
      await until('the planted fault\'s report', () => report.test(client.output) || readdirSync(client.reports).length > 0, 120000);
      const end = client.exited() ? `ended with ${await client.waitExit()}` : 'had not ended';
      const quit = await client.quit().then(() => 'passed', (e) => e.message);
      assert.match(quit, /the client's sanitizer reports:/, `the client ${end}`);
      assert.match(quit, report);
    });
  }
}
