// Cell texts of the invoice issue records page.
import type { InvoiceIssueRecord } from './invoiceIssueRecordsApi';

/** "{nickname} / {account}" when both are known, else the one known, else the user's id, else "-". */
export function recordUserText(r: InvoiceIssueRecord): string {
  if (r.userNickname && r.userAccount) return `${r.userNickname} / ${r.userAccount}`;
  return r.userNickname || r.userAccount || r.userUniqueId || '-';
}

export function issueStatusColor(status: string | undefined): string {
  return { processing: 'blue', reissue_pending: 'orange', reissue_processing: 'purple', success: 'green' }[status ?? ''] ?? 'default';
}
