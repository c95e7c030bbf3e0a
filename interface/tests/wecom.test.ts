import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { effectScope, nextTick } from 'vue';
import { flushPromises, mount } from '@vue/test-utils';
import Antd from 'ant-design-vue';
import GroupSelector from '../wecom/GroupSelector.vue';
import { useUserInfoStore } from '../frame/stores/user';
import { envelope, failure, feedbackSpies, freshPinia, scriptServer, type SentRequest } from './helpers';
import { useSubscriptionPickers } from '../wecom/subscriptionPickers';
import { createWecomGroup, listWecomMembers, saveSubscription, type WecomSubscription } from '../wecom/wecomApi';
import { publishWecomNotificationEvent, wecomEventCodes } from '../wecom/notificationEvents';
import { groupUserlist, mergeTicks, newGroupRecord } from '../wecom/selection';
import { buildListQuery, sendErrorText, statusTag, userText } from '../wecom/sendRecords';
import { listMessageSendRecords, listMyMessageSendRecords } from '../wecom/messageRecordsApi';
import MessageSendError from '../wecom/MessageSendError.vue';

const sub = (code: string, members: string[], groups: string[] = []): WecomSubscription => ({
  subscriptionCode: code,
  label: code,
  description: '',
  sensitive: false,
  enabled: members.length + groups.length > 0,
  selectedMemberIds: members,
  selectedGroupIds: groups,
});

interface Deferred {
  req: SentRequest;
  reply: (r: { body: unknown }) => void;
}

/** A server whose subscription list is fixed and whose saves wait until the test answers them. */
function subscriptionServer(items: WecomSubscription[]) {
  const saves: Deferred[] = [];
  scriptServer((req) => {
    if (req.method === 'GET') return envelope({ items });
    return new Promise((resolve) => saves.push({ req, reply: resolve }));
  });
  return saves;
}

const savedAs = (d: Deferred) => envelope({ ...sub(decodeURIComponent(d.req.url.split('/').pop()!), []), ...(d.req.data as object) });

async function startPickers() {
  const scope = effectScope();
  const pickers = scope.run(() => useSubscriptionPickers())!;
  await pickers.start();
  return { pickers, stop: () => scope.stop() };
}

describe('auto-save of notification receivers', () => {
  beforeEach(() => {
    freshPinia();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  });
  afterEach(() => vi.useRealTimers());

  it('loading and switching save nothing; three ticks within the quiet time make one save', async () => {
    const saves = subscriptionServer([sub('a', ['m1']), sub('b', ['m9'], ['g1'])]);
    const { pickers } = await startPickers();
    expect(pickers.tickedMembers.value).toEqual(['m1']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves).toHaveLength(0);

    for (const id of ['m2', 'm3', 'm4']) {
      pickers.tickedMembers.value.push(id);
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(saves).toHaveLength(0);
    expect(pickers.statusTag.value.text).toBe('等待自动保存');
    await vi.advanceTimersByTimeAsync(150);
    expect(saves).toHaveLength(1);
    expect(saves[0].req.data).toEqual({ selectedMemberIds: ['m1', 'm2', 'm3', 'm4'], selectedGroupIds: [] });
    expect(pickers.statusTag.value.text).toBe('正在自动保存');
    saves[0].reply(savedAs(saves[0]));
    await vi.advanceTimersByTimeAsync(0);
    expect(pickers.statusTag.value.text).toBe('已自动保存');

    await pickers.choose('b');
    expect([pickers.tickedMembers.value, pickers.tickedGroups.value]).toEqual([['m9'], ['g1']]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves).toHaveLength(1);
  });

  it('saves run one after another; an outdated reply is still what the server holds, so a later failure restores it', async () => {
    const spies = feedbackSpies();
    const saves = subscriptionServer([sub('a', ['m1'])]);
    const { pickers } = await startPickers();
    pickers.tickedMembers.value = ['m1', 'm2'];
    await vi.advanceTimersByTimeAsync(350);
    pickers.tickedMembers.value = ['m1', 'm2', 'm3'];
    await vi.advanceTimersByTimeAsync(350);
    // The second save waits for the first one's answer.
    expect(saves).toHaveLength(1);
    saves[0].reply(savedAs(saves[0]));
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toHaveLength(2);
    // The outdated answer changed nothing on the page.
    expect(pickers.subscriptions.value[0].selectedMemberIds).toEqual(['m1', 'm2', 'm3']);
    expect(pickers.statusTag.value.text).toBe('正在自动保存');

    saves[1].reply(failure('企业微信维护中'));
    await vi.advanceTimersByTimeAsync(0);
    // Restored to what the server holds (the first save), not to the choice loaded at start.
    expect(pickers.tickedMembers.value).toEqual(['m1', 'm2']);
    expect(pickers.subscriptions.value[0].selectedMemberIds).toEqual(['m1', 'm2']);
    expect(pickers.statusTag.value.text).toBe('自动保存失败，已恢复');
    expect(spies.error).toHaveBeenCalledWith({ message: '企业微信通知自动保存失败', description: '已恢复为上一次保存成功的选择，请稍后重试。', conditions: [expect.any(String)] });
    // The restore itself is not saved; the next change is.
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves).toHaveLength(2);
    pickers.tickedGroups.value = ['g1'];
    await vi.advanceTimersByTimeAsync(350);
    expect(saves).toHaveLength(3);
    expect(pickers.statusTag.value.text).toBe('正在自动保存');
  });

  it('a failure of an outdated save changes nothing: the newer save decides', async () => {
    const spies = feedbackSpies();
    const saves = subscriptionServer([sub('a', [])]);
    const { pickers } = await startPickers();
    pickers.tickedMembers.value = ['m1'];
    await vi.advanceTimersByTimeAsync(350);
    pickers.tickedMembers.value = ['m1', 'm2'];
    await nextTick();
    saves[0].reply(failure('超时'));
    await vi.advanceTimersByTimeAsync(350);
    expect(pickers.tickedMembers.value).toEqual(['m1', 'm2']);
    expect(spies.error).not.toHaveBeenCalled();
    saves[1].reply(savedAs(saves[1]));
    await vi.advanceTimersByTimeAsync(0);
    expect(pickers.statusTag.value.text).toBe('已自动保存');
  });

  it('a save waiting for a subscription left behind goes to it, under its URL-encoded code; pending saves flush when the page goes', async () => {
    const saves = subscriptionServer([sub('x/y z', []), sub('b', ['m5'])]);
    const { pickers } = await startPickers();
    pickers.tickedMembers.value = ['m1'];
    await nextTick();
    await pickers.choose('b');
    expect(pickers.tickedMembers.value).toEqual(['m5']);
    await vi.advanceTimersByTimeAsync(350);
    expect(saves.map((s) => [s.req.method, s.req.url, s.req.data])).toEqual([
      ['PUT', '/wecom_notifications/subscriptions/x%2Fy%20z', { selectedMemberIds: ['m1'], selectedGroupIds: [] }],
    ]);
    saves[0].reply(savedAs(saves[0]));

    pickers.tickedGroups.value = ['g7'];
    await nextTick();
    await nextTick();
    void pickers.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toHaveLength(2);
    expect(saves[1].req.url).toBe('/wecom_notifications/subscriptions/b');
  });
});

