// Buyer-profile suggestions of one field of the offline invoicing page: one search 300 ms after
// the last keystroke; a reply that arrives after newer typing is dropped. The field's list shows
// them while the user works in the field.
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

  // Whether the list is open, as the kit's field asks (typing, a click, Esc, a choice) and until
  // the field is left. The kit alone keeps a list it opened for typing that found nothing open
  // after the field was left, and shows it when suggestions come later: the profile a submission
  // applies, over the field while a dialog asks about that submission.
  const listOpen = ref(false);
  const setListOpen = (open: boolean) => {
    listOpen.value = open;
  };
  const fieldLeft = () => setListOpen(false);

  return { suggestions, loading, schedule, cancel, clear, promote, listOpen, setListOpen, fieldLeft };
}
