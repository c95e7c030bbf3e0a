// One of two files that each find what the other changed put back, whichever runs first (one worker
// on two processors, as in CI, runs both): see state.ts.
import { test } from 'vitest';
import { findFreshThenChange } from './state';

test('a file finds our modules, the document, storage, address and clock as a fresh worker has them', findFreshThenChange);
