import { afterAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import {
  ReconciliationExcelError,
  parseErpAmountCents,
  parseExcelAmountCents,
  parseOrderDate,
  readReconciliationExcel,
  reconcileOrders,
  reconciliationRequiredHeaders,
  sumSettleableCents,
  type ErpReconciliationDocument,
  type ReconciliationExcelRow,
} from '../erp/reconciliation';
import { fixturePath, sofficeConverter, sofficeTestTimeout } from './soffice';
import { xlsxOf, type Cell } from './sheets';
import { utils } from '@e965/xlsx';
import { beforeEnd, biffRecord, xlsOf, xlsxOfParts } from './hostileSheets.mjs';

const header = [...reconciliationRequiredHeaders];

async function readError(bytes: Uint8Array): Promise<ReconciliationExcelError> {
  try {
    await readReconciliationExcel({ name: 'x.xlsx', bytes });
  } catch (e) {
    expect(e).toBeInstanceOf(ReconciliationExcelError);
    return e as ReconciliationExcelError;
  }
  throw new Error('no error');
}

describe('reading the settlement spreadsheet', () => {
  it.each([
    ['2024年3月5日 10:00', '2024-03-05'],
    ['2024-03-05 10:00:00', '2024-03-05'],
    ['2024/3/5', '2024-03-05'],
    ['2024.03.05', '2024-03-05'],
    [' 2024-3-5 ', '2024-03-05'],
    ['45356', '2024-03-05'],
    ['45356.75', '2024-03-05'],
    ['2024-02-29', '2024-02-29'],
    ['2023-02-29', null],
    ['2024-02-30', null],
    ['2024/13/01', null],
    ['3/5/24', null],
    ['abc', null],
    ['', null],
    ['60', null], // the 1900 system's 29 February 1900, which never was
  ])('接单时间 %j gives %j', (text, date) => {
    expect(parseOrderDate(text)).toBe(date);
  });

  it.each([
    ['(1,234.50)', -123450],
    ['¥ 1，000', 100000],
    ['￥12.3', 1230],
    ['1.005', 101],
    ['0.285', 29],
    ['-0.001', 0],
    ['2.675', 268],
  ])('amount %j is %i cents', (text, cents) => {
    expect(parseExcelAmountCents(text, '收支(元)', 7, 0)).toBe(cents);
  });

  it('an empty amount is none for the order total and 0 for the others; a text that is no number names row and column', () => {
    expect(parseExcelAmountCents('  ', '订单总额(不含运费)', 3, null)).toBeNull();
    expect(parseExcelAmountCents('', '交易费', 3, 0)).toBe(0);
    for (const bad of ['abc', '¥', '0x10', '1,2.3.4', 'Infinity']) {
      let error: unknown;
      try {
        parseExcelAmountCents(` ${bad} `, '收支(元)', 9, 0);
      } catch (e) {
        error = e;
      }
      expect(error, bad).toMatchObject({ name: 'ReconciliationExcelError', message: 'Excel 金额格式错误', issues: [`第 9 行“收支(元)”不是有效数字：${bad}`] });
    }
  });

  it.each([
    ['1,234.50', 123450],
    [1234.5, 123450],
    [' 88 ', 8800],
    ['', null],
    [null, null],
    [undefined, null],
    ['12,3O.00', null],
    ['¥5', null],
  ])('ERP amount %j is %j cents', (value, cents) => {
    expect(parseErpAmountCents(value)).toBe(cents);
  });

  it('finds the header below empty rows, skips blank, hidden and total rows, counts bad dates and keeps sheet row numbers', async () => {
    const bytes = xlsxOf(
      [
        [],
        ['', '   '],
        ['备注', ...header],
        ['首单', { t: 'n', v: 45356.5, z: 'yyyy-mm-dd hh:mm:ss' }, 'A 100 1', ' 仁心大药房 ', { t: 'n', v: 1234.5, z: '#,##0.00' }, 1200, 34.5],
        ['', '2024-03-06', 'H1', '隐藏药店', 'abc', 1, 0],
        [],
        ['', '2024年3月7日 09:30', 'B2', '康泰药店', '¥ 1，000', '', '(12.5)'],
        ['', 'abc', 'D4', '益民药店', 1, 1, 0],
        ['', '', '', ' 合 计： ', 2236.01, '', ''],
        ['', '', '', '', '', '', ''],
        ['', '2024-03-01', '', '无单号药店', 1, 1, 0],
      ],
      [4],
    );
    const excel = await readReconciliationExcel({ name: '三月.xlsx', bytes });
    expect(excel).toMatchObject({ fileName: '三月.xlsx', startDate: '2024-03-01', endDate: '2024-03-07', skippedInvalidDateRowCount: 1 });
    expect(excel.rows).toEqual([
      {
        rowKey: 'excel-4',
        excelRow: 4,
        orderTime: '2024-03-05 12:00:00',
        orderDate: '2024-03-05',
        orderId: 'A1001',
        pharmacyName: '仁心大药房',
        orderAmountCents: 123450,
        incomeCents: 120000,
        transactionFeeCents: 3450,
      },
      {
        rowKey: 'excel-7',
        excelRow: 7,
        orderTime: '2024年3月7日 09:30',
        orderDate: '2024-03-07',
        orderId: 'B2',
        pharmacyName: '康泰药店',
        orderAmountCents: 100000,
        incomeCents: 0,
        transactionFeeCents: -1250,
      },
      // A row without an order id that is not a total line is read (and becomes a difference).
      expect.objectContaining({ excelRow: 11, orderId: '', pharmacyName: '无单号药店' }),
    ]);
  });

  it('a date under the built-in short date (number 14, as a date typed into the Chinese edition is kept) reads as its day; amounts as Excel rounds and shows them', async () => {
    // The library writes the codes of its built-in formats 14 and 22 as those numbers alone.
    const bytes = xlsxOf([
      header,
      [{ t: 'n', v: 45356, z: 'm/d/yy' }, 'A1', '仁心大药房', { t: 'n', v: 0.145, z: '0.00' }, { t: 'n', v: 1.005, z: '[$-804]#,##0.00' }, { t: 'n', v: -2.5, z: '0' }],
      [{ t: 'n', v: 45357.5, z: 'm/d/yy h:mm' }, 'A2', '康泰药店', { t: 'n', v: 1234.565, z: '¥#,##0.00' }, { t: 'n', v: 8, z: '"¥"#,##0.00' }, 0],
    ]);
    const excel = await readReconciliationExcel({ name: '三月.xlsx', bytes });
    expect(excel).toMatchObject({ startDate: '2024-03-05', endDate: '2024-03-06', skippedInvalidDateRowCount: 0 });
    expect(excel.rows.map(({ orderTime, orderDate, orderAmountCents, incomeCents, transactionFeeCents }) => [orderTime, orderDate, orderAmountCents, incomeCents, transactionFeeCents])).toEqual([
      ['2024/3/5', '2024-03-05', 15, 101, -300],
      ['2024/3/6 12:00', '2024-03-06', 123457, 800, 0],
    ]);
  });

  it.each([
    ['a missing column', [header.filter((h) => h !== '交易费')], 'Excel 表头不完整', ['缺少：交易费', `必须包含：${header.join('、')}`]],
    ['two missing columns', [['接单时间', '订单ID', '药店名', '收支(元)']], 'Excel 表头不完整', ['缺少：订单总额(不含运费)、交易费', `必须包含：${header.join('、')}`]],
    ['a repeated column', [[...header, ' 订单ID ', '备注', '备注', '', '']], 'Excel 表头存在重复列', ['重复列：订单ID、备注']],
    ['an empty sheet', [[], ['  ']], 'Excel 工作表没有数据', []],
    ['only a header and a total line', [header, ['', '', '合计', 1, 1, 0]], 'Excel 中没有可对账的数据行', []],
    ['a bad income', [header, ['2024-03-05', 'A1', '店', 1, 1, 0], ['2024-03-05', 'A2', '店', 1, 'abc', 0]], 'Excel 金额格式错误', ['第 3 行“收支(元)”不是有效数字：abc']],
  ])('%s ends the read with one error', async (_case, rows, message, issues) => {
    expect(await readError(xlsxOf(rows as Cell[][]))).toMatchObject({ message, issues });
  });

  it('error values read as #N/A reads, those of current Excel too: in a column the page does not read, and as an amount', async () => {
    const cell = (ref: string, v: string | number, error = false) =>
      error ? `<c r="${ref}" t="e"><v>${v}</v></c>` : typeof v === 'number' ? `<c r="${ref}"><v>${v}</v></c>` : `<c r="${ref}" t="inlineStr"><is><t>${v}</t></is></c>`;
    const sheet = (error: string, column: 'G' | 'D') =>
      new Uint8Array(
        xlsxOfParts({
          sheet:
            `<row r="1">${[...header, '备注'].map((h, c) => cell(`${'ABCDEFG'[c]}1`, h)).join('')}</row>` +
            `<row r="2">${cell('A2', '2024-03-05')}${cell('B2', 'A1')}${cell('C2', '仁心大药房')}${column === 'D' ? cell('D2', error, true) : cell('D2', 100)}${cell('E2', 95.5)}${cell('F2', 4.5)}${column === 'G' ? cell('G2', error, true) : ''}</row>`,
        }),
      );
    for (const error of ['#N/A', '#SPILL!', '#CALC!', '#FIELD!', '#BLOCKED!', '#UNKNOWN!', '#BUSY!', '#CONNECT!', '#PYTHON!', '']) {
      const excel = await readReconciliationExcel({ name: 'x.xlsx', bytes: sheet(error, 'G') });
      expect(excel.rows.map((r) => [r.orderId, r.orderAmountCents]), error).toEqual([['A1', 10000]]);
      expect(await readError(sheet(error, 'D')), error).toMatchObject({ message: 'Excel 金额格式错误', issues: [`第 2 行“订单总额(不含运费)”不是有效数字：${error || '#N/A'}`] });
    }
    // An .xls error code Excel does not write (0x55), as an amount and beside the columns read.
    const xls = (column: number) => {
      const data = Buffer.from([1, 0, column, 0, 15, 0, 0x55, 1]);
      const rows = [[...header, '备注'], ['2024-03-05', 'A1', '仁心大药房', ...(column === 3 ? [] : [100]), 95.5, 4.5]];
      if (column === 3) rows[1].splice(3, 0, '');
      return new Uint8Array(xlsOf(utils.aoa_to_sheet(rows), beforeEnd(biffRecord(0x0205, data))));
    };
    expect((await readReconciliationExcel({ name: 'x.xls', bytes: xls(6) })).rows.map((r) => [r.orderId, r.orderAmountCents])).toEqual([['A1', 10000]]);
    expect(await readError(xls(3))).toMatchObject({ message: 'Excel 金额格式错误', issues: ['第 2 行“订单总额(不含运费)”不是有效数字：#N/A'] });
  });

  it('a file the reader cannot open gives its message as the issue', async () => {
    const broken = new Uint8Array([0x50, 0x4b, 0x03, 0x04, 1, 2, 3, 4, 5, 6, 7, 8]);
    const error = await readError(broken);
    expect(error.message).toBe('无法读取 Excel 文件');
    expect(error.issues).toHaveLength(1);
    expect(error.issues[0]).not.toBe('');
  });
});

describe('LibreOffice spreadsheets', () => {
  const soffice = sofficeConverter();
  afterAll(() => soffice.dispose());

  it('the same cases as .xlsx and .xls read alike, hidden row and all', async () => {
    const source = fixturePath('reconciliation-cases.fods');
    const [xlsx, xls] = [await soffice.convert(source, 'xlsx'), await soffice.convert(source, 'xls')];
    const fromXlsx = await readReconciliationExcel({ name: 'cases.xlsx', bytes: xlsx });
    const fromXls = await readReconciliationExcel({ name: 'cases.xlsx', bytes: xls });
    expect(fromXls).toEqual(fromXlsx);
    expect(fromXlsx).toMatchObject({ startDate: '2024-03-05', endDate: '2024-03-08', skippedInvalidDateRowCount: 2 });
    expect(fromXlsx.rows.map((r) => [r.excelRow, r.orderId, r.orderDate, r.orderAmountCents, r.incomeCents, r.transactionFeeCents])).toEqual([
      [4, 'A1001', '2024-03-05', 123450, 120000, 3450],
      [7, 'B2', '2024-03-07', 100000, 0, -1250],
      [8, 'C3', '2024-03-05', 101, 100, 1],
      [12, 'F6', '2024-03-08', null, 500, 0],
    ]);
    expect(fromXlsx.rows[0].orderTime).toBe('2024-03-05 10:00:00');
  }, sofficeTestTimeout(2));

  it('the stand-in server\'s sample spreadsheet reads and matches its documents', async () => {
    const fixtures = fixturePath('../../../tools/server/fixtures/');
    const excel = await readReconciliationExcel({ name: 'reconciliation-sample.xlsx', bytes: readFileSync(`${fixtures}reconciliation-sample.xlsx`) });
    const { documents } = JSON.parse(readFileSync(`${fixtures}erp-reconciliation.json`, 'utf8')) as { documents: Array<ErpReconciliationDocument & { salespersonId: string }> };
    const own = documents.filter((d) => d.salespersonId === 'YWY001');
    const result = reconcileOrders(excel.rows, own);
    const days = own.map((d) => d.documentDate as string).sort();
    expect([excel.startDate, excel.endDate]).toEqual([days[0], days[days.length - 1]]);
    expect(excel.rows.length).toBe(own.length);
    expect(result.rows.filter((r) => r.status === 'difference').map((r) => r.reason).sort()).toEqual([
      'ERP 中订单ID对应 2 张单据，无法唯一匹配',
      'ERP 原应收金额（YUANDJE）与订单总额(不含运费)不一致',
      'ERP 原应收金额（YUANDJE）格式异常',
      'ERP 未找到该订单',
    ]);
    expect(sumSettleableCents(result.rows)).toEqual({ totalCents: null, invalidCount: 1 });
  });
});

const excelRow = (excelRowNo: number, orderId: string, orderAmountCents: number | null, incomeCents = 0): ReconciliationExcelRow => ({
  rowKey: `excel-${excelRowNo}`,
  excelRow: excelRowNo,
  orderTime: '2024-03-05 10:00',
  orderDate: '2024-03-05',
  orderId,
  pharmacyName: '药店',
  orderAmountCents,
  incomeCents,
  transactionFeeCents: 999,
});

const doc = (orderId: string, originalAmount: unknown, extra: Partial<ErpReconciliationDocument> = {}): ErpReconciliationDocument => ({
  orderId,
  documentId: `D-${orderId}`,
  documentDate: '2024-03-06',
  originalAmount: originalAmount as string,
  settleableAmount: originalAmount as string,
  note: '药师帮订单',
  ...extra,
});

describe('matching orders to ERP documents', () => {
  it('gives each reason, lists differences first by sheet row, and leaves documents without an order out', () => {
    const rows = [
      excelRow(2, 'OK1', 10000, 9550),
      excelRow(3, 'DUP', 500),
      excelRow(4, 'NONE', 100),
      excelRow(5, 'TWO', 100),
      excelRow(6, 'EMPTY', null),
      excelRow(7, 'BAD', 100),
      excelRow(8, 'DIFF', 100),
      excelRow(9, '', 100),
      excelRow(10, 'DUP', 500),
      excelRow(11, 'O K 2', 2000, 2100),
    ];
    const documents = [
      doc('DUP', '5.00'),
      doc('TWO', '1.00', { documentId: 'T1' }),
      doc(' TWO ', '1.00', { documentId: '' }),
      doc('TWO', '1.00', { documentId: 'T3' }),
      doc('EMPTY', '1.00'),
      doc('BAD', '1.0O'),
      doc('DIFF', '1.01'),
      doc('OK1', '100.00', { settleableAmount: '60.5', note: '药帮忙订单' }),
      doc('OK2', 20),
      doc('UNUSED', '1.00'),
      doc('', '1.00'),
    ];
    const result = reconcileOrders(rows, documents);
    expect(result.rows.map((r) => [r.excelRow, r.status, r.reason, r.documentIds])).toEqual([
      [3, 'difference', 'Excel 中订单ID重复，共 2 条', 'D-DUP'],
      [4, 'difference', 'ERP 未找到该订单', ''],
      [5, 'difference', 'ERP 中订单ID对应 3 张单据，无法唯一匹配', 'T1、T3'],
      [6, 'difference', 'Excel 订单总额(不含运费)为空', 'D-EMPTY'],
      [7, 'difference', 'ERP 原应收金额（YUANDJE）格式异常', 'D-BAD'],
      [8, 'difference', 'ERP 原应收金额（YUANDJE）与订单总额(不含运费)不一致', 'D-DIFF'],
      [9, 'difference', 'Excel 订单ID为空', ''],
      [10, 'difference', 'Excel 中订单ID重复，共 2 条', 'D-DUP'],
      [2, 'matched', '一致', 'D-OK1'],
      [11, 'matched', '一致', 'D-OK2'],
    ]);
    expect(result.rows.find((r) => r.excelRow === 2)).toMatchObject({
      rowKey: 'excel-2',
      documentDate: '2024-03-06',
      originalAmountCents: 10000,
      settleableAmountCents: 6050,
      note: '药帮忙订单',
    });
    expect(result.rows.find((r) => r.excelRow === 4)).toMatchObject({ documentDate: '', originalAmountCents: null, settleableAmountCents: null, note: '' });
    expect(result.rows.find((r) => r.excelRow === 7)?.originalAmountCents).toBeNull();
    // Totals over the matched rows only; the fee is order total minus income, not the 交易费 column.
    expect(result.totals).toEqual({ includedExcelRowCount: 2, orderAmountCents: 12000, incomeCents: 11650, transactionFeeCents: 350 });
    expect([result.matchedCount, result.differenceCount]).toEqual([2, 8]);
  });

  it('sums the unsettled amounts of matched rows, none as soon as one cannot be read', () => {
    const rows = [excelRow(2, 'A', 100), excelRow(3, 'B', 200), excelRow(4, 'C', 300)];
    const good = reconcileOrders(rows, [doc('A', '1', { settleableAmount: '0.5' }), doc('B', '2', { settleableAmount: '1,000' }), doc('C', '9')]);
    expect(sumSettleableCents(good.rows)).toEqual({ totalCents: 100050, invalidCount: 0 });
    const bad = reconcileOrders(rows, [doc('A', '1', { settleableAmount: '' }), doc('B', '2', { settleableAmount: 'x' }), doc('C', '3')]);
    expect(sumSettleableCents(bad.rows)).toEqual({ totalCents: null, invalidCount: 2 });
    expect(sumSettleableCents([])).toEqual({ totalCents: 0, invalidCount: 0 });
  });
});
