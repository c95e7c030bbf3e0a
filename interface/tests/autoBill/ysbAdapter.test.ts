import { beforeEach, describe, expect, it, vi } from 'vitest';
import { buildOrderNote, customerKindOf, matchConfiguredCodes, ysbAutoBillAdapter as ysb } from '../../erp/autoBill/ysbAdapter';
import type { AutoBillRuntime, FailureRecord } from '../../erp/autoBill/types';
import { installErpArea } from '../../erp/area';
import { envelope, failure, freshPinia, scriptServer, type Reply, type SentRequest } from '../helpers';
import { customer, order } from './fakes';

installErpArea();

function runtime(active = true) {
  const logs: string[] = [];
  const failures: FailureRecord[] = [];
  const controller = new AbortController();
  const rt: AutoBillRuntime = {
    signal: controller.signal,
    isActive: () => active && !controller.signal.aborted,
    pushLog: (t) => logs.push(t),
    recordFailure: (r) => failures.push(r),
  };
  return { rt, logs, failures, controller };
}

beforeEach(() => {
  localStorage.clear();
  freshPinia();
});

/** A 药师帮 back office: status-1 orders by store, status-2 orders by id, certificates by order. */
function platform(s1: Record<string, unknown[]>, s2: unknown[], certificates: Record<string, unknown> = {}, notes: (id: string) => Reply = () => envelope({})) {
  return scriptServer((r: SentRequest): Reply => {
    const p = r.params ?? {};
    if (r.url === '/ysbBack/getOrders' && p.status === '1') return envelope({ results: s1[String(p.drugStore)] ?? [] });
    if (r.url === '/ysbBack/getOrders') return envelope({ results: p.orderId ? s2.filter((o) => (o as { orderId: string }).orderId === p.orderId) : s2 });
    if (r.url === '/ysbBack/getCertificate') return envelope(certificates[String(p.orderId)] ?? {});
    if (r.url === '/ysbBack/getNotes') return notes(String(p.orderId));
    return failure('unexpected');
  });
}

describe('a customer takes its kind from the pharmacy\'s certificate', () => {
  const order1 = (id: string, store = 'S1') => [{ orderId: id, drugstoreId: store }];
  it.each([
    ['both fields known: nothing asked', customer('甲'), { kind: 'ready' }, 0],
    ['only the attribute known: both take it, nothing asked', customer('乙', { category: '', customerAttribute: '零售药店' }), { kind: 'ready', category: '零售药店', customerAttribute: '零售药店' }, 0],
    ['a clinic licence', customer('诊所', { category: '', customerAttribute: '' }), { kind: 'ready', category: '医疗机构', customerAttribute: '医疗机构' }, 2],
    ['the first known certificate wins', customer('先药店', { category: '', customerAttribute: '' }), { kind: 'ready', category: '零售药店', customerAttribute: '零售药店' }, 2],
    ['no certificate', customer('空证', { category: '', customerAttribute: '' }), { kind: 'failure', message: '获取证件照片信息为空，已移除当前数据：空证' }, 2],
    ['no supported certificate', customer('营业执照', { category: '', customerAttribute: '' }), { kind: 'failure', message: '未找到支持的客户证件类型，已移除当前数据：营业执照' }, 2],
    ['no order on the platform', customer('无单', { category: '', customerAttribute: '' }), { kind: 'failure', message: '药师帮-获取订单详情为空，已移除当前数据：无单' }, 1],
    [
      'an order without a pharmacy id',
      customer('无店', { category: '', customerAttribute: '' }),
      { kind: 'failure', message: 'orderId: O6, drugstoreId: 。订单id或药店id为空，已移除当前数据：无店' },
      1,
    ],
  ])('%s', async (_name, candidate, expected, requests) => {
    const sent = platform(
      { 诊所: order1('O1'), 先药店: order1('O2'), 空证: order1('O3'), 营业执照: order1('O4'), 无店: order1('O6', ' ') },
      [],
      {
        O1: { a: { name: '医疗机构执业许可证/诊所备案证' } },
        O2: { x: 'not an entry', a: { name: '药品经营许可证' }, b: { name: '医疗机构执业许可证/诊所备案证' } },
        O4: { a: { name: '营业执照' } },
      },
    );
    const { rt } = runtime();
    expect(await ysb.prepareCustomer(candidate, rt)).toEqual(expected);
    expect(sent).toHaveLength(requests);
    if (requests) expect(sent[0].params).toEqual({ status: '1', drugStore: candidate.name });
    if (requests === 2) expect(sent[1].params).toEqual({ orderId: sent[1].params?.orderId, storeId: 'S1', address: '' });
  });

  it('a platform error is a failure with its text; a stop meanwhile is "任务已取消"', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    scriptServer(() => failure('药师帮登录已过期'));
    const { rt } = runtime();
    const c = customer('甲', { category: '', customerAttribute: '' });
    expect(await ysb.prepareCustomer(c, rt)).toEqual({ kind: 'failure', message: '药师帮-获取客户资料失败，已移除当前数据：药师帮登录已过期' });
    const sent = scriptServer(() => new Promise(() => undefined));
    const stopped = runtime();
    const pending = ysb.prepareCustomer(c, stopped.rt);
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    stopped.controller.abort();
    expect(await pending).toEqual({ kind: 'failure', message: '任务已取消' });
  });
});

