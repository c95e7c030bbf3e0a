// Shared by the interface-only benchmarks that run in node: bundles a cases.ts with the interface's
// own modules (vite, for node) and times each case against its bare counterpart.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const modules = join(here, '..', 'interface', 'node_modules');
// The interface's own packages (the bench folders have no node_modules of their own).
const entryOf = (name) => {
  const pkg = JSON.parse(readFileSync(join(modules, name, 'package.json'), 'utf8'));
  const dot = pkg.exports?.['.'];
  const file = typeof dot === 'string' ? dot : (dot?.import?.default ?? dot?.import ?? pkg.module ?? pkg.main);
  return join(modules, name, file);
};

/** The module `casesFile` bundled with everything it imports. */
export async function bundleCases(casesFile) {
  const { build } = await import(pathToFileURL(entryOf('vite')).href);
  const out = mkdtempSync(join(tmpdir(), 'brivane-bench-cases-'));
  process.on('exit', () => rmSync(out, { recursive: true, force: true }));
  await build({
    configFile: false,
    logLevel: 'warn',
    build: { ssr: casesFile, outDir: out, emptyOutDir: true, rollupOptions: { output: { entryFileNames: 'cases.mjs' } } },
    ssr: { noExternal: true },
    resolve: { alias: { '@e965/xlsx': join(modules, '@e965', 'xlsx', 'xlsx.mjs') } },
  });
  return import(pathToFileURL(join(out, 'cases.mjs')).href);
}

export const runs = Number(process.env.BENCH_RUNS || 7);
const medianOf = (times) => times.slice().sort((a, b) => a - b)[Math.floor(times.length / 2)];
const timed = (fn) => {
  const t = performance.now();
  fn();
  return performance.now() - t;
};

/** Prints the medians of the two series and their ratio against `limit`; returns the ratio. */
function report(name, a, b, limit) {
  const [mine, theirs] = [medianOf(a), medianOf(b)];
  const ratio = mine / theirs;
  console.log(`${name}: ${mine.toFixed(0)} ms vs ${theirs.toFixed(0)} ms = ${ratio.toFixed(2)}x (target ${limit}x) ${ratio <= limit ? 'ok' : 'OVER'}`);
  return ratio;
}

/** Median times of `ours` and `bare`, run in turns (so that a busy machine slows both alike); prints one line. */
export function compare(name, ours, bare, limit) {
  ours();
  bare();
  const a = [];
  const b = [];
  for (let i = 0; i < runs; i++) {
    a.push(timed(ours));
    b.push(timed(bare));
  }
  return report(name, a, b, limit);
}

/** `compare` for cases that return a promise (each run awaited before the next). */
export async function compareAsync(name, ours, bare, limit) {
  await ours();
  await bare();
  const a = [];
  const b = [];
  const timedAsync = async (fn) => {
    const t = performance.now();
    await fn();
    return performance.now() - t;
  };
  for (let i = 0; i < runs; i++) {
    a.push(await timedAsync(ours));
    b.push(await timedAsync(bare));
  }
  return report(name, a, b, limit);
}
