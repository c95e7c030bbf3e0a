// End to end through brivane-invoke against the stand-in server's release host: the update check,
// the download with its events, the status afterwards and the next managed start.
// Usage: node --test invoke_update.test.mjs (paths from the environment: BRIVANE_INVOKE,
// BRIVANE_SIDECAR_PROGRAM, BRIVANE_SERVER_MAIN, BRIVANE_TEST_KEY).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { appendFileSync, copyFileSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, truncateSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const { BRIVANE_INVOKE: invoke, BRIVANE_SIDECAR_PROGRAM: sidecar, BRIVANE_SERVER_MAIN: serverMain, BRIVANE_TEST_KEY: key } =
  process.env;
const FILE = 'brivane-auto-playwright-sidecar.exe';
const API_BASE = 'http://127.0.0.1:8000/api/brivane';

let work, home, release, server, origin;

// Publishes the stand-in sidecar as `version`, padded past 16 MiB so the segmented download runs;
// `reports` is the version the file itself reports in its self-check.
function publish(version, { reports = version, tamper = false } = {}) {
  const file = join(release, FILE);
  copyFileSync(sidecar, file);
  truncateSync(file, Math.max(statSync(sidecar).size, 17_000_000));
  appendFileSync(file, `\nBRIVANE-SIDECAR-VERSION=${reports}\n`);
  execFileSync('minisign', ['-S', '-s', key, '-m', file, '-x', `${file}.minisig`], { stdio: ['ignore', 'ignore', 'inherit'] });
  if (tamper) appendFileSync(file, 'x');
  writeFileSync(join(release, 'release.json'), JSON.stringify({ version, protocolVersion: 1, file: FILE, notes: `release ${version}` }));
}

function run(command, args = {}) {
  const r = spawnSync(invoke, [command, JSON.stringify(args)], {
    env: { ...process.env, HOME: home, BRIVANE_RELEASE_ORIGIN: origin, BRIVANE_SIDECAR_IMAGE_DIR: join(home, '.brivane') },
    encoding: 'utf8',
    timeout: 120_000,
  });
  const lines = r.stdout.trimEnd().split('\n');
  const events = lines.filter((l) => l.startsWith('event ')).map((l) => JSON.parse(l.slice(6)));
  const last = lines.at(-1);
  return r.status === 0 ? { ok: true, value: JSON.parse(last), events } : { ok: false, error: last, events };
}

// Pids of live processes whose program lies in the test's profile.
function sidecarsRunning() {
  const found = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (!readlinkSync(`/proc/${pid}/exe`).startsWith(`${home}/`)) continue;
      if (/^State:\s*[ZX]/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'))) continue;
      found.push(pid);
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'brivane-update-'));
  home = join(work, 'home');
  release = join(work, 'release');
  for (const d of [home, release]) execFileSync('mkdir', ['-p', d]);
  server = spawn(process.execPath, [serverMain, '--port', '0'], {
    env: { ...process.env, BRIVANE_RELEASE_DIR: release },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  origin = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (m) resolve(m[1]);
    });
    server.once('exit', (code) => reject(new Error(`server exited ${code}: ${out}`)));
  });
});

after(() => {
  run('terminate_automation_sidecar_processes');
  server?.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
});

test('check, download, status and the next start', () => {
  publish('1.4.0');
  const check = run('check_sidecar_component_update');
  assert.ok(check.ok, check.error);
  assert.equal(check.value.available, true);
  assert.equal(check.value.currentVersion, null);
  assert.equal(check.value.version, '1.4.0');
  assert.equal(check.value.notes, 'release 1.4.0');
  assert.equal(check.value.componentStatus.available, false);

  const download = run('download_sidecar_component_update', { onEvent: 'channel' });
  assert.ok(download.ok, download.error);
  const names = download.events.map((e) => e.event);
  const firstOther = names.findIndex((n, i) => i > 0 && n !== 'Progress');
  assert.equal(names[0], 'Started');
  assert.ok(firstOther > 1, 'Progress events follow Started');
  assert.deepEqual(names.slice(firstOther), ['Verifying', 'SelfChecking', 'Finished']);
  const size = statSync(join(release, FILE)).size;
  assert.deepEqual(download.events[0].data, { contentLength: size, resumedBytes: 0, segments: 2 });
  const figures = download.events.filter((e) => e.event === 'Progress').map((e) => e.data.downloaded);
  assert.ok(figures.every((f, i) => i === 0 || f > figures[i - 1]), 'downloaded only grows');
  assert.equal(figures.at(-1), size);
  assert.deepEqual(download.events.at(-1).data, { version: '1.4.0', activationMode: 'next-start' });
  assert.equal(download.value.pendingVersion, '1.4.0');
  assert.equal(download.value.pendingSlot, 'a');
  assert.equal(download.value.activeVersion, null);

  const status = run('initialize_sidecar_component');
  assert.ok(status.ok, status.error);
  assert.equal(status.value.pendingVersion, '1.4.0');

  const again = run('check_sidecar_component_update');
  assert.ok(again.ok, again.error);
  assert.equal(again.value.available, false);
  assert.equal(again.value.currentVersion, '1.4.0');
  // Nothing to fetch: no event and the status as it is.
  const nothing = run('download_sidecar_component_update', { onEvent: 'channel' });
  assert.ok(nothing.ok, nothing.error);
  assert.deepEqual(nothing.events, []);
  assert.equal(nothing.value.pendingVersion, '1.4.0');

  const started = run('start_managed_sidecar', { apiBase: API_BASE });
  assert.ok(started.ok, started.error);
  assert.equal(started.value.sidecarVersion, '1.4.0');
  const active = run('initialize_sidecar_component');
  assert.equal(active.value.activeVersion, '1.4.0');
  assert.equal(active.value.pendingVersion, null);
  assert.equal(sidecarsRunning().length, 1);
  const ended = run('terminate_automation_sidecar_processes');
  assert.ok(ended.ok, ended.error);
  // A killed process may take a moment to leave the table.
  for (let i = 0; i < 50 && sidecarsRunning().length > 0; i++) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100);
  assert.deepEqual(sidecarsRunning(), []);
});

test('a release that fails verification or its self-check is not installed', () => {
  const cases = [
    [{ version: '1.5.0', tamper: true }, /^Sidecar/, ['Verifying']],
    [{ version: '1.5.0', reports: '1.5.0-other' }, /^Sidecar 自检版本与清单不一致：清单 1\.5\.0 \/ 1，文件 1\.5\.0-other \/ 1$/, ['Verifying', 'SelfChecking']],
  ];
  for (const [release, message, tail] of cases) {
    publish(release.version, release);
    const before = run('initialize_sidecar_component');
    const r = run('download_sidecar_component_update', { onEvent: 'channel' });
    assert.equal(r.ok, false, JSON.stringify(release));
    assert.match(r.error, message);
    const names = r.events.map((e) => e.event).filter((n) => n !== 'Progress');
    assert.deepEqual(names, ['Started', ...tail], JSON.stringify(release));
    assert.deepEqual(run('initialize_sidecar_component').value, before.value, 'state unchanged');
  }
});
