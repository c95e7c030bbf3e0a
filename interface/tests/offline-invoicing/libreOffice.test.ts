// The spreadsheet readers on files made by LibreOffice from the .fods sources (which keep their
// number formats): one conversion of every fixture per format, shared by the tests here.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { OfflineInvoiceExcelError, readOfflineInvoiceExcel, type OfflineInvoiceExcelResult } from '../../invoicing/offline/offlineInvoiceExcel';
import { buildLegacyInvoiceRows, readLegacyInvoiceExcel } from '../../invoicing/legacy/legacyInvoiceExcel';
import { convertFixtures } from './spreadsheets.mjs';

const withoutIds = (r: OfflineInvoiceExcelResult) => ({ ...r, demands: r.demands.map(({ demandId: _id, ...rest }) => rest) });

describe('LibreOffice files', () => {
  let sheets: Awaited<ReturnType<typeof convertFixtures>>;
  beforeAll(async () => {
    sheets = await convertFixtures(['demands.fods', 'bad-amount.fods', 'duplicates.fods', 'legacy.fods']);
  }, 600000);
  afterAll(() => sheets?.remove());

  const bytes = (name: string, format: string) => new Uint8Array(readFileSync(sheets.pathOf(name, format)));
  const read = (name: string, format: string) => readOfflineInvoiceExcel(bytes(name, format));

  it('.xlsx and .xls give the same demands, read from the displayed texts', async () => {
    const expected = {
      demands: [
        { excelRow: 3, name: '某某村卫生室', customerCode: 'a001', drugType: '基药', excelAmount: '1234.50' },
        { excelRow: 3, name: '某某村卫生室', customerCode: 'a001', drugType: '集采', excelAmount: '-12.00' },
        { excelRow: 3, name: '某某村卫生室', customerCode: 'a001', drugType: '急救药品', excelAmount: '50.00' },
        // 12.3456 shown with one decimal is 12.3; 1.005 shown as written gives 101 cents.
        { excelRow: 4, name: '城区大药房', customerCode: 'B002', drugType: '基药', excelAmount: '12.30' },
        { excelRow: 4, name: '城区大药房', customerCode: 'B002', drugType: '集采', excelAmount: '1.01' },
        {
          excelRow: 6,
          name: '',
          customerCode: 'D004',
          drugType: '基药',
          excelAmount: '88.00',
          validationError: '第 6 行存在“基药”金额，但“名称”为空，已禁止勾选和上传',
        },
        { excelRow: 9, name: '合计', customerCode: 'E005', drugType: '基药', excelAmount: '10.00' },
        {
          excelRow: 12,
          name: '无码诊所',
          customerCode: '',
          drugType: '集采',
          excelAmount: '5.00',
          validationError: '第 12 行存在“集采”金额，但“客商编码”为空，已禁止勾选和上传',
        },
      ],
      skippedEmptyAmountRowCount: 2,
    };
    for (const format of ['xlsx', 'xls']) expect(withoutIds(await read('demands.fods', format)), format).toEqual(expected);
  });

  it('a percent-formatted amount and case-blind duplicates fail in both formats', async () => {
    for (const format of ['xlsx', 'xls']) {
      const bad = await read('bad-amount.fods', format).catch((e: OfflineInvoiceExcelError) => e);
      expect([(bad as Error).message, (bad as OfflineInvoiceExcelError).issues], format).toEqual([
        'Excel 金额格式错误',
        ['第 3 行“集采”金额“12.50%”不是有效数字'],
      ]);
      const dup = await read('duplicates.fods', format).catch((e: OfflineInvoiceExcelError) => e);
      expect([(dup as Error).message, (dup as OfflineInvoiceExcelError).issues], format).toEqual([
        '同一客商编号和药品类型在文件中只能出现一次',
        ['第 2 行与第 5 行：客商编号 A01 的“集采”重复', '第 3 行与第 6 行：客商编号 a02 的“集采”重复'],
      ]);
    }
  });

  it('legacy page: .xlsx and .xls give the same stored values and rows', async () => {
    const read = (format: string) => readLegacyInvoiceExcel(bytes('legacy.fods', format));
    const x = await read('xlsx');
    expect(await read('xls')).toEqual(x);
    const built = buildLegacyInvoiceRows(x.rows, { taxNo: 'T', customerName: 'C', invoiceType: '普票', startDate: '2026-11-01', endDate: '2026-11-30' });
    // 12.345 shown as 12.3 still uploads its stored value; 1.005 is 1.00 here.
    expect(built.map((r) => [r.merchant_no, r.category, r.amount])).toEqual([
      ['M001', '基药', 12.35],
      ['M002', '基药', 1],
      ['M002', '二类精神', 0.13],
    ]);
  });
});
