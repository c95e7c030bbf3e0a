// A scenario that leaves a timer running after its tests (harness.test.mjs).
import { test } from 'node:test';
import { clientStage } from '../harness.mjs';

clientStage();

test('sets a timer it never clears', () => {
  setInterval(() => {}, 60000);
});
