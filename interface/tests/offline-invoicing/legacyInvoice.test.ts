import { beforeEach, describe, expect, it } from 'vitest';
import { utils, write } from '@e965/xlsx';
import { AxiosError, type InternalAxiosRequestConfig } from 'axios';
import {
  buildLegacyInvoiceRows,
  LegacyExcelError,
  readLegacyInvoiceExcel,
  roundToCentsExact,
  type LegacyRow,
} from '../../invoicing/legacy/legacyInvoiceExcel';
import {
  LEGACY_BASE,
  deleteLegacyInvoice,
  legacyHttp,
  legacyMerchantNoUrl,
  legacySucceeded,
  loadLegacyInvoices,
  updateLegacyMerchantNo,
} from '../../invoicing/legacy/legacyInvoiceApi';
import { useUserInfoStore } from '../../frame/stores/user';
import { freshPinia } from '../helpers';

function xlsx(rows: unknown[][]): Uint8Array {
  const wb = utils.book_new();
  utils.book_append_sheet(wb, utils.aoa_to_sheet(rows), 'S');
  return new Uint8Array(write(wb, { type: 'array', bookType: 'xlsx' }) as ArrayBuffer);
}

describe('exact rounding of stored doubles', () => {
  it.each([
    [1.005, 1.0],
    [0.125, 0.13],
    [-0.125, -0.13],
    [12.345, 12.35],
    [2.675, 2.67],
    [1.115, 1.11],
    [0.005, 0.01],
    [1e-7, 0],
    [7, 7],
  ])('%d -> %d', (x, expected) => expect(roundToCentsExact(x)).toBe(expected));
});

describe('reading the legacy spreadsheet', () => {
  it('reads stored values under the header names and cleans them', async () => {
    const sheet = await readLegacyInvoiceExcel(
      xlsx([
        [0, '', ''],
        [' 名称 ', '客商编码', '基药', '耗材', '', '备注'],
        [' 某 村 卫生室 ', ' M 01 ', 12.345, 0, 'x', ' a b '],
        ['乙', 'M02', ' 1 000 ', 1.005, '', ''],
      ]),
    );
    expect(sheet.header).toEqual(['名称', '客商编码', '基药', '耗材', '备注']);
    expect(sheet.rows).toEqual([
      { 名称: ' 某 村 卫生室 ', 客商编码: 'M01', 基药: 12.35, 耗材: 0, 备注: 'ab' },
      { 名称: '乙', 客商编码: 'M02', 基药: '1000', 耗材: 1, 备注: '' },
    ]);
  });

  it.each([
    ['a header without 客商编码', xlsx([['名称', '基药'], ['甲', 1]]), '表头缺少字段，应包含：名称 - 客商编码'],
    ['a sheet without a header', xlsx([[0, ''], ['', 0]]), '表头缺少字段，应包含：名称 - 客商编码'],
    ['bytes that are no workbook', new Uint8Array([0x50, 0x4b, 3, 4, 9, 9, 9, 9]), '无法读取 Excel 文件'],
  ])('refuses %s', async (_label, bytes, text) => {
    await expect(readLegacyInvoiceExcel(bytes)).rejects.toThrow(LegacyExcelError);
    await expect(readLegacyInvoiceExcel(bytes)).rejects.toThrow(text);
  });

  it('one upload row per customer and non-zero category, in category order; nothing without a code', () => {
    const rows: LegacyRow[] = [
      { 名称: '甲', 客商编码: 'M1', 非基药: 3, 基药: 12.35, 耗材: 0, 集采: '0.00', 二类精神: '' },
      { 名称: '乙', 客商编码: '', 基药: 9 },
      { 名称: '丙', 客商编码: 0, 基药: 9 },
      { 名称: '丁', 客商编码: '0.0', 基药: 9 },
      { 名称: 5, 客商编码: 77, 急救药品: 'abc' },
    ];
    const now = new Date(2026, 11, 1, 9, 30, 0);
    const built = buildLegacyInvoiceRows(rows, { taxNo: 'T1', customerName: '客户', invoiceType: '专票', startDate: '2026-11-01', endDate: '2026-11-30' }, now);
    expect(built.map((r) => [r.merchant_no, r.category, r.amount, r.notes])).toEqual([
      ['M1', '基药', 12.35, '甲'],
      ['M1', '非基药', 3, '甲'],
      ['77', '急救药品', 'abc', 5],
    ]);
    expect(Object.keys(built[0])).toEqual([
      'orderId',
      'tax_no',
      'storeName',
      'amount',
      'merchant_no',
      'notes',
      'category',
      'invoice_type',
      'create_time',
      'platform_type',
      'is_handle',
      'start_time',
      'end_time',
      'is_error',
    ]);
    expect(built[0]).toMatchObject({ tax_no: 'T1', storeName: '客户', invoice_type: '专票', create_time: now.toLocaleString(), platform_type: 3, is_handle: 0, is_error: 0 });
    expect(new Set(built.map((r) => r.orderId)).size).toBe(3);
  });
});

