// A scenario file with two stages and nothing left behind (harness.test.mjs).
import { test } from 'node:test';
import { clientStage } from '../harness.mjs';

clientStage();
clientStage({ serverEnv: { BRIVANE_UPDATE_FAULT: 'tamper' } });

test('does nothing', () => {});
