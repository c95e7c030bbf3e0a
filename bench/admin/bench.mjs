// Builds bench/admin/page with the interface's Vite and runs it in headless Chromium (see run.sh).
import { createRequire } from 'node:module';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const interfaceDir = join(here, '..', '..', 'interface');
const require = createRequire(join(interfaceDir, 'package.json'));
const load = async (name) => import(pathToFileURL(require.resolve(name)).href);
const { build } = await load('vite');
const vue = (await load('@vitejs/plugin-vue')).default;
const playwright = await load('playwright-core');
const chromium = playwright.chromium ?? playwright.default.chromium;
const rounds = Number(process.argv[2] ?? 15);

const out = mkdtempSync(join(tmpdir(), 'brivane-bench-admin-'));
process.on('exit', () => rmSync(out, { recursive: true, force: true }));
await build({
  root: interfaceDir,
  configFile: false,
  plugins: [vue()],
  base: './',
  // (The page imports pages that the router also loads lazily; Rollup says so, harmlessly.)
  logLevel: 'error',
  // The page's own imports resolve from the interface's packages.
  resolve: { dedupe: ['vue', 'vue-router', 'pinia', 'pinia-plugin-persistedstate', 'ant-design-vue', 'axios', 'dayjs', '@ant-design/icons-vue'] },
  build: {
    outDir: out,
    emptyOutDir: true,
    chunkSizeWarningLimit: 8000,
    rollupOptions: { input: join(here, 'page', 'entry.ts'), output: { entryFileNames: 'bench.js', assetFileNames: '[name][extname]' } },
  },
});
const styles = readdirSync(out).filter((f) => f.endsWith('.css'));
writeFileSync(
  join(out, 'index.html'),
  `<!doctype html><html lang="zh-CN"><head><meta charset="UTF-8" />${styles.map((f) => `<link rel="stylesheet" href="./${f}" />`).join('')}</head><body><script type="module" src="./bench.js"></script></body></html>`,
);

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = createServer(async (req, res) => {
  try {
    const path = new URL(req.url, 'http://x').pathname;
    const body = await readFile(join(out, path === '/' ? 'index.html' : path));
    res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'text/html' });
    res.end(body);
  } catch {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const browser = await chromium.launch({ executablePath: process.env.BRIVANE_CHROMIUM || '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (e) => console.error('[page error]', e.message));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => document.title === 'ready');
  const r = await page.evaluate((n) => window.__bench.run(n), rounds);
  const ms = (x) => `${x.toFixed(1)} ms`;
  console.log(`rounds: ${rounds} (medians)`);
  console.log(`5,000 log lines: viewer ${ms(r.logViewerMs)}, bare <pre> ${ms(r.barePreMs)}, ratio ${r.logRatio.toFixed(2)} (target <= 1.5)`);
  console.log(`user page to first rows: 5,000 users ${ms(r.users5000Ms)}, 25 users ${ms(r.users25Ms)}, ratio ${r.usersRatio.toFixed(2)} (target <= 2)`);
} finally {
  await browser.close();
  server.close();
}
