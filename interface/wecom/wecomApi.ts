// WeCom (企业微信) requests of the server's "/qiye_weixin_api" paths.
import { apiClient, requestDataOr } from '../frame/api/client';

export interface WecomMember {
  userid: string;
  name: string;
  departments?: Array<{ id: number | string; name: string }>;
  [key: string]: unknown;
}

/** The enterprise's WeCom members ("获取成员列表"; a failure shows "获取成员列表异常" and is thrown on). */
export function listWecomMembers(): Promise<{ members: WecomMember[] }> {
  return requestDataOr('获取成员列表', apiClient.get<{ members: WecomMember[] }>('/qiye_weixin_api/member/list'), () => ({ members: [] }));
}
