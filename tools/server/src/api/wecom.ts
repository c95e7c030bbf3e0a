// WeCom notifications: "/qiye_weixin_api" (the WeCom member directory, the caller's group chats,
// group creation), "/wecom_group" (the members a user may notify, the user's own groups) and
// "/wecom_notifications" (subscriptions with their receivers, notification events). WeCom itself
// is reached at the services origin (the stand-in face faces/wecom.ts by default). The user is
// always the one of the token: a `userUniqueId` in a body must be the caller's own.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ApiFailure, ok } from './envelope.js';
import { isRecord, requireSuperAdmin, requireUser, text, type ApiRequest, type ApiRoute } from './context.js';
import type { ServiceCall } from './services.js';
import type { ApiState, User } from './state.js';
import { SendRecords, type SendRecordSeed, type SendTarget } from './messageSendRecords.js';

export interface WecomMember {
  userid: string;
  name: string;
  departments: Array<{ id: number; name: string }>;
}

export interface WecomGroup {
  chatid: string;
  name: string;
  ownerUserid: string;
  ownerName: string;
  memberCount: number;
  members: Array<{ userid: string; name: string }>;
}

interface SubscriptionSeed {
  subscriptionCode: string;
  label: string;
  description: string;
  sensitive: boolean;
}

export interface Selection {
  selectedMemberIds: string[];
  selectedGroupIds: string[];
}

interface WecomFixture {
  subscriptions: SubscriptionSeed[];
  selections: Record<string, Record<string, Selection>>;
  groupDataSource: Record<string, string[]>;
  /** Department ids whose members a user may notify; a user without an entry may notify everyone. */
  memberDataSource: Record<string, number[]>;
  extraBizTypes: Array<{ value: string; label: string }>;
  sendRecords: SendRecordSeed[];
}

const MAX_GROUP_NAME = 50;
const MAX_EVENT_ID = 200;

/** The server's WeCom settings and the users' choices, seeded from fixtures/wecom.json. */
export class WecomData {
  readonly subscriptions: SubscriptionSeed[];
  readonly bizTypes: Array<{ value: string; label: string }>;
  readonly records: SendRecords;
  private selections = new Map<string, Map<string, Selection>>();
  private memberScopes: Record<string, number[]>;

  constructor(fixturesDir: string, state: ApiState) {
    const f = JSON.parse(readFileSync(join(fixturesDir, 'wecom.json'), 'utf8')) as WecomFixture;
    this.subscriptions = f.subscriptions;
    this.bizTypes = [...f.subscriptions.map((s) => ({ value: s.subscriptionCode, label: s.label })), ...f.extraBizTypes];
    this.memberScopes = f.memberDataSource;
    for (const [userId, codes] of Object.entries(f.selections)) {
      this.selections.set(userId, new Map(Object.entries(codes).map(([code, s]) => [code, copySelection(s)])));
    }
    for (const [userId, chatids] of Object.entries(f.groupDataSource)) {
      const user = state.users.get(userId);
      if (user) user.groupDataSource = [...chatids];
    }
    this.records = new SendRecords(f.sendRecords);
  }

  selection(userId: string, code: string): Selection {
    return copySelection(this.selections.get(userId)?.get(code) ?? { selectedMemberIds: [], selectedGroupIds: [] });
  }

  setSelection(userId: string, code: string, s: Selection): void {
    let mine = this.selections.get(userId);
    if (!mine) this.selections.set(userId, (mine = new Map()));
    mine.set(code, copySelection(s));
  }

  subscription(code: string): SubscriptionSeed | undefined {
    return this.subscriptions.find((s) => s.subscriptionCode === code);
  }

  subscriptionItem(userId: string, seed: SubscriptionSeed) {
    const s = this.selection(userId, seed.subscriptionCode);
    return { ...seed, enabled: s.selectedMemberIds.length + s.selectedGroupIds.length > 0, ...s };
  }

  memberScope(userId: string): number[] | null {
    return this.memberScopes[userId] ?? null;
  }
}

function copySelection(s: Selection): Selection {
  return { selectedMemberIds: [...s.selectedMemberIds], selectedGroupIds: [...s.selectedGroupIds] };
}

/** A WeCom answer: errcode 0 is success; anything else is handed back with its text. */
async function wecom(r: ApiRequest, path: string, call?: ServiceCall): Promise<Record<string, unknown>> {
  const reply = await r.services.call('企业微信', `/wecom/cgi-bin${path}`, call);
  if (!reply.body) throw new ApiFailure(`企业微信返回的数据无法识别（HTTP ${reply.status}）`, 502);
  return reply.body;
}

