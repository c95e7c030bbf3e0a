import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildDemandRow, checkSummary, DemandTable, disabledReasonFor, selectedTotal, type DemandRow } from '../../invoicing/offline/demandRows';
import type { DemandCheckResult } from '../../invoicing/offline/offlineInvoiceApi';
import type { OfflineInvoiceDemand } from '../../invoicing/offline/offlineInvoiceExcel';
import { useBuyerSearch } from '../../invoicing/offline/buyerSearch';
import { useUserInfoStore } from '../../frame/stores/user';
import { envelope, feedbackSpies, freshPinia, scriptServer } from '../helpers';

const d: OfflineInvoiceDemand = { demandId: 'd', excelRow: 3, name: '甲', customerCode: 'K1', drugType: '基药', excelAmount: '100.00' };
const r = (over: Partial<DemandCheckResult>): DemandCheckResult => ({ demandId: 'd', erpAmount: 100, sourceOrderIds: ['SO1'], selectable: true, ...over });

describe('why a demand may not be invoiced', () => {
  it.each<[string, Partial<DemandCheckResult>, string]>([
    ['task_exists wins over everything', { recoveryStatus: 'task_exists', selectable: false, disabledReason: '已有任务', erpAmount: 5 }, ''],
    ['the server reason of a refused demand comes before amounts', { selectable: false, disabledReason: '客商已停用', erpAmount: 5 }, '客商已停用'],
    ['different cents', { erpAmount: '100.01' }, 'ERP 合并金额与 Excel 金额不一致'],
    ['an ERP amount that is no number equals nothing', { erpAmount: 'abc' }, 'ERP 合并金额与 Excel 金额不一致'],
    ['thousandths within the same cent match', { erpAmount: 100.004 }, ''],
    ['source orders, refused without a reason', { selectable: false }, '该需求当前不可开票'],
    ['no source orders, no reason', { sourceOrderIds: [] }, '没有可开票的 ERP 明细'],
    ['no source orders, the server reason', { sourceOrderIds: [], disabledReason: '无明细' }, '无明细'],
  ])('%s', (_label, over, reason) => {
    expect(disabledReasonFor(d, r(over))).toBe(reason);
  });

  it('1.005 on both sides is 101 cents (the reader rule for ERP amounts too)', () => {
    expect(disabledReasonFor({ ...d, excelAmount: '1.01' }, r({ erpAmount: 1.005 }))).toBe('');
  });
});

describe('demand rows', () => {
  it('a row follows its check result, or says why there is none', () => {
    const row = (res: DemandCheckResult | undefined, searched: boolean, demand = d) => {
      const x = buildDemandRow(demand, res, searched);
      return [x.searched, x.selectable, x.amountMatched, x.erpAmount, x.disabledReason, x.recoveryStatus];
    };
    expect(row(undefined, false)).toEqual([false, false, false, '0.00', '', 'none']);
    expect(row(undefined, true)).toEqual([true, false, false, '0.00', 'ERP 未返回该需求的校验结果', 'none']);
    expect(row(r({ erpAmount: 100.004 }), true)).toEqual([true, true, true, '100.00', '', 'none']);
    expect(row(r({ erpAmount: 'x' }), true)).toEqual([true, false, false, '0.00', 'ERP 合并金额与 Excel 金额不一致', 'none']);
    // task_exists: no reason, and the check box follows the server.
    expect(row(r({ recoveryStatus: 'task_exists', selectable: false }), true)).toEqual([true, false, true, '100.00', '', 'task_exists']);
    const invalid = { ...d, name: '', validationError: '第 3 行存在“基药”金额，但“名称”为空，已禁止勾选和上传' };
    expect(row(r({}), true, invalid)).toEqual([false, false, false, '0.00', invalid.validationError, 'none']);
  });

  it('the check summary counts selectable, recoverable, re-issuable and existing rows', () => {
    const rows = (specs: Array<[boolean, string]>) => specs.map(([selectable, recoveryStatus]) => ({ selectable, recoveryStatus }) as DemandRow);
    expect(
      checkSummary(
        rows([
          [true, 'none'],
          [true, 'none'],
          [true, 'saved_document'],
          [true, 'success_reissue'],
          [false, 'task_exists'],
          [false, 'none'],
        ]),
      ),
    ).toEqual({ kind: 'success', text: 'ERP 校验完成：2 张可新提单，1 张已提单可恢复，1 张已开票可确认重开，1 张已进入开票任务' });
    expect(checkSummary(rows([[false, 'task_exists']]))).toEqual({ kind: 'info', text: 'ERP 校验完成：1 张已进入开票任务' });
    expect(checkSummary(rows([[false, 'none']]))).toEqual({ kind: 'warning', text: 'ERP 校验完成，没有符合开票条件的需求' });
  });

  it('the table makes the rows it is asked for, as each is built alone; its check states and selectable rows agree with them', () => {
    const invalid = { ...d, demandId: 'v', name: '', validationError: '第 3 行存在“基药”金额，但“名称”为空，已禁止勾选和上传' };
    const demands = [d, { ...d, demandId: 'b' }, { ...d, demandId: 'c' }, { ...d, demandId: 'e' }, { ...d, demandId: 'f' }, invalid];
    const results = [
      r({}),
      r({ demandId: 'b', erpAmount: 'x' }),
      r({ demandId: 'c', recoveryStatus: 'task_exists', selectable: false }),
      r({ demandId: 'e', recoveryStatus: 'success_reissue' }),
      r({ demandId: 'v' }),
    ];
    for (const [found, searched] of [[results, true], [[], false], [[], true]] as const) {
      const table = new DemandTable(demands, found, searched);
      const alone = demands.map((x) => buildDemandRow(x, found.find((y) => y.demandId === x.demandId), searched));
      expect(table.length).toBe(demands.length);
      expect(table.first(4)).toEqual(alone.slice(0, 4));
      expect(table.rowsOf(['f', 'b', 'x'])).toEqual([alone[1], alone[4]]);
      expect(table.selectableIds()).toEqual(alone.filter((row) => row.selectable).map((row) => row.demandId));
      expect(Array.from(table.states(), (state) => ({ ...state }))).toEqual(alone.map(({ recoveryStatus, selectable }) => ({ recoveryStatus, selectable })));
      expect(checkSummary(table.states())).toEqual(checkSummary(alone));
    }
  });

  it('the selected total adds the cents of the selected amounts', () => {
    const rows = ['0.10', '0.20', '-0.05', '1234567.89'].map((excelAmount, i) => ({ demandId: String(i), excelAmount }) as DemandRow);
    expect(selectedTotal(rows, ['0', '1', '2'])).toBe('0.25');
    expect(selectedTotal(rows, ['3', '0'])).toBe('1234567.99');
    expect(selectedTotal(rows, [])).toBe('0.00');
  });
});

