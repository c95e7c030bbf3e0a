// Shared set-up of the end-to-end tests: the stand-in server on a free port (with its control
// paths), the interface built against it, a static server for the build, and Chromium with the
// host fake injected before any page script.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, rmSync, existsSync, mkdirSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { hostFakeScript } from '../frame/host-fake-script.mjs';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
const interfaceDir = join(here, '..');
const serverMain = join(interfaceDir, '..', 'tools', 'server', 'dist', 'src', 'main.js');

export const screensDir = process.env.BRIVANE_SCREENS_DIR || '';

export function startApiServer() {
  return new Promise((resolve, reject) => {
    if (!existsSync(serverMain)) reject(new Error(`${serverMain} is missing: build tools/server first`));
    const child = spawn(process.execPath, [serverMain, '--port', '0'], {
      env: { ...process.env, BRIVANE_SERVER_CONTROL: '1' },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    const timer = setTimeout(() => reject(new Error(`server did not start: ${out}`)), 60000);
    child.stdout.on('data', (d) => {
      out += d.toString();
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ origin: m[1], stop: () => new Promise((done) => { child.once('exit', done); child.kill('SIGTERM'); }) });
      }
    });
    child.once('exit', (code) => reject(new Error(`server exited with ${code}: ${out}`)));
  });
}

export async function buildInterface(apiOrigin) {
  const outDir = mkdtempSync(join(tmpdir(), 'brivane-e2e-'));
  process.env.VITE_BRIVANE_API_ORIGIN = apiOrigin;
  await build({ configFile: join(here, 'vite.e2e.config.ts'), build: { outDir } });
  return { outDir, remove: () => rmSync(outDir, { recursive: true, force: true }) };
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' };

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
      resolve({ origin: `http://127.0.0.1:${port}`, stop: () => new Promise((done) => server.close(done)) });
    });
  });
}


export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.BRIVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

/** The calls of the page's current document that the host would refuse (grant or file scope). */
export async function hostRefusals(page) {
  return page.evaluate(() => window.__BRIVANE_HOST__?.refused ?? []);
}

/**
 * A new page with the host fake installed as window.__BRIVANE_HOST__. The fake refuses what the
 * host refuses; closing the returned context fails the test when the page's current document made
 * such a call, unless `allowRefusals` is set (for a test of a refusal itself).
 */
export async function newHostPage(browser, { allowRefusals = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'zh-CN' });
  await context.addInitScript(hostFakeScript({ home: '/home/tester' }));
  // Generous waits: the machine may be running other browsers and builds at the same time.
  context.setDefaultTimeout(90000);
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('[page error]', e.message));
  const close = context.close.bind(context);
  context.close = async (...args) => {
    const refused = allowRefusals || page.isClosed() ? [] : await hostRefusals(page).catch(() => []);
    await close(...args);
    if (refused.length) throw new Error(`the page made calls the host refuses: ${JSON.stringify(refused)}`);
  };
  return { context, page };
}

export async function screenshot(page, name) {
  if (!screensDir) return;
  mkdirSync(screensDir, { recursive: true });
  await page.screenshot({ path: join(screensDir, `${name}.png`) });
}

export async function control(apiOrigin, method, path, body) {
  const r = await fetch(apiOrigin + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return r.json();
}
