// The offline-invoice request flag, "taxation:invoice:offline-requested" in local storage: the
// offline invoicing page sets it when its submission saved offline invoices, the workbench reads
// it (and sets or clears it from the task's scheduler). Stored as the text "true" or "false"; a
// missing key reads false and is then written "false". One reactive value per page, shared by
// every component that holds the flag; changes made in another window arrive through the
// `storage` event.
import { computed, ref, type Ref, type WritableComputedRef } from 'vue';

export const OFFLINE_REQUEST_FLAG_KEY = 'taxation:invoice:offline-requested';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** Reads the stored flag; a missing key is written as "false". */
export function readOfflineRequestFlag(): boolean {
  const s = storage();
  if (!s) return false;
  let raw: string | null = null;
  try {
    raw = s.getItem(OFFLINE_REQUEST_FLAG_KEY);
    if (raw === null) s.setItem(OFFLINE_REQUEST_FLAG_KEY, 'false');
  } catch {
    return false;
  }
  return raw === 'true';
}

let shared: Ref<boolean> | null = null;
let view: WritableComputedRef<boolean> | null = null;
let listening = false;

function listenAcrossWindows(): void {
  if (listening || typeof window === 'undefined') return;
  listening = true;
  window.addEventListener('storage', (event: StorageEvent) => {
    // A null key is a clear() of the whole storage in another window.
    if (event.key !== null && event.key !== OFFLINE_REQUEST_FLAG_KEY) return;
    if (shared) shared.value = readOfflineRequestFlag();
  });
}

/** Writes the flag and updates every holder in this window (other windows get a storage event). */
export function setOfflineRequestFlag(value: boolean): void {
  try {
    storage()?.setItem(OFFLINE_REQUEST_FLAG_KEY, value ? 'true' : 'false');
  } catch {
    // storage unavailable: the page still follows the value
  }
  if (shared) shared.value = value;
}

/** The page's reactive flag (true: offline invoices wait for the automation); assigning it
 *  writes storage like `setOfflineRequestFlag`. */
export function useOfflineRequestFlag(): WritableComputedRef<boolean> {
  if (!shared) shared = ref(readOfflineRequestFlag());
  if (!view) {
    view = computed({
      get: () => shared?.value ?? false,
      set: (value: boolean) => setOfflineRequestFlag(value),
    });
  }
  listenAcrossWindows();
  return view;
}

/** Tests: forget the page's value so that the next holder reads storage afresh. */
export function resetOfflineRequestFlagForTests(): void {
  shared = null;
  view = null;
}
