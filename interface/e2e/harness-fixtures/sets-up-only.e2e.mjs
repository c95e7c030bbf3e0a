// A scenario whose stage is all it has (harness.test.mjs): set-up and clean-ups alone.
import { test } from 'node:test';
import { clientStage } from '../harness.mjs';

clientStage();

test('does nothing', () => {});
