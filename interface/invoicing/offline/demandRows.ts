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

export function buildDemandRows(demands: OfflineInvoiceDemand[], results: DemandCheckResult[], searched: boolean): DemandRow[] {
  const byId = new Map(results.map((r) => [r.demandId, r]));
  return demands.map((d) => buildDemandRow(d, byId.get(d.demandId), searched));
}

/** The text of the check's outcome and its kind. */
export function checkSummary(rows: DemandRow[]): { kind: 'success' | 'info' | 'warning'; text: string } {
  const count = (status: string) => rows.filter((r) => r.recoveryStatus === status).length;
  const selectable = rows.filter((r) => r.selectable).length;
  const saved = count('saved_document');
  const reissue = count('success_reissue');
  const exists = count('task_exists');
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
