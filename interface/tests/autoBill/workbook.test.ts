// The report workbook against LibreOffice: the same rows written by buildWorkbookBase64 and by
// LibreOffice (as .xlsx and .xls, from a flat ODF sheet) read back cell for cell alike.
import { afterAll, describe, expect, it } from 'vitest';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { read, utils } from '@e965/xlsx';
import { AUTO_BILL_EXCEL, buildWorkbookBase64, reportHeaders } from '../../erp/autoBill/report';
import { sofficeConverter, sofficeTestTimeout } from '../soffice';

const headers = reportHeaders[AUTO_BILL_EXCEL];
const rows: Array<Record<string, unknown>> = [
  { orderId: '26011008810001', storeTitle: '康泽仁和大药房', providerCode: 'YSB-KZ0001', goodsInfo: '阿莫西林胶囊 0.25g*24粒', provDrugCode: 'YSB1001', amount: 10, receiverinfo: '江苏省苏州市姑苏区人民路1号', erpQuantity: 0.5 },
  { orderId: '26011008810002', storeTitle: 'A&B <药房> "连锁"', providerCode: '', goodsInfo: '复方甘草片', provDrugCode: 'YSB2002', amount: 6, receiverinfo: '', erpQuantity: 1.25 },
  { orderId: '26011008810003', storeTitle: '康泽社区卫生服务站', goodsInfo: '头孢克肟片 0.1g*10片；布洛芬缓释胶囊', amount: 120, erpQuantity: 12 },
];

const escape = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
const cell = (v: unknown) =>
  v === undefined || v === null || v === ''
    ? '<table:table-cell/>'
    : typeof v === 'number'
      ? `<table:table-cell office:value-type="float" office:value="${v}"><text:p>${v}</text:p></table:table-cell>`
      : `<table:table-cell office:value-type="string"><text:p>${escape(String(v))}</text:p></table:table-cell>`;

function flatOds(sheet: string, lines: unknown[][]): string {
  return [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">',
    `<office:body><office:spreadsheet><table:table table:name="${escape(sheet)}">`,
    ...lines.map((line) => `<table:table-row>${line.map(cell).join('')}</table:table-row>`),
    '</table:table></office:spreadsheet></office:body></office:document>',
  ].join('\n');
}

const cells = (book: ReturnType<typeof read>) => ({
  names: book.SheetNames,
  cells: utils.sheet_to_json(book.Sheets[book.SheetNames[0]], { header: 1, defval: '', raw: true }),
});

describe('the report workbook and LibreOffice', () => {
  const soffice = sofficeConverter();
  const work = mkdtempSync(join(tmpdir(), 'brivane-report-'));
  afterAll(async () => {
    await soffice.dispose();
    rmSync(work, { recursive: true, force: true });
  });

  it('read back, ours equals LibreOffice\'s .xlsx and .xls cell for cell', { timeout: sofficeTestTimeout(2) }, async () => {
    const ours = cells(read(buildWorkbookBase64({ rows, headers, sheetName: '药品件装量报告' }), { type: 'base64' }));
    const fields = Object.keys(headers);
    const source = join(work, 'report.fods');
    writeFileSync(source, flatOds('药品件装量报告', [Object.values(headers), ...rows.map((r) => fields.map((f) => r[f]))]));
    for (const format of ['xlsx', 'xls'] as const) {
      const theirs = cells(read(await soffice.convert(source, format), { type: 'array' }));
      expect(ours, format).toEqual(theirs);
    }
    expect(ours.cells[0]).toEqual(['订单ID', '药店名称', '药店编码', '商品信息', '商品编码', '下单数量', '收货地址', 'ERP整件量']);
  });
});
