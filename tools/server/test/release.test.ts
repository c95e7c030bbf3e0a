import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtemp, rm, utimes, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, type RunningServer } from './harness.js';

const FILE = 'brivane-auto-playwright-sidecar.exe';
let server: RunningServer;
let dir: string;
const content = randomBytes(1_100_000);
const signature = Buffer.from('untrusted comment: signature\nRWQ...\n');

before(async () => {
  dir = await mkdtemp(join(tmpdir(), 'brivane-release-'));
  await writeFile(join(dir, FILE), content);
  await writeFile(join(dir, `${FILE}.minisig`), signature);
  await writeFile(join(dir, 'release.json'), JSON.stringify({ version: '1.4.0', protocolVersion: 1, file: FILE, notes: 'fixes' }));
  server = await startServer({ BRIVANE_RELEASE_DIR: dir });
});
after(async () => {
  await server.stop();
  await rm(dir, { recursive: true, force: true });
});

const fileUrl = () => `${server.origin}/download/brivane/${FILE}`;

test('the manifest describes the published file', async () => {
  const r = await fetch(`${server.origin}/download/brivane/sidecar.json`);
  assert.equal(r.status, 200);
  assert.deepEqual(await r.json(), {
    schemaVersion: 1,
    version: '1.4.0',
    protocolVersion: 1,
    url: fileUrl(),
    size: content.length,
    sha256: createHash('sha256').update(content).digest('hex'),
    signature: signature.toString('base64'),
    notes: 'fixes',
    minAppVersion: null,
  });
});

test('HEAD gives length, ranges and a strong ETag without a body', async () => {
  const r = await fetch(fileUrl(), { method: 'HEAD' });
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('content-length'), String(content.length));
  assert.equal(r.headers.get('accept-ranges'), 'bytes');
  assert.match(r.headers.get('etag') ?? '', /^"[0-9a-f]+-[0-9a-f]+"$/);
  assert.equal((await r.arrayBuffer()).byteLength, 0);
});

test('ranged GETs with If-Match answer 206 with Content-Range; a stale tag answers 412', async () => {
  const etag = (await fetch(fileUrl(), { method: 'HEAD' })).headers.get('etag')!;
  const n = content.length;
  const cases: Array<[Record<string, string>, number, string | null, Buffer | null]> = [
    [{ Range: 'bytes=100-199', 'If-Match': etag }, 206, `bytes 100-199/${n}`, content.subarray(100, 200)],
    [{ Range: `bytes=${n - 10}-`, 'If-Match': etag }, 206, `bytes ${n - 10}-${n - 1}/${n}`, content.subarray(n - 10)],
    [{ Range: `bytes=5-${n + 100}` }, 206, `bytes 5-${n - 1}/${n}`, content.subarray(5)],
    [{ Range: 'bytes=-4' }, 206, `bytes ${n - 4}-${n - 1}/${n}`, content.subarray(n - 4)],
    [{ Range: 'bytes=0-9', 'If-Match': '"other"' }, 412, null, null],
    [{ Range: `bytes=${n}-` }, 416, `bytes */${n}`, null],
    [{ Range: 'bytes=0-1,5-6' }, 200, null, content],
    [{}, 200, null, content],
  ];
  for (const [headers, status, contentRange, body] of cases) {
    const r = await fetch(fileUrl(), { headers });
    assert.equal(r.status, status, JSON.stringify(headers));
    assert.equal(r.headers.get('content-range'), contentRange, JSON.stringify(headers));
    const got = Buffer.from(await r.arrayBuffer());
    if (body) assert.ok(got.equals(body), JSON.stringify(headers));
  }
});

test('a changed file gets a new ETag', async () => {
  const before = (await fetch(fileUrl(), { method: 'HEAD' })).headers.get('etag');
  const later = new Date(Date.now() + 5000);
  await utimes(join(dir, FILE), later, later);
  const after = (await fetch(fileUrl(), { method: 'HEAD' })).headers.get('etag');
  assert.notEqual(after, before);
});

test('only files of the release directory are served', async () => {
  for (const path of ['/download/brivane/..%2Frelease.json', '/download/brivane/release.json', '/download/brivane/missing.exe',
    `/download/brivane/${FILE}.minisig`]) {
    const r = await fetch(server.origin + path);
    assert.equal(r.status, 404, path);
  }
});
