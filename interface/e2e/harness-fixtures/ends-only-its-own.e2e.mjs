// A scenario that ends processes by id (harness.test.mjs): its own, by id and by process group, and
// BRIVANE_FOREIGN_PID, a process (and process group) of another's whose id it was given, as an id
// noted for a process that has ended may name another's now.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { endProcess, signalProcessGroup, until } from '../harness.mjs';

const gone = (child) => child.exitCode !== null || child.signalCode !== null;

test('ends its own processes and leaves another\'s', async () => {
  const foreign = Number(process.env.BRIVANE_FOREIGN_PID);
  await endProcess(foreign, undefined, 1000);
  signalProcessGroup(foreign, 'SIGKILL');

  const own = spawn('sleep', ['3604'], { stdio: 'ignore', detached: true });
  const group = spawn('sleep', ['3605'], { stdio: 'ignore', detached: true });
  await endProcess(own.pid);
  signalProcessGroup(group.pid, 'SIGKILL');
  await until('its own processes to end', () => gone(own) && gone(group));
  assert.equal(group.signalCode, 'SIGKILL');
});
