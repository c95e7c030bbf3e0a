// Stand-in for WeCom (企业微信) under "/wecom/cgi-bin/", in the shape of its server API: the member
// directory, application group chats (create, get, send) and application messages to members.
// Directory and groups come from fixtures/wecom.json; messages sent are kept in memory and can be
// read back through /__control/wecom-messages (tests); /__control/wecom-refusals makes WeCom refuse
// the messages to some receivers. Replies are {errcode, errmsg, ...}.
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { sendJson, type App, type Face, type RequestContext } from '../app.js';

export const WECOM_PREFIX = '/wecom/cgi-bin';

interface Member {
  userid: string;
  name: string;
  department: number[];
}

interface Chat {
  chatid: string;
  name: string;
  owner: string;
  userlist: string[];
}

interface Directory {
  departments: Array<{ id: number; name: string }>;
  members: Member[];
  groups: Chat[];
}

interface SentMessage {
  to: { touser?: string; chatid?: string };
  msgtype: string;
  content: unknown;
}

const reply = (ctx: RequestContext, errcode: number, errmsg: string, extra: Record<string, unknown> = {}) =>
  sendJson(ctx.res, 200, { errcode, errmsg, ...extra });

const MAX_CHAT_NAME = 50;

export const face: Face = {
  name: 'wecom',
  register(app: App) {
    const dir = JSON.parse(readFileSync(join(app.options.fixturesDir, 'wecom.json'), 'utf8')) as Directory;
    const members = new Map(dir.members.map((m) => [m.userid, m]));
    const chats = new Map(dir.groups.map((g) => [g.chatid, { ...g, userlist: [...g.userlist] }]));
    const media = new Map<string, { fileName: string; size: number }>();
    const sent: SentMessage[] = [];
    /** Receivers (user ids, chat ids) whose messages WeCom refuses; set by tests. */
    const refused = new Set<string>();

    app.route('GET', `${WECOM_PREFIX}/department/list`, (ctx) => reply(ctx, 0, 'ok', { department: dir.departments }));

    app.route('GET', `${WECOM_PREFIX}/user/list`, (ctx) =>
      reply(ctx, 0, 'ok', { userlist: [...members.values()].map((m) => ({ userid: m.userid, name: m.name, department: m.department })) }),
    );

    app.route('POST', `${WECOM_PREFIX}/appchat/create`, async (ctx) => {
      const b = (await ctx.json()) as Record<string, unknown>;
      const name = typeof b.name === 'string' ? b.name.trim() : '';
      const owner = typeof b.owner === 'string' ? b.owner : '';
      const userlist = Array.isArray(b.userlist) ? [...new Set(b.userlist.map(String))] : [];
      if (!name || [...name].length > MAX_CHAT_NAME) return reply(ctx, 86215, 'chat name invalid');
      if (userlist.length < 2) return reply(ctx, 86216, 'chat member count less than 2');
      const unknown = [...userlist, ...(owner ? [owner] : [])].filter((id) => !members.has(id));
      if (unknown.length) return reply(ctx, 60111, `userid not found: ${unknown.join('|')}`);
      if (owner && !userlist.includes(owner)) return reply(ctx, 86217, 'owner must be a chat member');
      const chatid = `wrOg${randomBytes(8).toString('hex')}`;
      chats.set(chatid, { chatid, name, owner: owner || userlist[0], userlist });
      reply(ctx, 0, 'ok', { chatid });
    });

    app.route('GET', `${WECOM_PREFIX}/appchat/get`, (ctx) => {
      const chat = chats.get(ctx.url.searchParams.get('chatid') ?? '');
      if (!chat) return reply(ctx, 86003, 'chat not found');
      reply(ctx, 0, 'ok', { chat_info: chat });
    });

    app.route('POST', `${WECOM_PREFIX}/media/upload`, async (ctx) => {
      const b = (await ctx.json()) as Record<string, unknown>;
      const fileName = typeof b.fileName === 'string' ? b.fileName : '';
      const data = typeof b.base64 === 'string' ? b.base64 : '';
      if (!fileName || !data) return reply(ctx, 44001, 'empty media data');
      const id = `3a${randomBytes(12).toString('hex')}`;
      media.set(id, { fileName, size: Buffer.from(data, 'base64').length });
      reply(ctx, 0, 'ok', { type: 'file', media_id: id, created_at: String(Math.floor(Date.now() / 1000)) });
    });

    const content = (b: Record<string, unknown>) => (b.msgtype === 'file' ? b.file : b.text);
    const badMedia = (b: Record<string, unknown>) =>
      b.msgtype === 'file' && !media.has(String((b.file as Record<string, unknown> | undefined)?.media_id ?? ''));

    app.route('POST', `${WECOM_PREFIX}/message/send`, async (ctx) => {
      const b = (await ctx.json()) as Record<string, unknown>;
      if (badMedia(b)) return reply(ctx, 40007, 'invalid media_id');
      const ids = String(b.touser ?? '').split('|').filter(Boolean);
      const invalid = ids.filter((id) => !members.has(id) || refused.has(id));
      const valid = ids.filter((id) => members.has(id) && !refused.has(id));
      if (valid.length) sent.push({ to: { touser: valid.join('|') }, msgtype: String(b.msgtype), content: content(b) });
      if (!valid.length) return reply(ctx, 81013, 'all touser invalid', { invaliduser: invalid.join('|') });
      reply(ctx, 0, 'ok', { invaliduser: invalid.join('|') });
    });

    app.route('POST', `${WECOM_PREFIX}/appchat/send`, async (ctx) => {
      const b = (await ctx.json()) as Record<string, unknown>;
      if (badMedia(b)) return reply(ctx, 40007, 'invalid media_id');
      const chatid = String(b.chatid ?? '');
      if (!chats.has(chatid)) return reply(ctx, 86003, 'chat not found');
      if (refused.has(chatid)) return reply(ctx, 86008, 'chat member not in chat');
      sent.push({ to: { chatid }, msgtype: String(b.msgtype), content: content(b) });
      reply(ctx, 0, 'ok');
    });

    if (process.env.BRIVANE_SERVER_CONTROL === '1') {
      app.route('GET', '/__control/wecom-messages', (ctx) => sendJson(ctx.res, 200, { messages: sent }));
      // A refusal rule: messages to these receivers fail from now on (an empty list lifts it).
      app.route('POST', '/__control/wecom-refusals', async (ctx) => {
        const b = (await ctx.json()) as { receivers?: unknown };
        refused.clear();
        for (const id of Array.isArray(b.receivers) ? b.receivers : []) refused.add(String(id));
        sendJson(ctx.res, 200, { ok: true });
      });
    }
  },
};
