// The report's columns and its workbook: one sheet, titles first, written by @e965/xlsx. Kept apart
// from the report's store and sending so that it stands on the reader alone.
import { utils, write } from '@e965/xlsx';

export type ReportRow = Record<string, unknown>;

export const AUTO_BILL_EXCEL = 'autoBillExcel';

/** Column titles by field, per bucket key, in column order. */
export const reportHeaders: Readonly<Record<string, Readonly<Record<string, string>>>> = Object.freeze({
  [AUTO_BILL_EXCEL]: Object.freeze({
    orderId: '订单ID',
    storeTitle: '药店名称',
    providerCode: '药店编码',
    goodsInfo: '商品信息',
    provDrugCode: '商品编码',
    amount: '下单数量',
    receiverinfo: '收货地址',
    erpQuantity: 'ERP整件量',
  }),
});

export type WorkbookHeaders = ReadonlyArray<{ title: string; dataIndex: string }> | Readonly<Record<string, string>>;

/** An xlsx workbook of one sheet, titles first, as base64. */
export function buildWorkbookBase64({ rows, headers, sheetName = 'data' }: { rows: readonly ReportRow[]; headers: WorkbookHeaders; sheetName?: string }): string {
  const columns = Array.isArray(headers)
    ? (headers as ReadonlyArray<{ title: string; dataIndex: string }>).map((h) => [h.dataIndex, h.title] as const)
    : Object.entries(headers as Record<string, string>);
  const aoa: unknown[][] = new Array(rows.length + 1);
  aoa[0] = columns.map(([, title]) => title);
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i] ?? {};
    const line = new Array(columns.length);
    for (let c = 0; c < columns.length; c++) {
      const v = (row as Record<string, unknown>)[columns[c][0]];
      line[c] = v === undefined || v === null ? '' : v;
    }
    aoa[i + 1] = line;
  }
  const book = utils.book_new();
  utils.book_append_sheet(book, utils.aoa_to_sheet(aoa), sheetName);
  return write(book, { type: 'base64', bookType: 'xlsx' }) as string;
}
