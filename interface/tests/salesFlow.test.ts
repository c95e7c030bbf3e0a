import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as XLSX from '@e965/xlsx';
import {
  allocateSalesFlow,
  createSeededRandom,
  exportSalesFlowWorkbook,
  merchantNamesOf,
  readMerchantNames,
  salesFlowDownload,
  salesFlowHeaders,
  offerDownload,
  pickExcelFile,
  type SalesFlowOptions,
} from '../erp/salesFlow';
import { createFakeHostBridge } from '../frame/host-fake.js';
import { setHostBridge } from '../frame/host';
import { fixturePath, sofficeConverter, sofficeTestTimeout } from './soffice';

const base: SalesFlowOptions = { merchants: ['甲', '乙', '丙'], totalQty: 40, batchNo: 'B2501', dateStart: '2025-01-01', dateEnd: '2025-01-02' };
const compact = (rows: unknown) => (rows as Array<Record<string, unknown>>).map((r) => [r['日期'], r['客商'], r['销量']]);

describe('seeded random numbers', () => {
  it('seed 1 starts from state 1015568748; seed 0 behaves as 123456789; seeds are taken modulo 2^32, truncated', () => {
    const one = createSeededRandom(1);
    expect([one(), one(), one()]).toEqual([1015568748 / 2 ** 32, 0.3692706737201661, 0.5042420323006809]);
    const zero = createSeededRandom(0);
    const nine = createSeededRandom(123456789);
    expect([zero(), zero()]).toEqual([nine(), nine()]);
    for (const same of [2 ** 32 + 1, 1.9, -(2 ** 32) + 1]) expect(createSeededRandom(same)(), String(same)).toBe(1015568748 / 2 ** 32);
    const unseeded = createSeededRandom();
    expect(unseeded()).toBeGreaterThanOrEqual(0);
    expect(createSeededRandom(Number.NaN)).toBe(Math.random);
  });
});

