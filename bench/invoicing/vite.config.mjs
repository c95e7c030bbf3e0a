// Builds the reading comparison page (run from interface/, whose node modules it uses).
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));

export default {
  root: `${here}reader-page`,
  base: './',
  logLevel: 'warn',
  resolve: { alias: { '@e965/xlsx': fileURLToPath(new URL('../../interface/node_modules/@e965/xlsx/xlsx.mjs', import.meta.url)) } },
  build: { emptyOutDir: true, chunkSizeWarningLimit: 8000 },
};
