// The measured cases, bundled by erp-bench.mjs with the interface's own modules.
import * as XLSX from '@e965/xlsx';
import { readReconciliationExcel, reconcileOrders, type ErpReconciliationDocument, type ReconciliationExcelRow } from '../../interface/erp/reconciliation';
import { allocateSalesFlow, exportSalesFlowWorkbook, salesFlowDownload, salesFlowWriteOptions, type SalesFlowOptions } from '../../interface/erp/salesFlow';

const headers = ['接单时间', '订单ID', '药店名', '订单总额(不含运费)', '收支(元)', '交易费'];

/** A platform's settlement sheet of `n` orders: a date-time cell, text ids, money cells, some hidden rows. */
export function settlementSheet(n: number): Uint8Array {
  const rows: unknown[][] = [headers];
  for (let i = 0; i < n; i++) {
    const cents = 1000 + ((i * 7919) % 500000);
    rows.push([
      { t: 'n', v: 45600 + (i % 30) + 0.4, z: 'yyyy-mm-dd hh:mm:ss' },
      `2511${String(10000000 + i)}`,
      `药店${i % 997}`,
      { t: 'n', v: cents / 100, z: '#,##0.00' },
      { t: 'n', v: (cents - 60) / 100, z: '#,##0.00' },
      { t: 'n', v: 0.6, z: '#,##0.00' },
    ]);
  }
  const sheet = XLSX.utils.aoa_to_sheet(rows);
  sheet['!rows'] = [];
  for (let r = 100; r < n; r += 1000) sheet['!rows'][r] = { hidden: true };
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, sheet, '结算明细');
  return new Uint8Array(XLSX.write(book, { type: 'array', bookType: 'xlsx', compression: true }) as ArrayBuffer);
}

export const readOurs = async (bytes: Uint8Array) => (await readReconciliationExcel({ name: 'bench.xlsx', bytes })).rows.length;

/** The reader's own read of the same file with the same options: the first sheet as formatted texts. */
export function readBare(bytes: Uint8Array): number {
  const book = XLSX.read(bytes, { type: 'array', dense: true, cellStyles: true, sheets: 0 });
  return XLSX.utils.sheet_to_json<unknown[]>(book.Sheets[book.SheetNames[0]], { header: 1, raw: false, defval: '' }).length;
}

/** The reader's default read (no row styles, sparse sheet). */
export function readDefault(bytes: Uint8Array): number {
  const book = XLSX.read(bytes, { type: 'array' });
  return XLSX.utils.sheet_to_json<unknown[]>(book.Sheets[book.SheetNames[0]], { header: 1, raw: false, defval: '' }).length;
}

export function matchingInput(n: number): { rows: ReconciliationExcelRow[]; documents: ErpReconciliationDocument[] } {
  const rows: ReconciliationExcelRow[] = [];
  const documents: ErpReconciliationDocument[] = [];
  for (let i = 0; i < n; i++) {
    const cents = 1000 + ((i * 7919) % 500000);
    const orderId = `2511${String(10000000 + ((i * 48271) % n))}`;
    rows.push({ rowKey: `excel-${i + 2}`, excelRow: i + 2, orderTime: '2025-11-05 10:00:00', orderDate: '2025-11-05', orderId, pharmacyName: '药店', orderAmountCents: cents, incomeCents: cents - 60, transactionFeeCents: 60 });
    documents.push({ orderId, documentId: `XSA${i}`, documentDate: '2025-11-06', originalAmount: i % 50 === 0 ? String((cents + 1) / 100) : (cents / 100).toFixed(2), settleableAmount: (cents / 100).toFixed(2), note: '药师帮订单' });
  }
  return { rows, documents };
}

export const matchOurs = (input: ReturnType<typeof matchingInput>) => reconcileOrders(input.rows, input.documents).rows.length;

/** A bare Map grouping by order id on both sides, one result object per row, and the sort. */
export function matchBare({ rows, documents }: ReturnType<typeof matchingInput>): number {
  const byId = new Map<string, ErpReconciliationDocument[]>();
  for (const d of documents) {
    const k = String(d.orderId);
    const g = byId.get(k);
    if (g) g.push(d);
    else byId.set(k, [d]);
  }
  const out = rows.map((r) => {
    const g = byId.get(r.orderId);
    const same = g !== undefined && g.length === 1 && Math.round(Number(g[0].originalAmount) * 100) === r.orderAmountCents;
    return { ...r, status: same ? 1 : 0 };
  });
  out.sort((a, b) => a.status - b.status || a.excelRow - b.excelRow);
  return out.length;
}

/** Allocation options that give about `rows` rows (a fixed seed). */
export function exportOptions(rows: number): SalesFlowOptions {
  const merchants = Array.from({ length: 100 }, (_, i) => `客商${i}`);
  const days = Math.ceil(rows / 100) + 200;
  const end = new Date(Date.UTC(2020, 0, 1) + (days - 1) * 86400000).toISOString().slice(0, 10);
  return {
    merchants,
    totalQty: Math.round(rows * 15.2),
    batchNo: 'B2501',
    dateStart: '2020-01-01',
    dateEnd: end,
    seed: 20251213,
    extraFieldsBuilder: () => ({ 商品名称: '阿莫西林胶囊', 供货单号: 'GH-01', 出库单号: 'CK-01' }),
  };
}

const pageHeaders = ['日期', '客商', '商品名称', '批号', '销量', '供货单号', '出库单号'];

export function exportOurs(options: SalesFlowOptions): number {
  let size = 0;
  salesFlowDownload.offer = (bytes) => (size = bytes.length);
  const result = exportSalesFlowWorkbook({ ...options, headers: pageHeaders, fileName: '销量表.xlsx' });
  if (!result.ok) throw new Error(result.msg);
  return size;
}

export function allocatedRows(options: SalesFlowOptions) {
  const result = allocateSalesFlow(options);
  if (!result.ok || !result.data) throw new Error(result.msg);
  return result.data;
}

/** The reader's own sheet build and write of the same rows. */
export function exportBare(rows: ReturnType<typeof allocatedRows>): number {
  const aoa: unknown[][] = [pageHeaders];
  for (const r of rows) aoa.push(pageHeaders.map((h) => r[h]));
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(aoa), 'data');
  return (XLSX.write(book, salesFlowWriteOptions) as ArrayBuffer).byteLength;
}