describe('WeCom calls', () => {
  beforeEach(() => freshPinia());

  it('raise with 异常 (the error goes on as its text), raise with 失败, and the quiet save', async () => {
    const spies = feedbackSpies();
    scriptServer(() => failure('只有超级管理员可以查看'));
    await expect(listWecomMembers()).rejects.toThrow(/^Error: 只有超级管理员可以查看$/);
    expect(spies.error).toHaveBeenLastCalledWith({ message: '获取成员列表异常', description: 'Error: 只有超级管理员可以查看', conditions: [expect.any(String)] });
    await expect(publishWecomNotificationEvent({ eventId: 'e', eventCode: wecomEventCodes.autoBillPackageReport, source: 's', aggregateId: 'a', occurredAt: '', payload: {} })).rejects.toThrow('只有超级管理员可以查看');
    expect(spies.error).toHaveBeenLastCalledWith({ message: '发布企业微信通知事件失败', description: '只有超级管理员可以查看' });
    spies.error.mockClear();
    await expect(saveSubscription('a', { selectedMemberIds: [], selectedGroupIds: [] }, { notifyError: false })).rejects.toThrow();
    expect(spies.error).not.toHaveBeenCalled();

    scriptServer(() => envelope(null, { msg: 'ok' }));
    await expect(publishWecomNotificationEvent({ eventId: 'e', eventCode: wecomEventCodes.autoBillPackageReport, source: 's', aggregateId: 'a', occurredAt: '', payload: {} })).rejects.toThrow('发布企业微信通知事件');
    scriptServer(() => envelope({ name: 'x' }));
    await expect(createWecomGroup({ userUniqueId: 'u', name: 'x', owner: 'o', userlist: ['o'] })).rejects.toThrow('接口未返回 chatid');
  });

  it('a new group: the owner first, then the chosen members, without repeats; names from the member list', () => {
    expect(groupUserlist('Owner', ['A', 'B'])).toEqual(['Owner', 'A', 'B']);
    expect(groupUserlist('Owner', ['A', 'Owner', 'B', 'A'])).toEqual(['Owner', 'A', 'B']);
    const g = newGroupRecord('wrX', '周报群', 'Owner', ['Owner', 'A'], [{ userid: 'A', name: '甲', departments: [] }]);
    expect(g).toEqual({ chatid: 'wrX', name: '周报群', ownerUserid: 'Owner', ownerName: 'Owner', memberCount: 2, members: [{ userid: 'Owner', name: 'Owner' }, { userid: 'A', name: '甲' }] });
  });

  it('ticks under a search: the table speaks for the rows it shows, hidden ticks stay', () => {
    expect(mergeTicks(['a', 'b', 'c'], ['b', 'c', 'd'], ['c', 'd'])).toEqual(['a', 'c', 'd']);
    expect(mergeTicks(['a'], [], [])).toEqual(['a']);
  });
});

