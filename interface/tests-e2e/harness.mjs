// Shared set-up of the end-to-end tests: the stand-in server on a free port (with its control
// paths), the interface built against it, a static server for the build, and Chromium with the
// host fake injected before any page script.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync, mkdirSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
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

const fakeSource = readFileSync(join(interfaceDir, 'frame', 'host-fake.js'), 'utf8').replace(/^export .*$/m, '');

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.BRIVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

/** A new page with the host fake installed as window.__BRIVANE_HOST__. */
export async function newHostPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'zh-CN' });
  await context.addInitScript(`${fakeSource}\nwindow.__BRIVANE_HOST__ = createFakeHostBridge({ home: '/home/tester' });`);
  // Generous waits: the machine may be running other browsers and builds at the same time.
  context.setDefaultTimeout(90000);
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('[page error]', e.message));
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
