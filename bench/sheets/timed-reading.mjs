// One reading for bench/run.sh sheets, in a process of its own: BUNDLE (a reader's build of
// tests/spreadsheetBudget.worker.ts) reads FILE in a worker as REQUEST (JSON) asks, or has the
// spreadsheet library read the whole file (LIBRARY non-empty); prints the outcome with the
// process's CPU time (all its threads, the collector's among them) and the wall time, in ms.
import { readFileSync } from 'node:fs';
import { Worker } from 'node:worker_threads';

const [bundle, file, request, library] = process.argv.slice(2);
const bytes = new Uint8Array(readFileSync(file));
const started = process.cpuUsage();
const worker = new Worker(bundle, { workerData: { bytes, request: JSON.parse(request), library: library === '1' } });
worker.once('message', (answer) => {
  const { user, system } = process.cpuUsage(started);
  process.stdout.write(JSON.stringify({ ...answer, cpu: (user + system) / 1000 }));
  void worker.terminate();
});
worker.once('error', (e) => {
  process.stdout.write(JSON.stringify({ outcome: 'error', message: String(e) }));
  process.exitCode = 1;
});
