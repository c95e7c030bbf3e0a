// The end-to-end harness of the interface: one module for every scenario file.
//
// ADDING A SCENARIO FILE
//   - Write interface/e2e/scenarios/<area>.e2e.mjs (more than one for an area: <area>-<topic>.e2e.mjs).
//     Nothing to register: every file matching scenarios/*.e2e.mjs becomes its own ctest test
//     "interface.e2e.<area>" (CMake globs the folder) and runs in `npm run e2e` (all files) or
//     `npm run e2e -- <area>` (files whose name contains <area>).
//   - A scenario file is a node:test file. It says which stage it needs by the one it opens at its
//     top level, which also registers the before/after hooks that start and end everything:
//
//       import { test } from 'node:test';
//       import assert from 'node:assert/strict';
//       import { chromiumStage } from '../harness.mjs';
//       const stage = chromiumStage();                  // Chromium + host fake: page logic, fast
//       const stage = clientStage();                    // the real client: host calls, bridge, grant
//       test('…', async () => {
//         const { page } = await stage.open({ hash: '#/login' });
//         …
//       });
//
//   - Each file gets its own stand-in server (tools/server on a free port, control paths on, state
//     seeded afresh), so files never see each other's changes; within a file, tests share it.
//     The interface build is shared by the whole run (BRIVANE_E2E_WEB); never build in a scenario.
//   - Wait on conditions (page.waitForSelector, `until`), never on fixed sleeps: the CI machine
//     may have 2 cores and run other tests beside yours.
//
// CHROMIUM STAGE: chromiumStage({ serverEnv, scrollbars }) -> stage
//   scrollbars: true draws the pages' scrollbars (headless Chromium hides them unless told): they
//   then take room and lie over what they cover, as in a window
//   stage.api.origin                  the stand-in server, e.g. http://127.0.0.1:41234
//   stage.api.control(method, path, body)   a JSON call to the server (control paths, e.g. faults)
//   stage.api.signIn(account, password)     the user record of a sign-in (for `user` below)
//   stage.api.pid                     its process id (it has a TMPDIR, HOME and runtime folder of its own)
//   stage.open(options) -> { page, context, host }   a fresh browser context and page, the host
//     fake installed before any page script. options:
//       hash       where to go ('#/layout/home'); without it the page is not loaded yet
//       user       a user record stored as signed in before the page loads
//       handlers   { name: async (args, host) => answer }: host operations served here in node
//                  (a throw rejects the page's call with the error's message); args arrive in
//                  JSON form, a channel as { __channel__: id }
//       init       extra script text run before the page's own (e.g. shortened timings)
//       viewport, deviceScaleFactor   of the context (default 1200 × 900, the window's own size,
//                  and 1); a test that needs another size says so here
//     host.deliver(channel, message)   sends a message to a channel of the page
//     host.emit(event, payload)        emits a host event (window:close-requested, window:drag-drop)
//     host.calls()                     the names of the host calls the page made, in order
//     host.refused()                   the calls the real host would refuse ({ name, args, error })
//   The host fake refuses what the host refuses (grant, file scope, links: config/permissions.json),
//   and a page that makes such a call fails its test (when the test closes the context, else when
//   the file ends); open({ allowRefusals: true }) for a test of a refusal itself. Files the page
//   got from `plugin:dialog|open` or a "window:drag-drop" drop are readable, as in the host.
//   stage.url(hash)                    the address of the interface build
//
// CLIENT STAGE: clientStage({ serverEnv }) -> stage. The real program (build/bin/brivane, the
// packed interface under its policy) in an Xvfb the stage starts, driven by WebKitWebDriver through
// selenium-webdriver. Use it for what crosses the bridge (host commands, plug-ins, the grant);
// keep page logic in Chromium. A page that calls the host gets one scenario here.
//   stage.api                          as above; the client is told its origin (BRIVANE_API_ORIGIN)
//                                      and uses it as its release host too (BRIVANE_RELEASE_ORIGIN)
//   stage.display                      the X display, e.g. ':3'
//   stage.newHome()                    a fresh empty folder to use as a HOME
//   stage.launch({ home, program, args, env, session, ownDisplay }) -> client   starts a driver (own
//     session bus, XDG_RUNTIME_DIR, TMPDIR, HOME: a fresh one unless given) and a session on the
//     window "main"; program: build/bin/brivane unless given; session: false leaves the session to
//     client.requestSession(); ownDisplay: an X server of the client's own (client.endDisplay())
//   client.driver                      the selenium WebDriver (getCurrentUrl, findElements, …)
//   client.waitFor(css, { text })      the first rendered element (holding text), scrolled into view
//   client.click(css, { text })        clicks it once it lies still (lookStill below)
//   client.type(css, text), client.text(css)
//   client.signIn(account, password)   on the sign-in page, until the home page shows
//   client.exec(fn, ...args)           runs fn in the page (JSON in and out)
//   client.execAsync(fn, arg)          runs async fn(arg) in the page: what it resolves with, or
//                                      { error } (the message) for a throw
//   client.invoke(name, args)          a host call from the page: { value } or { error }
//   client.screenshot(name)            as screenshot() below, once dialogs have finished fading in
//   client.closeWindow()               the user's close button (WM_DELETE_WINDOW)
//   client.endDisplay()                ends the client's own X server (launched with ownDisplay),
//                                      as a session's end does
//   The host's dialogs never show: a local build's seam answers them in place of the user
//   (docs/host-bridge.md, "Dialogs in tests"):
//   client.answerOpenDialog(paths)     what `plugin:dialog|open` answers from now on ([]: cancelled,
//                                      the default); the picked paths become readable by the page
//   client.answerAsk(...answers)       the answers (true/false) of the next `plugin:dialog|ask`
//                                      questions, in order; the last stays; true (是) by default
//   client.showDialogs()               from now on message boxes and questions show for real
//                                      (still recorded) and stay until closed
//   client.dialogRequests()            every dialog shown so far, oldest first:
//                                      { type: 'open', multiple, directory, title, filters } or
//                                      { type: 'message' | 'ask', kind, title, message, okLabel, cancelLabel }
//                                      or { type: 'openUrl', url } (a link the system's browser
//                                      would have opened: nothing opens in tests)
//                                      (texts as the page passed them, '' when absent); a message
//                                      box is answered (closed) at once
//   client.pid(), client.waitExit(ms) -> exit code, client.exited()
//   client.startAgain(args) -> exit code   another start of the program (same HOME and runtime
//                                      folder), which hands over to this one
//   client.endWebProcess()             ends the page's web process as a crash does (the local
//                                      build's seam, docs/host-bridge.md); the driver then ends
//                                      its session: client.reattach() opens a new one on the window
//   client.seam(name)                  asks the program for a local build's seam (the same
//                                      document): its JSON answer
//   client.socket                      the path of the program's single-instance socket
//   client.home, client.temp (its TMPDIR), client.output (what the program and its page console
//   wrote), client.quit()
//   client.waitForOutput(pattern)      until that output holds pattern (it arrives later than what
//                                      the page shows: a check of it waits for its line)
//   client.reports                     the folder where every process of this start writes its
//                                      sanitizer reports (the sanitizers' log_path)
//   Every client still running is ended (with the sidecars under its HOME) after the file. quit()
//   fails when any process of the start (the program, a later start of it, what they started),
//   built under a sanitizer (scripts/sanitize), reported anything: in client.reports or in its
//   output, of any kind, whole or cut short, whatever its exit code (tests/sanitizers/reports.mjs).
//   Run one client file alone: `npm run e2e -- client` (or node --test e2e/scenarios/<file>
//   after scripts/build).
//
// Shared helpers: screenshot(page, name) saves <BRIVANE_SCREENS_DIR>/<name>.png when that is set;
// until(what, check, ms) polls a condition; untilStill(exec, what, targets, options) waits until
// what targets names lies still (nothing moving it, in the same place on two looks some 100 ms
// apart: measure what has just opened only then), exec being client.exec or pageExec(page);
// settledWithin(promise, ms); bin(name) is a program of the host build (BRIVANE_BIN_DIR, else
// build/bin); control(origin, method, path, body); windowTitles(display); processesUnder(dir);
// endProcess(pid, ours) and signalProcessGroup(group, signal, ours), which reach a process only
// while it is the scenario's (ours(pid); by default: it runs in one of the scenario's sessions,
// below) and is the process looked at (its start time);
// cannotSetUp(t, why) for a test whose set-up the machine does not allow (failed where CI runs:
// ciRuns()).
//
// THE END OF A FILE. After the file, each stage runs its clean-ups (each within 2 minutes, all of
// them whatever one does); the last one then looks for what the scenario left: every process it
// started runs in one of its sessions (or from one of its folders), and any process still writing
// to one of this process's pipes holds it (or ctest) from ending. What is left a few seconds later is ended and named, and the
// file fails; a process still held 10 s after that ends with 1, naming what holds it.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { createConnection, createServer as createNetServer } from 'node:net';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';
import { hostFakeScript } from '../frame/host-fake-script.mjs';
import { sanitizerOptions } from '../../tests/sanitizers/options.mjs';
import { reportLine, reportsIn } from '../../tests/sanitizers/reports.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
export const interfaceDir = join(here, '..');
export const repoDir = join(interfaceDir, '..');
const serverMain = join(repoDir, 'tools', 'server', 'dist', 'src', 'main.js');

