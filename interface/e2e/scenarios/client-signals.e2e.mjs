// The real client ends on a signal (SIGTERM: a session's logout; SIGHUP: its terminal's) as on its
// close button: the interface stops its automation (the sidecar the host started ended) and closes
// the window, the update download under way and an install's copy beside the program go, and the
// program ends with 0 within the close's bound. (The second signal that ends it at once, and SIGINT,
// are the window tests' of tests/shell: a job started in the background here ignores SIGINT.)
// A self-check that never answers ends with the client: at its bound while the client runs, and
// with the client when the client ends first (a signal, the close button, a SIGKILL); so does a
// sidecar's start under way. What a self-check or a sidecar starts in a session of its own (the
// browser an automation starts) ends with the client too, however it ends, though the self-check or
// the sidecar ended before it; one that a client killed left goes at the next start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after } from 'node:test';
import { bin, clientStage, endProcess, processesUnder, until } from '../harness.mjs';

const work = mkdtempSync(join(tmpdir(), 'brivane-signals-e2e-'));
after(() => rmSync(work, { recursive: true, force: true }));
// The release offered: 2 MiB that the stalled stage sends half of, then nothing.
const offered = join(work, 'brivane-0.0.33');
writeFileSync(offered, Buffer.alloc(2 << 20, 'b'));

const release = { BRIVANE_RELEASE_SIDECAR: bin('brivane-sidecar'), BRIVANE_UPDATE_VERSION: '0.0.33', BRIVANE_UPDATE_FILE: offered };
const stalled = clientStage({ serverEnv: { ...release, BRIVANE_UPDATE_FAULT: 'stall' } });
const whole = clientStage({ serverEnv: release });
// The automation component alone, no update of the program offered (which the interface would
// install once its countdown ran out).
const componentOnly = clientStage({ serverEnv: { BRIVANE_RELEASE_SIDECAR: bin('brivane-sidecar') } });

// A signal's close lasts no longer than the close button's: the host waits 5 s for the page to take
// the request, and the interface gives its closing work 15 s.
const CLOSE_BOUND_MS = 20000;

/** The automation component installed and its sidecar started by the host, as the workbench has it. */
async function startSidecar(stage, client) {
  const ready = await client.execAsync(async (apiBase) => {
    const host = window.__BRIVANE_HOST__;
    await host.invoke('download_sidecar_component_update', { onEvent: host.channel(() => {}) });
    return host.invoke('start_managed_sidecar', { apiBase });
  }, `${stage.api.origin}/api/brivane/`);
  assert.equal(ready.type, 'ready', JSON.stringify(ready));
  await until('the sidecar to run', () => processesUnder(join(client.home, '.brivane')).length === 1);
}

/** Sends `signal` to the client: its exit code, and how long it took to end. */
async function endBy(client, signal) {
  const pid = await client.pid();
  const sent = Date.now();
  process.kill(pid, signal);
  const code = await client.waitExit(60000);
  const ms = Date.now() - sent;
  console.log(`${signal}: the client ended with ${code} after ${ms} ms`);
  return { code, ms };
}

/** The update download folders in the client's temporary folder, with the sizes of their files. */
function updateDownloads(client) {
  return readdirSync(client.temp)
    .filter((name) => name.startsWith('com.brivane.client-update-'))
    .map((name) => ({ name, sizes: readdirSync(join(client.temp, name)).map((f) => statSync(join(client.temp, name, f)).size) }));
}

test('SIGTERM while an update downloads and a sidecar runs: the client ends as on its close button', { timeout: 300000 }, async () => {
  const client = await stalled.launch();
  await startSidecar(stalled, client);
  await client.waitFor('.app-update', { text: 'v0.0.33' });
  await until('half of the update to arrive', () => updateDownloads(client).some((d) => d.sizes.some((s) => s >= 1 << 20)), 120000);

  const { code, ms } = await endBy(client, 'SIGTERM');
  assert.equal(code, 0);
  assert.ok(ms <= CLOSE_BOUND_MS, `the client took ${ms} ms to end`);
  assert.deepEqual(processesUnder(join(client.home, '.brivane')), [], 'the sidecar still runs');
  assert.deepEqual(updateDownloads(client), [], 'the unfinished download stayed');
  await client.waitForOutput(/SIGTERM: the window closes/);
  await client.waitForOutput(/\[automation\] 自动化运行环境已停止：window-close/);
  await client.quit();
});