function wecomError(body: Record<string, unknown>): string {
  return `[${String(body.errcode)}] ${text(body.errmsg)}`;
}

async function wecomOk(r: ApiRequest, what: string, path: string, call?: ServiceCall): Promise<Record<string, unknown>> {
  const body = await wecom(r, path, call);
  if (body.errcode !== 0) throw new ApiFailure(`${what}失败：${wecomError(body)}`, 502);
  return body;
}

/** Every member of the WeCom directory with department names. */
async function allMembers(r: ApiRequest): Promise<WecomMember[]> {
  const [users, depts] = await Promise.all([wecomOk(r, '读取企业微信成员', '/user/list'), wecomOk(r, '读取企业微信部门', '/department/list')]);
  const names = new Map(
    (Array.isArray(depts.department) ? depts.department : []).filter(isRecord).map((d) => [Number(d.id), text(d.name)]),
  );
  return (Array.isArray(users.userlist) ? users.userlist : []).filter(isRecord).map((u) => ({
    userid: text(u.userid),
    name: text(u.name),
    departments: (Array.isArray(u.department) ? u.department : []).map((id) => ({ id: Number(id), name: names.get(Number(id)) ?? String(id) })),
  }));
}

/** The members the user may notify. */
async function notifiableMembers(r: ApiRequest, data: WecomData, user: User): Promise<WecomMember[]> {
  const scope = data.memberScope(user.uniqueId);
  const members = await allMembers(r);
  return scope ? members.filter((m) => m.departments.some((d) => scope.includes(d.id))) : members;
}

async function groupInfo(r: ApiRequest, chatid: string, names: Map<string, string>): Promise<WecomGroup | null> {
  const body = await wecom(r, '/appchat/get', { query: { chatid } });
  if (body.errcode !== 0 || !isRecord(body.chat_info)) return null;
  const chat = body.chat_info;
  const userlist = Array.isArray(chat.userlist) ? chat.userlist.map(String) : [];
  const owner = text(chat.owner);
  return {
    chatid,
    name: text(chat.name),
    ownerUserid: owner,
    ownerName: names.get(owner) ?? owner,
    memberCount: userlist.length,
    members: userlist.map((id) => ({ userid: id, name: names.get(id) ?? id })),
  };
}

async function body(r: ApiRequest): Promise<Record<string, unknown>> {
  const b = await r.http.json();
  if (!isRecord(b)) throw new ApiFailure('请求体格式错误');
  return b;
}

/** A `userUniqueId` in a body names the caller or nobody: another user's id is refused. */
function ownUser(r: ApiRequest, b: Record<string, unknown>): User {
  const user = requireUser(r);
  if (b.userUniqueId !== undefined && b.userUniqueId !== null && b.userUniqueId !== '' && b.userUniqueId !== user.uniqueId) {
    throw new ApiFailure('只能操作当前登录用户自己的企业微信数据', 403);
  }
  return user;
}

function textList(v: unknown, name: string): string[] {
  if (!Array.isArray(v) || !v.every((x) => typeof x === 'string')) throw new ApiFailure(`${name} 应为文本列表`);
  return [...new Set(v as string[])];
}

function dateOnly(value: string): string | null {
  return /^\d{4}-\d{2}-\d{2}$/.test(value) && !Number.isNaN(Date.parse(value)) ? value : null;
}

interface DeliveryFile {
  fileName: string;
  base64: string;
}

