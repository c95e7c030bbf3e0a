import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as XLSX from '@e965/xlsx';
import { useFlowDirection } from '../erp/flowDirectionPage';
import { offerDownload, salesFlowDownload } from '../erp/salesFlow';
import { createFakeHostBridge, type FakeHostBridge } from '../frame/host-fake.js';
import { setHostBridge } from '../frame/host';
import { useUserConfigStore } from '../frame/stores/userConfig';
import { feedbackSpies, freshPinia } from './helpers';
import { xlsxOf } from './sheets';

const docs = '/home/tester/Documents';
const customers = `${docs}/客商.xlsx`;
let host: FakeHostBridge;
let offered: Array<{ bytes: Uint8Array; name: string; type: string }>;

beforeEach(() => {
  localStorage.clear();
  freshPinia();
  host = createFakeHostBridge({ dirs: [docs] });
  host.putFile(customers, xlsxOf([['客商名称'], [' 甲 '], ['乙'], ['甲']]));
  host.putFile(`${docs}/坏.xlsx`, [0x50, 0x4b, 0x03, 0x04, 1, 2]);
  setHostBridge(host);
  offered = [];
  salesFlowDownload.offer = (bytes, name, type) => offered.push({ bytes, name, type });
});
afterEach(() => {
  setHostBridge(undefined);
  salesFlowDownload.offer = offerDownload;
});

describe('the customers\' spreadsheet', () => {
  it('a pick stores the path and reads the names, title row included; later loads read the stored path', async () => {
    feedbackSpies();
    const page = useFlowDirection();
    host.dialogAnswer = customers;
    await page.pick();
    expect(useUserConfigStore().userConfig.excelPath).toBe(customers);
    expect([page.form.excelPath, page.merchants.value]).toEqual([customers, ['客商名称', '甲', '乙']]);
    expect(host.calls.find((c) => c.name === 'plugin:dialog|open')!.args).toEqual({
      title: '选择 Excel 文件',
      multiple: false,
      directory: false,
      filters: [{ name: 'Excel', extensions: ['xlsx', 'xls', 'csv'] }],
    });
    // The same page in this run reads it again when shown (the host let it read the picked file).
    const again = useFlowDirection();
    await again.start();
    expect(again.merchants.value).toEqual(['客商名称', '甲', '乙']);
  });

  it('nothing chosen changes nothing; another kind of file empties the stored path; an unreadable one keeps it', async () => {
    const spies = feedbackSpies();
    const page = useFlowDirection();
    useUserConfigStore().userConfig.excelPath = customers;
    await page.pick();
    expect(useUserConfigStore().userConfig.excelPath).toBe(customers);
    host.dialogAnswer = `${docs}/说明.txt`;
    await page.pick();
    expect(spies.messageWarning).toHaveBeenCalledWith('请选择 .xlsx / .xls / .csv 文件');
    expect([useUserConfigStore().userConfig.excelPath, page.form.excelPath]).toEqual(['', '']);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    host.dialogAnswer = `${docs}/坏.xlsx`;
    await page.pick();
    expect(spies.messageError).toHaveBeenCalledWith('选择文件失败');
    expect(useUserConfigStore().userConfig.excelPath).toBe(`${docs}/坏.xlsx`);
  });

  it('a file over the host\'s read bound is named with its size; the page goes on with the next pick', async () => {
    const spies = feedbackSpies();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const big = `${docs}/客商大表.xlsx`;
    host.putFile(big, new Uint8Array(64 * 1024 * 1024 + 1));
    const page = useFlowDirection();
    host.dialogAnswer = big;
    await page.pick();
    expect(spies.messageError).toHaveBeenCalledWith(
      `选择文件失败：读取文件 ${big} 失败：文件大小为 64.0 MiB（67108865 字节），超过可读取的上限 64 MiB`,
    );
    host.dialogAnswer = customers;
    await page.pick();
    expect(page.merchants.value).toEqual(['客商名称', '甲', '乙']);
  });

  it('a stored path the host no longer lets the page read gives Excel表读取错误, then the export has no customers', async () => {
    const spies = feedbackSpies();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    useUserConfigStore().userConfig.excelPath = customers;
    const page = useFlowDirection();
    await page.start();
    expect(host.refused.map((r) => r.error)).toEqual([`不允许访问该路径：${customers}`]);
    expect(spies.messageError).toHaveBeenCalledWith('Excel表读取错误');
    Object.assign(page.form, { sales: 10, batchNumber: 'B1', productName: '阿莫西林', supplyNumber: 'GH', outboundNumber: 'CK', dateRange: ['2025-01-01', '2025-01-02'] });
    page.exportWorkbook();
    expect(spies.messageError).toHaveBeenLastCalledWith('导出失败客商数组为空');
    expect(offered).toEqual([]);
  });
});

