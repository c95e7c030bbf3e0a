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
// CHROMIUM STAGE: chromiumStage({ serverEnv }) -> stage
//   stage.api.origin                  the stand-in server, e.g. http://127.0.0.1:41234
//   stage.api.control(method, path, body)   a JSON call to the server (control paths, e.g. faults)
//   stage.api.signIn(account, password)     the user record of a sign-in (for `user` below)
//   stage.open(options) -> { page, context, host }   a fresh browser context and page, the host
//     fake installed before any page script. options:
//       hash       where to go ('#/layout/home'); without it the page is not loaded yet
//       user       a user record stored as signed in before the page loads
//       handlers   { name: async (args, host) => answer }: host operations served here in node
//                  (a throw rejects the page's call with the error's message); args arrive in
//                  JSON form, a channel as { __channel__: id }
//       init       extra script text run before the page's own (e.g. shortened timings)
//       viewport, deviceScaleFactor   of the context (default 1440 × 900, 1)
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
// Shared helpers: screenshot(page, name) saves <BRIVANE_SCREENS_DIR>/<name>.png when that is set;
// until(what, check, ms) polls a condition; bin(name) is a program of the host build
// (BRIVANE_BIN_DIR, else build/bin); control(origin, method, path, body).
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { hostFakeScript } from '../frame/host-fake-script.mjs';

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

/** Polls `check` until it gives a truthy value (which it returns); fails after `ms`. */
export async function until(what, check, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// ---- the stand-in server ----

/** tools/server on a free port with its control paths; `env` adds to its environment. */
export function startApiServer(env = {}) {
  return new Promise((resolve, reject) => {
    if (!existsSync(serverMain)) {
      reject(new Error(`${serverMain} is missing: build tools/server first (scripts/build)`));
      return;
    }
    const child = spawn(process.execPath, [serverMain, '--port', '0'], {
      env: { ...process.env, BRIVANE_SERVER_CONTROL: '1', ...env },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    const timer = setTimeout(() => reject(new Error(`the stand-in server did not start: ${out}`)), 120000);
    const onExit = (code) => reject(new Error(`the stand-in server exited with ${code}: ${out}`));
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
    const { writeFileSync } = await import('node:fs');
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

const chromiumArgs = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];

/** Opens the Chromium stage for this file: registers before/after hooks; see the header. */
export function chromiumStage({ serverEnv } = {}) {
  const cleanups = [];
  const refusalChecks = [];
  let web;
  let browser;
  const stage = {
    api: null,
    url: (hash = '') => `${web.origin}/index.html${hash}`,
    async open({ hash, user, handlers = {}, init, viewport = { width: 1440, height: 900 }, deviceScaleFactor = 1, allowRefusals = false } = {}) {
      const context = await browser.newContext({ viewport, deviceScaleFactor, locale: 'zh-CN' });
      cleanups.push(() => context.close().catch(() => {}));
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
    const [api, dir] = await Promise.all([startApiServer(serverEnv), webDir()]);
    stage.api = api;
    cleanups.push(api.stop);
    web = await serveStatic(dir);
    cleanups.push(web.stop);
    browser = await chromium.launch({ executablePath: process.env.BRIVANE_CHROMIUM || '/usr/bin/chromium', headless: true, args: chromiumArgs });
    cleanups.push(() => browser.close());
  });
  after(async () => {
    const failures = [];
    for (const check of refusalChecks) await check().catch((e) => failures.push(e));
    for (const f of cleanups.reverse()) await f();
    if (failures.length) throw failures[0];
  });
  return stage;
}
