import { configDefaults, defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import { xlsxStrings } from './frame/sheets/xlsxStrings.ts';
import groups from './tests/groups.json' with { type: 'json' };

// The bundler's note that plugins took much of a build's time is no warning about the interface
// (it comes and goes with the machine's load): not given, in the window's build or the worker's.
const checks = { bundlerTimings: false };

/**
 * The unit tests in groups (tests/groups.json), each a project of its own: `vitest run --project
 * NAME` runs one group (each a ctest test of its own, tests/interface/CMakeLists.txt), `vitest run`
 * all of them. A file belongs to the first group whose patterns match it; the last group's match
 * every unit-test file, so a new file needs no entry. (tests/groups.check.mjs checks that every
 * file runs in exactly one group.)
 */
function testGroups() {
  return groups.map(({ name, files, shared }: { name: string; files: string[]; shared?: boolean }, i) => ({
    extends: true as const,
    test: {
      name,
      include: files,
      exclude: [...configDefaults.exclude, ...groups.slice(0, i).flatMap((earlier) => earlier.files)],
      // A group of many small files ("shared") runs them one after the other in one worker, each
      // started as in a worker of its own (tests/eachFile.ts): a fresh worker for each file loaded
      // the libraries and the page's document again, two thirds of such a group's time.
      ...(shared ? { isolate: false, setupFiles: ['tests/eachFile.ts'] } : {}),
    },
  }));
}

// The API origin is a build setting: scripts/build passes the same default as CMake's
// BRIVANE_API_ORIGIN (http://127.0.0.1:8000 for local builds, https://api.brivane.com otherwise).
export default defineConfig({
  plugins: [xlsxStrings(), vue()],
  base: './',
  // A development server serves the spreadsheet library and the number formatter as they are, so
  // that they go through the build's plugins (its rewrites refuse a library bundled beforehand).
  optimizeDeps: { exclude: ['@e965/xlsx', 'numfmt'] },
  // The spreadsheet reader's worker is a module script of its own, packed with the other scripts
  // (the spreadsheet library in it built as in the window).
  worker: { format: 'es', plugins: () => [xlsxStrings()], rolldownOptions: { checks } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 4000,
    // The application picture stays a file of its own next to the other packed files.
    assetsInlineLimit: 0,
    rolldownOptions: { checks },
  },
  test: {
    environment: 'happy-dom',
    // Each test file in a thread of its own rather than a process: a sixth less time for the group of
    // small files, where starting its worker took as long as many a file's tests.
    pool: 'threads',
    restoreMocks: true,
    // The spreadsheet library and the number formatter go through the build's plugins in the tests
    // too (they are read as the window's build makes them: ./frame/sheets/xlsxStrings).
    server: { deps: { inline: ['@e965/xlsx', 'numfmt'] } },
    // Generous: the suite shares a busy machine with the other tests of ctest.
    testTimeout: 90000,
    hookTimeout: 90000,
    projects: testGroups(),
  },
});
