// WeCom requests: the member directory (organisation administration uses it too), the user's
// group chats and their creation, the members the user may notify, and the notification
// subscriptions. The directory and group calls raise with "{operation}异常"; the subscription
// calls with "{operation}失败".
import { apiClient } from '../frame/api/client';
import { failOperation, raiseOperation } from '../frame/api/operations';

export interface WecomDepartment {
  id: number | string;
  name: string;
}

export interface WecomMember {
  userid: string;
  name: string;
  departments: WecomDepartment[];
}

export interface WecomGroupMember {
  userid: string;
  name: string;
}

export interface WecomGroup {
  chatid: string;
  name: string;
  ownerUserid: string;
  ownerName: string;
  memberCount: number;
  members: WecomGroupMember[];
}

export interface WecomSelection {
  selectedMemberIds: string[];
  selectedGroupIds: string[];
}

export interface WecomSubscription extends WecomSelection {
  subscriptionCode: string;
  label: string;
  description: string;
  sensitive: boolean;
  enabled: boolean;
}

export interface WecomGroupCreation {
  userUniqueId: string;
  name: string;
  owner: string;
  userlist: string[];
}

const raise = <T>(operation: string, request: () => ReturnType<typeof apiClient.get<T>>) =>
  raiseOperation<T>(operation, request, { requireData: false, rethrow: 'text' });

/** Every member of the WeCom directory (super administrators only). */
export function listWecomMembers(): Promise<{ members: WecomMember[] }> {
  return raise('获取成员列表', () => apiClient.get<{ members: WecomMember[] }>('/qiye_weixin_api/member/list'));
}

export function getWecomGroups(chatids: string[]): Promise<{ groups: WecomGroup[] }> {
  return raise('获取内部成员群聊信息', () => apiClient.post<{ groups: WecomGroup[] }>('/qiye_weixin_api/member_group/get', { chatids }, { reads: true }));
}

export async function createWecomGroup(request: WecomGroupCreation): Promise<{ chatid: string; [key: string]: unknown }> {
  return raise('创建内部群', async () => {
    const reply = await apiClient.post<{ chatid?: string }>('/qiye_weixin_api/member_group/create', request, { retry: request.name });
    if (reply?.ok === true && !reply.data?.chatid) return { ...reply, ok: false, msg: '接口未返回 chatid' };
    return reply;
  }) as Promise<{ chatid: string }>;
}

export function getMemberDataSource(): Promise<{ memberDataSource: WecomMember[] }> {
  return raise('获取企业微信成员数据源', () => apiClient.get<{ memberDataSource: WecomMember[] }>('/wecom_group/member_data_source'));
}

export function appendGroupDataSource(userUniqueId: string, chatid: string): Promise<unknown> {
  return raise('追加企业微信群数据源', () => apiClient.post('/wecom_group/group_data_source', { userUniqueId, chatid }, { retry: chatid }));
}

export async function listSubscriptions(): Promise<WecomSubscription[]> {
  const data = await failOperation('读取企业微信通知配置', () => apiClient.get<{ items?: WecomSubscription[] }>('/wecom_notifications/subscriptions'));
  return data?.items ?? [];
}

export function saveSubscription(code: string, selection: WecomSelection, options: { notifyError?: boolean } = {}): Promise<WecomSubscription> {
  return failOperation(
    '保存企业微信通知配置',
    () => apiClient.put<WecomSubscription>(`/wecom_notifications/subscriptions/${encodeURIComponent(code)}`, selection),
    { requireData: true, notifyError: options.notifyError },
  );
}
