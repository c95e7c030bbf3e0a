// A test whose set-up the machine does not allow, and nothing else (harness.test.mjs).
import { test } from 'node:test';
import { cannotSetUp } from '../harness.mjs';

test('needs what this machine lacks', (t) => cannotSetUp(t, 'no such program here'));
