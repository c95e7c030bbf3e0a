// The paging of a server-backed table: rows and total of the current page, the loading mark, the
// kit's pagination settings, and a change of page or size (falling back to page 1 and 20 rows)
// that loads.
import { computed, ref, type Ref } from 'vue';

export interface PagedTableOptions<T> {
  fetch: (page: number, pageSize: number) => Promise<{ items?: T[]; total?: number }>;
  totalText: (total: number) => string;
  /** After a failed request: keep the rows shown (else the table empties). */
  keepRowsOnFailure?: boolean;
}

export const DEFAULT_PAGE_SIZE = 20;

export function usePagedTable<T>(options: PagedTableOptions<T>) {
  const rows = ref([]) as Ref<T[]>;
  const total = ref(0);
  const loading = ref(false);
  const page = ref(1);
  const pageSize = ref(DEFAULT_PAGE_SIZE);

  async function load(): Promise<void> {
    loading.value = true;
    try {
      const reply = await options.fetch(page.value, pageSize.value);
      rows.value = reply.items ?? [];
      total.value = Number(reply.total) || 0;
    } catch {
      // the request's notification has been shown
      if (!options.keepRowsOnFailure) {
        rows.value = [];
        total.value = 0;
      }
    } finally {
      loading.value = false;
    }
  }

  /** Back to page 1 with the default size. */
  function firstPage() {
    page.value = 1;
    pageSize.value = DEFAULT_PAGE_SIZE;
  }

  function onTableChange(pagination: { current?: number; pageSize?: number }) {
    page.value = pagination.current || 1;
    pageSize.value = pagination.pageSize || DEFAULT_PAGE_SIZE;
    void load();
  }

  const pagination = computed(() => ({
    current: page.value,
    pageSize: pageSize.value,
    total: total.value,
    showSizeChanger: true,
    showTotal: options.totalText,
  }));

  return { rows, total, loading, page, pageSize, load, firstPage, onTableChange, pagination };
}
