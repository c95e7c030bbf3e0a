// Writes the reconciliation seeds: fixtures/erp-reconciliation.json (salespeople, the settlement
// method, the unsettled sales documents of November 2025) and the matching sample spreadsheet
// fixtures/reconciliation-sample.xlsx, written as flat ODF and converted by LibreOffice.
// Deterministic: run it again after changing it (`node tools/server/scripts/make-reconciliation-fixtures.mjs`).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');

let state = 20251101;
const random = () => ((state = (Math.imul(1664525, state) + 1013904223) >>> 0), state / 4294967296);
const pick = (list) => list[Math.floor(random() * list.length)];
const two = (n) => String(n).padStart(2, '0');

const salespeople = [
  { label: '王建国', value: 'YWY001' },
  { label: '李秀英', value: 'YWY002' },
];
const settlementMethods = [{ label: '月结', value: 'YJ' }];
const pharmacies = ['仁心大药房', '康泰药店', '百草堂药房', '同济堂大药房', '益民药店', '惠民大药房', '福康药房', '安康大药房', '济世堂药店', '万家乐药房', '长寿药店', '健民大药房'];

const documents = [];
for (let i = 1; i <= 120; i++) {
  const ysb = i % 3 !== 0;
  const day = 1 + ((i * 7) % 30);
  const cents = 5000 + Math.floor(random() * 495000);
  const amount = (cents / 100).toFixed(2);
  documents.push({
    orderId: ysb ? `2511${two(day)}${String(3000000 + i * 137).padStart(8, '0')}` : `YBM202511${two(day)}${String(1000 + i)}`,
    documentId: `XSA2511${String(i).padStart(5, '0')}`,
    documentDate: `2025-11-${two(day)}`,
    originalAmount: amount,
    settleableAmount: amount,
    note: ysb ? `药师帮订单 ${pick(pharmacies)}` : `药帮忙订单 ${pick(pharmacies)}`,
    salespersonId: i % 10 === 0 ? 'YWY002' : 'YWY001',
    settlementMethod: 'YJ',
  });
}
// The cases a settlement check has to show: an order id in two documents, an unreadable YUANDJE,
// an empty 当前未结算金额.
documents[41].orderId = documents[40].orderId;
documents[41].originalAmount = documents[40].originalAmount;
documents[52].originalAmount = '12,3O.00';
documents[63].settleableAmount = '';
writeFileSync(join(fixtures, 'erp-reconciliation.json'), JSON.stringify({ salespeople, settlementMethods, documents }, null, 2) + '\n');

// The platform's spreadsheet: YWY001's orders of the month, with a changed amount, an order the
// ERP does not know, a blank line, the total line.
const rows = [];
for (const d of documents) {
  if (d.salespersonId !== 'YWY001' || d === documents[41]) continue;
  const amount = Number(d.originalAmount.replace(/,/g, '')) || 188.8;
  const fee = Math.round(amount * 0.006 * 100) / 100;
  rows.push({ time: `${d.documentDate}T${two(8 + (rows.length % 12))}:${two(rows.length % 60)}:00`, orderId: d.orderId, pharmacy: d.note.split(' ')[1], amount, income: Math.round((amount - fee) * 100) / 100, fee });
}
rows[5].amount = Math.round((rows[5].amount + 10) * 100) / 100;
rows.push({ time: '2025-11-18T15:20:00', orderId: '2511189999999999', pharmacy: '新开药店', amount: 99.5, income: 98.9, fee: 0.6 });
const total = rows.reduce((s, r) => s + r.amount, 0);

const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;');
const str = (s) => `<table:table-cell office:value-type="string"><text:p>${esc(s)}</text:p></table:table-cell>`;
const money = (n) => `<table:table-cell table:style-name="money" office:value-type="float" office:value="${n}"><text:p>${n}</text:p></table:table-cell>`;
const time = (t) => `<table:table-cell table:style-name="time" office:value-type="date" office:date-value="${t}"><text:p>${t}</text:p></table:table-cell>`;
const row = (cells) => `<table:table-row>${cells.join('')}</table:table-row>`;
const lines = [row(['接单时间', '订单ID', '药店名', '订单总额(不含运费)', '收支(元)', '交易费'].map(str))];
rows.forEach((r, k) => {
  if (k === 20) lines.push('<table:table-row><table:table-cell/></table:table-row>');
  lines.push(row([time(r.time), str(r.orderId), str(r.pharmacy), money(r.amount), money(r.income), money(r.fee)]));
});
lines.push(row([str(''), str(''), str('合计：'), money(Math.round(total * 100) / 100), str(''), str('')]));

const fods = `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
<number:date-style style:name="Ntime"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/><number:text> </number:text><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/><number:text>:</number:text><number:seconds number:style="long"/></number:date-style>
<number:number-style style:name="Nmoney"><number:number number:decimal-places="2" number:min-decimal-places="2" number:min-integer-digits="1" number:grouping="true"/></number:number-style>
<style:style style:name="time" style:family="table-cell" style:data-style-name="Ntime"/>
<style:style style:name="money" style:family="table-cell" style:data-style-name="Nmoney"/>
</office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="结算明细">
${lines.join('\n')}
</table:table></office:spreadsheet></office:body></office:document>
`;
const work = mkdtempSync(join(tmpdir(), 'reconciliation-sample-'));
try {
  writeFileSync(join(work, 'reconciliation-sample.fods'), fods);
  execFileSync('soffice', [`-env:UserInstallation=file://${join(work, 'profile')}`, '--headless', '--convert-to', 'xlsx', '--outdir', fixtures, join(work, 'reconciliation-sample.fods')], { stdio: 'inherit' });
} finally {
  rmSync(work, { recursive: true, force: true });
}
console.log(`${documents.length} documents, ${rows.length} spreadsheet orders`);