export const screensDir = process.env.BRIVANE_SCREENS_DIR || '';

/** A program of the host build: BRIVANE_BIN_DIR (ctest sets it), else <repo>/<BRIVANE_BUILD_DIR or build>/bin. */
export function bin(name) {
  const dir = process.env.BRIVANE_BIN_DIR || join(repoDir, process.env.BRIVANE_BUILD_DIR || 'build', 'bin');
  return join(dir, name);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** `promise`, or undefined once `ms` have passed without it settling (the timer does not hold the process). */
export function settledWithin(promise, ms) {
  let timer;
  const limit = new Promise((r) => (timer = setTimeout(r, ms)));
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

/**
 * Polls `check` until it gives a truthy value (which it returns); fails after `ms`, also when one
 * look at it does not answer within `ms` (a driver whose page never replies).
 */
export async function until(what, check, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const look = await settledWithin(Promise.resolve().then(check).then((value) => ({ value })), ms);
    if (!look) assert.fail(`timed out waiting for ${what}: a look at it did not answer within ${ms / 1000} s`);
    if (look.value) return look.value;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

/**
 * Whether CI runs this: CI set to anything but nothing, 0, false, no or off (in any case, spaces
 * around it aside). A value it does not know counts as CI's: a test then fails rather than skips.
 */
export function ciRuns(env = process.env) {
  const value = (env.CI ?? '').trim().toLowerCase();
  return !['', '0', 'false', 'no', 'off'].includes(value);
}

/**
 * For a test whose set-up the machine does not allow (a program, a namespace): it fails where CI
 * runs (ciRuns); elsewhere it is skipped, saying why. Only for what the README names as missing
 * on some machines.
 */
export function cannotSetUp(t, why) {
  if (ciRuns()) assert.fail(`cannot set up (CI=${process.env.CI}): ${why}`);
  t.skip(why);
}

// ---- what a scenario starts, and its end ----

// The processes a scenario started are known by what they cannot change: the session they run in.
// A scenario file runs in a session of its own (ctest and `npm run e2e` start its runner under
// setsid): whatever it starts there stays in it. Each program the harness starts runs in a session
// of its own (the stand-in server, Xvfb, a driver and the client it starts, another start of the
// client, Chromium), noted with the start time of its first process; so is a session that a child
// of the scenario's process leads (one a test started). A program may rewrite its environment, and
// Chromium's zygotes and its renderer, GPU and utility processes do; a program started with an
// environment of its own (a service the session bus starts) carries nothing of its parent's either.
// The programs a client installed and started run from below the scenario's work folders (the
// sidecars, in a session of their own), which they cannot change either.
// A session's id is its first process's: once every process of the session has ended, the id may
// go to another's session (another test's, whose first process may end in turn while others of it
// run on). A noted session is the scenario's only while a process it noted there still runs: its
// first process, or one seen in it while the session was the scenario's.

/** The fields of the process's /proc/PID/stat after its name (the state first); throws for one gone. */
function statFields(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(') ') + 2).split(' ');
}

/** The process's start time (clock ticks after the system's start), null for one gone. */
function startOf(pid) {
  try {
    return statFields(pid)[19];
  } catch {
    return null;
  }
}

/** The process's parent, process group, session and start time ({ parent, group, session, start }), null for one gone. */
function placeOf(pid) {
  try {
    const fields = statFields(pid);
    return { parent: Number(fields[1]), group: Number(fields[2]), session: Number(fields[3]), start: fields[19] };
  } catch {
    return null;
  }
}

/** The session of this scenario's file, when it runs in one of its own: its leader is the file's process or its runner. */
const ownSession = (() => {
  const session = placeOf(process.pid)?.session;
  if (session !== process.pid && session !== process.ppid) return null;
  try {
    return readlinkSync(`/proc/${session}/exe`) === process.execPath ? session : null;
  } catch {
    return null;
  }
})();

/**
 * The sessions of programs the scenario started: session id -> the processes noted in it (process
 * id -> start time), its first process the first of them.
 */
const startedSessions = new Map();

/** Notes the session of a program the harness started in a session of its own (spawn's `detached`). */
function noteSession(child) {
  const place = child.pid > 0 ? placeOf(child.pid) : null;
  if (place?.session === Number(child.pid)) startedSessions.set(place.session, new Map([[place.session, place.start]]));
}

/** Notes the sessions that children of this process lead (a program that started itself in one of its own). */
function noteSessionsOfChildren() {
  for (const pid of processesWhere((p) => Number(p) !== process.pid && placeOf(p)?.parent === process.pid)) noteSession({ pid });
}

/** Whether a process noted in the session `session` still runs there (the id still names that session). */
function stillNoted(session) {
  for (const [pid, start] of startedSessions.get(session) ?? []) {
    const place = placeOf(pid);
    if (place?.start === start && place.session === session) return true;
  }
  return false;
}

/** Folders whose programs are the scenario's (a client stage's work folder: the sidecars its clients installed). */
const ownFolders = new Set();

/**
 * Whether the process `pid` is one this scenario started (or they started): it runs in the
 * scenario's session, in a session the scenario started while a process noted there still runs in
 * it (and is then noted itself) or in one that a child of the scenario's process leads, or from one
 * of its folders.
 */
function ofThisScenario(pid) {
  const place = placeOf(pid);
  if (!place) return false;
  if (place.session === ownSession) return true;
  if (!stillNoted(place.session)) {
    const leader = placeOf(place.session);
    if (leader?.parent === process.pid && leader.session === place.session) noteSession({ pid: place.session });
  }
  if (stillNoted(place.session)) {
    startedSessions.get(place.session).set(Number(pid), place.start);
    return true;
  }
  return [...ownFolders].some((dir) => runsFrom(dir)(pid));
}

/** What a stage ends after its file: each clean-up named, run in the reverse order of their adding. */
class Cleanups {
  #steps = [];
  add(what, run) {
    this.#steps.push({ what, run });
  }
  /** Runs every step, each within `ms` (a step that fails or hangs does not keep the others from running): the failures. */
  async run(ms = 120000) {
    const failures = [];
    for (const { what, run } of this.#steps.reverse()) {
      try {
        if (!(await settledWithin(Promise.resolve().then(run).then(() => true), ms))) failures.push(new Error(`the clean-up of ${what} did not end within ${ms / 1000} s`));
      } catch (e) {
        failures.push(e);
      }
    }
    this.#steps = [];
    return failures;
  }
}

/**
 * Starts things side by side ([what, promise, stop]): their values, once all have started. When one
 * fails, the others that started are still added to `cleanups` (to be ended after the file), and
 * the first failure is thrown.
 */
async function startedTogether(cleanups, starts) {
  const settled = await Promise.allSettled(starts.map(([, promise]) => promise));
  settled.forEach((result, i) => {
    const [what, , stop] = starts[i];
    if (result.status === 'fulfilled' && stop) cleanups.add(what, () => stop(result.value));
  });
  const failed = settled.find((result) => result.status === 'rejected');
  if (failed) throw failed.reason;
  return settled.map((result) => result.value);
}

/** One line on a process: its id, program and arguments. */
function describeProcess(pid) {
  try {
    const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean).join(' ');
    return `${pid} ${args.slice(0, 300) || readFileSync(`/proc/${pid}/comm`, 'utf8').trim()}`;
  } catch {
    return `${pid} (gone)`;
  }
}

/**
 * This process's own pipes ("pipe:[inode]", "socket:[inode]"): its output (a pipe or a socket, which
 * its children share unless told otherwise), and the pipes to the children it started.
 */
function ownPipes() {
  const pipes = new Set();
  const add = (fd, kinds) => {
    try {
      const target = readlinkSync(`/proc/self/fd/${fd}`);
      if (kinds.some((kind) => target.startsWith(kind))) pipes.add(target);
    } catch {
      // closed meanwhile
    }
  };
  for (const fd of [1, 2]) add(fd, ['pipe:', 'socket:']);
  for (const h of process._getActiveHandles()) if (h._handle?.constructor?.name === 'Pipe' && h._handle.fd > 2) add(h._handle.fd, ['pipe:']);
  return pipes;
}

/** This process and those that started it. */
function selfAndAncestors() {
  const chain = new Set();
  for (let pid = process.pid; pid > 1 && !chain.has(pid); ) {
    chain.add(pid);
    try {
      pid = Number(readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ')[1]);
    } catch {
      break;
    }
  }
  return chain;
}

/** Whether the process `pid` holds one of `pipes` open for writing. */
function writesTo(pid, pipes) {
  return readdirSync(`/proc/${pid}/fd`).some((fd) => {
    try {
      if (!pipes.has(readlinkSync(`/proc/${pid}/fd/${fd}`))) return false;
      const flags = /^flags:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'utf8'));
      return flags !== null && (parseInt(flags[1], 8) & 3) !== 0;
    } catch {
      return false;
    }
  });
}

