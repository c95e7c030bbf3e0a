// Invoice issue records (/invoiceIssueRecord/): every issued invoice with its red-invoice
// operations. A user sees their own records; a super administrator sees everyone's and may filter
// by user.
import { ok } from './envelope.js';
import { requireUser, type ApiRoute } from './context.js';
import type { ApiState } from './state.js';
import { redDisplayMessage, redStatusOptions, redSummaries, type RedInvoiceOperation } from './offlineInvoice.js';

export interface IssueRecord {
  uniqueId: string;
  userUniqueId: string;
  createdAt: string;
  issuedAt: string;
  externalOrderId: string;
  buyerName: string;
  buyerTaxNo: string;
  invoiceType: string;
  drugType: string;
  remark: string;
  amount: string | null;
  source: string;
  sourceText: string;
  platform: string;
  platformText: string;
  status: string;
  statusText: string;
  invoiceNo: string;
  errorMessage: string;
  redInvoiceOperations: RedInvoiceOperation[];
}

const STATUS_OPTIONS = [
  { value: 'processing', label: '开票中' },
  { value: 'success', label: '开票成功' },
  { value: 'failed', label: '开票失败' },
  { value: 'reissue_pending', label: '待重开' },
  { value: 'reissue_processing', label: '重开中' },
];
const SOURCE_OPTIONS = [
  { value: 'offline', label: '线下' },
  { value: 'online', label: '线上' },
];
const PLATFORM_OPTIONS = [
  { value: 'ysb', label: '药师帮' },
  { value: 'yyc', label: '一药城' },
  { value: 'jd', label: '京东健康' },
];

/** The local calendar day of a time text, "YYYY-MM-DD" (Asia/Shanghai, as the records are kept). */
function dayOf(time: string): string {
  const t = Date.parse(time);
  if (Number.isNaN(t)) return '';
  return new Date(t + 8 * 3600000).toISOString().slice(0, 10);
}

const has = (v: unknown, needle: string) => String(v ?? '').toUpperCase().includes(needle.toUpperCase());

export function issueRecordRoutes(records: IssueRecord[], state: ApiState): ApiRoute[] {
  return [
    {
      method: 'GET',
      path: '/invoiceIssueRecord/enums',
      handler: () => ok({ status: STATUS_OPTIONS, redStatus: redStatusOptions(), source: SOURCE_OPTIONS, platform: PLATFORM_OPTIONS }),
    },
    {
      method: 'GET',
      path: '/invoiceIssueRecord/list',
      handler: (r) => {
        const user = requireUser(r);
        const q = r.query;
        const page = Math.max(1, Math.floor(Number(q.get('page')) || 1));
        const pageSize = Math.min(200, Math.max(1, Math.floor(Number(q.get('pageSize')) || 20)));
        const isSuper = user.role === 'super_admin_permission';
        const userKeyword = isSuper ? (q.get('userKeyword') ?? '').trim() : '';
        const pick = (name: string) => q.get(name) ?? '';
        const keyword = pick('keyword').trim();
        const [start, end] = [pick('createdAtStart'), pick('createdAtEnd')];
        const rows = records
          .filter((rec) => (isSuper ? true : rec.userUniqueId === user.uniqueId))
          .filter((rec) => {
            if (!userKeyword) return true;
            const u = state.users.get(rec.userUniqueId);
            return !!u && (has(u.account, userKeyword) || has(u.nickname, userKeyword));
          })
          .filter((rec) => !pick('status') || rec.status === pick('status'))
          .filter((rec) => !pick('redStatus') || rec.redInvoiceOperations.some((o) => o.statusGroup === pick('redStatus')))
          .filter((rec) => !pick('source') || rec.source === pick('source'))
          .filter((rec) => !pick('platform') || rec.platform === pick('platform'))
          .filter((rec) => (!start || dayOf(rec.createdAt) >= start) && (!end || dayOf(rec.createdAt) <= end))
          .filter(
            (rec) =>
              !keyword ||
              [rec.externalOrderId, rec.buyerName, rec.buyerTaxNo, rec.drugType, rec.invoiceNo, rec.remark].some((v) => has(v, keyword)),
          )
          .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
        const items = rows.slice((page - 1) * pageSize, page * pageSize).map((rec) => {
          const u = state.users.get(rec.userUniqueId);
          return {
            ...rec,
            ...(isSuper ? { userNickname: u?.nickname ?? '', userAccount: u?.account ?? '' } : {}),
            userUniqueId: isSuper ? rec.userUniqueId : undefined,
            redInvoiceStatuses: redSummaries(rec.redInvoiceOperations),
            redInvoiceDisplayMessage: redDisplayMessage(rec.redInvoiceOperations),
          };
        });
        return ok({ items, total: rows.length, page, pageSize });
      },
    },
  ];
}