test('SIGHUP while an install writes its copy beside the program: the copy goes, the program stays as it was', { timeout: 300000 }, async () => {
  // A copy of the program in a folder of the client's HOME: the installation the update replaces.
  const home = whole.newHome();
  const program = join(home, 'opt', 'brivane', 'brivane');
  mkdirSync(dirname(program), { recursive: true });
  copyFileSync(bin('brivane'), program);
  chmodSync(program, 0o755);
  const installed = readFileSync(program);
  const copies = () => readdirSync(dirname(program)).filter((name) => name.startsWith('.brivane.update-'));

  // The local build's seam holds the install once its copy is written, until the process ends.
  const client = await whole.launch({ home, program, env: { BRIVANE_TEST_INSTALL_HOLD: '1' } });
  await startSidecar(whole, client);
  await client.waitFor('.app-update__install', { text: '立即安装', timeout: 120000 });
  await client.click('.app-update__install');
  await client.waitForOutput(/test seam: the install holds its copy/);
  assert.equal(copies().length, 1);
  assert.ok(readFileSync(join(dirname(program), copies()[0])).equals(readFileSync(offered)), 'the copy is not the release');

  const { code, ms } = await endBy(client, 'SIGHUP');
  assert.equal(code, 0);
  assert.ok(ms <= CLOSE_BOUND_MS, `the client took ${ms} ms to end`);
  assert.deepEqual(copies(), [], "the install's copy stayed");
  assert.ok(readFileSync(program).equals(installed), 'the program file changed');
  assert.deepEqual(processesUnder(join(home, '.brivane')), [], 'the sidecar still runs');
  await client.quit();
});

// ---- a self-check that never answers ----

/** Whether the process `pid` still runs as the one that started at `start` (not a zombie). */
function runsAsRecorded(pid, start) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(') ') + 2).split(' ');
    return fields[0] !== 'Z' && fields[19] === start;
  } catch {
    return false;
  }
}

/** The processes the stand-in sidecars recorded in `file` (each "PID START") that still run: [pid]. */
function recordedRunning(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => line.split(' '))
    .filter(([pid, start]) => runsAsRecorded(Number(pid), start))
    .map(([pid]) => Number(pid));
}

/** How many processes the stand-in sidecars recorded in `file`. */
const recorded = (file) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean).length : 0);

/** Ends what a failed test left of the recorded processes (each only while it is the one recorded). */
function endRecorded(file) {
  if (!existsSync(file)) return;
  for (const [pid, start] of readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => line.split(' '))) {
    if (runsAsRecorded(Number(pid), start)) process.kill(Number(pid), 'SIGKILL');
  }
}

/** The sidecar runs (`run`: "self-check" or "serve") of files under the client's HOME. */
const sidecarRuns = (client, run) =>
  processesUnder(join(client.home, '.brivane')).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes(run);
    } catch {
      return false;
    }
  });
const stagedSelfChecks = (client) => sidecarRuns(client, 'self-check');

/**
 * A client whose component download's self-check never answers (the stand-in's `modes`), the
 * stand-in recording each process it starts in `pids`; `env` adds to its environment. The download
 * is started in the page once it shows, and left to run.
 */
async function hangingSelfCheck({ modes, pids, env = {} }) {
  const client = await componentOnly.launch({ env: { BRIVANE_SIDECAR_MODE: modes, BRIVANE_SIDECAR_PID_FILE: pids, ...env } });
  // The page shows once it takes the window's close requests: a signal before that closes the
  // window without it.
  await client.waitFor('.login-form');
  await client.exec(() => {
    const host = window.__BRIVANE_HOST__;
    host.invoke('download_sidecar_component_update', { onEvent: host.channel(() => {}) }).then(
      (value) => (window.__e2eDownload = { value }),
      (e) => (window.__e2eDownload = { error: String(e && e.message) }),
    );
  });
  return client;
}

test('a self-check that never answers is ended at its bound while the client runs, with what it started', { timeout: 300000 }, async () => {
  const pids = join(work, 'bound-pids');
  try {
    // The stand-in starts a child with a child of its own, and a browser in a session of its own,
    // then never answers.
    const client = await hangingSelfCheck({ modes: 'child,browser,hang', pids, env: { BRIVANE_SIDECAR_SELF_CHECK_TIMEOUT_MS: '3000' } });
    const outcome = await until('the download to answer', () => client.exec(() => window.__e2eDownload ?? null), 120000);
    assert.deepEqual(outcome, { error: 'Sidecar 自检超时' });
    await until('the stand-in to record its four processes', () => recorded(pids) === 4);
    await until('the self-check and what it started to end', () => recordedRunning(pids).length === 0, 30000);
    assert.deepEqual(stagedSelfChecks(client), []);
    assert.equal(client.exited(), false, 'the client ended');
    await client.quit();
  } finally {
    endRecorded(pids);
  }
});

