// The lines of the demand table: each spreadsheet demand with the ERP check's answer for it, and
// whether it may be selected for invoicing.
import { centsOf, formatCents } from './amounts';
import type { DemandCheckResult, SubmissionItemPayload } from './offlineInvoiceApi';
import type { OfflineInvoiceDemand } from './offlineInvoiceExcel';

export interface DemandRow extends OfflineInvoiceDemand {
  customerName: string;
  erpAmount: string;
  sourceOrderIds: string[];
  searched: boolean;
  amountMatched: boolean;
  selectable: boolean;
  disabledReason: string;
  recoveryStatus: string;
  recoveryMessage: string;
  existingDocumentId: string;
  existingTaskUniqueId: string;
  existingInvoiceNo: string;
}

/** Cents equal; an amount that is not a number equals nothing. */
function sameCents(a: unknown, b: unknown): boolean {
  const x = centsOf(a);
  const y = centsOf(b);
  return x !== undefined && y !== undefined && x === y;
}

/** Why a checked demand may not be invoiced; empty when it may (first rule that applies). */
export function disabledReasonFor(d: OfflineInvoiceDemand, r: DemandCheckResult): string {
  if (r.recoveryStatus === 'task_exists') return '';
  if (!r.selectable && r.disabledReason) return r.disabledReason;
  if (!sameCents(d.excelAmount, r.erpAmount)) return 'ERP 合并金额与 Excel 金额不一致';
  if ((r.sourceOrderIds ?? []).length > 0) return r.selectable ? '' : r.disabledReason || '该需求当前不可开票';
  return r.disabledReason || '没有可开票的 ERP 明细';
}

export function buildDemandRow(d: OfflineInvoiceDemand, r: DemandCheckResult | undefined, searched: boolean): DemandRow {
  const blank = {
    customerName: '',
    erpAmount: '0.00',
    sourceOrderIds: [] as string[],
    amountMatched: false,
    selectable: false,
    recoveryStatus: 'none',
    recoveryMessage: '',
    existingDocumentId: '',
    existingTaskUniqueId: '',
    existingInvoiceNo: '',
  };
  if (d.validationError !== undefined) return { ...d, ...blank, searched: false, disabledReason: d.validationError };
  if (!r) return { ...d, ...blank, searched, disabledReason: searched ? 'ERP 未返回该需求的校验结果' : '' };
  const erpCents = centsOf(r.erpAmount);
  const disabledReason = disabledReasonFor(d, r);
  return {
    ...d,
    customerName: r.customerName ?? '',
    erpAmount: erpCents === undefined ? '0.00' : formatCents(erpCents),
    sourceOrderIds: r.sourceOrderIds ?? [],
    searched: true,
    amountMatched: sameCents(d.excelAmount, r.erpAmount),
    disabledReason,
    selectable: r.selectable === true && disabledReason === '',
    recoveryStatus: r.recoveryStatus || 'none',
    recoveryMessage: r.recoveryMessage ?? '',
    existingDocumentId: r.existingDocumentId ?? '',
    existingTaskUniqueId: r.existingTaskUniqueId ?? '',
    existingInvoiceNo: r.existingInvoiceNo ?? '',
  };
}

/** A row's check state: its recovery status and whether it may be selected (as its `DemandRow` has them). */
type RowState = Pick<DemandRow, 'recoveryStatus' | 'selectable'>;

function stateOf(d: OfflineInvoiceDemand, r: DemandCheckResult | undefined, into: RowState): RowState {
  into.recoveryStatus = d.validationError === undefined && r ? r.recoveryStatus || 'none' : 'none';
  into.selectable = d.validationError === undefined && !!r && r.selectable === true && disabledReasonFor(d, r) === '';
  return into;
}

/**
 * The demand table's rows: each demand with its check result, its `DemandRow` made when the page
 * shows it or works on it, never kept for every demand (a file holds up to 800,000 of them, of which
 * the page shows a few dozen at a time).
 */
export class DemandTable {
  private readonly byId: Map<string, DemandCheckResult>;
  constructor(
    readonly demands: readonly OfflineInvoiceDemand[],
    results: readonly DemandCheckResult[],
    private readonly searched: boolean,
  ) {
    this.byId = new Map(results.map((r) => [r.demandId, r]));
  }

  get length(): number {
    return this.demands.length;
  }

  /** The rows of the first `count` demands. */
  first(count: number): DemandRow[] {
    return this.demands.slice(0, count).map((d) => buildDemandRow(d, this.byId.get(d.demandId), this.searched));
  }

  /** The rows of the demands `ids` names, in table order. */
  rowsOf(ids: readonly string[]): DemandRow[] {
    const chosen = new Set(ids);
    return this.demands.filter((d) => chosen.has(d.demandId)).map((d) => buildDemandRow(d, this.byId.get(d.demandId), this.searched));
  }

  /** The identifiers of the rows that may be selected, in table order. */
  selectableIds(): string[] {
    if (this.byId.size === 0) return [];
    const state = { recoveryStatus: 'none', selectable: false };
    return this.demands.filter((d) => stateOf(d, this.byId.get(d.demandId), state).selectable).map((d) => d.demandId);
  }

  /** Every row's check state, one after another (one object, changed for each row). */
  *states(): Generator<RowState> {
    const state = { recoveryStatus: 'none', selectable: false };
    for (const d of this.demands) yield stateOf(d, this.byId.get(d.demandId), state);
  }
}

/** The text of the check's outcome and its kind, of the rows' check states. */
export function checkSummary(rows: Iterable<RowState>): { kind: 'success' | 'info' | 'warning'; text: string } {
  let selectable = 0;
  let saved = 0;
  let reissue = 0;
  let exists = 0;
  for (const row of rows) {
    if (row.selectable) selectable++;
    if (row.recoveryStatus === 'saved_document') saved++;
    else if (row.recoveryStatus === 'success_reissue') reissue++;
    else if (row.recoveryStatus === 'task_exists') exists++;
  }
  if (selectable > 0) {
    const fresh = selectable - saved - reissue;
    return {
      kind: 'success',
      text: `ERP 校验完成：${fresh} 张可新提单，${saved} 张已提单可恢复，${reissue} 张已开票可确认重开，${exists} 张已进入开票任务`,
    };
  }
  if (exists > 0) return { kind: 'info', text: `ERP 校验完成：${exists} 张已进入开票任务` };
  return { kind: 'warning', text: 'ERP 校验完成，没有符合开票条件的需求' };
}

/** One submission item per selected row, in table order. */
export function submissionItems(rows: DemandRow[], selected: readonly string[]): SubmissionItemPayload[] {
  const chosen = new Set(selected);
  return rows
    .filter((r) => chosen.has(r.demandId))
    .map((r) => ({
      demandId: r.demandId,
      excelRow: r.excelRow,
      name: r.name,
      customerCode: r.customerCode,
      drugType: r.drugType,
      excelAmount: r.excelAmount,
      sourceOrderIds: r.sourceOrderIds,
      ...(r.recoveryStatus === 'success_reissue' ? { reissueTaskUniqueId: r.existingTaskUniqueId, originalInvoiceVoided: true } : {}),
    }));
}

/** The selected total, in cents of each selected demand's amount, with two decimals. */
export function selectedTotal(rows: DemandRow[], selected: readonly string[]): string {
  const chosen = new Set(selected);
  return formatCents(rows.filter((r) => chosen.has(r.demandId)).reduce((sum, r) => sum + (centsOf(r.excelAmount) ?? 0), 0));
}

/** "YYYY-MM-DD" of today, local time. */
export function todayText(now = new Date()): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}
