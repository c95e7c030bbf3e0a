// What the stand-in server takes from this checkout: its root (for build/bin programs), the test
// signing key, and signing with minisign.
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

/** The checkout's root (this file is tools/server/dist/src/checkout.js). */
export const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..');

/** config/keys/test.key: the test key pair's secret half, without a password. */
export const testKeyPath = join(repoRoot, 'config', 'keys', 'test.key');

/** A program of the checkout's build: <BRIVANE_BUILD_DIR, else build>/bin/<name>. */
export function builtProgram(name: string): string {
  return join(resolve(repoRoot, process.env.BRIVANE_BUILD_DIR || 'build'), 'bin', name);
}

/** Signs `file` into `<file>.minisig` with the secret key at `keyPath`. */
export async function minisign(file: string, keyPath: string, comment: string): Promise<void> {
  await promisify(execFile)('minisign', ['-S', '-s', keyPath, '-m', file, '-x', `${file}.minisig`, '-t', comment]);
}

/**
 * A new folder in the temporary folder, named `prefix` and six characters. remove() takes it away;
 * the server's end does so at the latest (SIGINT and SIGTERM end it through process.exit, which
 * runs no pending `finally`).
 */
export function temporaryFolder(prefix: string): { dir: string; remove: () => void } {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const remove = () => {
    process.off('exit', remove);
    rmSync(dir, { recursive: true, force: true });
  };
  process.on('exit', remove);
  return { dir, remove };
}
