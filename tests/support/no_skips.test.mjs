// No GoogleTest is ever skipped (no_skips.cpp, gtest_add_tests.cmake): the planted skips of
// planted_skips.cpp, run by ctest with the properties the build gives every GoogleTest, each end as
// ctest counts it. A test that did not run fails, whichever way it was skipped; a test passes or
// fails by its exit code alone, whatever it prints.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const tests = process.env.BRIVANE_PLANTED_SKIPS_TESTS;

/** ctest over the planted tests in a folder of its own: its exit code, output and each test's verdict ("Passed", "Failed", "Skipped", ...). */
function ctest(env = {}) {
  assert.ok(tests, 'BRIVANE_PLANTED_SKIPS_TESTS names no test list (run through ctest)');
  const dir = mkdtempSync(join(tmpdir(), 'brivane-planted-skips-'));
  try {
    writeFileSync(join(dir, 'CTestTestfile.cmake'), `include("${tests}")\n`);
    const run = spawnSync('ctest', ['--output-on-failure', '-j4'], { cwd: dir, env: { ...process.env, ...env }, encoding: 'utf8', timeout: 120000 });
    const output = run.stdout + run.stderr;
    const verdicts = Object.fromEntries([...output.matchAll(/Test +#\d+: (\S+) \.*\s*(?:\*\*\*)?(\w+)/g)].map((m) => [m[1], m[2]]));
    return { status: run.status, output, verdicts };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('each planted skip fails, and only the tests that ran and passed pass', () => {
  const run = ctest();
  // [test, verdict, what the failure says]
  const cases = [
    ['Planted.Passes', 'Passed'],
    ['Planted.PassesSayingSkipped', 'Passed'],
    ['Planted.SkipsItself', 'Failed', /the test did not run: it skipped itself: no display here/],
    ['Planted.FailsSayingSkipped', 'Failed', /the check failed/],
    ['SuiteSkips.WouldPass', 'Failed', /the test did not run: its suite's set-up skipped: no server here/],
    ['SuiteFails.WouldPass', 'Failed', /the test did not run: its suite's set-up failed/],
  ];
  assert.deepEqual(Object.keys(run.verdicts).sort(), cases.map(([name]) => name).sort(), run.output);
  for (const [name, verdict, says] of cases) {
    assert.equal(run.verdicts[name], verdict, `${name}:\n${run.output}`);
    if (says) assert.match(run.output, says);
  }
  assert.notEqual(run.status, 0, run.output);
  assert.doesNotMatch(run.output, /The following tests did not run/);
});

test('a global set-up that skips fails every test', () => {
  const run = ctest({ BRIVANE_PLANTED_SKIPS_ENVIRONMENT: '1' });
  for (const [name, verdict] of Object.entries(run.verdicts)) assert.equal(verdict, 'Failed', `${name}:\n${run.output}`);
  assert.match(run.output, /no test ran: the global set-up skipped them: no machine for it/);
});
