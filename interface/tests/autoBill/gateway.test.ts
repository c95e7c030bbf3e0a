import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  autoBillErpGateway as gw,
  buildNotesDict,
  fiftyYearsAhead,
  omittedCustomerFields,
  prepareCustomerForSubmission,
  toCustomerCandidate,
} from '../../erp/autoBill/gateway';
import { useKxERPStore, type ErpAccountSession } from '../../erp/kxERPStore';
import { salesReviewApproveStatement } from '../../erp/statements';
import { useUserInfoStore } from '../../frame/stores/user';
import { installErpArea } from '../../erp/area';
import { envelope, failure, feedbackSpies, freshPinia, scriptServer, type SentRequest } from '../helpers';
import { order } from './fakes';

installErpArea();

const session = (id: string, department: string): ErpAccountSession => ({
  accountUniqueId: id,
  account: id,
  accountInfo: { buMMc: department, zhiYId: `Z-${id}`, zhiYMc: `N-${id}`, jigid: '000' },
  dsid: `D-${id}`,
  JSESSIONID: `J-${id}`,
});
const accounts = Object.freeze({ billingAccountUniqueId: 'bill', reviewAccountUniqueId: 'review' });

beforeEach(() => {
  localStorage.clear();
  freshPinia();
  useUserInfoStore().applyUserRecord({ uniqueId: 'u1', accessToken: 't', enterpriseOrganization: { uniqueId: 'e', organizationName: 'E', isActive: true } });
  const store = useKxERPStore();
  store.setAccountSession(session('bill', '采购部'));
  store.setAccountSession(session('review', '销售部'));
  // The default pair is a third account's: no gateway call may use it.
  store.setAccountSession(session('other', '采购部'));
});

const pair = (r: SentRequest) => [r.headers.dsid, r.headers.JSESSIONID];

describe('each call acts as the chosen account, never as the default pair', () => {
  it('lists, submissions, certificates, billing and the procurement review as 开单账号; the qualification review as 审核账号', async () => {
    const sent = scriptServer((r) => {
      if (r.url === '/httperp/departmentExec') {
        const statement = (r.data as unknown[])[0];
        if (statement === 'KHZZ_XSJL') return envelope([{ WANGLDWID: 'K1', DANJBH: 'Z1' }]);
        if (statement === salesReviewApproveStatement) return envelope(null);
        if (String(statement).startsWith('SELECT')) return envelope([{ BEIZ: '药师帮客户引入' }]);
        if (String(statement).startsWith('SET NOCOUNT ON')) return envelope([{ DANJBH: 'CG1', WANGLDWMC: '供' }]);
        return envelope(null);
      }
      return envelope({ rows: [], info: [], billList: [] });
    });
    const signal = new AbortController().signal;
    await gw.listCustomerCandidates('药师帮客户引入', accounts, signal);
    await gw.submitCustomers('药师帮客户引入', [{ WANGLDWMC: 'x' }], accounts, signal);
    await gw.updateCertificates(accounts, signal);
    await gw.listBillingCandidates('药师帮', accounts, signal);
    await gw.submitBills('药师帮', {}, [order('1')], accounts, signal);
    await gw.reviewProcurement(accounts, signal);
    const reviewFrom = sent.length;
    expect(await gw.reviewSalesCustomers(['药师帮客户引入'], accounts, signal)).toBe(true);
    for (const r of sent.slice(0, reviewFrom)) expect(pair(r), r.url).toEqual(['D-bill', 'J-bill']);
    for (const r of sent.slice(reviewFrom)) expect(pair(r), r.url).toEqual(['D-review', 'J-review']);
    // The run's signal goes with its own requests.
    for (const r of sent.slice(0, 5)) expect(r.signal).toBe(signal);
    expect(sent[1].data).toEqual({ billList: [{ WANGLDWMC: 'x' }], erpAccountInfo: expect.objectContaining({ zhiYId: 'Z-bill' }) });
    expect(sent[3]).toMatchObject({ url: '/httperp/getBillingList', params: { platform: '药师帮' }, data: expect.objectContaining({ zhiYId: 'Z-bill' }) });
    expect(useKxERPStore().kxERPConfig.dsid).toBe('D-other');
  });

  it('an account without a session stops the call before anything is sent', async () => {
    const sent = scriptServer(() => envelope({ rows: [] }));
    useKxERPStore().removeAccountSession('review');
    expect(() => gw.validateAccounts(accounts)).toThrow('已选择的审核账号未登录或会话不可用，请前往ERP账号重新登录');
    await expect(gw.listCustomerCandidates('n', { ...accounts, billingAccountUniqueId: 'gone' })).rejects.toThrow(
      '已选择的开单账号未登录或会话不可用，请前往ERP账号重新登录',
    );
    expect(sent).toHaveLength(0);
  });
});