describe('buyer suggestions', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    freshPinia();
    useUserInfoStore().applyUserRecord({ accessToken: 'tok', uniqueId: 'u1', role: 'erp_internal' });
  });
  afterEach(() => vi.useRealTimers());

  const profile = (id: string) => ({ buyerProfileId: id, buyerName: `名${id}`, buyerTaxNo: `T${id}` });

  it('one search 300 ms after the last keystroke, a late older reply never replaces newer suggestions', async () => {
    const delays: Record<string, number> = { 云: 5000, 云枢: 10 };
    const sent = scriptServer(async (req) => {
      const keyword = String(req.params?.keyword);
      await new Promise((done) => setTimeout(done, delays[keyword] ?? 0));
      return envelope({ items: [profile(keyword)] });
    });
    const s = useBuyerSearch('name');
    s.schedule('云');
    await vi.advanceTimersByTimeAsync(299);
    s.schedule(' 云 ');
    await vi.advanceTimersByTimeAsync(300);
    expect(sent.map((x) => x.params)).toEqual([{ field: 'name', keyword: '云', limit: 20 }]);
    expect(s.loading.value).toBe(true);
    s.schedule('云枢');
    expect(s.loading.value).toBe(false);
    await vi.advanceTimersByTimeAsync(310);
    expect(s.suggestions.value.map((p) => p.buyerProfileId)).toEqual(['云枢']);
    await vi.advanceTimersByTimeAsync(5000);
    expect(s.suggestions.value.map((p) => p.buyerProfileId)).toEqual(['云枢']);
    expect(s.loading.value).toBe(false);
  });

  it('blank text empties the suggestions without a request; a failed search empties them; cancel drops a pending one', async () => {
    feedbackSpies();
    let fail = false;
    const sent = scriptServer(() => (fail ? 'network-error' : envelope({ items: [profile('a'), profile('b')] })));
    const s = useBuyerSearch('taxNo');
    s.schedule('91');
    await vi.advanceTimersByTimeAsync(300);
    expect(s.suggestions.value).toHaveLength(2);
    s.promote(profile('b'));
    expect(s.suggestions.value.map((p) => p.buyerProfileId)).toEqual(['b', 'a']);
    s.schedule(' \u3000');
    expect(s.suggestions.value).toEqual([]);
    fail = true;
    s.schedule('92');
    await vi.advanceTimersByTimeAsync(300);
    expect(s.suggestions.value).toEqual([]);
    s.schedule('93');
    s.cancel();
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toHaveLength(2);
  });
});
