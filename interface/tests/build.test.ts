// The interface's build with warnings as errors (BRIVANE_WERROR=1, as scripts/build and CI run it):
// its own configuration loads without a warning, and any warning fails the build, one that Vite
// prints while it loads a configuration file among them.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, test } from 'vitest';
import { createLogger, loadConfigFromFile } from 'vite';

const interfaceDir = join(dirname(fileURLToPath(import.meta.url)), '..');

describe('the interface build', () => {
  test('its configuration loads without a warning', async () => {
    const warnings: string[] = [];
    const logger = createLogger('silent');
    logger.warn = logger.warnOnce = (message) => void warnings.push(message);
    const loaded = await loadConfigFromFile({ command: 'build', mode: 'production' }, join(interfaceDir, 'vite.config.ts'), interfaceDir, 'info', logger);
    expect(loaded?.config.plugins?.length).toBeGreaterThan(0);
    expect(warnings).toEqual([]);
  });

  test('a warning, also one printed while the configuration loads, fails the build under BRIVANE_WERROR=1 only', () => {
    const out = mkdtempSync(join(tmpdir(), 'brivane-build-warning-'));
    try {
      const run = (werror: string) =>
        spawnSync(process.execPath, ['build.mjs', '--config', join('tests', 'fixtures', 'build-warning', 'vite.config.mjs')], {
          cwd: interfaceDir,
          env: { ...process.env, BRIVANE_WERROR: werror, BRIVANE_FIXTURE_OUT: out },
          encoding: 'utf8',
        });
      const strict = run('1');
      expect(strict.stderr).toContain('import "./plugin" without a file extension');
      expect(strict.stderr).toContain('the interface build printed 1 warning(s); BRIVANE_WERROR=1 makes them errors');
      expect(strict.status).toBe(1);
      const lenient = run('0');
      expect(lenient.stderr).toContain('import "./plugin" without a file extension');
      expect(lenient.status).toBe(0);
    } finally {
      rmSync(out, { recursive: true, force: true });
    }
  }, 120000);
});
