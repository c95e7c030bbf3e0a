// The spreadsheet reader and the spreadsheet library built as the window's build makes them (the
// library's rewrites, ../frame/sheets/xlsxStrings), into one module for Node workers: the reading
// under a memory budget (spreadsheetGenerator.test.ts) and the reader's speed (bench/run.sh sheets).
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, createServer } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));

/** The rewrites' Vite plugin, loaded through Vite where no TypeScript loader is at hand. */
async function loadedPlugin() {
  const server = await createServer({ configFile: false, root: join(here, '..'), logLevel: 'silent', appType: 'custom', server: { middlewareMode: true, hmr: false } });
  try {
    const { xlsxStrings } = await server.ssrLoadModule('/frame/sheets/xlsxStrings.ts');
    return xlsxStrings();
  } finally {
    await server.close();
  }
}

/** Builds spreadsheetBudget.worker.ts (the reader in a worker) into `outDir`; the module's path. */
export async function buildReaderWorker(outDir, plugin) {
  await build({
    configFile: false,
    logLevel: 'silent',
    root: here,
    plugins: [plugin ?? (await loadedPlugin())],
    ssr: { noExternal: true },
    build: { ssr: true, outDir, emptyOutDir: true, minify: false, rollupOptions: { input: join(here, 'spreadsheetBudget.worker.ts'), output: { format: 'es', entryFileNames: 'reader.mjs' } } },
  });
  return join(outDir, 'reader.mjs');
}
