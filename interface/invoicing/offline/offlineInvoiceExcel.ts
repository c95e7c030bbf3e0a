// Reads a spreadsheet of offline invoice demands: one line per customer (名称, 客商编码) with one
// amount column per drug type; every non-zero amount becomes one demand. Cells are read as the
// sheet shows them (their number format applied), never as the stored number. A file that cannot
// be trusted fails as a whole with an OfflineInvoiceExcelError carrying the detailed issues.
import type { WorkBook } from '@e965/xlsx';
import { oncePerText, readSpreadsheet, type ReadOptions, type SheetTable, type SpreadsheetSource } from '../../frame/sheets/reader';
import { sheetTable, tableOf } from '../../frame/sheets/table';
import { spreadsheetLimits } from '../../frame/sheets/limits';
import { runAtOnce, runWithTurns, type Steps } from '../../frame/sheets/turns';
import { centsOf, formatCents, removeWhiteSpace } from './amounts';

export const DRUG_TYPES = ['基药', '集采', '耗材', '急救药品'] as const;
export type DrugType = (typeof DRUG_TYPES)[number];

const REQUIRED_HEADERS = ['名称', '客商编码'] as const;
const TOTAL_ROW_NAMES = ['合计', '总计'];
const REMARK_MARKERS = ['村', '卫生室', '社区'];

export interface OfflineInvoiceDemand {
  demandId: string;
  excelRow: number;
  name: string;
  customerCode: string;
  drugType: string;
  excelAmount: string;
  validationError?: string;
}

export interface OfflineInvoiceExcelResult {
  demands: OfflineInvoiceDemand[];
  skippedEmptyAmountRowCount: number;
}

export class OfflineInvoiceExcelError extends Error {
  readonly issues: string[];
  constructor(title: string, issues: string[] = []) {
    super(title);
    this.name = 'OfflineInvoiceExcelError';
    this.issues = issues;
  }
}

/** The remark an invoice for this customer carries: the name when it names a village or community clinic. */
export function invoiceRemarkFor(name: string): string {
  const trimmed = (name ?? '').trim();
  return REMARK_MARKERS.some((m) => trimmed.includes(m)) ? trimmed : '';
}

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));
const UUIDS_PER_FILL = 4096; // 64 KiB of random bytes: the most one getRandomValues call gives
let pool = new Uint8Array(0);
let poolAt = 0;

/** A random version-4 UUID in canonical form (the random bytes drawn in batches: a file may hold tens of thousands of demands). */
export function randomUuid(): string {
  if (poolAt >= pool.length) {
    pool = crypto.getRandomValues(new Uint8Array(16 * UUIDS_PER_FILL));
    poolAt = 0;
  }
  const b = pool;
  const o = poolAt;
  poolAt += 16;
  const h = (i: number) => HEX[b[o + i]];
  const v = HEX[(b[o + 6] & 0x0f) | 0x40];
  const r = HEX[(b[o + 8] & 0x3f) | 0x80];
  return `${h(0)}${h(1)}${h(2)}${h(3)}-${h(4)}${h(5)}-${v}${h(7)}-${r}${h(9)}-${h(10)}${h(11)}${h(12)}${h(13)}${h(14)}${h(15)}`;
}

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

/**
 * One amount cell as cents: undefined when the cell holds no amount (empty, zero, rounds to zero);
 * throws the format error for anything that is not a plain decimal number.
 */
export function parseAmountCell(cellText: string, excelRow: number, drugType: string): number | undefined {
  const text = removeWhiteSpace(cellText);
  if (text === '') return undefined;
  let rest = text.replace(/[¥￥,，]/g, '');
  if (rest.length > 2 && rest.startsWith('(') && rest.endsWith(')')) rest = `-${rest.slice(1, -1)}`;
  let value = 0;
  if (rest !== '') {
    value = DECIMAL.test(rest) ? Number(rest) : NaN;
    if (!Number.isFinite(value)) {
      throw new OfflineInvoiceExcelError('Excel 金额格式错误', [`第 ${excelRow} 行“${drugType}”金额“${text}”不是有效数字`]);
    }
  }
  const cents = centsOf(value) ?? 0;
  return cents === 0 ? undefined : cents;
}

/** The rows of a sheet as the reader gives them: displayed texts, blank rows kept, from the used range's first row. */
const DEMAND_ROWS = { shape: 'table', raw: false, blankRows: true } as const;

function isTotalRow(name: string, customerCode: string, bareOf: (text: string) => string): boolean {
  if (customerCode !== '') return false;
  const bare = bareOf(name).replace(/[:：]+$/, '');
  return TOTAL_ROW_NAMES.includes(bare);
}

function checkHeader(header: string[]): void {
  const missing = REQUIRED_HEADERS.filter((h) => !header.includes(h));
  if (missing.length) {
    throw new OfflineInvoiceExcelError('Excel 表头不完整', [`缺少：${missing.join('、')}`, `必须包含：${REQUIRED_HEADERS.join('、')}`]);
  }
  const seen = new Set<string>();
  const repeated: string[] = [];
  for (const h of header) {
    if (h === '') continue;
    if (seen.has(h) && !repeated.includes(h)) repeated.push(h);
    seen.add(h);
  }
  if (repeated.length) throw new OfflineInvoiceExcelError('Excel 表头存在重复列', [`重复列：${repeated.join('、')}`]);
}