describe('replies of the lists and submissions', () => {
  const note = '药师帮客户引入';
  it.each([
    ['a refusal holding "空" is an empty list', () => failure('提单数据为空'), 'customers', []],
    ['a refusal holding "空" is an empty list', () => failure('暂无待开单数据（空）'), 'bills', []],
    ['another refusal stops with its text', () => failure('ERP 连接超时'), 'customers', 'ERP 连接超时'],
    ['a refusal without text', () => failure(''), 'customers', '药师帮客户引入-获取提单数据失败'],
    ['a refusal without text', () => failure(''), 'bills', '药师帮-获取开单数据失败'],
    ['rows that are no list', () => envelope({ rows: null }), 'customers', '药师帮客户引入-提单数据响应格式错误'],
    ['rows that are no list', () => envelope({}), 'bills', '药师帮-开单数据响应格式错误'],
  ])('%s (%s)', async (_name, reply, list, expected) => {
    scriptServer(reply);
    const call = list === 'customers' ? gw.listCustomerCandidates(note, accounts) : gw.listBillingCandidates('药师帮', accounts);
    if (Array.isArray(expected)) await expect(call).resolves.toEqual(expected);
    else await expect(call).rejects.toThrow(expected);
  });

  it.each([
    ['submitCustomers', () => failure(''), '药师帮客户引入-提单失败'],
    ['submitCustomers', () => envelope({ info: 'x' }), '药师帮客户引入-提单接口未返回有效结果'],
    ['submitCustomers', () => failure('单次提单不能超过10条'), '单次提单不能超过10条'],
    ['submitBills', () => failure(''), '药师帮-开单失败'],
    ['submitBills', () => envelope({}), '药师帮-开单接口未返回有效结果'],
    ['updateCertificates', () => failure(''), '更新提单数据证件失败'],
  ])('%s stops with "%s"', async (op, reply, text) => {
    scriptServer(reply);
    const call =
      op === 'submitCustomers' ? gw.submitCustomers(note, [{}], accounts) : op === 'submitBills' ? gw.submitBills('药师帮', {}, [order('1')], accounts) : gw.updateCertificates(accounts);
    await expect(call).rejects.toThrow(text);
  });

  it('refused rows become failure records with fallback names; certificates without a list give none', async () => {
    const rows = [
      { ok: true, msg: '提单成功', WANGLDWMC: '甲' },
      { ok: false, msg: ' 营业执照已过期 ', WANGLDWMC: ' 乙 ' },
      { ok: false, msg: '', WANGLDWMC: '' },
    ];
    scriptServer((r) => envelope(r.url.endsWith('billOfLading') ? { info: rows } : r.url.endsWith('billing') ? { billList: rows } : { info: null }));
    expect(await gw.submitCustomers(note, [{}], accounts)).toEqual([
      { key: '乙', displayName: '乙', message: '营业执照已过期' },
      { key: note, displayName: note, message: '操作失败' },
    ]);
    expect((await gw.submitBills('药师帮', {}, [order('1')], accounts))[1]).toEqual({ key: '药师帮', displayName: '药师帮', message: '操作失败' });
    expect(await gw.updateCertificates(accounts)).toEqual([]);
  });
});

