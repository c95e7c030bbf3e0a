import { describe, expect, it } from 'vitest';
import { utils, write, type WorkBook } from '@e965/xlsx';
import {
  OfflineInvoiceExcelError,
  demandsFromWorkbook,
  invoiceRemarkFor,
  parseAmountCell,
  randomUuid,
  readOfflineInvoiceExcel,
  type OfflineInvoiceExcelResult,
} from '../../invoicing/offline/offlineInvoiceExcel';
import { xlsxOfParts } from '../hostileSheets.mjs';

/** A workbook whose first sheet holds these cell texts (as a sheet shows them). */
function book(rows: string[][], more: Record<string, string[][]> = {}): WorkBook {
  const wb = utils.book_new();
  utils.book_append_sheet(wb, utils.aoa_to_sheet(rows), 'Sheet1');
  for (const [name, r] of Object.entries(more)) utils.book_append_sheet(wb, utils.aoa_to_sheet(r), name);
  return wb;
}

const withoutIds = (r: OfflineInvoiceExcelResult) => ({
  ...r,
  demands: r.demands.map(({ demandId, ...rest }) => {
    expect(demandId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    return rest;
  }),
});

function failure(run: () => unknown): { title: string; issues: string[] } {
  try {
    run();
  } catch (e) {
    expect(e).toBeInstanceOf(OfflineInvoiceExcelError);
    const err = e as OfflineInvoiceExcelError;
    expect(err.name).toBe('OfflineInvoiceExcelError');
    return { title: err.message, issues: err.issues };
  }
  throw new Error('the reading did not fail');
}

describe('amount cells', () => {
  it.each([
    ['¥1,234.5', 123450],
    ['￥ 1，234.50', 123450],
    ['(12)', -1200],
    ['(0.5)', -50],
    ['1.005', 101],
    ['-1.005', -100],
    ['2.675', 268],
    ['1e3', 100000],
    ['+.5', 50],
    ['12.', 1200],
    ['\u30001\u00a0000\ufeff', 100000],
    ['0.004', undefined],
    ['-0.004', undefined],
    ['0', undefined],
    ['¥', undefined],
    ['', undefined],
    ['  ', undefined],
  ])('%j gives %s cents', (text, cents) => {
    expect(parseAmountCell(text, 3, '基药')).toBe(cents);
  });

  it.each([['12.5%'], ['-'], ['()'], ['1e999'], ['0x10'], ['12元'], ['1.2.3'], ['((3))'], ['NaN'], ['Infinity']])(
    '%j stops the reading with the cell as written',
    (text) => {
      const f = failure(() => parseAmountCell(` ${text} `, 9, '耗材'));
      expect(f).toEqual({ title: 'Excel 金额格式错误', issues: [`第 9 行“耗材”金额“${text}”不是有效数字`] });
    },
  );
});

describe('reading cell-text tables', () => {
  it('yields one demand per non-zero type amount, types in fixed order whatever the column order', () => {
    const r = demandsFromWorkbook(
      book([
        ['急救药品', '名称', '备注', '客商编码', '基药', '其他'],
        ['3', ' 某某村卫生室 ', 'x', ' a 001 ', '2', '99'],
      ]),
    );
    expect(withoutIds(r)).toEqual({
      demands: [
        { excelRow: 2, name: '某某村卫生室', customerCode: 'a001', drugType: '基药', excelAmount: '2.00' },
        { excelRow: 2, name: '某某村卫生室', customerCode: 'a001', drugType: '急救药品', excelAmount: '3.00' },
      ],
      skippedEmptyAmountRowCount: 0,
    });
    expect(new Set(r.demands.map((d) => d.demandId)).size).toBe(2);
  });

  it('a header of only the required names reads no demand and counts no skipped row', () => {
    const r = demandsFromWorkbook(book([['名称', '客商编码'], ['甲', 'A1'], ['乙', 'A2']]));
    expect(r).toEqual({ demands: [], skippedEmptyAmountRowCount: 0 });
  });

  it('total rows are skipped only without a customer code, whatever their amounts', () => {
    const r = demandsFromWorkbook(
      book([
        ['名称', '客商编码', '基药'],
        ['合计：', '', '不是数字'],
        ['总 计', ' ', '5'],
        ['总计::：', '', ''],
        ['合计', 'T1', '7'],
        ['合计小', '', '8'],
      ]),
    );
    expect(withoutIds(r).demands.map((d) => [d.excelRow, d.name, d.customerCode, d.validationError ?? ''])).toEqual([
      [5, '合计', 'T1', ''],
      [6, '合计小', '', '第 6 行存在“基药”金额，但“客商编码”为空，已禁止勾选和上传'],
    ]);
  });

  it('incomplete rows keep their demands with the reason and take no part in the duplicate check', () => {
    const r = demandsFromWorkbook(
      book([
        ['名称', '客商编码', '基药', '集采'],
        ['', 'A01', '1', ''],
        ['甲', 'A01', '1', ''],
        ['', '', '', '4'],
      ]),
    );
    expect(r.demands.map((d) => d.validationError)).toEqual([
      '第 2 行存在“基药”金额，但“名称”为空，已禁止勾选和上传',
      undefined,
      '第 4 行存在“集采”金额，但“名称、客商编码”为空，已禁止勾选和上传',
    ]);
  });

  it('rows without any amount count as skipped only when a drug-type column exists and the row names someone', () => {
    const rows = [['名称', '客商编码', '基药'], ['甲', '', '0'], ['', 'B', ''], ['', '', ''], ['丙', 'C', '0.00']];
    expect(demandsFromWorkbook(book(rows)).skippedEmptyAmountRowCount).toBe(3);
    expect(demandsFromWorkbook(book(rows.map((r) => r.slice(0, 2)))).skippedEmptyAmountRowCount).toBe(0);
  });

  it.each([
    [
      'missing code',
      [['名称', '基药']],
      { title: 'Excel 表头不完整', issues: ['缺少：客商编码', '必须包含：名称、客商编码'] },
    ],
    [
      'both missing',
      [['名 称', '编码']],
      { title: 'Excel 表头不完整', issues: ['缺少：名称、客商编码', '必须包含：名称、客商编码'] },
    ],
    [
      'repeated names in the order their repetitions are met',
      [['基药', '名称', ' 客商编码', '名称', '基药', '名称', '', '']],
      { title: 'Excel 表头存在重复列', issues: ['重复列：名称、基药'] },
    ],
    ['no sheet data', [['', ' '], ['\u3000']], { title: 'Excel 工作表没有数据', issues: [] }],
    [
      'first bad cell in row order, then drug-type order',
      [
        ['名称', '客商编码', '集采', '基药'],
        ['甲', 'A', '1', '2'],
        ['乙', 'B', 'x1', '¥ 1,2a'],
        ['丙', 'C', 'bad', ''],
      ],
      { title: 'Excel 金额格式错误', issues: ['第 3 行“基药”金额“¥1,2a”不是有效数字'] },
    ],
    [
      'duplicates, case-blind, each repetition against the first',
      [
        ['名称', '客商编码', '基药', '集采'],
        ['甲', 'a01', '1', '1'],
        ['乙', 'A01', '', '2'],
        ['丙', 'A01', '', '3'],
      ],
      {
        title: '同一客商编号和药品类型在文件中只能出现一次',
        issues: ['第 2 行与第 3 行：客商编号 A01 的“集采”重复', '第 2 行与第 4 行：客商编号 A01 的“集采”重复'],
      },
    ],
  ])('refuses a file: %s', (_label, rows, expected) => {
    expect(failure(() => demandsFromWorkbook(book(rows as string[][])))).toEqual(expected);
  });

  it('a workbook without sheets and bytes that are no workbook fail with their titles', async () => {
    expect(failure(() => demandsFromWorkbook({ SheetNames: [], Sheets: {} }))).toEqual({ title: 'Excel 文件中没有工作表', issues: [] });
    const broken = new Uint8Array([0x50, 0x4b, 0x03, 0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    const err = await readOfflineInvoiceExcel(broken).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(OfflineInvoiceExcelError);
    expect((err as OfflineInvoiceExcelError).message).toBe('无法读取 Excel 文件');
    expect((err as OfflineInvoiceExcelError).issues).toHaveLength(1);
    expect((err as OfflineInvoiceExcelError).issues[0]).not.toBe('');
  });

  /** The demands 线下发票 reads of a sheet of `rows` written as .xlsx and as .xls: customer code, drug type and amount. */
  async function demandTexts(rows: unknown[][]) {
    const wb = utils.book_new();
    utils.book_append_sheet(wb, utils.aoa_to_sheet(rows), 'Sheet1');
    const out: Record<string, string[]> = {};
    for (const bookType of ['xlsx', 'biff8'] as const) {
      const r = await readOfflineInvoiceExcel(new Uint8Array(write(wb, { type: 'array', bookType }) as ArrayBuffer));
      out[bookType] = r.demands.map((d) => `${d.customerCode} ${d.drugType} ${d.excelAmount}`);
    }
    return out;
  }
  const amount = (v: number, z: string | number) => ({ t: 'n', v, z });
  const title = ['名称', '客商编码', '基药', '集采', '耗材', '急救药品'];

  it('amounts as the sheet shows them: a locale tag shows no currency, a half cent rounds away from zero, the Chinese built-in currency and ¥ written without quotes read as numbers', async () => {
    const expected = ['A1 基药 102.50', 'A1 集采 0.15', 'A1 耗材 1.01', 'A1 急救药品 -0.09', 'B2 基药 3.00', 'B2 集采 1234.57', 'B2 耗材 12.35', 'B2 急救药品 -3.00'];
    expect(
      await demandTexts([
        title,
        ['甲村卫生室', 'A1', amount(102.5, '[$-804]#,##0.00'), amount(0.145, '0.00'), amount(1.005, '[$-804]#,##0.00'), amount(-0.085, '#,##0.00')],
        ['乙社区', 'B2', amount(2.5, '0'), amount(1234.565, '¥#,##0.00'), amount(12.345, '[$¥-804]#,##0.00'), amount(-2.5, '0')],
      ]),
    ).toEqual({ xlsx: expected, biff8: expected });
  });

  it('amounts under optional decimals with grouping read as the sheet shows them, and amounts of seven decimals or more as nothing to invoice (never refused as exponent text), in .xlsx and .xls', async () => {
    const expected = ['A1 基药 4.02', 'A1 集采 10.08', 'A1 耗材 2.14', 'A1 急救药品 -1234.57', 'B2 基药 1234.50', 'B2 集采 12.50'];
    expect(
      await demandTexts([
        title,
        ['甲村卫生室', 'A1', amount(4.015, '#,##0.##'), amount(10.075, '#,##0.##'), amount(2.135, '¥#,##0.##'), amount(-1234.565, '[$¥-804]#,##0.##')],
        ['乙社区', 'B2', amount(1234.5, '#,##0.00##'), amount(12.5, '0,000.##'), amount(1.23e-7, '0.0000000'), amount(-3.2e-9, '0.000000000')],
      ]),
    ).toEqual({ xlsx: expected, biff8: expected });
  });

  it('amounts under conditions keep their sign as the sheet shows it, and an amount under a code with an unclosed [$ reads as its plain value, in .xlsx and .xls', async () => {
    // (a condition's section shows its own sign: −150 under [<>0] is "-150.00", 5 under the
    // second section's condition [<=-100] falls to the first section; the section chosen for a
    // negative number by its condition writes the minus the condition calls for)
    const expected = ['A1 基药 -150.00', 'A1 集采 5.00', 'A1 耗材 -250.00', 'A1 急救药品 -5000.00', 'B2 基药 1234.50', 'B2 集采 -88.00'];
    expect(
      await demandTexts([
        title,
        ['甲村卫生室', 'A1', amount(-150, '[<>0]#,##0.00;"-"'), amount(5, '0.00;[<=-100]-0.00;0.00'), amount(-250, '[<1000]0.00;0.0'), amount(-5000, '[<1000]0;[<1000000]0.0,"K";0.0,,"M"')],
        ['乙社区', 'B2', amount(1234.5, '[$¥-804#,##0.00'), amount(-88, '[$¥-804#,##0.00')],
      ]),
    ).toEqual({ xlsx: expected, biff8: expected });
  });

  it('a sheet whose stated range (its dimension, as some writers state it) is smaller than its cells, or away from them, gives every demand of its rows', async () => {
    const cell = (ref: string, v: string | number) => (typeof v === 'number' ? `<c r="${ref}"><v>${v}</v></c>` : `<c r="${ref}" t="inlineStr"><is><t>${v}</t></is></c>`);
    const rows = [['名称', '客商编码', '基药', '集采'], ...Array.from({ length: 10 }, (_, i) => [`第${i + 1}村卫生室`, `K${i + 1}`, 10 + i, 1 + i])];
    const sheetData = rows.map((row, r) => `<row r="${r + 1}">${row.map((v, c) => cell(`${'ABCD'[c]}${r + 1}`, v)).join('')}</row>`).join('');
    const stating = (ref: string) =>
      new Uint8Array(xlsxOfParts({ sheet: `<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><dimension ref="${ref}"/><sheetData>${sheetData}</sheetData></worksheet>` }));
    const whole = withoutIds(await readOfflineInvoiceExcel(stating('A1:D11')));
    expect(whole.demands).toHaveLength(20);
    expect(whole.demands.at(-1)).toEqual({ excelRow: 11, name: '第10村卫生室', customerCode: 'K10', drugType: '集采', excelAmount: '10.00' });
    for (const ref of ['A1:C3', 'C3:D6']) expect(withoutIds(await readOfflineInvoiceExcel(stating(ref))), ref).toEqual(whole);
  });

  it('reads a File as the page hands it over, and later sheets never appear', async () => {
    const wb = book([['名称', '客商编码', '耗材'], ['甲', 'A', '3']], { 二: [['名称', '客商编码', '耗材'], ['乙', 'B', '4']] });
    const bytes = write(wb, { type: 'array', bookType: 'xlsx' }) as ArrayBuffer;
    const r = await readOfflineInvoiceExcel(new File([bytes], 'x.xlsx'));
    expect(r.demands.map((d) => d.customerCode)).toEqual(['A']);
  });
});

it('demand identifiers are version-4 UUIDs, distinct across batches of random bytes', () => {
  const ids = Array.from({ length: 10000 }, randomUuid);
  expect(new Set(ids).size).toBe(ids.length);
  expect(ids.every((id) => /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(id))).toBe(true);
});

describe('invoice remarks', () => {
  it.each([
    ['  某某村卫生室 ', '某某村卫生室'],
    ['新城社区服务站', '新城社区服务站'],
    ['卫生室', '卫生室'],
    ['城区大药房', ''],
    ['', ''],
  ])('%j -> %j', (name, remark) => expect(invoiceRemarkFor(name)).toBe(remark));
});
