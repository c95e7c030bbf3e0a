// A client the harness starts (harness.test.mjs runs this in a runner with a TMPDIR, HOME and
// XDG_RUNTIME_DIR of its own): the program gets its own of each, named once in its environment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { clientStage } from '../harness.mjs';

const stage = clientStage();

test('the client has a temporary folder, home and runtime folder of its own, each named once', async () => {
  const client = await stage.launch();
  await client.waitFor('.login-form');
  const environment = readFileSync(`/proc/${await client.pid()}/environ`, 'utf8').split('\0');
  const own = { TMPDIR: client.temp, HOME: client.home };
  for (const name of ['TMPDIR', 'HOME', 'XDG_RUNTIME_DIR']) {
    const values = environment.filter((variable) => variable.startsWith(`${name}=`)).map((variable) => variable.slice(name.length + 1));
    assert.equal(values.length, 1, `${name}: ${JSON.stringify(values)}`);
    assert.notEqual(values[0], process.env[name], `${name} is the runner's`);
    if (own[name]) assert.equal(values[0], own[name], name);
  }
  await client.quit();
});
