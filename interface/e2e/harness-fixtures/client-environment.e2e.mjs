// A client the harness starts (harness.test.mjs runs this in a runner with a TMPDIR, HOME and
// XDG_RUNTIME_DIR of its own): the program and the stand-in server get their own of each, named once
// in their environment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { clientStage } from '../harness.mjs';

const stage = clientStage();

/** Each of the folders of process `pid`'s environment: named once, and not the runner's. */
function assertOwnFolders(pid, own = {}) {
  const environment = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
  for (const name of ['TMPDIR', 'HOME', 'XDG_RUNTIME_DIR']) {
    const values = environment.filter((variable) => variable.startsWith(`${name}=`)).map((variable) => variable.slice(name.length + 1));
    assert.equal(values.length, 1, `${pid}'s ${name}: ${JSON.stringify(values)}`);
    assert.notEqual(values[0], process.env[name], `${pid}'s ${name} is the runner's`);
    if (own[name]) assert.equal(values[0], own[name], name);
  }
}

test('the client and the stand-in server have a temporary folder, home and runtime folder of their own, each named once', async () => {
  const client = await stage.launch();
  await client.waitFor('.login-form');
  assertOwnFolders(await client.pid(), { TMPDIR: client.temp, HOME: client.home });
  assertOwnFolders(stage.api.pid);
  await client.quit();
});
