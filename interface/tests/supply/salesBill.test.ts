import { describe, expect, it } from 'vitest';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { salesBillStatements } from '../../erp/statements';
import { buildSalesBill, billTimestamp, recentDateRange, usedFdParamsKeys, usedObjParamsKeys } from '../../erp/supply/salesBill';
import { compare, decimalOf, decimalText, multiply, subtract } from '../../erp/supply/decimal';

const here = dirname(fileURLToPath(import.meta.url));
const sha256 = (s: string) => createHash('sha256').update(s, 'utf8').digest('hex');

describe('the ten look-up statements', () => {
  // The digests the ERP gateway knows them by (the stand-in keeps the same table).
  const known = JSON.parse(readFileSync(join(here, '..', '..', '..', 'tools', 'server', 'fixtures', 'erp-sales-bill-statements.json'), 'utf8')) as Record<
    string,
    { kind: string; title: string }
  >;
  it.each(Object.entries(salesBillStatements))('%s is sent byte for byte under its title', (name, { sql, title }) => {
    expect(known[sha256(sql)]).toEqual({ kind: name, title });
  });

  it('carriage returns, tabs, line feeds and blanks at line ends are part of the texts', () => {
    expect(Object.keys(salesBillStatements)).toHaveLength(10);
    expect(salesBillStatements.fetchCreditPeriod.sql).toContain("BEGIN\r\tRAISERROR('客户信贷超期',16,1) \r\tRETURN\rEND\rELSE \rBEGIN");
    expect(salesBillStatements.fetchReceivables.sql).toBe('EXEC SYS_SEARCH_YEWY \r@DANJLX=:DANJLX,\r@VALUE=:YEWY,\r@JIGID=:JIGID');
    expect(salesBillStatements.fetchProductBatches.sql.split('\n')).toHaveLength(59);
    expect(salesBillStatements.fetchProductBatches.sql).toContain("\n,@CAIGY VARCHAR(50)='' \n");
    expect(salesBillStatements.fetchProductBatches.sql).not.toContain('\r');
  });
});

describe('amounts are exact decimals', () => {
  it.each([
    [1.1, 3, '3.3'],
    [12.5, 12, '150'],
    [0.1, 3, '0.3'],
    [19.99, 7, '139.93'],
    [3.3, 0, '0'],
  ])('%s × %s = %s', (price, count, text) => {
    expect(decimalText(multiply(decimalOf(price)!, decimalOf(count)!))).toBe(text);
  });

  it('differences can be negative; comparisons are exact; what is not a number is null', () => {
    expect(decimalText(subtract(decimalOf('8.2')!, decimalOf(14.85)!))).toBe('-6.65');
    expect(decimalText(subtract(decimalOf('0.30')!, decimalOf(0.3)!))).toBe('0');
    expect(compare(decimalOf(8.49)!, decimalOf('8.5')!)).toBe(-1);
    expect(compare(decimalOf('1e1')!, decimalOf(10)!)).toBe(0);
    expect([decimalOf(''), decimalOf('12a'), decimalOf(Number.NaN), decimalOf(null)]).toEqual([null, null, null, null]);
  });
});

describe('the sales bill', () => {
  const now = new Date(2026, 0, 10, 9, 30, 15, 123);
  const fdParams = Object.fromEntries(usedFdParamsKeys.map((k) => [k, `${k}-v`]));
  Object.assign(fdParams, { YEWY_YINGSJE: 1250.5, KEH_YINGSJE: 3200.75, YEWY_ZHANGLTS: 30, KEH_ZHANGLTS: 45 });
  const objParams = Object.fromEntries(usedObjParamsKeys.map((k) => [k, `${k}-v`]));
  Object.assign(objParams, { ZUIHJJ: 1.05, HANSCBJ: 0.95, KEXKC: 10 });
  const bill = buildSalesBill({
    fdParams,
    objParams,
    creditPeriod: 365,
    notes: '一药城',
    count: 3,
    price: 1.1,
    drugType: '非基药',
    staff: { zhiYMc: '周采购', zhiYId: 'ZY101', buMMc: '采购部', jigid: '000', jigmc: '苏州康泽医药有限公司' },
    now,
  });

  it('equals the golden bill: 78 form values and 109 line values in the ERP\'s order', () => {
    const golden = JSON.parse(readFileSync(join(here, 'sales-bill.golden.json'), 'utf8'));
    expect(JSON.parse(JSON.stringify(bill))).toEqual(golden);
    // toEqual ignores the order of keys; the ERP does not.
    expect(Object.keys(bill.fdValue)).toEqual(Object.keys(golden.fdValue));
    expect(Object.keys(bill.paramsValue)).toEqual(Object.keys(golden.paramsValue));
    expect([Object.keys(bill.fdValue).length, Object.keys(bill.paramsValue).length]).toEqual([78, 109]);
  });

  it('the amounts come out exact: 1.1 × 3 is 3.3', () => {
    expect([bill.fdValue.HANSJE, bill.fdValue.PIAOMHSJE, bill.paramsValue.HANSJE, bill.paramsValue.PIAOMHSJE]).toEqual(['3.3', '3.3', 3.3, 3.3]);
    expect([bill.fdValue.CANKML, bill.paramsValue.MAOL, bill.paramsValue.HANSCBJE]).toEqual(['0.15', 0.15, 2.85]);
    expect(bill.nowGuazid).toBe('20260110093015123_ZY101_X03');
  });

  it('dates: the day n days before today, across a month and a leap day', () => {
    expect(recentDateRange(90, now)).toEqual({ KAISRQ: '2025-10-12', JIEZRQ: '2026-01-10', DAYS: 90 });
    expect(recentDateRange(360, new Date(2024, 2, 1))).toEqual({ KAISRQ: '2023-03-07', JIEZRQ: '2024-03-01', DAYS: 360 });
    expect(billTimestamp(new Date(2026, 11, 31, 23, 59, 59, 7))).toBe('20261231235959007');
  });
});