/** Sends the text (and the file) of an event to the members and groups; one target per receiver. */
async function deliver(r: ApiRequest, selection: Selection, content: string, file: DeliveryFile | null) {
  const replies: Record<string, unknown> = {};
  let mediaId = '';
  if (file) {
    const up = await wecom(r, '/media/upload', { query: { type: 'file' }, body: { fileName: file.fileName, base64: file.base64 } });
    replies.media = up;
    if (up.errcode !== 0) throw new ApiFailure(`上传附件到企业微信失败：${wecomError(up)}`, 502);
    mediaId = text(up.media_id);
  }
  const messages = [{ msgtype: 'text', text: { content } }, ...(mediaId ? [{ msgtype: 'file', file: { media_id: mediaId } }] : [])];
  const targets: SendTarget[] = [];
  const now = Date.now();
  if (selection.selectedMemberIds.length) {
    const failed = new Map<string, [string, string]>();
    for (const m of messages) {
      const reply = await wecom(r, '/message/send', { body: { touser: selection.selectedMemberIds.join('|'), ...m } });
      replies[`member:${m.msgtype}`] = reply;
      const invalid = text(reply.invaliduser).split('|').filter(Boolean);
      for (const id of reply.errcode === 0 ? invalid : selection.selectedMemberIds) {
        if (!failed.has(id)) failed.set(id, [String(reply.errcode === 0 ? 60111 : reply.errcode), reply.errcode === 0 ? 'userid not found' : text(reply.errmsg)]);
      }
    }
    for (const id of selection.selectedMemberIds) {
      const f = failed.get(id);
      targets.push({ targetType: 'user', targetId: id, status: f ? 'failed' : 'success', errorCode: f?.[0] ?? '', errorMessage: f?.[1] ?? '', sentAt: f ? null : now });
    }
  }
  for (const chatid of selection.selectedGroupIds) {
    let failure: [string, string] | null = null;
    for (const m of messages) {
      const reply = await wecom(r, '/appchat/send', { body: { chatid, ...m } });
      replies[`group:${chatid}:${m.msgtype}`] = reply;
      if (reply.errcode !== 0 && !failure) failure = [String(reply.errcode), text(reply.errmsg)];
    }
    targets.push({ targetType: 'group', targetId: chatid, status: failure ? 'failed' : 'success', errorCode: failure?.[0] ?? '', errorMessage: failure?.[1] ?? '', sentAt: failure ? null : now });
  }
  return { targets, replies, mediaId };
}

