// Message send records: every message the server sent through WeCom for a user (the notification
// events of wecom.ts add them), seeded from fixtures/wecom.json with dates relative to the start.
// "/message_send_record/": bizTypes (every user), my/list and my/detail (the caller's own records),
// list, detail and cleanup (super administrators).
import { ApiFailure, ok } from './envelope.js';
import { isRecord, requireSuperAdmin, requireUser, type ApiRequest, type ApiRoute } from './context.js';
import type { User } from './state.js';

export interface SendTarget {
  targetType: string;
  targetId: string;
  status: string;
  errorCode: string;
  errorMessage: string;
  /** Milliseconds; null while not sent. */
  sentAt: number | null;
}

interface StoredAttachment {
  uniqueId: string;
  attachmentType: string;
  fileName: string;
  fileSize: number;
  storageKey: string;
  wecomMediaId: string;
}

interface StoredRecord {
  uniqueId: string;
  userUniqueId: string;
  bizDate: string;
  bizType: string;
  contentType: string;
  summary: string;
  status: string;
  sentAt: number | null;
  /** When the record was made (milliseconds): lists are newest first. */
  createdAt: number;
  sendChannel: 'wecom';
  idempotencyKey: string;
  contentText: string;
  expiresAt: number | null;
  errorMessage: string;
  responsePayload: unknown;
  targets: Array<SendTarget & { uniqueId: string }>;
  attachments: StoredAttachment[];
}

/** A seeded record (fixtures/wecom.json); its dates are `daysAgo` days before the server start. */
export interface SendRecordSeed {
  id: string;
  user: string;
  daysAgo: number;
  bizType: string;
  contentType: string;
  status: string;
  summary: string;
  contentText: string;
  errorMessage: string;
  withPayload: boolean;
  targets: Array<{ targetType: string; targetId: string; status: string; errorCode: string; errorMessage: string }>;
  attachments: Array<{ attachmentType: string; fileName: string; fileSize: number; hasFile: boolean }>;
}

export interface NewSendRecord {
  userUniqueId: string;
  bizDate: string;
  bizType: string;
  contentType: string;
  summary: string;
  contentText: string;
  idempotencyKey: string;
  expiresAt: number;
  status: string;
  errorMessage: string;
  targets: SendTarget[];
  attachments: Array<{ fileName: string; base64: string; mediaId: string }>;
  responsePayload: unknown;
}

const DAY_MS = 86400000;
const two = (n: number) => String(n).padStart(2, '0');
/** States a cleanup removes: finished deliveries (成功, 失败, 已取消). */
const CLEANABLE = new Set(['success', 'failed', 'canceled']);

export class SendRecords {
  private list: StoredRecord[] = [];
  private next = 1;

  static dateText(at: number): string {
    const d = new Date(at);
    return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
  }

