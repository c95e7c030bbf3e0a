// The report workbook against the reader's own write, bundled by workbook-bench.mjs.
import * as XLSX from '@e965/xlsx';
import { buildWorkbookBase64, reportHeaders } from '../../interface/erp/autoBill/workbook';

const headers = reportHeaders.autoBillExcel;

/** A day's report rows: every column, numbers where the report has numbers, some cells missing. */
export function reportRows(n: number): Array<Record<string, unknown>> {
  const rows: Array<Record<string, unknown>> = [];
  for (let i = 0; i < n; i++) {
    rows.push({
      orderId: `2602${String(10000000 + i)}`,
      storeTitle: `压测药房${i % 997}`,
      providerCode: `YSB-${i % 997}`,
      goodsInfo: i % 50 === 0 ? undefined : `阿莫西林胶囊 0.25g*24粒 ×${1 + (i % 9)}`,
      provDrugCode: `YSB${1000 + (i % 400)}`,
      amount: 1 + (i % 40),
      receiverinfo: `江苏省苏州市姑苏区人民路${i % 300}号`,
      erpQuantity: (1 + (i % 40)) / 20,
    });
  }
  return rows;
}

export const ours = (rows: Array<Record<string, unknown>>) => buildWorkbookBase64({ rows, headers, sheetName: '药品件装量报告' }).length;

/** The reader's own way from records to a base64 workbook: json_to_sheet with the fields, titles over them. */
export function bare(rows: Array<Record<string, unknown>>): number {
  const fields = Object.keys(headers);
  const sheet = XLSX.utils.json_to_sheet(rows, { header: fields });
  XLSX.utils.sheet_add_aoa(sheet, [fields.map((f) => headers[f])], { origin: 'A1' });
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, sheet, '药品件装量报告');
  return (XLSX.write(book, { type: 'base64', bookType: 'xlsx' }) as string).length;
}