export function wecomRoutes(data: WecomData): ApiRoute[] {
  return [
    {
      method: 'GET',
      path: '/qiye_weixin_api/member/list',
      handler: async (r) => {
        requireSuperAdmin(r);
        return ok({ members: await allMembers(r) });
      },
    },
    {
      method: 'POST',
      path: '/qiye_weixin_api/member_group/get',
      handler: async (r) => {
        const b = await body(r);
        const user = ownUser(r, b);
        const mine = new Set(user.groupDataSource);
        const chatids = textList(b.chatids ?? [], 'chatids').filter((id) => mine.has(id));
        if (!chatids.length) return ok({ groups: [] });
        const names = new Map((await allMembers(r)).map((m) => [m.userid, m.name]));
        const groups = (await Promise.all(chatids.map((id) => groupInfo(r, id, names)))).filter((g): g is WecomGroup => g !== null);
        return ok({ groups });
      },
    },
    {
      method: 'POST',
      path: '/qiye_weixin_api/member_group/create',
      handler: async (r) => {
        const b = await body(r);
        ownUser(r, b);
        const name = text(b.name).trim();
        if (!name) throw new ApiFailure('群名称不能为空');
        if ([...name].length > MAX_GROUP_NAME) throw new ApiFailure(`群名称不能超过${MAX_GROUP_NAME}个字符`);
        const owner = text(b.owner);
        const userlist = textList(b.userlist ?? [], 'userlist');
        if (!owner) throw new ApiFailure('缺少群主');
        const reply = await wecom(r, '/appchat/create', { body: { name, owner, userlist } });
        if (reply.errcode !== 0) throw new ApiFailure(`企业微信创建群聊失败：${wecomError(reply)}`, 502);
        return ok({ chatid: text(reply.chatid), name, owner, userlist }, '创建成功');
      },
    },
    {
      method: 'GET',
      path: '/wecom_group/member_data_source',
      handler: async (r) => ok({ memberDataSource: await notifiableMembers(r, data, requireUser(r)) }),
    },
    {
      method: 'POST',
      path: '/wecom_group/group_data_source',
      handler: async (r) => {
        const b = await body(r);
        const user = ownUser(r, b);
        const chatid = text(b.chatid).trim();
        if (!chatid) throw new ApiFailure('缺少群聊 chatid');
        const chat = await wecom(r, '/appchat/get', { query: { chatid } });
        if (chat.errcode !== 0) throw new ApiFailure(`群聊不存在：${chatid}`);
        if (!user.groupDataSource.includes(chatid)) user.groupDataSource.push(chatid);
        return ok({ groupDataSource: [...user.groupDataSource] }, '已追加');
      },
    },
    {
      method: 'GET',
      path: '/wecom_notifications/subscriptions',
      handler: (r) => {
        const user = requireUser(r);
        return ok({ items: data.subscriptions.map((s) => data.subscriptionItem(user.uniqueId, s)) });
      },
    },
    {
      method: 'PUT',
      path: '/wecom_notifications/subscriptions/:code',
      handler: async (r) => {
        const user = requireUser(r);
        const seed = data.subscription(r.http.params.code);
        if (!seed) throw new ApiFailure(`通知订阅不存在：${r.http.params.code}`, 404);
        const b = await body(r);
        const selection = { selectedMemberIds: textList(b.selectedMemberIds, 'selectedMemberIds'), selectedGroupIds: textList(b.selectedGroupIds, 'selectedGroupIds') };
        const allowedGroups = new Set(user.groupDataSource);
        const foreignGroups = selection.selectedGroupIds.filter((id) => !allowedGroups.has(id));
        if (foreignGroups.length) throw new ApiFailure(`群聊不属于当前用户：${foreignGroups.join('、')}`, 403);
        if (selection.selectedMemberIds.length) {
          const allowed = new Set((await notifiableMembers(r, data, user)).map((m) => m.userid));
          const outside = selection.selectedMemberIds.filter((id) => !allowed.has(id));
          if (outside.length) throw new ApiFailure(`成员不在可通知范围内：${outside.join('、')}`, 403);
        }
        data.setSelection(user.uniqueId, seed.subscriptionCode, selection);
        return ok(data.subscriptionItem(user.uniqueId, seed), '保存成功');
      },
    },
    {
      method: 'POST',
      path: '/wecom_notifications/events',
      handler: async (r) => {
        const user = requireUser(r);
        const b = await body(r);
        const eventId = text(b.eventId).trim();
        if (!eventId || eventId.length > MAX_EVENT_ID) throw new ApiFailure(`eventId 应为 1 到 ${MAX_EVENT_ID} 个字符`);
        const seed = data.subscription(text(b.eventCode));
        if (!seed) throw new ApiFailure(`未知的通知事件：${text(b.eventCode)}`);
        const occurredAt = Date.parse(text(b.occurredAt));
        if (Number.isNaN(occurredAt)) throw new ApiFailure('occurredAt 应为 ISO 8601 时间');
        const payload = isRecord(b.payload) ? b.payload : null;
        if (!payload) throw new ApiFailure('payload 应为对象');

        // The same event (same user, same eventId) is delivered once; a repeat gets the first outcome.
        const earlier = data.records.byKey(user.uniqueId, eventId);
        if (earlier) return ok({ ...data.records.outcome(earlier), duplicate: true }, '事件已处理');

        const retentionDays = Number(payload.retentionDays ?? 90);
        if (!Number.isInteger(retentionDays) || retentionDays < 1 || retentionDays > 3650) throw new ApiFailure('retentionDays 应为 1 到 3650 的整数');
        const fileName = text(payload.fileName).trim();
        const fileBase64 = text(payload.fileBase64);
        if ((fileName === '') !== (fileBase64 === '')) throw new ApiFailure('附件需要同时提供 fileName 和 fileBase64');
        if (fileBase64 && !/^[A-Za-z0-9+/]*={0,2}$/.test(fileBase64)) throw new ApiFailure('fileBase64 不是有效的 base64 文本');
        const content = text(payload.content) || text(payload.summary) || text(payload.title) || seed.label;
        const bizDate = dateOnly(text(payload.bizDate)) ?? SendRecords.dateText(occurredAt);
        const file = fileBase64 ? { fileName, base64: fileBase64 } : null;
        const selection = data.selection(user.uniqueId, seed.subscriptionCode);
        const receivers = selection.selectedMemberIds.length + selection.selectedGroupIds.length;
        const base = {
          userUniqueId: user.uniqueId,
          bizDate,
          bizType: seed.subscriptionCode,
          contentType: file ? (content ? 'mixed' : 'file') : 'text',
          summary: text(payload.summary) || text(payload.title),
          contentText: content,
          idempotencyKey: eventId,
          expiresAt: Date.now() + retentionDays * 86400000,
          source: text(b.source),
          aggregateId: text(b.aggregateId),
        };
        if (!receivers) {
          const rec = data.records.add({ ...base, status: 'canceled', errorMessage: '未选择接收对象，未发送', targets: [], attachments: file ? [{ fileName, base64: fileBase64, mediaId: '' }] : [], responsePayload: null });
          return ok(data.records.outcome(rec), '未选择接收对象');
        }
        const { targets, replies, mediaId } = await deliver(r, selection, content, file);
        const succeeded = targets.filter((t) => t.status === 'success').length;
        const status = succeeded === targets.length ? 'success' : succeeded > 0 ? 'partial_success' : 'failed';
        const failures = targets.filter((t) => t.status === 'failed').map((t) => `${t.targetId}: [${t.errorCode}] ${t.errorMessage}`);
        const rec = data.records.add({
          ...base,
          status,
          errorMessage: failures.join('\n'),
          targets,
          attachments: file ? [{ fileName, base64: fileBase64, mediaId }] : [],
          responsePayload: replies,
        });
        return ok(data.records.outcome(rec), status === 'success' ? '发送成功' : '发送完成');
      },
    },
  ];
}
