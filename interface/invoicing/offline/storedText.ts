// A text kept in local storage under its own key and shared by every reader: read when created
// (a missing key is written with its default at once), written only when it changes, and every
// write announced with a storage event, raised here for this window (the web engine raises it for
// the other windows). A reader takes the new value from either event.
import { ref, type Ref } from 'vue';

export interface StoredText {
  readonly value: Ref<string>;
  set(value: string): void;
  /** Stops following other writers. */
  dispose(): void;
}

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function useStoredText(key: string, defaultValue = ''): StoredText {
  const stored = read(key);
  if (stored === null) {
    try {
      localStorage.setItem(key, defaultValue);
    } catch {
      // storage unavailable: the value lives in memory only
    }
  }
  const value = ref(stored ?? defaultValue);

  const onStorage = (event: StorageEvent) => {
    if (event.key !== null && event.key !== key) return;
    value.value = read(key) ?? defaultValue;
  };
  window.addEventListener('storage', onStorage);

  return {
    value,
    set(next: string) {
      value.value = next;
      const old = read(key);
      if (old === next) return;
      try {
        localStorage.setItem(key, next);
      } catch {
        return;
      }
      window.dispatchEvent(new StorageEvent('storage', { key, oldValue: old, newValue: next, storageArea: localStorage, url: location.href }));
    },
    dispose() {
      window.removeEventListener('storage', onStorage);
    },
  };
}