/**
 * The processes the scenario left running (this one and those that started it aside): its own
 * (ofThisScenario), and any that writes to a pipe of this process (its own output, or the pipe of
 * one of its children), which keeps the scenario's process (or ctest, which waits for the end of its
 * output) from ending: [{ pid, what }].
 */
function scenarioLeftovers() {
  const pipes = ownPipes();
  const ancestors = selfAndAncestors();
  const others = (pid) => !ancestors.has(Number(pid));
  const marked = new Set(processesWhere((pid) => others(pid) && ofThisScenario(pid)));
  const holding = new Set(processesWhere((pid) => others(pid) && writesTo(pid, pipes)));
  return [...new Set([...marked, ...holding])].map((pid) => ({ pid, what: `${describeProcess(pid)}${holding.has(pid) ? ' (holding a pipe of the scenario)' : ''}` }));
}

/** What keeps this process's event loop going besides its own output: children, pipes, connections, servers. */
function heldBy() {
  return process
    ._getActiveHandles()
    .filter((h) => h !== process.stdin && h !== process.stdout && h !== process.stderr)
    .map((h) => {
      if (typeof h.pid === 'number' && 'spawnfile' in h) return `the child process ${h.pid} (${h.spawnfile})`;
      if (h._handle?.constructor?.name === 'Pipe') return `a pipe (descriptor ${h._handle.fd})`;
      if (h.remotePort) return `a connection to ${h.remoteAddress}:${h.remotePort}`;
      if (typeof h.address === 'function' && h.listening) return `a server on ${JSON.stringify(h.address())}`;
      return h.constructor?.name ?? String(h);
    });
}

// The stages a file has opened and not yet ended: what the file leaves is looked for once the last
// one has run its clean-ups (a file may open more than one).
let openStages = 0;

/**
 * The end of a stage: every clean-up; after the file's last stage, what is left. Processes the
 * scenario started that outlive its clean-ups (after a few seconds to end on the signals they got)
 * are ended and named, as are the children and pipes that still hold this process; the file then
 * fails. Should the process still run 10 s after this (a timer, a handle nobody named), it ends
 * with 1, naming what holds it. `failures` are the stage's own, thrown first.
 */
async function endScenario(cleanups, failures = []) {
  failures.push(...(await cleanups.run()));
  if (--openStages > 0) {
    if (failures.length > 0) throw joined(failures);
    return;
  }
  const deadline = Date.now() + 10000;
  let left = scenarioLeftovers();
  while (left.length > 0 && Date.now() < deadline) {
    await sleep(100);
    left = scenarioLeftovers();
  }
  for (const { pid } of left) signalOwn(pid, 'SIGKILL', () => true);
  // Their pipes to this process close once they are gone.
  const handlesEnd = Date.now() + 5000;
  while (heldBy().length > 0 && Date.now() < handlesEnd) await sleep(100);
  const held = heldBy();
  for (const h of process._getActiveHandles()) if (h !== process.stdin && h !== process.stdout && h !== process.stderr) h.unref?.();
  if (left.length > 0 || held.length > 0) {
    failures.push(
      new Error(
        `the scenario left running after its clean-ups (now ended):\n${[...left.map((p) => `process ${p.what}`), ...held].map((w) => `  ${w}`).join('\n')}`,
      ),
    );
  }
  setTimeout(() => {
    console.error(`the scenario's process still runs 10 s after its tests and clean-ups ended, held by: ${[...heldBy(), ...process.getActiveResourcesInfo()].join(', ')}`);
    process.exit(1);
  }, 10000).unref();
  if (failures.length > 0) throw joined(failures);
}

/** The first of `failures`, telling the others too. */
function joined(failures) {
  const [first, ...others] = failures;
  if (others.length) first.message += `\n--- and ---\n${others.map((e) => e.message).join('\n--- and ---\n')}`;
  return first;
}

// ---- the stand-in server ----

/**
 * tools/server on a free port with its control paths; `env` adds to its environment. It gets a
 * temporary folder, HOME and runtime folder of its own (removed once it has ended): what it makes
 * there while it runs (the offer it signs, the logs it serves) and what a server ended half-way
 * leaves stay out of the runner's.
 */
