// Bundles cases.ts with the interface's modules (vite, for node) and times each case against its
// bare counterpart: median of several runs after a warm-up. Run from interface/ (bench/run.sh erp).
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const modules = join(here, '..', '..', 'interface', 'node_modules');
// The interface's own packages (this folder has no node_modules of its own).
const entryOf = (name) => {
  const pkg = JSON.parse(readFileSync(join(modules, name, 'package.json'), 'utf8'));
  const dot = pkg.exports?.['.'];
  const file = typeof dot === 'string' ? dot : (dot?.import?.default ?? dot?.import ?? pkg.module ?? pkg.main);
  return join(modules, name, file);
};
const { build } = await import(pathToFileURL(entryOf('vite')).href);
const out = mkdtempSync(join(tmpdir(), 'brivane-bench-erp-'));
process.on('exit', () => rmSync(out, { recursive: true, force: true }));
await build({
  configFile: false,
  logLevel: 'warn',
  build: { ssr: join(here, 'cases.ts'), outDir: out, emptyOutDir: true, rollupOptions: { output: { entryFileNames: 'cases.mjs' } } },
  ssr: { noExternal: true },
  resolve: { alias: { '@e965/xlsx': join(modules, '@e965', 'xlsx', 'xlsx.mjs') } },
});
const c = await import(pathToFileURL(join(out, 'cases.mjs')).href);

const runs = Number(process.env.BENCH_RUNS || 7);
const medianOf = (times) => times.slice().sort((a, b) => a - b)[Math.floor(times.length / 2)];
const timed = (fn) => {
  const t = performance.now();
  fn();
  return performance.now() - t;
};
/** Median times of `ours` and `bare`, run in turns (so that a busy machine slows both alike). */
function compare(name, ours, bare, limit) {
  ours();
  bare();
  const a = [];
  const b = [];
  for (let i = 0; i < runs; i++) {
    a.push(timed(ours));
    b.push(timed(bare));
  }
  const [mine, theirs] = [medianOf(a), medianOf(b)];
  const ratio = mine / theirs;
  console.log(`${name}: ${mine.toFixed(0)} ms vs ${theirs.toFixed(0)} ms = ${ratio.toFixed(2)}x (target ${limit}x) ${ratio <= limit ? 'ok' : 'OVER'}`);
}

const sheet = c.settlementSheet(50000);
console.log(`settlement sheet: 50,000 rows, ${(sheet.length / 1048576).toFixed(1)} MiB; ${runs} runs each`);
compare('readReconciliationExcel vs the reader with the same options', () => c.readOurs(sheet), () => c.readBare(sheet), 1.5);
compare("readReconciliationExcel vs the reader's default read", () => c.readOurs(sheet), () => c.readDefault(sheet), 1.5);

const input = c.matchingInput(50000);
compare('reconcileOrders, 50,000 rows and documents, vs Map grouping and sort', () => c.matchOurs(input), () => c.matchBare(input), 3);

const options = c.exportOptions(100000);
const rows = c.allocatedRows(options);
console.log(`sales flow: ${rows.length} rows`);
compare("exportSalesFlowWorkbook vs the reader's sheet build and write", () => c.exportOurs(options), () => c.exportBare(rows), 1.3);
