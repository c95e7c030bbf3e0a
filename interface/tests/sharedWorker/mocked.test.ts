// A module a file of a shared worker mocks is mocked for that file alone: first.test.ts and
// second.test.ts, which run in the same worker before or after this one, import it as it is.
import { expect, test, vi } from 'vitest';
import { state } from './state';

vi.mock('./state', () => ({ state: { count: 100 } }));

test('the mock holds in its own file', () => {
  expect(state.count).toBe(100);
});
