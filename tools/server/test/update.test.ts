import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, until, type RunningServer } from './harness.js';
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

let server: RunningServer;
async function manifestOf(fault?: string): Promise<Manifest> {
  const r = await fetch(`${server.origin}/download/brivane/update.json${fault ? `?fault=${fault}` : ''}`);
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

before(async () => {
  server = await startServer({ BRIVANE_UPDATE_VERSION: '0.0.33', BRIVANE_UPDATE_FILE: program, BRIVANE_UPDATE_NOTES: '修复问题' });
});
after(async () => {
  await server.stop();
  rmSync(dir, { recursive: true, force: true });
});

test('the manifest names a signed program file for this platform', async () => {
  const m = await manifestOf();
  assert.equal(m.version, '0.0.33');
  assert.equal(m.notes, '修复问题');
  assert.ok(!Number.isNaN(Date.parse(m.pub_date)));
  const entry = m.platforms[platformKey()];
  assert.equal(entry.url, `${server.origin}/download/brivane/update/brivane-0.0.33`);
  const r = await fetch(entry.url);
  assert.equal(r.status, 200);
  const body = Buffer.from(await r.arrayBuffer());
  assert.deepEqual(body, readFileSync(program));
  assert.ok(minisignAccepts(body, entry.signature!));
  assert.equal((await fetch(`${server.origin}/download/brivane/update/brivane-0.0.1`)).status, 404);
});

test('the faults break what they say', async () => {
  let entry = (await manifestOf('tamper')).platforms[platformKey()];
  assert.match(entry.url, /\?fault=tamper$/);
  const body = Buffer.from(await (await fetch(entry.url)).arrayBuffer());
  assert.equal(body.length, 5000);
  assert.notDeepEqual(body, readFileSync(program));
  assert.equal(minisignAccepts(body, entry.signature!), false);

  assert.equal((await manifestOf('nosig')).platforms[platformKey()].signature, undefined);

  entry = (await manifestOf('truncate')).platforms[platformKey()];
  await assert.rejects(async () => {
    const r = await fetch(entry.url);
    await r.arrayBuffer();
  });
});

test('without settings the application is offered its own version', async () => {
  const plain = await startServer({ BRIVANE_UPDATE_VERSION: '', BRIVANE_UPDATE_FILE: program });
  try {
    const r = await fetch(`${plain.origin}/download/brivane/update.json`);
    assert.equal(((await r.json()) as Manifest).version, '0.0.32');
  } finally {
    await plain.stop();
  }
});

test('a server ended while it signs the offer leaves nothing in its temporary folder', async () => {
  // A minisign that says it started and then waits for the server to end.
  const own = mkdtempSync(join(dir, 'ended-'));
  const [temp, bin, started] = ['tmp', 'bin', 'signing'].map((name) => join(own, name));
  mkdirSync(temp);
  mkdirSync(bin);
  writeFileSync(join(bin, 'minisign'), `#!/bin/sh\n: > '${started}'\nwhile kill -0 $PPID 2>/dev/null; do sleep 0.05; done\n`, { mode: 0o755 });
  const signing = await startServer({ TMPDIR: temp, PATH: `${bin}:${process.env.PATH}`, BRIVANE_UPDATE_VERSION: '0.0.33', BRIVANE_UPDATE_FILE: program });
  const asked = fetch(`${signing.origin}/download/brivane/update.json`).catch(() => undefined);
  try {
    await until('the signing to start', async () => existsSync(started));
    assert.equal(readdirSync(temp).length, 1, 'the file being signed lies in a folder of its own');
  } finally {
    await signing.stop();
  }
  await asked;
  assert.deepEqual(readdirSync(temp), []);
});