describe('the export', () => {
  async function filledPage() {
    const page = useFlowDirection();
    host.dialogAnswer = customers;
    await page.pick();
    // Every row takes at least 1, so 5 over a month of days always ends exactly.
    Object.assign(page.form, { sales: 5, batchNumber: 'B1', productName: '阿莫西林', supplyNumber: 'GH01', outboundNumber: 'CK01', dateRange: ['2025-01-01', '2025-01-31'] });
    return page;
  }

  it.each([
    ['no dates', { dateRange: null }, '请选择日期'],
    ['a total of 0', { sales: 0 }, '销售总量:  不能为空'],
    ['no total', { sales: null }, '销售总量:  不能为空'],
    ['no batch', { batchNumber: '' }, '批号:  不能为空'],
    ['no product, no supply number', { productName: '', supplyNumber: '' }, '产品名称:  不能为空'],
    ['no outbound number', { outboundNumber: '' }, '出库单号:  不能为空'],
  ])('%s: %s', async (_case, change, text) => {
    const spies = feedbackSpies();
    const page = await filledPage();
    Object.assign(page.form, change);
    page.exportWorkbook();
    expect(spies.messageWarning).toHaveBeenCalledWith(text);
    expect(offered).toEqual([]);
  });

  it('without a stored path it asks for one', async () => {
    const spies = feedbackSpies();
    const page = await filledPage();
    useUserConfigStore().userConfig.excelPath = '';
    page.exportWorkbook();
    expect(spies.messageWarning).toHaveBeenCalledWith('请选择 Excel 文件路径');
  });

  it('offers 销量表.xlsx: sheet "data", the seven columns, every row with product, supply and outbound numbers', async () => {
    const spies = feedbackSpies();
    const page = await filledPage();
    page.exportWorkbook();
    expect(spies.messageSuccess).toHaveBeenCalledWith('导出成功');
    expect(offered.map((o) => [o.name, o.type])).toEqual([['销量表.xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet']]);
    const book = XLSX.read(offered[0].bytes, { type: 'array' });
    expect(book.SheetNames).toEqual(['data']);
    const [head, ...rows] = XLSX.utils.sheet_to_json<unknown[]>(book.Sheets.data, { header: 1 });
    expect(head).toEqual(['日期', '客商', '商品名称', '批号', '销量', '供货单号', '出库单号']);
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.reduce((s: number, r) => s + Number(r[4]), 0)).toBe(5);
    for (const r of rows) expect([r[2], r[3], r[5], r[6]]).toEqual(['阿莫西林', 'B1', 'GH01', 'CK01']);
  });

  it('a failed allocation shows 导出失败 and the reason', async () => {
    const spies = feedbackSpies();
    const page = await filledPage();
    page.form.sales = 3000;
    page.exportWorkbook();
    expect(spies.messageError).toHaveBeenCalledWith('导出失败无法分摊：总销量 3000 超过最大可承载 2790（日期数31×客商数3×单行最大30）');
  });
});