describe('legacy requests', () => {
  let replies: Array<{ status: number; data: string } | 'network-error'>;
  let sent: Array<{ method: string; url: string; headers: Record<string, unknown>; data: unknown; timeout?: number }>;
  beforeEach(() => {
    freshPinia();
    useUserInfoStore().applyUserRecord({ accessToken: 'tok-9', uniqueId: 'u1', role: 'erp_internal' });
    sent = [];
    replies = [];
    legacyHttp.defaults.adapter = async (config: InternalAxiosRequestConfig) => {
      sent.push({ method: String(config.method).toUpperCase(), url: String(config.url), headers: config.headers.toJSON() as Record<string, unknown>, data: config.data, timeout: config.timeout });
      const reply = replies.shift() ?? { status: 200, data: '{"ok":true}' };
      if (reply === 'network-error') throw new AxiosError('Network Error', 'ERR_NETWORK', config);
      return { data: reply.data, status: reply.status, statusText: '', headers: {}, config };
    };
  });

  it('carries the identification headers, the bearer token and the client time-out; ids and codes are encoded, the "&" stays', async () => {
    await loadLegacyInvoices();
    await updateLegacyMerchantNo('7/8', ' A&B=1#2 ');
    await deleteLegacyInvoice(52);
    expect(sent.map((s) => [s.method, s.url])).toEqual([
      ['GET', `${LEGACY_BASE}/getInvoiceData`],
      ['POST', `${LEGACY_BASE}/updateMerchantNo/7%2F8?merchantNo=%20A%26B%3D1%232%20&`],
      ['POST', `${LEGACY_BASE}/delInvoices/52`],
    ]);
    expect(LEGACY_BASE).toMatch(/^https?:\/\/[^/]+\/api\/pur-sales-inv$/);
    expect(legacyMerchantNoUrl(1, 'M1')).toBe(`${LEGACY_BASE}/updateMerchantNo/1?merchantNo=M1&`);
    const h = sent[0].headers;
    expect(h.userType).toMatch(/^[0-9a-f]{64}$/);
    expect(h['x-user-id']).toMatch(/^[A-Za-z0-9+/]{64}$/);
    expect([h.Authorization, h['Content-Type'], sent[0].timeout]).toEqual(['Bearer tok-9', 'application/json', 360000]);
  });

  it('a JSON body is a reply whatever the status; success needs 2xx and ok not false; other bodies fail', async () => {
    replies = [
      { status: 500, data: '{"ok":false,"msg":"x"}' },
      { status: 200, data: '{"ok":false}' },
      { status: 201, data: '[]' },
      { status: 200, data: '<html>502</html>' },
      'network-error',
    ];
    const a = await loadLegacyInvoices();
    const b = await loadLegacyInvoices();
    const c = await loadLegacyInvoices();
    expect([a.status, legacySucceeded(a), legacySucceeded(b), legacySucceeded(c)]).toEqual([500, false, false, true]);
    await expect(loadLegacyInvoices()).rejects.toThrow(/不是 JSON/);
    await expect(loadLegacyInvoices()).rejects.toThrow('Network Error');
  });
});
