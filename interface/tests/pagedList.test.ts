import { describe, expect, it } from 'vitest';
import { reactive } from 'vue';
import { usePagedList, type PageReply } from '../frame/pagedList';

type Row = { id: string };

/** A data source of `count` rows (ids r1…), paged; `failOn` pages answer with an error. */
function source(count: number, failOn: number[] = []) {
  const asked: Array<[number, number]> = [];
  const fetch = async (page: number, pageSize: number): Promise<PageReply<Row>> => {
    asked.push([page, pageSize]);
    if (failOn.includes(page)) throw new Error(`page ${page} failed`);
    const all = Array.from({ length: count }, (_, i) => ({ id: `r${i + 1}` }));
    return { items: all.slice((page - 1) * pageSize, page * pageSize), total: count };
  };
  return { asked, fetch };
}

describe('paged list', () => {
  it.each([
    ['a search from page 3 that matches one record', 1, 3, 20, [[3, 20], [1, 20]], 1, ['r1']],
    ['a search from page 3 that matches nothing', 0, 3, 20, [[3, 20], [1, 20]], 1, []],
    ['page 4 of 45 rows at 10 a page after rows went away', 25, 4, 10, [[4, 10], [3, 10]], 3, ['r21', 'r22', 'r23', 'r24', 'r25']],
    ['page 3 that the total reaches', 45, 3, 20, [[3, 20]], 3, ['r41', 'r42', 'r43', 'r44', 'r45']],
    ['page 1 without rows', 0, 1, 20, [[1, 20]], 1, []],
  ])('%s: the pager lands on the page that holds the rows', async (_name, count, page, pageSize, asked, shownPage, ids) => {
    const data = source(count);
    const position = reactive({ page, pageSize });
    const list = usePagedList<Row>({ fetch: data.fetch, totalText: (n) => `共 ${n} 条`, position });
    await list.load();
    expect(data.asked).toEqual(asked);
    expect(list.rows.value.map((r) => r.id)).toEqual(ids);
    expect([position.page, list.pagination.value.current, list.pagination.value.total]).toEqual([shownPage, shownPage, count]);
  });

  it.each([
    ['keep', ['r21', 'r22'], 45],
    ['empty', [], 0],
  ] as const)('a failed page change leaves the pager on the page shown (%s)', async (onFailure, ids, total) => {
    const data = source(45, [3]);
    const list = usePagedList<Row>({ fetch: data.fetch, totalText: String, position: reactive({ page: 2, pageSize: 20 }), onFailure });
    await list.load();
    await list.changePage({ current: 3, pageSize: 20 });
    expect(list.rows.value.map((r) => r.id).slice(0, 2)).toEqual(ids);
    expect(list.total.value).toBe(total);
    expect(list.position).toMatchObject({ page: 2, pageSize: 20 });
    expect(list.pagination.value).toMatchObject({ current: 2, pageSize: 20 });
    // "查询" afterwards asks for the page on screen, not the one that failed.
    await list.load();
    expect(data.asked.at(-1)).toEqual([2, 20]);
  });

  it('names a total of 0 (the kit draws no pager then) once a reply said nothing was found, not before', async () => {
    const data = source(0);
    const list = usePagedList<Row>({ fetch: data.fetch, totalText: (n) => `共 ${n} 个文件` });
    expect(list.zeroTotal.value).toBe('');
    await list.load();
    expect(list.zeroTotal.value).toBe('共 0 个文件');
    const some = usePagedList<Row>({ fetch: source(3).fetch, totalText: (n) => `共 ${n} 条` });
    await some.load();
    expect(some.zeroTotal.value).toBe('');
  });

  it('passes a failure on when asked to, after putting the pager back', async () => {
    const data = source(45, [2]);
    const list = usePagedList<Row>({ fetch: data.fetch, totalText: String, rethrow: true });
    await list.load();
    await expect(list.changePage({ current: 2 })).rejects.toThrow('page 2 failed');
    expect([list.position.page, list.pagination.value.current, list.loading.value]).toEqual([1, 1, false]);
  });

  it('while a page loads, the pager stays on the page whose rows are shown', async () => {
    let release: (r: PageReply<Row>) => void = () => undefined;
    const list = usePagedList<Row>({ fetch: () => new Promise((resolve) => (release = resolve)), totalText: String });
    const first = list.load();
    release({ items: [{ id: 'a' }], total: 60 });
    await first;
    const second = list.changePage({ current: 3 });
    expect(list.pagination.value.current).toBe(1);
    release({ items: [{ id: 'c' }], total: 60 });
    await second;
    expect([list.pagination.value.current, list.rows.value[0].id]).toEqual([3, 'c']);
  });
});
