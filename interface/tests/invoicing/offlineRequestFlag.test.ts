import { beforeEach, describe, expect, it } from 'vitest';
import {
  OFFLINE_REQUEST_FLAG_KEY,
  readOfflineRequestFlag,
  resetOfflineRequestFlagForTests,
  setOfflineRequestFlag,
  useOfflineRequestFlag,
} from '../../invoicing/offlineRequestFlag';

function storageEvent(key: string | null, newValue: string | null) {
  // What another window's write looks like here: storage already holds the value, then the event.
  if (key !== null) {
    if (newValue === null) localStorage.removeItem(key);
    else localStorage.setItem(key, newValue);
  }
  window.dispatchEvent(new StorageEvent('storage', { key, newValue }));
}

describe('offline-request flag', () => {
  beforeEach(() => {
    localStorage.clear();
    resetOfflineRequestFlagForTests();
  });

  it.each([
    [null, false, 'false'],
    ['true', true, 'true'],
    ['false', false, 'false'],
    ['TRUE', false, 'TRUE'],
    ['1', false, '1'],
  ])('stored %s reads %s (storage then holds %s)', (stored, expected, after) => {
    if (stored !== null) localStorage.setItem(OFFLINE_REQUEST_FLAG_KEY, stored);
    expect(readOfflineRequestFlag()).toBe(expected);
    expect(localStorage.getItem(OFFLINE_REQUEST_FLAG_KEY)).toBe(after);
  });

  it('is one value for every holder of the page, and writes go to storage as text', () => {
    const a = useOfflineRequestFlag();
    const b = useOfflineRequestFlag();
    expect(a.value).toBe(false);
    a.value = true;
    expect(b.value).toBe(true);
    expect(localStorage.getItem(OFFLINE_REQUEST_FLAG_KEY)).toBe('true');
    setOfflineRequestFlag(false);
    expect(a.value).toBe(false);
    expect(localStorage.getItem(OFFLINE_REQUEST_FLAG_KEY)).toBe('false');
  });

  it('follows changes made in another window, ignoring other keys', () => {
    const flag = useOfflineRequestFlag();
    storageEvent(OFFLINE_REQUEST_FLAG_KEY, 'true');
    expect(flag.value).toBe(true);
    storageEvent('userInfoStore', '{}');
    expect(flag.value).toBe(true);
    // The other window removed the key (or cleared storage): reads false, written back "false".
    localStorage.clear();
    storageEvent(null, null);
    expect(flag.value).toBe(false);
    expect(localStorage.getItem(OFFLINE_REQUEST_FLAG_KEY)).toBe('false');
  });
});
