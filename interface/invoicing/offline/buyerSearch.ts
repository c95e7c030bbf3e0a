// Buyer-profile suggestions of one field of the offline invoicing page: one search 300 ms after
// the last keystroke; a reply that arrives after newer typing is dropped.
import { ref } from 'vue';
import { searchBuyerProfiles, type BuyerProfile } from './offlineInvoiceApi';

export const BUYER_SEARCH_DELAY_MS = 300;

export function useBuyerSearch(field: 'name' | 'taxNo', delayMs = BUYER_SEARCH_DELAY_MS) {
  const suggestions = ref<BuyerProfile[]>([]);
  const loading = ref(false);
  let timer: ReturnType<typeof setTimeout> | undefined;
  let sequence = 0;

  /** Cancels the pending search: later replies are dropped, the timer and the loading mark end. */
  function cancel() {
    sequence++;
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    loading.value = false;
  }

  function schedule(text: string) {
    cancel();
    const keyword = text.trim();
    if (!keyword) {
      suggestions.value = [];
      return;
    }
    const mine = sequence;
    timer = setTimeout(async () => {
      timer = undefined;
      loading.value = true;
      try {
        const reply = await searchBuyerProfiles(field, keyword);
        if (mine === sequence) suggestions.value = reply.items ?? [];
      } catch {
        if (mine === sequence) suggestions.value = [];
      } finally {
        if (mine === sequence) loading.value = false;
      }
    }, delayMs);
  }

  function clear() {
    cancel();
    suggestions.value = [];
  }

  /** Moves a chosen profile to the front (once). */
  function promote(profile: BuyerProfile) {
    suggestions.value = [profile, ...suggestions.value.filter((p) => p.buyerProfileId !== profile.buyerProfileId)];
  }

  return { suggestions, loading, schedule, cancel, clear, promote };
}