export function startApiServer(env = {}) {
  return new Promise((resolve, reject) => {
    if (!existsSync(serverMain)) {
      reject(new Error(`${serverMain} is missing: build tools/server first (scripts/build)`));
      return;
    }
    const own = mkdtempSync(join(tmpdir(), 'brivane-server-'));
    const folders = { TMPDIR: join(own, 'tmp'), HOME: join(own, 'home'), XDG_RUNTIME_DIR: join(own, 'runtime') };
    for (const folder of Object.values(folders)) mkdirSync(folder, { mode: 0o700 });
    const child = spawn(process.execPath, [serverMain, '--port', '0'], {
      env: { ...process.env, BRIVANE_SERVER_CONTROL: '1', ...folders, ...env },
      stdio: ['ignore', 'pipe', 'inherit'],
      detached: true,
    });
    noteSession(child);
    child.once('exit', () => rmSync(own, { recursive: true, force: true }));
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the stand-in server did not start within 120 s: ${out}`));
    }, 120000);
    const onExit = (code) => {
      clearTimeout(timer);
      reject(new Error(`the stand-in server exited with ${code}: ${out}`));
    };
    child.once('exit', onExit);
    child.stdout.on('data', (d) => {
      out += d.toString();
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (!m) return;
      clearTimeout(timer);
      child.off('exit', onExit);
      child.stdout.resume();
      const origin = m[1];
      resolve({
        origin,
        pid: child.pid,
        control: (method, path, body) => control(origin, method, path, body),
        signIn: async (account, password) => {
          const query = new URLSearchParams({ account, password });
          const reply = await control(origin, 'POST', `/api/brivane/user/login?${query}`);
          assert.ok(reply.ok && reply.data?.accessToken, `sign-in of ${account}: ${JSON.stringify(reply)}`);
          return reply.data;
        },
        stop: () =>
          new Promise((done) => {
            if (child.exitCode !== null || child.signalCode !== null) return done();
            child.once('exit', done);
            child.kill('SIGTERM');
          }),
      });
    });
  });
}

export async function control(origin, method, path, body) {
  const r = await fetch(origin + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return r.json();
}

// ---- the interface build and its static server ----

let webBuild;
/** The end-to-end interface build: BRIVANE_E2E_WEB when it holds one, else built once per process. */
export function webDir() {
  webBuild ??= (async () => {
    const given = process.env.BRIVANE_E2E_WEB;
    if (given && existsSync(join(given, 'index.html'))) return given;
    const { buildWeb } = await import('./build-web.mjs');
    const out = mkdtempSync(join(tmpdir(), 'brivane-e2e-web-'));
    process.once('exit', () => rmSync(out, { recursive: true, force: true }));
    return buildWeb(out);
  })();
  return webBuild;
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml', '.ico': 'image/x-icon' };

export function serveStatic(dir) {
  return new Promise((resolve) => {
    const server = createServer(async (req, res) => {
      const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
      try {
        const body = await readFile(join(dir, path));
        res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' });
        res.end(body);
      } catch {
        res.writeHead(404);
        res.end();
      }
    });
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        origin: `http://127.0.0.1:${port}`,
        stop: () =>
          new Promise((done) => {
            server.closeAllConnections();
            server.close(() => done());
          }),
      });
    });
  });
}

// ---- screenshots ----

/** Saves a screenshot of a Playwright page (or anything with takeScreenshot()) when BRIVANE_SCREENS_DIR is set. */
export async function screenshot(target, name) {
  if (!screensDir) return;
  mkdirSync(screensDir, { recursive: true });
  const file = join(screensDir, `${name}.png`);
  if (typeof target.takeScreenshot === 'function') {
    writeFileSync(file, Buffer.from(await target.takeScreenshot(), 'base64'));
  } else {
    await target.screenshot({ path: file });
  }
}

// ---- the Chromium stage ----

const fakeSource = hostFakeScript();

function fakeInstallScript({ apiOrigin, handlers, user, init }) {
  return `${fakeSource}
    ${init ?? ''}
    {
      const forwarded = {};
      for (const name of ${JSON.stringify(handlers)}) {
        forwarded[name] = (args) => window.__brivaneHostOperation(name, JSON.parse(JSON.stringify(args ?? {})));
      }
      window.__BRIVANE_HOST__ = createFakeHostBridge({ home: '/home/tester', apiOrigin: ${JSON.stringify(apiOrigin)}, handlers: forwarded });
    }
    ${user ? `if (!localStorage.getItem('userInfoStore')) localStorage.setItem('userInfoStore', ${JSON.stringify(JSON.stringify({ userInfo: user }))});` : ''}
  `;
}

// The pages' scripts run in V8's interpreter and its baseline compiler only (--max-opt=1): each test
// loads the interface afresh in a context of its own and leaves it within seconds, before the
// optimising compilers' work on it pays for itself (a page's load took a fifth less processor time
// without them). What the scripts do is the same in every tier.
const chromiumArgs = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--js-flags=--max-opt=1'];

/** Opens the Chromium stage for this file: registers before/after hooks; see the header. */
export function chromiumStage({ serverEnv, scrollbars = false } = {}) {
  const cleanups = new Cleanups();
  openStages++;
  const refusalChecks = [];
  let web;
  let browser;
  const stage = {
    api: null,
    url: (hash = '') => `${web.origin}/index.html${hash}`,
    async open({ hash, user, handlers = {}, init, viewport = { width: 1200, height: 900 }, deviceScaleFactor = 1, allowRefusals = false } = {}) {
      const context = await browser.newContext({ viewport, deviceScaleFactor, locale: 'zh-CN' });
      cleanups.add('a browser context', () => context.close().catch(() => {}));
      // Generous waits: the machine may be running other browsers and builds at the same time.
      context.setDefaultTimeout(90000);
      await context.addInitScript(fakeInstallScript({ apiOrigin: stage.api.origin, handlers: Object.keys(handlers), user, init }));
      const page = await context.newPage();
      page.on('pageerror', (e) => console.error('[page error]', e.message));
      const host = {
        deliver: (channel, message) =>
          page.evaluate(([id, m]) => window.__BRIVANE_HOST__.deliver(id, m), [channel?.__channel__ ?? channel?.id ?? channel, message]),
        emit: (event, payload) => page.evaluate(([e, p]) => window.__BRIVANE_HOST__.emit(e, p), [event, payload]),
        calls: () => page.evaluate(() => window.__BRIVANE_HOST__.calls.map((c) => c.name)),
        refused: () => (page.isClosed() ? Promise.resolve([]) : page.evaluate(() => window.__BRIVANE_HOST__?.refused ?? []).catch(() => [])),
      };
      // A call the real host refuses fails the test: when the test closes the context, else when
      // the file ends.
      if (!allowRefusals) {
        const close = context.close.bind(context);
        let checked = false;
        const check = async () => {
          if (checked) return;
          checked = true;
          const refused = await host.refused();
          assert.deepEqual(refused, [], 'the page made calls that the host refuses');
        };
        context.close = async (...args) => {
          try {
            await check();
          } finally {
            await close(...args);
          }
        };
        refusalChecks.push(check);
      }
      await page.exposeFunction('__brivaneHostOperation', async (name, args) => handlers[name](args, host));
      if (hash !== undefined) await page.goto(stage.url(hash));
      return { page, context, host };
    },
  };
  before(async () => {
    const [api, dir] = await startedTogether(cleanups, [['the stand-in server', startApiServer(serverEnv), (a) => a.stop()], ['the interface build', webDir()]]);
    stage.api = api;
    web = await serveStatic(dir);
    cleanups.add('the static server', web.stop);
    // Debian's headless shell of the same Chromium: the full browser's headless mode spends about
    // a second of its browser process's time on each context a test opens and closes, more than
    // the page itself on most tests.
    browser = await chromium.launch({
      executablePath: process.env.BRIVANE_CHROMIUM || '/usr/bin/chromium-headless-shell',
      headless: true,
      args: chromiumArgs,
      ignoreDefaultArgs: scrollbars ? ['--hide-scrollbars'] : [],
    });
    cleanups.add('Chromium', () => browser.close());
    // Playwright starts it in a session of its own, whose first process is a child of this one.
    noteSessionsOfChildren();
  });
  after(async () => {
    const failures = [];
    for (const check of refusalChecks) await check().catch((e) => failures.push(e));
    await endScenario(cleanups, failures);
  });
  return stage;
}