describe('send records', () => {
  it.each([
    ['code and message', ' 60111 ', ' userid not found ', '[60111] userid not found'],
    ['message already led by its code', '86008', '[86008] 该群聊已解散', '[86008] 该群聊已解散'],
    ['code only', '301002', '  ', '[301002]'],
    ['message only', '', '网络超时\n请稍后重试', '网络超时\n请稍后重试'],
    ['neither', null, null, ''],
  ])('delivery error text: %s', (_n, code, message, text) => {
    expect(sendErrorText(code, message)).toBe(text);
  });

  it('MessageSendError shows server text as text, never as HTML, and "-" when empty', () => {
    const stubs = { 'a-tooltip': { template: '<span class="tip"><slot /></span>' } };
    const shown = mount(MessageSendError, { props: { code: '1', message: '<b>x</b>\n第二行' }, global: { stubs } });
    expect(shown.find('.message-send-error').text()).toBe('[1] <b>x</b>\n第二行');
    expect(shown.find('b').exists()).toBe(false);
    const empty = mount(MessageSendError, { props: { code: ' ', message: '' }, global: { stubs } });
    expect(empty.text()).toBe('-');
  });

  it('status tags and the sending user', () => {
    expect([statusTag('partial_success'), statusTag('unknown')]).toEqual([
      { label: '部分成功', color: 'orange' },
      { label: 'unknown', color: 'default' },
    ]);
    expect([
      userText({ userNickname: '甲', userAccount: 'a@b' }),
      userText({ userAccount: 'a@b' }),
      userText({ userUniqueId: 'u-1' }),
      userText({}),
    ]).toEqual(['甲 / a@b', 'a@b', 'u-1', '-']);
  });

  it('both list queries: empty selects and dates left out, text fields always sent, user fields on the admin page only', async () => {
    freshPinia();
    const sent = scriptServer(() => envelope({ items: [], total: 0 }));
    const blank = { dates: null, userKeyword: '  ', keyword: '' };
    await listMyMessageSendRecords(buildListQuery(blank, 3, 20, null));
    await listMessageSendRecords(
      buildListQuery({ dates: ['2026-01-01', '2026-02-01'], bizType: 't', contentType: 'excel', status: 'failed', userKeyword: ' 张 ', keyword: ' 报告 ' }, 1, 50, { uniqueId: 'u-super' }),
    );
    expect(sent.map((r) => [r.url, r.params])).toEqual([
      ['/message_send_record/my/list', { page: 3, pageSize: 20, sendChannel: 'wecom', keyword: '' }],
      [
        '/message_send_record/list',
        {
          page: 1,
          pageSize: 50,
          sendChannel: 'wecom',
          keyword: '报告',
          userUniqueId: 'u-super',
          userKeyword: '张',
          bizDateStart: '2026-01-01',
          bizDateEnd: '2026-02-01',
          bizType: 't',
          contentType: 'excel',
          status: 'failed',
        },
      ],
    ]);
  });
});

describe('the notification groups follow the user record', () => {
  it('read again with other groups (the record read at start after the page was made), they load again; the same groups load nothing', async () => {
    const pinia = freshPinia();
    const user = useUserInfoStore();
    user.applyUserRecord({ uniqueId: 'u1', accessToken: 't', groupDataSource: ['c1'] });
    const sent = scriptServer((req) =>
      envelope({ groups: (req.data as { chatids: string[] }).chatids.map((chatid) => ({ chatid, name: `群-${chatid}`, memberCount: 1, members: [] })) }),
    );
    const wrapper = mount(GroupSelector, { props: { modelValue: [] }, global: { plugins: [Antd, pinia] } });
    await flushPromises();
    user.applyUserRecord({ groupDataSource: ['c2', 'c1'] });
    await flushPromises();
    user.applyUserRecord({ groupDataSource: ['c1', 'c2'] });
    await flushPromises();
    user.applyUserRecord({ groupDataSource: [] });
    await flushPromises();
    expect(sent.map((r) => r.data)).toEqual([{ chatids: ['c1'] }, { chatids: ['c2', 'c1'] }]);
    expect(wrapper.emitted('loaded')!.map(([groups]) => (groups as Array<{ chatid: string }>).map((g) => g.chatid))).toEqual([['c1'], ['c2', 'c1'], []]);
    wrapper.unmount();
  });
});