const STEP_ROWS = 500;

/**
 * The duplicate check: a demand's key is its customer code in upper case with its drug type. The
 * first row of each key is kept by code (the code itself where it has no lower case, else its upper
 * case made once for its row's demands), not a text made for every demand.
 */
function* checkDuplicates(demands: OfflineInvoiceDemand[]): Steps<void> {
  const first = new Map<string, number[]>();
  const issues: string[] = [];
  let code: string | null = null;
  let rows: number[] = [];
  for (let i = 0; i < demands.length; i++) {
    if (i % STEP_ROWS === 0) yield;
    const d = demands[i];
    if (d.validationError !== undefined) continue;
    if (d.customerCode !== code) {
      code = d.customerCode;
      const upper = code.toUpperCase();
      const key = upper === code ? code : upper;
      let found = first.get(key);
      if (found === undefined) first.set(key, (found = []));
      rows = found;
    }
    const type = DRUG_TYPES.indexOf(d.drugType as DrugType);
    const earlier = rows[type];
    if (earlier === undefined) rows[type] = d.excelRow;
    else issues.push(`第 ${earlier} 行与第 ${d.excelRow} 行：客商编号 ${d.customerCode} 的“${d.drugType}”重复`);
  }
  if (issues.length) throw new OfflineInvoiceExcelError('同一客商编号和药品类型在文件中只能出现一次', issues);
}

/** Demands of an already opened workbook (the reading steps after opening the file). */
export function demandsFromWorkbook(workbook: WorkBook): OfflineInvoiceExcelResult {
  return runAtOnce(demandSteps(tableOf(sheetTable(workbook, DEMAND_ROWS, spreadsheetLimits))));
}

/** Demands of the first sheet's rows, in steps (a large sheet is worked through between the page's turns). */
function* demandSteps(table: SheetTable): Steps<OfflineInvoiceExcelResult> {
  if (table.sheetNames.length === 0) throw new OfflineInvoiceExcelError('Excel 文件中没有工作表');
  const { firstRow } = table;
  const { rows } = table;
  const text = (i: number, column: number) => String(rows.cell(i, column) ?? '');
  let headerIndex = 0;
  while (headerIndex < rows.length && !rows.row(headerIndex).some((cell) => String(cell ?? '').trim() !== '')) headerIndex++;
  if (headerIndex === rows.length) throw new OfflineInvoiceExcelError('Excel 工作表没有数据');

  const header = Array.from(rows.row(headerIndex), (cell) => String(cell ?? '').trim());
  checkHeader(header);
  const nameCol = header.indexOf('名称');
  const codeCol = header.indexOf('客商编码');
  const typeCols = DRUG_TYPES.map((type) => ({ type, col: header.indexOf(type) })).filter((t) => t.col >= 0);

  const demands: OfflineInvoiceDemand[] = [];
  let skippedEmptyAmountRowCount = 0;
  // (a text many rows hold is cleaned once, its result shared by their demands)
  const bare = oncePerText(removeWhiteSpace);
  for (let i = headerIndex + 1; i < rows.length; i++) {
    if (i % STEP_ROWS === 0) yield;
    const excelRow = firstRow + i;
    const rawName = text(i, nameCol);
    const customerCode = bare(text(i, codeCol));
    if (isTotalRow(rawName, customerCode, bare)) continue;
    const name = rawName.trim();
    let produced = 0;
    for (const { type, col } of typeCols) {
      const cents = parseAmountCell(text(i, col), excelRow, type);
      if (cents === undefined) continue;
      produced++;
      const demand: OfflineInvoiceDemand = {
        demandId: randomUuid(),
        excelRow,
        name,
        customerCode,
        drugType: type,
        excelAmount: formatCents(cents),
      };
      const missing = [name === '' ? '名称' : '', customerCode === '' ? '客商编码' : ''].filter(Boolean);
      if (missing.length) {
        demand.validationError = `第 ${excelRow} 行存在“${type}”金额，但“${missing.join('、')}”为空，已禁止勾选和上传`;
      }
      demands.push(demand);
    }
    if (produced === 0 && typeCols.length > 0 && (name !== '' || customerCode !== '')) skippedEmptyAmountRowCount++;
  }
  yield* checkDuplicates(demands);
  return { demands, skippedEmptyAmountRowCount };
}

/** Reads the chosen file (.xlsx or .xls) into invoice demands; fails with OfflineInvoiceExcelError. */
export async function readOfflineInvoiceExcel(file: SpreadsheetSource, options: ReadOptions = {}): Promise<OfflineInvoiceExcelResult> {
  let table: SheetTable;
  try {
    table = await readSpreadsheet(file, DEMAND_ROWS, options);
  } catch (e) {
    if (e instanceof DOMException && e.name === 'AbortError') throw e;
    throw new OfflineInvoiceExcelError('无法读取 Excel 文件', [e instanceof Error ? e.message : String(e)]);
  }
  return runWithTurns(demandSteps(table));
}