// ---- the real client stage ----

/** A port nobody listens on right now (WebKitWebDriver wants one given). */
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createNetServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Xvfb on a display number it picks itself. */
function startXvfb() {
  return new Promise((resolve, reject) => {
    const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
      detached: true,
    });
    noteSession(child);
    let err = '';
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`Xvfb gave no display within 60 s: ${err}`));
    }, 60000);
    const onExit = (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited with ${code}: ${err}`));
    };
    child.once('exit', onExit);
    child.once('error', (e) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb could not be started: ${e.message}`));
    });
    child.stderr.on('data', (d) => (err += d));
    child.stdio[3].on('data', (d) => {
      out += d;
      if (!out.includes('\n')) return;
      clearTimeout(timer);
      child.off('exit', onExit);
      resolve({
        display: `:${out.trim()}`,
        stop: () =>
          new Promise((done) => {
            if (child.exitCode !== null || child.signalCode !== null) return done();
            child.once('exit', done);
            child.kill('SIGTERM');
          }),
      });
    });
  });
}

/** The titles of the top-level windows on a display. */
export function windowTitles(display) {
  return new Promise((resolve) =>
    execFile('xwininfo', ['-root', '-children'], { env: { ...process.env, DISPLAY: display }, timeout: 30000 }, (e, out) =>
      // xwininfo gives up on the whole listing when a window it names goes away meanwhile.
      resolve(e ? [] : [...out.matchAll(/^\s+0x[0-9a-f]+ "(.*)":/gm)].map((m) => m[1])),
    ),
  );
}