describe('customers for the bill of lading', () => {
  it('are completed and classified, without the seven list-only fields', () => {
    vi.useFakeTimers({ now: new Date(2026, 0, 10, 9) });
    try {
      const raw: Record<string, unknown> = { WANGLDWMC: '甲', SHOUHDH: '139', PINYM: '', LIANXDH: '', KEHWTXQ: '', FENL: '', KEHSX: '' };
      for (const f of omittedCustomerFields) raw[f] = 'x';
      const c = toCustomerCandidate(raw, 3);
      const out = prepareCustomerForSubmission(c, { kind: 'ready', category: '医疗机构', customerAttribute: '医疗机构' });
      expect(out).toEqual({ WANGLDWMC: '甲', SHOUHDH: '139', PINYM: '1', LIANXDH: '139', KEHWTXQ: '2076-01-10', FENL: '医疗机构', KEHSX: '医疗机构' });
      expect(omittedCustomerFields).toHaveLength(7);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    [{ FENL: '医疗机构', KEHSX: '' }, { kind: 'ready' as const }, ['医疗机构', '医疗机构']],
    [{ FENL: '', KEHSX: '零售药店' }, { kind: 'ready' as const }, ['零售药店', '零售药店']],
    [{ FENL: '经营企业', KEHSX: '药品经营企业' }, { kind: 'ready' as const }, ['经营企业', '药品经营企业']],
    [{ FENL: '', KEHSX: '' }, { kind: 'ready' as const, category: '零售药店' }, ['零售药店', '零售药店']],
  ])('classification %j with %j', (fields, preparation, [fenl, kehsx]) => {
    const out = prepareCustomerForSubmission(toCustomerCandidate({ WANGLDWMC: 'x', KEHWTXQ: '2030-01-01', ...fields }, 0), preparation);
    expect([out.FENL, out.KEHSX]).toEqual([fenl, kehsx]);
  });

  it('keep their key from one list to the next (name and telephone; the position only without both)', () => {
    expect(toCustomerCandidate({ WANGLDWMC: ' 甲 ', SHOUHDH: '139 ' }, 4).key).toBe('甲-139');
    expect(toCustomerCandidate({ WANGLDWMC: '甲', SHOUHDH: '139' }, 0).key).toBe('甲-139');
    expect(toCustomerCandidate({ WANGLDWMC: '', SHOUHDH: '' }, 5).key).toBe('5');
  });

  it.each([
    ['a common day', new Date(2026, 0, 10), '2076-01-10'],
    ['29 February, 50 years on no leap year', new Date(2024, 1, 29), '2074-02-28'],
    ['29 February 2000', new Date(2000, 1, 29), '2050-02-28'],
    ['28 February', new Date(2023, 1, 28), '2073-02-28'],
  ])('fifty years ahead of %s', (_name, today, expected) => {
    expect(fiftyYearsAhead(today)).toBe(expected);
  });
});

describe('the billing notes', () => {
  it('"【platform】" and the note entries "name: value" joined with ", "; empty values left out', () => {
    const notes = { '1': { 留言: '请尽快发货' }, '2': {}, '3': { 留言: null, 备注: '加急' } };
    expect(buildNotesDict('药师帮', notes, [order('1'), order('2'), order('3'), order('4')])).toEqual({
      '1': '【药师帮】留言: 请尽快发货',
      '2': '【药师帮】',
      '3': '【药师帮】备注: 加急',
      '4': '【药师帮】',
    });
  });
});

describe('the qualification review', () => {
  it('one submission covers every matching document: their numbers joined with ",", the other fields of the last match', async () => {
    const documents = [
      { WANGLDWID: 'K1', DANJBH: 'Z1', WANGLDWMC: '甲', KEHSX: '零售药店', KEHLX: '药店', LIANXR: '张' },
      { WANGLDWID: ' ', DANJBH: 'Z2', WANGLDWMC: '无编号' },
      { WANGLDWID: 'K3', DANJBH: 'Z3', WANGLDWMC: '药帮忙的' },
      { WANGLDWID: 'K4', DANJBH: ' Z4 ', WANGLDWMC: '丁', KEHSX: '医疗机构', KEHLX: '诊所', LIANXR: '李' },
      { WANGLDWID: 'K5', DANJBH: 'Z5', WANGLDWMC: '无详情' },
    ];
    const beiz: Record<string, string> = { K1: '药师帮客户引入', K3: '药帮忙客户引入', K4: ' 药师帮客户引入 ' };
    const sent = scriptServer((r) => {
      const [statement, params] = r.data as [string, Record<string, string>];
      if (statement === 'KHZZ_XSJL') return envelope(documents);
      if (statement === salesReviewApproveStatement) return envelope(null);
      return beiz[params.WANGLDWID] ? envelope([{ BEIZ: beiz[params.WANGLDWID] }]) : envelope([]);
    });
    feedbackSpies();
    expect(await gw.reviewSalesCustomers(['药师帮客户引入'], accounts)).toBe(true);
    const reviews = sent.filter((r) => (r.data as unknown[])[0] === salesReviewApproveStatement);
    expect(reviews).toHaveLength(1);
    expect((reviews[0].data as unknown[])[1]).toEqual({
      KEHSX: '医疗机构',
      USERNAME: 'N-review',
      ZHIYID: 'Z-review',
      SHENHYJ: '业务需要',
      SHID: 'KHZZ_XSJL',
      WANGLDWMC: '丁',
      KEHLX: '诊所',
      LIANXR: '李',
      DANJBH: 'Z1,Z4',
      WANGLDWID: 'K4',
    });
    // Details are asked for every document with a customer id, and only for those.
    expect(sent.filter((r) => String((r.data as unknown[])[0]).startsWith('SELECT')).map((r) => ((r.data as unknown[])[1] as { WANGLDWID: string }).WANGLDWID)).toEqual([
      'K1',
      'K3',
      'K4',
      'K5',
    ]);
  });

  it('nothing to review, or an aborted run, gives false without a submission', async () => {
    const sent = scriptServer(() => envelope([]));
    feedbackSpies();
    expect(await gw.reviewSalesCustomers(['药师帮客户引入'], accounts)).toBe(false);
    const aborted = new AbortController();
    aborted.abort();
    const before = sent.length;
    expect(await gw.reviewSalesCustomers(['药师帮客户引入'], accounts, aborted.signal)).toBe(false);
    expect(await gw.reviewProcurement(accounts, aborted.signal)).toEqual([]);
    expect(sent.length).toBe(before);
  });
});

describe('the procurement review', () => {
  it('submits each document in turn; one without a number is a failed entry named by its customer', async () => {
    const sent = scriptServer((r) => {
      const [statement, params] = r.data as [string, Record<string, string>];
      if (statement.startsWith('SET NOCOUNT ON')) return envelope([{ DANJBH: 'CG1', WANGLDWMC: '甲' }, { DANJBH: ' ', WANGLDWMC: ' 乙 ' }, { DANJBH: 'CG3', WANGLDWMC: '' }]);
      return params.DANJBH === 'CG3' ? failure('单据已审核') : envelope(null);
    });
    feedbackSpies();
    expect(await gw.reviewProcurement(accounts)).toEqual([
      { key: 'CG1', displayName: '甲', ok: true },
      { key: '乙', displayName: '乙', ok: false },
      { key: 'CG3', displayName: 'CG3', ok: false },
    ]);
    expect(sent.filter((r) => ((r.data as unknown[])[1] as { DANJBH?: string }).DANJBH !== undefined).map((r) => ((r.data as unknown[])[1] as { DANJBH: string }).DANJBH)).toEqual(['CG1', 'CG3']);
  });
});
