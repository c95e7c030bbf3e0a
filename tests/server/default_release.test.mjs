// scripts/server with no release of its own offers the build's stand-in sidecar, signed with the
// test key: through brivane-invoke (the host's component commands) it installs and starts; with
// BRIVANE_RELEASE_VERSION it is offered as a newer version that updates the installed one.
// Environment: BRIVANE_INVOKE, BRIVANE_BUILD_DIR (the build holding bin/brivane-sidecar).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const serverScript = fileURLToPath(new URL('../../scripts/server', import.meta.url));
const { BRIVANE_INVOKE: invoke } = process.env;
const API_BASE = 'http://127.0.0.1:8000/api/brivane';
const work = mkdtempSync(join(tmpdir(), 'brivane-default-release-'));
const home = join(work, 'home');
mkdirSync(home);
const servers = [];

function startServer(env = {}) {
  const environment = { ...process.env, HOME: home, ...env };
  delete environment.BRIVANE_RELEASE_DIR;
  const child = spawn(serverScript, ['--port', '0'], { env: environment, stdio: ['ignore', 'pipe', 'inherit'] });
  servers.push(child);
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (m) resolve({ origin: m[1], stop: () => stop(child) });
    });
    child.once('exit', (code) => reject(new Error(`scripts/server exited ${code}: ${out}`)));
  });
}

function stop(child) {
  return new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) return done();
    child.once('exit', done);
    child.kill('SIGTERM');
  });
}

function run(origin, command, args = {}) {
  const r = spawnSync(invoke, [command, JSON.stringify(args)], {
    env: { ...process.env, HOME: home, BRIVANE_RELEASE_ORIGIN: origin, BRIVANE_SIDECAR_IMAGE_DIR: join(home, '.brivane') },
    encoding: 'utf8',
    timeout: 120_000,
  });
  const last = r.stdout.trimEnd().split('\n').at(-1);
  return r.status === 0 ? { ok: true, value: JSON.parse(last) } : { ok: false, error: `${last} ${r.stderr}` };
}

// Live processes whose program lies in the test's profile.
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

after(async () => {
  for (const s of servers) await stop(s);
  rmSync(work, { recursive: true, force: true });
});

function installAndStart(origin, version, previous) {
  const check = run(origin, 'check_sidecar_component_update');
  assert.ok(check.ok, check.error);
  assert.equal(check.value.available, true);
  assert.equal(check.value.version, version);
  assert.equal(check.value.currentVersion, previous);
  const download = run(origin, 'download_sidecar_component_update', { onEvent: 'channel' });
  assert.ok(download.ok, download.error);
  assert.equal(download.value.pendingVersion, version);
  const started = run(origin, 'start_managed_sidecar', { apiBase: API_BASE });
  assert.ok(started.ok, started.error);
  assert.equal(started.value.sidecarVersion, version);
  assert.equal(started.value.protocol, 'auto-playwright-ws');
  assert.equal(sidecarsRunning().length, 1);
  const ended = run(origin, 'terminate_automation_sidecar_processes');
  assert.ok(ended.ok, ended.error);
}

test('the default release installs and starts; another version updates it', async () => {
  const first = await startServer();
  installAndStart(first.origin, '1.0.0', null);
  await first.stop();

  const second = await startServer({ BRIVANE_RELEASE_VERSION: '1.0.7' });
  installAndStart(second.origin, '1.0.7', '1.0.0');
  const status = run(second.origin, 'initialize_sidecar_component');
  assert.equal(status.value.activeVersion, '1.0.7');
  assert.equal(status.value.previousVersion, '1.0.0');
  await second.stop();
});
