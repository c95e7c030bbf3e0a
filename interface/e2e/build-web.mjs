// Builds the end-to-end interface (e2e/web: the real interface plus test handles) into a folder:
//   node e2e/build-web.mjs OUT_DIR
// ctest runs it once per test run (the fixture "interface.e2e.web"); `npm run e2e` once per call;
// a scenario file run alone builds it itself when BRIVANE_E2E_WEB names no build.
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));

export async function buildWeb(outDir) {
  await build({ configFile: join(here, 'web', 'vite.config.ts'), build: { outDir } });
  if (!existsSync(join(outDir, 'index.html'))) throw new Error(`the end-to-end build left no index.html in ${outDir}`);
  return outDir;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = process.argv[2];
  if (!out) {
    console.error('usage: node e2e/build-web.mjs OUT_DIR');
    process.exit(2);
  }
  await buildWeb(resolve(out));
  console.log(`end-to-end interface built in ${resolve(out)}`);
}
