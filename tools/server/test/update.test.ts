import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, type RunningServer } from './harness.js';
import { platformKey } from '../src/faces/update.js';

const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..');
const dir = mkdtempSync(join(tmpdir(), 'brivane-update-test-'));
const program = join(dir, 'program');
writeFileSync(program, Buffer.from(Array.from({ length: 5000 }, (_, i) => i % 251)));

interface Manifest {
  version: string;
  notes: string;
  pub_date: string;
  platforms: Record<string, { url: string; signature?: string }>;
}

const servers: RunningServer[] = [];
async function serve(env: Record<string, string>): Promise<RunningServer> {
  const s = await startServer({ BRIVANE_UPDATE_VERSION: '0.0.33', BRIVANE_UPDATE_FILE: program, ...env });
  servers.push(s);
  return s;
}
async function manifestOf(s: RunningServer): Promise<Manifest> {
  const r = await fetch(`${s.origin}/download/brivane/update.json`);
  assert.equal(r.status, 200);
  return (await r.json()) as Manifest;
}
/** minisign's own verdict on `bytes` with the manifest's signature and the test key. */
function minisignAccepts(bytes: Buffer, signatureB64: string): boolean {
  const file = join(dir, `check-${Math.random()}`);
  writeFileSync(file, bytes);
  writeFileSync(`${file}.minisig`, Buffer.from(signatureB64, 'base64'));
  try {
    execFileSync('minisign', ['-V', '-q', '-p', join(repoRoot, 'config', 'keys', 'test.pub'), '-m', file], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

after(async () => {
  await Promise.all(servers.map((s) => s.stop()));
  rmSync(dir, { recursive: true, force: true });
});

test('the manifest names a signed program file for this platform', async () => {
  const s = await serve({ BRIVANE_UPDATE_NOTES: '修复问题' });
  const m = await manifestOf(s);
  assert.equal(m.version, '0.0.33');
  assert.equal(m.notes, '修复问题');
  assert.ok(!Number.isNaN(Date.parse(m.pub_date)));
  const entry = m.platforms[platformKey()];
  assert.equal(entry.url, `${s.origin}/download/brivane/update/brivane-0.0.33`);
  const r = await fetch(entry.url);
  assert.equal(r.status, 200);
  const body = Buffer.from(await r.arrayBuffer());
  assert.deepEqual(body, readFileSync(program));
  assert.ok(minisignAccepts(body, entry.signature!));
  assert.equal((await fetch(`${s.origin}/download/brivane/update/brivane-0.0.1`)).status, 404);
});

test('the faults break what they say', async () => {
  const tampered = await serve({ BRIVANE_UPDATE_FAULT: 'tamper' });
  let m = await manifestOf(tampered);
  let entry = m.platforms[platformKey()];
  const body = Buffer.from(await (await fetch(entry.url)).arrayBuffer());
  assert.equal(body.length, 5000);
  assert.notDeepEqual(body, readFileSync(program));
  assert.equal(minisignAccepts(body, entry.signature!), false);

  m = await manifestOf(await serve({ BRIVANE_UPDATE_FAULT: 'nosig' }));
  assert.equal(m.platforms[platformKey()].signature, undefined);

  m = await manifestOf(await serve({ BRIVANE_UPDATE_FAULT: 'truncate' }));
  entry = m.platforms[platformKey()];
  await assert.rejects(async () => {
    const r = await fetch(entry.url);
    await r.arrayBuffer();
  });
});

test('without settings the application is offered its own version', async () => {
  const s = await startServer({ BRIVANE_UPDATE_VERSION: '', BRIVANE_UPDATE_FILE: program });
  servers.push(s);
  assert.equal((await manifestOf(s)).version, '0.0.32');
});