for (const { way, env, end } of [
  {
    way: 'SIGTERM',
    env: {},
    end: async (client) => {
      const { code, ms } = await endBy(client, 'SIGTERM');
      assert.equal(code, 0);
      assert.ok(ms <= CLOSE_BOUND_MS, `the client took ${ms} ms to end`);
      await client.waitForOutput(/\[automation\] 自动化运行环境已停止：window-close/);
    },
  },
  {
    // No sidecar is within reach of its ending by image name: the host ends its own child.
    way: 'the close button',
    env: { BRIVANE_SIDECAR_IMAGE_DIR: join(work, 'no-sidecars-here') },
    end: async (client) => {
      await client.closeWindow();
      assert.equal(await client.waitExit(60000), 0);
    },
  },
  {
    way: 'SIGKILL',
    env: {},
    end: async (client) => {
      process.kill(await client.pid(), 'SIGKILL');
      assert.equal(await client.waitExit(60000), 128 + 9);
    },
  },
]) {
  test(`a self-check that never answers ends with the client that ends first: ${way}`, { timeout: 300000 }, async () => {
    const pids = join(work, `pids-${way.replace(/\W/g, '')}`);
    try {
      // On a SIGKILL the system ends the host's child (what the child started is its own).
      const client = await hangingSelfCheck({ modes: way === 'SIGKILL' ? 'hang' : 'child,hang', pids, env });
      await until('the self-check to run', () => stagedSelfChecks(client).length === 1 && recorded(pids) === (way === 'SIGKILL' ? 1 : 3), 120000);
      await end(client);
      await until('the self-check and what it started to end', () => recordedRunning(pids).length === 0, 30000);
      assert.deepEqual(stagedSelfChecks(client), []);
      await client.quit();
    } finally {
      endRecorded(pids);
    }
  });
}

test('a sidecar start under way ends with the client', { timeout: 300000 }, async () => {
  const pids = join(work, 'start-pids');
  try {
    // The sidecar never says it is ready; no sidecar is within reach of its ending by image name.
    const client = await componentOnly.launch({
      env: { BRIVANE_SIDECAR_MODE: 'no-ready', BRIVANE_SIDECAR_PID_FILE: pids, BRIVANE_SIDECAR_IMAGE_DIR: join(work, 'no-sidecars-here') },
    });
    await client.exec((apiBase) => {
      const host = window.__BRIVANE_HOST__;
      host
        .invoke('download_sidecar_component_update', { onEvent: host.channel(() => {}) })
        .then(() => host.invoke('start_managed_sidecar', { apiBase }))
        .catch(() => {});
    }, `${componentOnly.api.origin}/api/brivane/`);
    await until('the sidecar to start', () => sidecarRuns(client, 'serve').length === 1, 120000);
    await client.closeWindow();
    assert.equal(await client.waitExit(60000), 0);
    await until('the sidecar to end', () => recordedRunning(pids).length === 0, 30000);
    assert.deepEqual(sidecarRuns(client, 'serve'), []);
    await client.quit();
  } finally {
    endRecorded(pids);
  }
});

// ---- what a self-check or a sidecar starts in a session of its own ----

/** The browsers the stand-ins started (each in a session of its own) from the client's HOME. */
const browsers = (client) => sidecarRuns(client, 'browser');

/**
 * A client (`launch`'s options) whose component download's self-check starts a browser in a
 * session of its own and then answers as it should: resolves once the download is done and the
 * browser runs, the stand-in recording each process it starts in `pids`.
 */
async function browserLeftBySelfCheck({ pids, launch = {} }) {
  const client = await componentOnly.launch({ ...launch, env: { BRIVANE_SIDECAR_MODE: 'browser', BRIVANE_SIDECAR_PID_FILE: pids } });
  await client.waitFor('.login-form');
  const status = await client.execAsync(async () => {
    const host = window.__BRIVANE_HOST__;
    return host.invoke('download_sidecar_component_update', { onEvent: host.channel(() => {}) });
  });
  assert.equal(status.pendingSlot, 'a', JSON.stringify(status));
  await until('the browser to run', () => browsers(client).length === 1);
  assert.deepEqual(stagedSelfChecks(client), [], 'the self-check still runs');
  return client;
}

