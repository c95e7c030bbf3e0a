// A scenario that leaves processes running after its tests (harness.test.mjs): one writing to the
// scenario's output, one its shell left behind.
import { test } from 'node:test';
import { spawn } from 'node:child_process';
import { clientStage } from '../harness.mjs';

clientStage();

test('starts what it never ends', () => {
  spawn('sleep', ['3600'], { stdio: ['ignore', 'inherit', 'inherit'], detached: true }).unref();
  spawn('sh', ['-c', 'sleep 3601 &'], { stdio: 'ignore' });
});
