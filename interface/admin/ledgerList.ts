// The state and loading of the two ledger pages (recharge records, change log): filters and server
// paging at 20, through the shared paged list.
import { reactive } from 'vue';
import type { MembershipChangeRecord, MembershipListQuery, MembershipPage } from '../account/membershipApi';
import { usePagedList } from '../frame/pagedList';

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
  const list = usePagedList<MembershipChangeRecord>({
    position: filters,
    rethrow: true,
    totalText: (n) => `共 ${n} 条`,
    fetch: (page, pageSize) => {
      const f = { ...filters, page, pageSize };
      return fetchPage(ledgerQuery(f, ownKeys(f)));
    },
  });

  /** "查询" and Enter: the current page and size stay. */
  const search = () => list.load();

  function reset(): Promise<void> {
    Object.assign(filters, initialLedgerFilters());
    return list.load();
  }

  return { filters, rows: list.rows, total: list.total, loading: list.loading, load: list.load, search, reset, changePage: list.changePage, pagination: list.pagination, zeroTotal: list.zeroTotal };
}
