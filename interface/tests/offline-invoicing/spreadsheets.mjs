// Spreadsheet fixtures: the .fods sources (which keep their number formats) converted by
// LibreOffice into the formats users pick (.xlsx and .xls). Each conversion uses a profile of its
// own, so that several test runs can convert at the same time.
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const fixturesDir = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');

/**
 * Converts the named fixtures (file names in fixtures/) to each format; resolves with the output
 * directory, a path look-up `pathOf(name, format)` and `remove()`.
 */
export async function convertFixtures(names, formats = ['xlsx', 'xls']) {
  const dir = mkdtempSync(join(tmpdir(), 'brivane-sheets-'));
  const profile = pathToFileURL(join(dir, 'profile')).href;
  const sources = names.map((n) => join(fixturesDir, n));
  for (const format of formats) {
    await run('soffice', [`-env:UserInstallation=${profile}`, '--headless', '--norestore', '--convert-to', format, '--outdir', dir, ...sources], {
      timeout: 300000,
      env: { ...process.env, HOME: dir },
    });
  }
  return {
    dir,
    pathOf: (name, format) => join(dir, `${basename(name).replace(/\.fods$/, '')}.${format}`),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}