  static dateTimeText(at: number | null): string | null {
    if (at === null) return null;
    const d = new Date(at);
    return `${SendRecords.dateText(at)} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  }

  constructor(seeds: SendRecordSeed[]) {
    const now = Date.now();
    for (const s of seeds) {
      // Spread the sending times over the day so that the list has a stable order.
      const at = now - s.daysAgo * DAY_MS - ((Number(s.id.replace(/\D/g, '')) * 7919) % 36000) * 1000;
      const sentAt = s.status === 'pending' || s.status === 'retrying' ? null : at;
      const bizDate = SendRecords.dateText(at);
      this.list.push({
        uniqueId: s.id,
        userUniqueId: s.user,
        bizDate,
        bizType: s.bizType,
        contentType: s.contentType,
        summary: s.summary,
        status: s.status,
        sentAt,
        createdAt: at,
        sendChannel: 'wecom',
        idempotencyKey: `${s.bizType}:${s.user}:${bizDate}:${s.id}`,
        contentText: s.contentText,
        expiresAt: at + 90 * DAY_MS,
        errorMessage: s.errorMessage,
        responsePayload: s.withPayload ? { errcode: s.status === 'failed' ? 86003 : 0, errmsg: s.status === 'failed' ? 'chat not found' : 'ok', msgid: `msg-${s.id}` } : undefined,
        targets: s.targets.map((t, k) => ({ ...t, uniqueId: `${s.id}-t${k + 1}`, sentAt: t.status === 'success' || t.status === 'failed' ? sentAt : null })),
        attachments: s.attachments.map((a, k) => ({
          uniqueId: `${s.id}-a${k + 1}`,
          attachmentType: a.attachmentType,
          fileName: a.fileName,
          fileSize: a.fileSize,
          storageKey: a.hasFile ? `wecom/attachments/${bizDate}/${s.id}/${a.fileName}` : '',
          wecomMediaId: a.hasFile ? `3a${s.id.replace(/\W/g, '')}${k}` : '',
        })),
      });
    }
  }

  add(r: NewSendRecord): StoredRecord {
    const id = `msr-n${this.next++}`;
    const now = Date.now();
    const rec: StoredRecord = {
      uniqueId: id,
      userUniqueId: r.userUniqueId,
      bizDate: r.bizDate,
      bizType: r.bizType,
      contentType: r.contentType,
      summary: r.summary,
      status: r.status,
      sentAt: r.targets.some((t) => t.sentAt !== null) ? now : null,
      createdAt: now,
      sendChannel: 'wecom',
      idempotencyKey: r.idempotencyKey,
      contentText: r.contentText,
      expiresAt: r.expiresAt,
      errorMessage: r.errorMessage,
      responsePayload: r.responsePayload ?? undefined,
      targets: r.targets.map((t, k) => ({ ...t, uniqueId: `${id}-t${k + 1}` })),
      attachments: r.attachments.map((a, k) => ({
        uniqueId: `${id}-a${k + 1}`,
        attachmentType: 'file',
        fileName: a.fileName,
        fileSize: Buffer.from(a.base64, 'base64').length,
        storageKey: `wecom/attachments/${r.bizDate}/${id}/${a.fileName}`,
        wecomMediaId: a.mediaId,
      })),
    };
    this.list.push(rec);
    return rec;
  }

  byKey(userUniqueId: string, idempotencyKey: string): StoredRecord | undefined {
    return this.list.find((r) => r.userUniqueId === userUniqueId && r.idempotencyKey === idempotencyKey);
  }

  get(uniqueId: string): StoredRecord | undefined {
    return this.list.find((r) => r.uniqueId === uniqueId);
  }

  /** The reply of a notification event for its record. */
  outcome(rec: StoredRecord): { status: string; errorMessage?: string; recordId: string } {
    const status = rec.status === 'partial_success' ? 'partial' : rec.status === 'canceled' ? 'skipped' : rec.status;
    return { status, ...(rec.errorMessage ? { errorMessage: rec.errorMessage } : {}), recordId: rec.uniqueId };
  }

  all(): StoredRecord[] {
    return this.list;
  }

  /** Removes (or, on a dry run, counts) finished records whose business date is older than `days`. */
  cleanup(days: number, dryRun: boolean): { records: number; files: number } {
    const cutoff = SendRecords.dateText(Date.now() - days * DAY_MS);
    const matched = this.list.filter((r) => CLEANABLE.has(r.status) && r.bizDate < cutoff);
    const files = matched.reduce((n, r) => n + r.attachments.filter((a) => a.storageKey).length, 0);
    if (!dryRun) {
      const gone = new Set(matched);
      this.list = this.list.filter((r) => !gone.has(r));
    }
    return { records: matched.length, files };
  }
}

function summaryOf(rec: StoredRecord, owner: User | undefined, withUser: boolean) {
  return {
    uniqueId: rec.uniqueId,
    bizDate: rec.bizDate,
    bizType: rec.bizType,
    contentType: rec.contentType,
    summary: rec.summary,
    targetCount: rec.targets.length,
    attachmentCount: rec.attachments.length,
    status: rec.status,
    sentAt: SendRecords.dateTimeText(rec.sentAt),
    ...(withUser ? { userUniqueId: rec.userUniqueId, userNickname: owner?.nickname ?? '', userAccount: owner?.account ?? '' } : {}),
  };
}

function detailOf(rec: StoredRecord, owner: User | undefined, withUser: boolean) {
  return {
    ...summaryOf(rec, owner, withUser),
    sendChannel: rec.sendChannel,
    idempotencyKey: rec.idempotencyKey,
    contentText: rec.contentText,
    expiresAt: SendRecords.dateTimeText(rec.expiresAt),
    errorMessage: rec.errorMessage,
    ...(rec.responsePayload === undefined ? {} : { responsePayload: rec.responsePayload }),
    targets: rec.targets.map((t) => ({ ...t, sentAt: SendRecords.dateTimeText(t.sentAt) })),
    attachments: rec.attachments,
  };
}

const FILTER_TEXT_LIMIT = 200;

function listQuery(r: ApiRequest) {
  const q = r.query;
  const page = Number(q.get('page') ?? 1);
  const pageSize = Number(q.get('pageSize') ?? 20);
  if (!Number.isInteger(page) || page < 1) throw new ApiFailure('page 应为从 1 开始的整数');
  if (!Number.isInteger(pageSize) || pageSize < 1 || pageSize > 500) throw new ApiFailure('pageSize 应为 1 到 500 的整数');
  const date = (name: string) => {
    const v = (q.get(name) ?? '').trim();
    if (v && !/^\d{4}-\d{2}-\d{2}$/.test(v)) throw new ApiFailure(`${name} 应为 YYYY-MM-DD`);
    return v;
  };
  const word = (name: string) => (q.get(name) ?? '').trim().slice(0, FILTER_TEXT_LIMIT).toLowerCase();
  return {
    page,
    pageSize,
    bizDateStart: date('bizDateStart'),
    bizDateEnd: date('bizDateEnd'),
    bizType: (q.get('bizType') ?? '').trim(),
    contentType: (q.get('contentType') ?? '').trim(),
    status: (q.get('status') ?? '').trim(),
    sendChannel: (q.get('sendChannel') ?? '').trim(),
    keyword: word('keyword'),
    userKeyword: word('userKeyword'),
  };
}

function list(r: ApiRequest, records: SendRecords, onlyUser: User | null) {
  const q = listQuery(r);
  const users = r.state.users;
  const rows = records
    .all()
    .filter((rec) => {
      if (onlyUser && rec.userUniqueId !== onlyUser.uniqueId) return false;
      if (q.bizDateStart && rec.bizDate < q.bizDateStart) return false;
      if (q.bizDateEnd && rec.bizDate > q.bizDateEnd) return false;
      if (q.bizType && rec.bizType !== q.bizType) return false;
      if (q.contentType && rec.contentType !== q.contentType) return false;
      if (q.status && rec.status !== q.status) return false;
      if (q.sendChannel && rec.sendChannel !== q.sendChannel) return false;
      if (q.keyword && ![rec.summary, rec.contentText, rec.idempotencyKey].some((t) => t.toLowerCase().includes(q.keyword))) return false;
      if (q.userKeyword) {
        const u = users.get(rec.userUniqueId);
        if (!u || ![u.account, u.nickname].some((t) => t.toLowerCase().includes(q.userKeyword))) return false;
      }
      return true;
    })
    .sort((a, b) => b.createdAt - a.createdAt || b.uniqueId.localeCompare(a.uniqueId));
  const start = (q.page - 1) * q.pageSize;
  return ok({
    items: rows.slice(start, start + q.pageSize).map((rec) => summaryOf(rec, users.get(rec.userUniqueId), !onlyUser)),
    total: rows.length,
    page: q.page,
    pageSize: q.pageSize,
  });
}

function detail(r: ApiRequest, records: SendRecords, onlyUser: User | null) {
  const id = (r.query.get('uniqueId') ?? '').trim();
  const rec = id ? records.get(id) : undefined;
  if (!rec || (onlyUser && rec.userUniqueId !== onlyUser.uniqueId)) throw new ApiFailure('发送记录不存在', 404);
  return ok(detailOf(rec, r.state.users.get(rec.userUniqueId), !onlyUser));
}

export function messageSendRecordRoutes(records: SendRecords, bizTypes: () => Array<{ value: string; label: string }>): ApiRoute[] {
  return [
    { method: 'GET', path: '/message_send_record/bizTypes', handler: (r) => (requireUser(r), ok(bizTypes())) },
    // Super administrators see every user's records: the page's own `userUniqueId` does not narrow them.
    { method: 'GET', path: '/message_send_record/list', handler: (r) => (requireSuperAdmin(r), list(r, records, null)) },
    { method: 'GET', path: '/message_send_record/my/list', handler: (r) => list(r, records, requireUser(r)) },
    { method: 'GET', path: '/message_send_record/detail', handler: (r) => (requireSuperAdmin(r), detail(r, records, null)) },
    { method: 'GET', path: '/message_send_record/my/detail', handler: (r) => detail(r, records, requireUser(r)) },
    {
      method: 'POST',
      path: '/message_send_record/cleanup',
      handler: async (r) => {
        requireSuperAdmin(r);
        const b = await r.http.json();
        if (!isRecord(b)) throw new ApiFailure('请求体格式错误');
        const days = b.retentionDays;
        if (typeof days !== 'number' || !Number.isInteger(days) || days < 1 || days > 3650) throw new ApiFailure('保留天数应为 1 到 3650 的整数');
        if (typeof b.dryRun !== 'boolean') throw new ApiFailure('dryRun 应为布尔值');
        const { records: n, files } = records.cleanup(days, b.dryRun);
        return ok(b.dryRun ? { matchedRecords: n, matchedFiles: files } : { deletedRecords: n, deletedFiles: files }, b.dryRun ? `匹配 ${n} 条记录` : `已删除 ${n} 条记录`);
      },
    },
  ];
}
