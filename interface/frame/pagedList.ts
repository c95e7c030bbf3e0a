// A table paged by its data source: the rows and total of one page, the loading mark, and the
// kit's pagination settings. Every paged table of the interface uses it, so that the pager always
// names the page whose rows are on screen:
// - the position (`page`, `pageSize`) is the page to ask for; the pager shows the page answered;
// - a reply that lies beyond the last page (no rows on a page above 1 that the total does not
//   reach, e.g. a search from page 3 that matches one record) is followed by a request for the
//   last page that exists;
// - after a failed request the position returns to the page shown (the table keeps its rows, or
//   is emptied when the page asks for that);
// - the latest load fills the table; an older reply that arrives late is dropped.
import { computed, reactive, ref, type Ref } from 'vue';
import { latestLoads } from './latest';

export const DEFAULT_PAGE_SIZE = 20;

/** How many times a reply beyond the last page is followed by another request (the data may
 *  shrink again between two requests). */
const FOLLOW_LIMIT = 3;

export interface PageReply<T> {
  items?: T[] | null;
  total?: number | null;
}

export interface PagePosition {
  page: number;
  pageSize: number;
}

export interface PagedListOptions<T> {
  fetch: (page: number, pageSize: number) => Promise<PageReply<T> | null | undefined>;
  /** The pager's total text, e.g. n => `共 ${n} 条`. */
  totalText: (total: number) => string;
  /** A reactive record that holds the position (a page's query object), else one of its own. */
  position?: PagePosition;
  /** After a failed request: "keep" the rows shown (the default) or "empty" the table. */
  onFailure?: 'keep' | 'empty';
  /** Pass a failure on to the caller of `load` (and so to the error capture). */
  rethrow?: boolean;
  /** Runs after the rows of a reply were put on screen. */
  loaded?: () => void;
  /** The size a page change without one falls back to: the current size (the default) or 20. */
  sizeFallback?: 'current' | 'default';
}

/** The last page that holds rows for a total (1 when there are none). */
export function lastPageOf(total: number, pageSize: number): number {
  return Math.max(1, Math.ceil(total / Math.max(1, pageSize)));
}

/** Whether a reply lies beyond the last page: no rows on a page the total does not reach. */
export function beyondLastPage(page: number, pageSize: number, reply: PageReply<unknown> | null | undefined): boolean {
  const rows = reply?.items?.length ?? 0;
  return rows === 0 && page > 1 && page > lastPageOf(Number(reply?.total) || 0, pageSize);
}

export function usePagedList<T>(options: PagedListOptions<T>) {
  const position: PagePosition = options.position ?? reactive({ page: 1, pageSize: DEFAULT_PAGE_SIZE });
  const shown = ref<PagePosition>({ page: position.page, pageSize: position.pageSize });
  const rows = ref([]) as Ref<T[]>;
  const total = ref(0);
  const loading = ref(false);
  /** A reply has been put on screen (the table shows what was found, not its first empty state). */
  const answered = ref(false);
  const loads = latestLoads();

  async function load(): Promise<void> {
    const ticket = loads.begin();
    loading.value = true;
    let page = position.page;
    const pageSize = position.pageSize;
    try {
      let reply = await options.fetch(page, pageSize);
      for (let n = 0; n < FOLLOW_LIMIT && loads.isLatest(ticket) && beyondLastPage(page, pageSize, reply); n++) {
        page = lastPageOf(Number(reply?.total) || 0, pageSize);
        reply = await options.fetch(page, pageSize);
      }
      if (!loads.isLatest(ticket)) return;
      rows.value = reply?.items ?? [];
      total.value = Number(reply?.total) || 0;
      position.page = page;
      position.pageSize = pageSize;
      shown.value = { page, pageSize };
      answered.value = true;
      options.loaded?.();
    } catch (error) {
      if (loads.isLatest(ticket)) {
        position.page = shown.value.page;
        position.pageSize = shown.value.pageSize;
        if (options.onFailure === 'empty') {
          rows.value = [];
          total.value = 0;
        }
      }
      if (options.rethrow) throw error;
    } finally {
      if (loads.isLatest(ticket)) loading.value = false;
    }
  }

  /** Back to page 1 with the default size (without loading). */
  function firstPage() {
    position.page = 1;
    position.pageSize = DEFAULT_PAGE_SIZE;
  }

  /** The table's page or size changed: take both (page 1 and the current size when missing) and load. */
  function changePage(p: { current?: number; pageSize?: number }): Promise<void> {
    position.page = p.current || 1;
    position.pageSize = p.pageSize || (options.sizeFallback === 'default' ? DEFAULT_PAGE_SIZE : position.pageSize);
    return load();
  }

  const pagination = computed(() => ({
    current: shown.value.page,
    pageSize: shown.value.pageSize,
    total: total.value,
    showSizeChanger: true,
    showTotal: options.totalText,
  }));

  /** The total text when the list answered that nothing was found: the kit draws no pager for a
   *  total of 0, so the page shows this one where the pager stands (class table-zero-total). */
  const zeroTotal = computed(() => (answered.value && total.value === 0 ? options.totalText(0) : ''));

  return { rows, total, loading, position, shown, load, firstPage, changePage, pagination, zeroTotal };
}