/** True when `pid` or one of its children listens on the TCP `port` (not some other program). */
function listensOn(pid, port) {
  const hex = `:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const inodes = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    for (const line of readFileSync(table, 'utf8').split('\n').slice(1)) {
      const c = line.trim().split(/\s+/);
      if (c[1]?.endsWith(hex) && c[3] === '0A') inodes.add(`socket:[${c[9]}]`);
    }
  }
  let children = [];
  try {
    children = readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return false;
  }
  for (const p of [pid, ...children]) {
    try {
      for (const fd of readdirSync(`/proc/${p}/fd`)) {
        try {
          if (inodes.has(readlinkSync(`/proc/${p}/fd/${fd}`))) return true;
        } catch {
          // closed meanwhile
        }
      }
    } catch {
      // gone
    }
  }
  return false;
}

/** Process ids for which `matches(pid)` holds (a process gone meanwhile, or not ours to read, is left out). */
function processesWhere(matches) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (matches(entry)) found.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

/** Whether the program file of the process `pid` lies under `dir` (false for one gone, or not ours to look at). */
const runsFrom = (dir) => (pid) => {
  try {
    return readlinkSync(`/proc/${pid}/exe`).startsWith(`${dir}/`);
  } catch {
    return false;
  }
};

/** Process ids whose program file lies under `dir` (the sidecars a client installed in its HOME). */
export function processesUnder(dir) {
  return processesWhere(runsFrom(dir));
}


// A process is ended by its id only while that id still names the scenario's process (`ours`: by
// default ofThisScenario). An ended process's id goes to a process started later (32,768 ids on
// many machines, soon used again under ctest -j): a signal to an id the scenario noted (a client
// that has ended, a driver's process group that has gone) must not reach another test's process,
// or another user's. The process is known by its start time through the look: the one looked at is
// the one signalled, the signal sent right after the look that found its start time unchanged.

/**
 * Sends `signal` to the process `pid` if `ours(pid)` and, when `start` is given, it started then
 * (else: it is the process that ran when the look began): whether it was sent.
 */
function signalOwn(pid, signal, ours = ofThisScenario, start = startOf(pid)) {
  if (!(pid > 0) || start === null || !ours(pid) || startOf(pid) !== start) return false;
  try {
    process.kill(pid, signal);
    return true;
  } catch {
    return false;
  }
}

/** Ends the process `pid` if it is `ours`: SIGTERM, and SIGKILL if it still runs as ours after `ms`. */
export async function endProcess(pid, ours = ofThisScenario, ms = 15000) {
  const start = startOf(pid);
  if (!signalOwn(pid, 'SIGTERM', ours, start)) return;
  const end = Date.now() + ms;
  while (startOf(pid) === start && ours(pid) && Date.now() < end) await sleep(50);
  signalOwn(pid, 'SIGKILL', ours, start);
}

/** Sends `signal` to every process of the process group `group` that is `ours` (the others, and a group gone, are left). */
export function signalProcessGroup(group, signal, ours = ofThisScenario) {
  // Each looked at before any is signalled: the first to end may be the one its session is known by.
  const members = processesWhere((pid) => placeOf(pid)?.group === group && ours(pid)).map((pid) => [pid, startOf(pid)]);
  for (const [pid, start] of members) signalOwn(pid, signal, ours, start);
}


/**
 * In the page: the first element matching `selector` that is rendered (and holds `wanted`, when not
 * null), scrolled into view (the window is only 1200 × 900: long menus scroll); with `read`, its
 * text ({ text }) in place of the element; null when there is none.
 */
function findRendered(selector, wanted, read) {
  for (const element of document.querySelectorAll(selector)) {
    const box = element.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) continue;
    if (wanted !== null && !element.textContent.includes(wanted)) continue;
    element.scrollIntoView({ block: 'center', inline: 'nearest' });
    return read ? { text: element.textContent } : element;
  }
  return null;
}

/** In the page: the texts of what `selector` matches and of the messages and notifications shown, for a failed wait. */
function pageShows(selector) {
  const texts = (css) => [...document.querySelectorAll(css)].map((e) => e.textContent.trim().slice(0, 1500));
  const lines = [`${location.hash} · ${selector}: ${JSON.stringify(texts(selector))}`];
  const notices = texts('.ant-message-notice, .ant-notification-notice');
  if (notices.length) lines.push(`messages: ${JSON.stringify(notices)}`);
  return lines.join('\n');
}

/**
 * In the page: whether what `targets` names (elements, or CSS selectors standing for every match)
 * lies still, seen by this look and an earlier one under the same `key` at least `gap` ms before:
 *   - nothing moves it: no animation or transition under way on it or a box around it (with
 *     `everywhere`, anywhere in the page), also one waiting to start (a dialog about to zoom in shows
 *     at its resting place first) and one the page has begun whose change is still to come (its
 *     enter or leave classes are on: a menu group sets its height a moment after it opens, a
 *     closing one after a timer); endless animations (spinners) do not count, nor the classes of a
 *     nameless transition (`v-…`: it has no motion, and the kit leaves them on for good on the
 *     menu group open as the page starts);
 *   - every box in it, and in every element inside it, lies where the earlier look saw it (within a
 *     pixel): what a script moves, or what starts to move between the looks, is seen too.
 * Each look is kept in the page for the next one; a look that differs starts the count again.
 */
export function lookStill(key, gap, everywhere, ...targets) {
  const transitionClass = /^(?!v-).+-(enter|leave|appear)-(from|to|active|prepare|start)$/;
  const begun = (e) => [...(e.classList ?? [])].some((c) => transitionClass.test(c));
  const going = (a) => a.playState !== 'finished' && a.effect?.getComputedTiming().iterations !== Infinity;
  const elements = targets.flatMap((t) => (typeof t === 'string' ? [...document.querySelectorAll(t)] : t ? [t] : []));
  let moving;
  if (everywhere) {
    moving = document.getAnimations().some(going) || [...document.querySelectorAll('[class*="-enter-"], [class*="-leave-"], [class*="-appear-"]')].some(begun);
  } else {
    const around = new Set();
    for (const el of elements) for (let e = el; e; e = e.parentElement) around.add(e);
    moving = [...around].some((e) => e.getAnimations().some(going) || begun(e));
  }
  const place = [];
  for (const el of elements) {
    for (const e of [el, ...el.querySelectorAll('*')]) {
      const r = e.getBoundingClientRect();
      place.push(r.left, r.top, r.width, r.height);
    }
  }
  const now = performance.now();
  const last = window.__e2eLook;
  if (moving) {
    window.__e2eLook = null;
    return false;
  }
  const same = last?.key === key && last.place.length === place.length && last.place.every((v, i) => Math.abs(v - place[i]) <= 1);
  if (!same) {
    window.__e2eLook = { key, at: now, place };
    return false;
  }
  return now - last.at >= gap;
}

/** Runs a function in a Playwright page as a client's `exec` does (arguments and result as JSON). */
export const pageExec = (page) => (fn, ...args) => page.evaluate(`(${fn}).apply(null, ${JSON.stringify(args)})`);

let looks = 0;

/**
 * Waits until what `targets` names lies still (see lookStill; `everywhere` counts every motion in
 * the page, `gap` the ms between the two looks that agree; no targets: until nothing moves), `exec`
 * running a function in the page (a client's exec, pageExec(page)); `also`, when given, must hold
 * on the same round. Fails after `ms`.
 */
export function untilStill(exec, what, targets, { everywhere = false, gap = 100, ms = 90000, also } = {}) {
  const key = `${process.pid}-${++looks}`;
  return until(what, async () => (await exec(lookStill, key, gap, everywhere, ...targets)) && (!also || (await also())), ms);
}

// WebKitWebDriver starts this in place of the program: it records the program's process id and
// exit code, which the driver does not report.
const clientWrapper = `#!/bin/sh
"$BRIVANE_CLIENT_PROGRAM" "$@" &
child=$!
echo "$child" > "$BRIVANE_CLIENT_RECORD.pid"
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"
  code=$?
  kill -0 "$child" 2>/dev/null || break
done
echo "$code" > "$BRIVANE_CLIENT_RECORD.tmp" && mv "$BRIVANE_CLIENT_RECORD.tmp" "$BRIVANE_CLIENT_RECORD.exit"
exit "$code"
`;

/** One seam request to the program listening on `socket`: its answer, parsed. */
function askSeam(socket, name) {
  return new Promise((resolve, reject) => {
    let reply = '';
    const connection = createConnection(socket, () => connection.end(`${JSON.stringify({ seam: name })}\n`));
    connection.setTimeout(60000, () => connection.destroy(new Error(`the seam ${name} got no answer within 60 s`)));
    connection.setEncoding('utf8');
    connection.on('data', (d) => (reply += d));
    connection.on('error', reject);
    connection.on('close', () => {
      try {
        resolve(JSON.parse(reply));
      } catch {
        reject(new Error(`the seam ${name} got no answer (${JSON.stringify(reply)}): is this a local build?`));
      }
    });
  });
}

/** Attempts at a new session on a running program (client.reattach()), each within its bound. */
const REATTACH_ATTEMPTS = 4;
const REATTACH_MS = 150000;

/**
 * The driver's commands, each answered within its bound or failed: a driver that never answers (a
 * page whose thread froze before the answer left it, a session that never comes) fails its call
 * instead of holding the test, and so the scenario's process, for ever. A new session may take
 * long: the program starts with it (slowly under a sanitizer).
 */
class BoundedExecutor extends Executor {
  async execute(command) {
    const name = command.getName();
    const ms = name === 'newSession' ? 600000 : 120000;
    const answer = await settledWithin(super.execute(command).then((value) => ({ value }), (error) => ({ error })), ms);
    if (!answer) throw new Error(`WebKitWebDriver did not answer ${name} within ${ms / 1000} s`);
    if (answer.error) throw answer.error;
    return answer.value;
  }
}

const scrubbed = ['DBUS_SESSION_BUS_ADDRESS', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'WAYLAND_DISPLAY', 'WEBKIT_INSPECTOR_SERVER'];

/** Opens the real-client stage for this file: registers before/after hooks; see the header. */
export function clientStage({ serverEnv } = {}) {
  const cleanups = new Cleanups();
  openStages++;
  let work;
  let xvfb;
  let count = 0;
  const stage = {
    api: null,
    display: '',
    /** A fresh, empty folder (removed at the end): a HOME for a client. */
    newHome() {
      const dir = join(work, `home-${++count}`);
      mkdirSync(dir);
      return dir;
    },
    async launch({ home = stage.newHome(), program = bin('brivane'), args = [], env = {}, session = true, ownDisplay = false } = {}) {
      const n = ++count;
      // The stage's X server, or one of the client's own that the test may end.
      let display = xvfb;
      if (ownDisplay) {
        display = await startXvfb();
        cleanups.add(`the X server of client ${n}`, () => display.stop());
      }
      const runtime = join(work, `runtime-${n}`);
      mkdirSync(runtime, { mode: 0o700 });
      // A temporary folder of its own: the program's downloads and what it leaves there (and takes
      // away as it starts) stay out of the runner's.
      const temp = join(work, `tmp-${n}`);
      mkdirSync(temp);
      const record = join(work, `client-${n}`);
      const dialogs = join(work, `dialogs-${n}`);
      mkdirSync(dialogs);
      // Every process of this start (the program, later starts of it, whatever they start) writes
      // its sanitizer reports to this folder: quit() fails on any.
      const reports = join(work, `reports-${n}`);
      mkdirSync(reports);
      const baseEnv = { ...process.env };
      for (const k of scrubbed) delete baseEnv[k];
      const driverEnv = {
        ...baseEnv,
        HOME: home,
        TMPDIR: temp,
        XDG_RUNTIME_DIR: runtime,
        DISPLAY: display.display,
        NO_AT_BRIDGE: '1',
        MESA_SHADER_CACHE_DISABLE: 'true',
        // Xvfb has no GPU: in compositing mode the page's frames (and so its CSS animations, a
        // dialog fading in) stall there.
        WEBKIT_DISABLE_COMPOSITING_MODE: '1',
        BRIVANE_DEBUG_CONSOLE: '1',
        BRIVANE_API_ORIGIN: stage.api.origin,
        BRIVANE_RELEASE_ORIGIN: stage.api.origin,
        BRIVANE_CLIENT_PROGRAM: program,
        BRIVANE_CLIENT_RECORD: record,
        // The host's dialogs answer what the test wrote there (client.answerOpenDialog,
        // client.answerAsk), never GTK's.
        BRIVANE_TEST_DIALOGS: dialogs,
        // Sidecars are ended by image name for the whole user (a window's close, a start): this
        // client ends only those installed under its own home, never those of a client that
        // another test runs at the same time (docs/sidecar.md).
        BRIVANE_SIDECAR_IMAGE_DIR: join(home, '.brivane'),
        ...env,
        // The project's own sanitizer options, never the user's (tests/sanitizers/options.mjs).
        ...sanitizerOptions(reports),
      };
      // WebKitWebDriver wants a port given: another test's driver may take a free port before ours
      // binds it; ours then ends at once, and another port is tried. Its address once it answers.
      const drivers = [];
      const driverOutput = { text: '' };
      const startDriver = async (driverArgs = []) => {
        let port;
        for (let attempt = 1; ; attempt++) {
          port = await freePort();
          const started = spawn('dbus-run-session', ['--', 'WebKitWebDriver', `--port=${port}`, ...driverArgs], {
            env: driverEnv,
            stdio: ['ignore', 'pipe', 'pipe'],
            detached: true,
          });
          drivers.push(started);
          noteSession(started);
          // Ended after the file even when the launch fails (else its pipes keep the file running).
          cleanups.add(`WebKitWebDriver (process group ${started.pid})`, () => signalProcessGroup(started.pid, 'SIGTERM'));
          started.stdout.on('data', (d) => (driverOutput.text += d));
          started.stderr.on('data', (d) => (driverOutput.text += d));
          const state = await until('WebKitWebDriver to listen', () => (started.exitCode !== null || started.signalCode !== null ? 'ended' : listensOn(started.pid, port) && 'listening'));
          if (state === 'listening') break;
          if (attempt === 5) assert.fail(`WebKitWebDriver did not start: ${driverOutput.text}`);
        }
        const url = `http://127.0.0.1:${port}`;
        await until('WebKitWebDriver to answer', () => fetch(`${url}/status`).then((r) => r.ok, () => false));
        return url;
      };
      const driverUrl = await startDriver();
      let reportsChecked = false;
      const client = {
        home,
        temp,
        program,
        /** The folder of this start's sanitizer reports. */
        reports,
        /** What the program and its page console wrote (through the driver). */
        get output() {
          return driverOutput.text;
        },
        /**
         * Waits until what the program wrote holds `pattern` (a RegExp): its output comes through
         * the driver's pipes, later than what the page and the host's dialogs show.
         */
        waitForOutput: (pattern, ms = 60000) =>
          client.explained(until(`the client's output to hold ${pattern}`, () => pattern.test(driverOutput.text), ms)),
        driver: null,
        /** The program's process id (once it has started). */
        pid: () => until('the client to start', () => existsSync(`${record}.pid`) && Number(readFileSync(`${record}.pid`, 'utf8'))),
        /** The program's exit code, once it has ended. */
        waitExit: (ms = 120000) =>
          until('the client to end', () => existsSync(`${record}.exit`) && { code: Number(readFileSync(`${record}.exit`, 'utf8')) }, ms).then((r) => r.code),
        exited: () => existsSync(`${record}.exit`),
        /**
         * Another start of the program with this client's environment: its exit code (it and what it
         * started are ended after 90 s). What it writes joins the client's output.
         */
        startAgain: (startArgs = []) =>
          new Promise((resolve, reject) => {
            // A group of its own: at the bound, what it started (a wrapper's programs) ends with it.
            const child = spawn(program, startArgs, { env: driverEnv, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
            noteSession(child);
            child.stdout.on('data', (d) => (driverOutput.text += d));
            child.stderr.on('data', (d) => (driverOutput.text += d));
            const timer = setTimeout(() => {
              try {
                process.kill(-child.pid, 'SIGKILL');
              } catch {
                child.kill('SIGKILL');
              }
            }, 90000);
            child.once('error', reject);
            const closed = new Promise((done) => child.once('close', done));
            child.once('exit', async (code, signal) => {
              clearTimeout(timer);
              // Its output, once it has all arrived (within a few seconds: a process it started
              // may hold its pipes for longer).
              await settledWithin(closed, 5000);
              resolve(signal ? `signal ${signal}` : code);
            });
          }),
        /**
         * Asks the running program for one of a local build's test seams over its single-instance
         * socket (docs/host-bridge.md, "The page's end in tests"): its JSON answer.
         */
        seam: (name) => askSeam(join(runtime, 'com.brivane.client.sock'), name),
        /** The program's single-instance socket. */
        socket: join(runtime, 'com.brivane.client.sock'),
        /** Ends the page's web process as a crash does (the local build's seam). */
        endWebProcess: () => client.seam('end-web-process'),
        /** What the open dialog answers from now on: the paths picked (none: cancelled). */
        answerOpenDialog: (paths) => writeFileSync(join(dialogs, 'open'), paths.map((p) => `${p}\n`).join('')),
        /** From now on the host's message boxes and questions show as the user sees them, until closed. */
        showDialogs: () => writeFileSync(join(dialogs, 'show'), ''),
        /** The answers to the next questions, in order; the last one stays for all later ones. */
        answerAsk: (...answers) => writeFileSync(join(dialogs, 'ask'), answers.map((a) => `${a}\n`).join('')),
        /** Every dialog the host has shown so far, oldest first, as the host read its options. */
        dialogRequests: () =>
          existsSync(join(dialogs, 'requests'))
            ? readFileSync(join(dialogs, 'requests'), 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
            : [],
        /** Signs in on the sign-in page; resolves once the home page shows. */
        async signIn(account, password) {
          await client.waitFor('.login-form');
          await client.type('[data-field="account"]', account);
          await client.type('[data-field="password"]', password);
          await client.click('.login-form button.ant-btn-primary');
          await client.waitFor('.home-page');
        },
        /** The user's close button on the window "main". */
        closeWindow: () =>
          new Promise((resolve, reject) =>
            execFile(bin('brivane-close-window'), ['云枢匣'], { env: { ...process.env, DISPLAY: display.display }, timeout: 60000 }, (e, out, err) =>
              e ? reject(new Error(`closing the window failed: ${err || e.message}`)) : resolve(),
            ),
          ),
        /** Ends the client's own X server (ownDisplay), as a session's end does; resolves once it has ended. */
        endDisplay: () => {
          assert.ok(ownDisplay, 'the client was launched on the stage\'s X server');
          return display.stop();
        },
        /**
         * The first element matching `css` (and holding `text`, when given) once it is rendered,
         * scrolled into view (the window is only 1200 × 900: long menus scroll).
         */
        async waitFor(css, { text, timeout = 90000 } = {}) {
          return client.explained(
            until(`${css}${text ? ` with "${text}"` : ''}`, () => client.exec(findRendered, css, text ?? null, false), timeout),
            css,
          );
        },
        /**
         * Clicks what waitFor finds, as the user does, once it lies still. The driver aims at the
         * element's centre as it finds it and clicks a moment later: an element still moving in (a
         * dialog zooming in, a menu unfolding) has moved meanwhile, and the click lands beside it.
         */
        async click(css, options = {}) {
          const key = `${process.pid}-${++looks}`;
          await until(`a click on ${css} (once it lies still)`, async () => {
            const element = await client.waitFor(css, options);
            // waitFor centres it again each time, which may move it by a pixel either way.
            if (!(await client.exec(lookStill, key, 50, false, element))) return false;
            try {
              await element.click();
              return true;
            } catch (e) {
              if (e.name === 'ElementNotInteractableError' || e.name === 'ElementClickInterceptedError' || e.name === 'StaleElementReferenceError') return false;
              throw e;
            }
          }, options.timeout ?? 90000);
        },
        /** Types into what waitFor finds. */
        async type(css, text) {
          await until(`typing into ${css}`, async () => {
            try {
              await (await client.waitFor(css)).sendKeys(text);
              return true;
            } catch (e) {
              // Replaced or not yet ready before any key reached it: the next look types.
              if (e.name === 'StaleElementReferenceError' || e.name === 'ElementNotInteractableError') return false;
              throw e;
            }
          }, 90000);
        },
        /** `promise`, whose failure also tells the end of what the program wrote (its page console). */
        explained: (promise, css) =>
          promise.catch(async (e) => {
            if (css) {
              // What the page shows there and in its messages when the wait ended (the page may be gone).
              const seen = await client.exec(pageShows, css).catch(() => null);
              if (seen) e.message += `\n--- what the page shows ---\n${seen}`;
            }
            e.message += `\n--- the client's output (end) ---\n${client.output.slice(-4000)}`;
            throw e;
          }),
        /**
         * The text of what waitFor finds (its textContent: a dialog still fading in counts too), read
         * in the same look: an element the page replaces between two looks is never read.
         */
        async text(css, { text, timeout = 90000 } = {}) {
          const found = await client.explained(
            until(`${css}${text ? ` with "${text}"` : ''}`, () => client.exec(findRendered, css, text ?? null, true), timeout),
            css,
          );
          return found.text;
        },
        /** Runs a function in the page; its arguments and result travel as JSON. */
        exec: (fn, ...fnArgs) => client.driver.executeScript(`return (${fn}).apply(null, arguments)`, ...fnArgs),
        /** Runs `fn(arg)` (async) in the page: what it resolves with, or { error } for a throw. */
        execAsync: (fn, arg) =>
          client.driver.executeAsyncScript(
            `const done = arguments[arguments.length - 1];
             (${fn})(arguments[0]).then(done, (e) => done({ error: String(e && e.message) }));`,
            arg,
          ),
        /** A host call from the page: { value } or { error } (the rejection's message). */
        invoke: (name, callArgs = {}) =>
          client.driver.executeAsyncScript(
            `const done = arguments[arguments.length - 1];
             window.__BRIVANE_HOST__.invoke(arguments[0], arguments[1]).then((value) => done({ value }), (e) => done({ error: String(e && e.message) }));`,
            name,
            callArgs,
          ),
        /** A screenshot once the page's finite animations (dialogs fading in) are over. */
        async screenshot(name) {
          if (!screensDir) return;
          await untilStill(client.exec, 'the page to settle', [], { everywhere: true, gap: 0, ms: 15000 });
          // WebKit takes the picture at the page's next paint: a page at rest (the sign-in page)
          // never paints again, so a dot nobody sees changes for a while.
          await client.exec(() => {
            const dot = document.createElement('div');
            dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0.01';
            document.body.append(dot);
            let n = 0;
            const timer = setInterval(() => {
              dot.style.opacity = n % 2 ? '0.01' : '0.02';
              if (++n === 100) {
                clearInterval(timer);
                dot.remove();
              }
            }, 50);
          });
          const taken = await settledWithin(screenshot(client.driver, name).then(() => true), 30000);
          if (!taken) assert.fail(`the screenshot ${name} was not taken within 30 s`);
        },
        /** Ends the session, the program, its sidecars and the driver. */
        async quit() {
          // The accessibility bus that the session bus started for the web process outlives the
          // session: whatever runs in the drivers' sessions, looked at (and so noted) while their
          // first processes run, ends below.
          const inDriverSessions = () => processesWhere((p) => drivers.some((driver) => placeOf(p)?.session === driver.pid) && ofThisScenario(p));
          inDriverSessions();
          if (client.driver) await settledWithin(client.driver.quit().catch(() => {}), 10000);
          client.driver = null;
          if (existsSync(`${record}.pid`)) await endProcess(Number(readFileSync(`${record}.pid`, 'utf8')));
          for (const pid of processesUnder(home)) await endProcess(pid, runsFrom(home));
          for (const driver of drivers) signalProcessGroup(driver.pid, 'SIGTERM');
          for (const pid of inDriverSessions()) await endProcess(pid);
          // A program built under a sanitizer reports what it found: to this start's folder, else
          // (the first line of a deadly signal's report, a process whose options were not these)
          // to its output. Any report fails, of any process of the start, of any kind, also one
          // cut short by the process's end, whatever the exit code (tests/sanitizers/reports.mjs).
          // (Checked once: a later quit() passes.)
          if (reportsChecked) return;
          reportsChecked = true;
          const files = reportsIn(reports);
          const inOutput = driverOutput.text.split('\n').filter((line) => reportLine.test(line));
          assert.ok(
            files.length === 0 && inOutput.length === 0,
            `the client's sanitizer reports:\n${files.map((f) => `--- ${f.file}\n${f.text.slice(0, 20000)}`).join('\n')}` +
              (inOutput.length ? `\n--- in its output:\n${inOutput.join('\n')}\n--- its output (end):\n${driverOutput.text.slice(-20000)}` : ''),
          );
        },
      };
      cleanups.add(`client ${n}`, () => client.quit());
      /**
       * A new session on the running program, through a driver of its own: the driver ends its
       * session when the page's web process ends (client.endWebProcess()), and the program goes on.
       */
      client.reattach = async () => {
        const environment = readFileSync(`/proc/${await client.pid()}/environ`, 'utf8').split('\0');
        const inspector = environment.find((v) => v.startsWith('WEBKIT_INSPECTOR_SERVER='))?.slice('WEBKIT_INSPECTOR_SERVER='.length);
        assert.ok(inspector, 'the program has no inspector server to attach to');
        // A request for a session that is never answered (seen once in some hundred attaches, on
        // two loaded processors, after a crash with a message box up) is given up after a bound,
        // its driver ended, and asked again by another: each attempt that failed is named in the
        // output, and the test fails when none is answered.
        const failures = [];
        for (let attempt = 1; attempt <= REATTACH_ATTEMPTS; attempt++) {
          const url = await startDriver([`--target=${inspector}`]);
          const started = drivers.at(-1);
          const driver = WebDriver.createSession(new BoundedExecutor(new HttpClient(url)), new Capabilities({ browserName: '云枢匣' }));
          const answer = await settledWithin(driver.getSession().then(() => ({ ok: true }), (error) => ({ error })), REATTACH_MS);
          if (answer?.ok) {
            client.driver = driver;
            return;
          }
          const failure = `attempt ${attempt}: ${answer ? answer.error.message : `no session within ${REATTACH_MS / 1000} s`}`;
          failures.push(failure);
          driverOutput.text += `[harness] a new session on the running program failed, ${failure}\n`;
          signalProcessGroup(started.pid, 'SIGTERM');
        }
        await client.explained(Promise.reject(new Error(`no new session on the running program:\n${failures.join('\n')}`)));
      };
      const capabilities = new Capabilities({
        browserName: '云枢匣',
        'webkitgtk:browserOptions': { binary: join(work, 'client.sh'), args: ['--automation', ...args] },
      });
      const requestSession = () => WebDriver.createSession(new BoundedExecutor(new HttpClient(driverUrl)), capabilities);
      /** Asks for a session (the driver starts the program): resolves true once there is one, false on a refusal. */
      client.requestSession = () => {
        const driver = requestSession();
        return driver.getSession().then(
          () => ((client.driver = driver), true),
          () => false,
        );
      };
      if (session) {
        client.driver = requestSession();
        // A program that ends before the session exists leaves the driver waiting for ever.
        let ended = false;
        const programEnded = until('the session', () => ended || client.exited(), 600000).then(() => {
          if (!ended) assert.fail(`the client ended before its session (exit ${readFileSync(`${record}.exit`, 'utf8').trim()})`);
        });
        try {
          await client.explained(Promise.race([client.driver.getSession(), programEnded]));
        } finally {
          ended = true;
        }
      }
      return client;
    },
  };
  before(async () => {
    // Its name short: each client's single-instance socket lies below it (runtime-N), and a socket's
    // path, the runner's TMPDIR before it, may not pass 107 bytes.
    work = mkdtempSync(join(tmpdir(), 'brivane-e2e-'));
    ownFolders.add(work);
    cleanups.add('the work folder', () => rmSync(work, { recursive: true, force: true }));
    writeFileSync(join(work, 'client.sh'), clientWrapper);
    chmodSync(join(work, 'client.sh'), 0o755);
    const [api, x] = await startedTogether(cleanups, [['the stand-in server', startApiServer(serverEnv), (a) => a.stop()], ['Xvfb', startXvfb(), (v) => v.stop()]]);
    stage.api = api;
    xvfb = x;
    stage.display = x.display;
  });
  after(() => endScenario(cleanups));
  return stage;
}