/** Starts the sidecar (the stand-in's serve run, which starts a browser of its own too): its process, once its browser runs. */
async function sidecarWithBrowser(client) {
  const ready = await client.execAsync((apiBase) => window.__BRIVANE_HOST__.invoke('start_managed_sidecar', { apiBase }), `${componentOnly.api.origin}/api/brivane/`);
  assert.equal(ready.type, 'ready', JSON.stringify(ready));
  await until("the sidecar's browser to run", () => browsers(client).length === 2);
  const [sidecar] = sidecarRuns(client, 'serve');
  return sidecar;
}

for (const { way, ownDisplay, end } of [
  {
    way: 'the close button',
    end: async (client) => {
      await client.closeWindow();
      assert.equal(await client.waitExit(60000), 0);
    },
  },
  { way: 'SIGTERM', end: async (client) => assert.equal((await endBy(client, 'SIGTERM')).code, 0) },
  {
    way: "a logout's SIGHUP, then SIGTERM",
    end: async (client) => {
      const pid = await client.pid();
      process.kill(pid, 'SIGHUP');
      await new Promise((resolve) => setTimeout(resolve, 100));
      process.kill(pid, 'SIGTERM');
      assert.equal(await client.waitExit(60000), 0);
    },
  },
  {
    way: 'its web process killed, then the close button',
    end: async (client) => {
      await client.endWebProcess();
      await client.closeWindow();
      assert.equal(await client.waitExit(60000), 0);
    },
  },
  {
    way: 'the display gone',
    ownDisplay: true,
    end: async (client) => {
      await client.endDisplay();
      assert.equal(await client.waitExit(60000), 0);
      await client.waitForOutput(/the display is gone/);
    },
  },
]) {
  test(`a browser a self-check left in a session of its own ends with the client: ${way}`, { timeout: 300000 }, async () => {
    const pids = join(work, `browser-pids-${way.replace(/\W/g, '')}`);
    try {
      const client = await browserLeftBySelfCheck({ pids, launch: { ownDisplay } });
      await end(client);
      await until('the browser to end', () => recordedRunning(pids).length === 0, 30000);
      await client.quit();
    } finally {
      endRecorded(pids);
    }
  });
}

test('a browser of a sidecar that ended before the close ends with the client', { timeout: 300000 }, async () => {
  const pids = join(work, 'browser-pids-sidecar');
  try {
    const client = await browserLeftBySelfCheck({ pids });
    const sidecar = await sidecarWithBrowser(client);
    await endProcess(sidecar);
    await until('the sidecar to end', () => sidecarRuns(client, 'serve').length === 0);
    assert.equal(browsers(client).length, 2, 'a browser ended with the sidecar');

    await client.closeWindow();
    assert.equal(await client.waitExit(60000), 0);
    await until('the browsers to end', () => recordedRunning(pids).length === 0, 30000);
    await client.quit();
  } finally {
    endRecorded(pids);
  }
});

test("after a SIGKILL of the client, its next start ends what the client's self-check left in the component folders", { timeout: 300000 }, async () => {
  const pids = join(work, 'browser-pids-next-start');
  try {
    const home = componentOnly.newHome();
    const client = await browserLeftBySelfCheck({ pids, launch: { home } });
    // A sidecar that runs on: the next start's page may connect to it again, with its browser.
    const sidecar = await sidecarWithBrowser(client);
    const parentOf = (pid) => {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(') ') + 2).split(' ')[1]);
    };
    const [left] = browsers(client).filter((pid) => parentOf(pid) !== sidecar);
    process.kill(await client.pid(), 'SIGKILL');
    assert.equal(await client.waitExit(60000), 128 + 9);
    assert.equal(browsers(client).length, 2, 'a browser ended with the client');

    const next = await componentOnly.launch({ home });
    await next.waitFor('.login-form');
    await until("the self-check's browser to end", () => !browsers(client).includes(left), 30000);
    assert.deepEqual(sidecarRuns(client, 'serve'), [sidecar], 'the sidecar was ended');
    assert.equal(browsers(client).length, 1, "the sidecar's browser was ended");
    await next.quit();
    await client.quit();
  } finally {
    endRecorded(pids);
  }
});