describe('allocating a total over customers and days', () => {
  it('a fixed seed gives fixed rows: shuffle per day, then per row the quantity, the 0.55 draw and the redraw', () => {
    expect(compact(allocateSalesFlow({ ...base, seed: 7 }).data)).toEqual([
      ['2025-01-01', '丙', 19],
      ['2025-01-01', '乙', 20],
      ['2025-01-01', '甲', 1],
    ]);
    // Small rows so that the cap is hit: kept twice, then drawn again below the cap.
    const result = allocateSalesFlow({ ...base, totalQty: 12, maxPerRow: 4, seed: 3 });
    expect(result).toMatchObject({ code: 0, msg: 'ok', ok: true });
    expect(compact(result.data)).toEqual([
      ['2025-01-01', '丙', 4],
      ['2025-01-01', '乙', 2],
      ['2025-01-01', '甲', 4],
      ['2025-01-02', '丙', 1],
      ['2025-01-02', '甲', 1],
    ]);
    expect(result.data![0]).toEqual({ 日期: '2025-01-01', 客商: '丙', 批号: 'B2501', 销量: 4 });
  });

  it('draws that leave quantity over give code 500 with the rows', () => {
    const result = allocateSalesFlow({ ...base, totalQty: 12, maxPerRow: 4, seed: 5 });
    expect(result).toMatchObject({ code: 500, ok: false, msg: '分摊异常：期望总量=12，实际合计=11，remaining=1' });
    expect(result.data).toHaveLength(6);
  });

  it.each([
    ['no list', { merchants: 'A' }, '客商数组为空'],
    ['an empty list', { merchants: [] }, '客商数组为空'],
    ['only blank names', { merchants: ['  ', null, undefined, ''] }, '客商数组全为空字符串/无效值'],
    ['a zero total', { totalQty: 0 }, 'totalQty 必须是正整数'],
    ['a fractional total', { totalQty: 2.5 }, 'totalQty 必须是正整数'],
    ['min above max', { minPerRow: 5, maxPerRow: 4 }, 'minPerRow/maxPerRow 参数不合法'],
    ['a zero max', { maxPerRow: 0 }, 'minPerRow/maxPerRow 参数不合法'],
    ['a blank batch', { batchNo: '  ' }, '批号 batchNo 不能为空'],
    ['a start after the end', { dateStart: '2025-01-03' }, '日期范围不合法（格式应为 YYYY-MM-DD 且 start<=end）'],
    ['no such day', { dateEnd: '2025-02-30' }, '日期范围不合法（格式应为 YYYY-MM-DD 且 start<=end）'],
    ['a short day', { dateStart: '2025-1-01' }, '日期范围不合法（格式应为 YYYY-MM-DD 且 start<=end）'],
  ])('%s: code 400', (_case, change, msg) => {
    expect(allocateSalesFlow({ ...base, ...(change as Partial<SalesFlowOptions>) })).toEqual({ code: 400, msg, ok: false, data: null });
  });

  it('checks in order: an empty list before a bad total before a bad batch', () => {
    expect(allocateSalesFlow({ ...base, merchants: [], totalQty: -1, batchNo: '' }).msg).toBe('客商数组为空');
    expect(allocateSalesFlow({ ...base, totalQty: -1, batchNo: '', dateStart: 'x' }).msg).toBe('totalQty 必须是正整数');
  });

  it('a total over the capacity gives code 422 naming days, customers and the row maximum', () => {
    expect(allocateSalesFlow({ ...base, totalQty: 200 })).toEqual({
      code: 422,
      msg: '无法分摊：总销量 200 超过最大可承载 180（日期数2×客商数3×单行最大30）',
      ok: false,
      data: null,
    });
  });

  it('names are trimmed and unique; a small total uses few rows and sums up; extra fields overwrite', () => {
    const inputs: Array<Parameters<NonNullable<SalesFlowOptions['extraFieldsBuilder']>>[0]> = [];
    const result = allocateSalesFlow({
      ...base,
      merchants: [' A ', 'A', '', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'],
      totalQty: 5,
      dateEnd: '2025-01-01',
      seed: 11,
      extraFieldsBuilder: (input) => {
        inputs.push(input);
        return { 商品名称: '阿莫西林', 批号: `${input.batchNo}-x` };
      },
    });
    expect(result.ok).toBe(true);
    const rows = result.data!;
    expect(rows.length).toBeLessThanOrEqual(5);
    expect(rows.reduce((s, r) => s + Number(r['销量']), 0)).toBe(5);
    expect(new Set(rows.map((r) => r['客商'])).size).toBe(rows.length);
    expect(rows.every((r) => r['批号'] === 'B2501-x' && r['商品名称'] === '阿莫西林')).toBe(true);
    expect(inputs.map((i) => i.rowIndex)).toEqual(rows.map((_, k) => k));
    expect(inputs[inputs.length - 1].remainingAfterThisRow).toBe(0);
    expect(allocateSalesFlow({ ...base, merchants: [' A ', 'A', ''], totalQty: 1, seed: 1 }).data).toEqual([{ 日期: '2025-01-01', 客商: 'A', 批号: 'B2501', 销量: 1 }]);
  });
});

const offered: Array<{ bytes: Uint8Array; name: string; type: string }> = [];
beforeAll(() => {
  salesFlowDownload.offer = (bytes, name, type) => offered.push({ bytes, name, type });
});
afterAll(() => {
  salesFlowDownload.offer = offerDownload;
});
beforeEach(() => {
  offered.length = 0;
});

describe('export', () => {
  const pageHeaders = ['日期', '客商', '商品名称', '批号', '销量', '供货单号', '出库单号'];

  it('writes sheet "data": the title row, then each row in column order; the xlsx type and the trimmed name', () => {
    const result = exportSalesFlowWorkbook({
      ...base,
      seed: 7,
      headers: pageHeaders,
      fileName: ' 销量表.xlsx ',
      extraFieldsBuilder: () => ({ 商品名称: '阿莫西林', 供货单号: 'GH01', 出库单号: 'CK01' }),
    });
    expect(result.ok).toBe(true);
    expect(offered.map((o) => [o.name, o.type])).toEqual([['销量表.xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet']]);
    const book = XLSX.read(offered[0].bytes, { type: 'array' });
    expect(book.SheetNames).toEqual(['data']);
    expect(XLSX.utils.sheet_to_json(book.Sheets.data, { header: 1 })).toEqual([
      pageHeaders,
      ['2025-01-01', '丙', '阿莫西林', 'B2501', 19, 'GH01', 'CK01'],
      ['2025-01-01', '乙', '阿莫西林', 'B2501', 20, 'GH01', 'CK01'],
      ['2025-01-01', '甲', '阿莫西林', 'B2501', 1, 'GH01', 'CK01'],
    ]);
  });

  it('a failed allocation is returned unchanged and offers nothing; no name gives 销量_<start>_<end>.xlsx', () => {
    expect(exportSalesFlowWorkbook({ ...base, merchants: [] })).toEqual(allocateSalesFlow({ ...base, merchants: [] }));
    expect(offered).toEqual([]);
    exportSalesFlowWorkbook({ ...base, seed: 7 });
    expect(offered[0].name).toBe('销量_2025-01-01_2025-01-02.xlsx');
  });

  it('columns without given headers: the four base columns, then other keys in order of appearance', () => {
    expect(salesFlowHeaders([])).toEqual(['日期', '客商', '批号', '销量']);
    expect(salesFlowHeaders([{ 客商: 'A', 备注: 'x', 销量: 1 }, { 日期: 'd', 仓库: 'y' }])).toEqual(['日期', '客商', '销量', '备注', '仓库']);
  });
});

describe('customer names from LibreOffice spreadsheets', () => {
  const soffice = sofficeConverter();
  const work = mkdtempSync(join(tmpdir(), 'brivane-names-'));
  afterAll(async () => {
    await soffice.dispose();
    rmSync(work, { recursive: true, force: true });
    setHostBridge(undefined);
  });
  const names = ['客商名称', '仁心大药房', '康泰药店', '仁心大药房', '益民药店（城南店）'];

  it.each([['xlsx'], ['xls'], ['csvUtf8'], ['csvGb18030'], ['csvUtf16']] as const)('%s: the first column, the first row counting as a name', async (format) => {
    const bytes = await soffice.convert(fixturePath('merchants.fods'), format);
    expect(await merchantNamesOf(bytes)).toEqual(names);
    expect(await merchantNamesOf(bytes, true)).toEqual(names.slice(1));
  }, sofficeTestTimeout());

  it('a UTF-8 file with its byte-order mark; a number-like name stays as written', async () => {
    const text = '\ufeff 客商 \n0012\n2025-01-01\n';
    expect(await merchantNamesOf(new TextEncoder().encode(text))).toEqual(['客商', '0012', '2025-01-01']);
  });

  it('a file in UTF-16 (little- or big-endian) after its byte-order mark, or in UTF-8 after its mark though not all of it is UTF-8, is read as its mark says', async () => {
    const text = '客商,地区\n仁心大药房,城南\n0012,城北\n';
    const little = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]);
    const big = Buffer.from(little);
    big.swap16();
    for (const bytes of [little, big]) expect(await merchantNamesOf(new Uint8Array(bytes))).toEqual(['客商', '仁心大药房', '0012']);
    const broken = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('客商\n甲'), Buffer.from([0xff]), Buffer.from('\n乙\n')]);
    expect(await merchantNamesOf(new Uint8Array(broken))).toEqual(['客商', '甲\ufffd', '乙']);
  });

  it('soffice opens the export and reads back the same cells', async () => {
    exportSalesFlowWorkbook({ ...base, seed: 7 });
    const path = join(work, 'export.xlsx');
    writeFileSync(path, offered[0].bytes);
    const csv = new TextDecoder().decode(await soffice.convert(path, 'csvUtf8'));
    expect(csv.trim().split('\n')).toEqual(['日期,客商,批号,销量', '2025-01-01,丙,B2501,19', '2025-01-01,乙,B2501,20', '2025-01-01,甲,B2501,1']);
  }, sofficeTestTimeout());

  it('reads through the host what the dialog picked; an unpicked file outside the home folder is refused', async () => {
    const path = '/home/tester/Documents/客商.csv';
    const host = createFakeHostBridge({ files: { [path]: new TextEncoder().encode('甲\n乙\n') } });
    setHostBridge(host);
    await expect(readMerchantNames(path)).rejects.toThrow(`不允许访问该路径：${path}`);
    host.dialogAnswer = path;
    expect(await pickExcelFile()).toBe(path);
    expect(await readMerchantNames(path)).toEqual(['甲', '乙']);
    expect(host.calls.map((c) => [c.name, c.args])).toEqual([
      ['plugin:fs|read_file', { path }],
      ['plugin:dialog|open', { title: '选择 Excel 文件', multiple: false, directory: false, filters: [{ name: 'Excel', extensions: ['xlsx', 'xls', 'csv'] }] }],
      ['plugin:fs|read_file', { path }],
    ]);
    host.dialogAnswer = null;
    expect(await pickExcelFile()).toBeNull();
  });
});
