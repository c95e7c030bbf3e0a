// The end-to-end build: the interface's own entry page with this folder's entry script in place
// of main.ts. Built once per test run (e2e/build-web.mjs), served by the harness's static server.
// The API origin is not baked in: the host fake names it (`apiOrigin`). The spreadsheet library is
// built as in the window (../../frame/sheets/xlsxStrings), in the page's scripts and the worker's.
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import { fileURLToPath } from 'node:url';
import { xlsxStrings } from '../../frame/sheets/xlsxStrings.ts';

const root = fileURLToPath(new URL('../..', import.meta.url));

export default defineConfig({
  root,
  plugins: [
    xlsxStrings(),
    vue(),
    {
      name: 'brivane-e2e-entry',
      transformIndexHtml: {
        order: 'pre',
        handler: (html) => {
          const out = html.replace('src="./main.ts"', 'src="./e2e/web/entry.ts"');
          if (out === html) throw new Error('index.html no longer loads ./main.ts');
          return out;
        },
      },
    },
  ],
  base: './',
  worker: { format: 'es', plugins: () => [xlsxStrings()] },
  logLevel: 'warn',
  build: { emptyOutDir: true, chunkSizeWarningLimit: 8000, assetsInlineLimit: 0 },
});
