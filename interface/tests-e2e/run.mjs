// Runs the end-to-end tests (node's test runner). BRIVANE_SCREENS_DIR saves screenshots.
import { run } from 'node:test';
import { spec } from 'node:test/reporters';
import { fileURLToPath } from 'node:url';

const files = ['./frame.e2e.mjs', './admin.e2e.mjs'].map((f) => fileURLToPath(new URL(f, import.meta.url)));
const stream = run({ files, concurrency: 1, timeout: 800000 });
stream.on('test:fail', () => {
  process.exitCode = 1;
});
stream.compose(spec).pipe(process.stdout);
