// The state and loading of the two ledger pages (recharge records, change log): filters, server
// paging at 20, and the rule that the latest load fills the table.
import { reactive, ref } from 'vue';
import type { MembershipChangeRecord, MembershipListQuery, MembershipPage } from '../account/membershipApi';
import { latestLoads } from './latest';

export interface LedgerFilters {
  page: number;
  pageSize: number;
  userKeyword: string;
  source: string | undefined;
  action: string | undefined;
  keyword: string;
  /** The date range, two "YYYY-MM-DD" texts, or empty. */
  dateRange: string[] | null;
}

export const initialLedgerFilters = (): LedgerFilters => ({
  page: 1,
  pageSize: 20,
  userKeyword: '',
  source: undefined,
  action: undefined,
  keyword: '',
  dateRange: null,
});

/** The list query in its order: page and size, source and keyword, the range, then the page's own keys. */
export function ledgerQuery(f: LedgerFilters, own: { userKeyword?: string; action?: string }): MembershipListQuery {
  const [start, end] = f.dateRange && f.dateRange.length === 2 ? f.dateRange : [];
  return {
    page: f.page,
    pageSize: f.pageSize,
    source: f.source,
    keyword: f.keyword,
    createdAtStart: start || undefined,
    createdAtEnd: end || undefined,
    ...own,
  };
}

export function useLedgerList(fetchPage: (q: MembershipListQuery) => Promise<MembershipPage>, ownKeys: (f: LedgerFilters) => { userKeyword?: string; action?: string }) {
  const filters = reactive<LedgerFilters>(initialLedgerFilters());
  const rows = ref<MembershipChangeRecord[]>([]);
  const total = ref(0);
  const loading = ref(false);
  const loads = latestLoads();

  async function load(): Promise<void> {
    const ticket = loads.begin();
    loading.value = true;
    try {
      const page = await fetchPage(ledgerQuery(filters, ownKeys(filters)));
      if (!loads.isLatest(ticket)) return;
      rows.value = page.items ?? [];
      total.value = page.total ?? 0;
    } finally {
      if (loads.isLatest(ticket)) loading.value = false;
    }
  }

  /** "查询" and Enter: the current page and size stay. */
  const search = () => load();

  function reset(): Promise<void> {
    Object.assign(filters, initialLedgerFilters());
    return load();
  }

  function changePage(p: { current?: number; pageSize?: number }): Promise<void> {
    filters.page = p.current ?? filters.page;
    filters.pageSize = p.pageSize ?? filters.pageSize;
    return load();
  }

  const pagination = () => ({
    current: filters.page,
    pageSize: filters.pageSize,
    total: total.value,
    showSizeChanger: true,
    showTotal: (n: number) => `共 ${n} 条`,
  });

  return { filters, rows, total, loading, load, search, reset, changePage, pagination };
}
