// WeCom (企业微信) paths. GET /qiye_weixin_api/member/list answers the member list from
// fixtures/wecom.json; nothing here reaches WeCom.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ok } from './envelope.js';
import { requireUser, type ApiRoute } from './context.js';
import type { WecomMember } from './state.js';

export function wecomRoutes(fixturesDir: string): ApiRoute[] {
  const fixture = JSON.parse(readFileSync(join(fixturesDir, 'wecom.json'), 'utf8')) as { members: WecomMember[] };
  return [
    {
      method: 'GET',
      path: '/qiye_weixin_api/member/list',
      handler: (r) => {
        requireUser(r);
        return ok({ members: fixture.members });
      },
    },
  ];
}