describe('order notes', () => {
  it('the first 12 characters of the message; notes asked only with a demand; an order of two products is recorded and still noted', async () => {
    const twenty = '请工作日上午送货到店，周末无人收货谢谢您';
    const sent = platform(
      {},
      [
        { orderId: 'A', drugMsg: twenty, details: [{ provDrugCode: 'P1' }], drugDemand: true },
        { orderId: 'B', drugMsg: '  ', details: [{}, {}], WANGLDWMC: ' 丙药房 ' },
        { orderId: ' ', drugMsg: '无编号', details: [{}] },
        { orderId: 'C', drugMsg: '冷链', details: [{}], drugDemand: true },
        { orderId: 'D', details: [], drugDemand: 'yes' },
      ],
      {},
      (id) => (id === 'C' ? failure('订单备注获取失败：平台接口超时') : envelope({})),
    );
    const { rt, logs, failures } = runtime();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const notes = await ysb.loadOrderNotes(rt);
    expect(notes).toEqual({ A: { 留言: '请工作日上午送货到店，周' }, B: {}, D: {} });
    expect(Array.from(notes.A.留言 ?? '')).toHaveLength(12);
    expect(logs).toEqual(['获取药师帮备注失败: 订单备注获取失败：平台接口超时']);
    expect(failures).toEqual([
      { key: 'B', displayName: '丙药房-B', message: '商品详情不为1个' },
      { key: 'D', displayName: 'D', message: '商品详情不为1个' },
    ]);
    expect(sent.filter((r) => r.url === '/ysbBack/getNotes').map((r) => r.params?.orderId)).toEqual(['A', 'C']);
  });

  it('the note helpers', () => {
    expect(buildOrderNote({ drugMsg: ' 你好 ' })).toEqual({ 留言: '你好' });
    expect(buildOrderNote({})).toEqual({});
    expect(customerKindOf({ a: { name: '药品经营许可证' } })).toBe('零售药店');
    expect(matchConfiguredCodes(new Set(['P2', 'P1']), [{ details: [{ provDrugCode: ' P1 ' }, { provDrugCode: 'P3' }] }, { details: [{ provDrugCode: 'P1' }, { provDrugCode: 'P2' }] }])).toEqual(['P1', 'P2']);
    expect(matchConfiguredCodes(new Set(), [{ details: [{ provDrugCode: 'P1' }] }])).toEqual([]);
  });
});

describe('orders to bill', () => {
  it.each([
    ['an order without its id', order(''), new Set(['P1']), { kind: 'failure', message: '药师帮-ORDER_ID 为空，已移除当前订单' }],
    ['an order unknown to the platform is billed all the same', order('X', '甲'), new Set(['P1']), { kind: 'ready', message: '甲-X：获取订单详情为空，继续开单' }],
    ['a configured code skips it', order('A'), new Set(['P2', 'P1']), { kind: 'skip', matchedCodes: ['P1'] }],
    ['no configured code matches', order('A'), new Set(['P9']), { kind: 'ready' }],
    ['no codes configured', order('A'), new Set<string>(), { kind: 'ready' }],
  ])('%s', async (_name, candidate, codes, expected) => {
    platform({}, [{ orderId: 'A', details: [{ provDrugCode: 'P1' }] }]);
    expect(await ysb.prepareBillingCandidate(candidate, codes, runtime().rt)).toEqual(expected);
  });
});
