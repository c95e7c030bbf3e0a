// /user/ and /verifyCode/: sign-in, registration, password reset, codes, the current user, user admin.
import { ApiFailure, ok } from './envelope.js';
import { isRecord, requireUser, text, type ApiRequest, type ApiRoute } from './context.js';
import { ROLE_TEXT, type User } from './state.js';

const CODE_TYPES = new Set(['create', 'reset']);
const ADMIN_CODE_TYPES = new Set([
  'manage_membership_plan',
  'change_user_role',
  'recharge_member',
  'pause_member',
  'enable_user',
  'disable_user',
]);

function isAdmin(u: User): boolean {
  return u.role === 'super_admin_permission' || u.role === 'admin';
}

function requireAdmin(r: ApiRequest): User {
  const u = requireUser(r);
  if (!isAdmin(u)) throw new ApiFailure('没有权限执行该操作', 403);
  return u;
}

function checkNewPassword(password: string, confirm: string): void {
  if (password.length < 8) throw new ApiFailure('密码不能少于8位');
  if (password !== confirm) throw new ApiFailure('两次密码不一致');
}

function logCode(account: string, type: string, code: string): void {
  console.log(`[verifyCode] ${account} ${type} ${code}`);
}

async function body(r: ApiRequest): Promise<Record<string, unknown>> {
  const b = await r.http.json();
  if (!isRecord(b)) throw new ApiFailure('请求体格式错误');
  return b;
}

export const userRoutes: ApiRoute[] = [
  {
    method: 'POST',
    path: '/user/login',
    open: true,
    handler: (r) => {
      const account = r.query.get('account') ?? '';
      const password = r.query.get('password') ?? '';
      const user = r.state.findByAccount(account);
      if (!user || !r.state.checkPassword(user, password)) throw new ApiFailure('账号或密码错误');
      if (!user.isActive) throw new ApiFailure('账号已被禁用，请联系管理员');
      return ok(r.state.userRecord(user, r.state.issueToken(user)), '登录成功');
    },
  },
  {
    method: 'POST',
    path: '/user/createUser',
    open: true,
    handler: async (r) => {
      const b = await body(r);
      const account = text(b.account).trim();
      if (!account) throw new ApiFailure('账号不能为空');
      checkNewPassword(text(b.password), text(b.confirmPassword));
      if (r.state.findByAccount(account)) throw new ApiFailure('该账号已注册');
      if (!r.state.takeVerifyCode(account, 'create', text(b.code))) throw new ApiFailure('验证码错误或已过期');
      r.state.addUser({
        uniqueId: r.state.newId('u'),
        account,
        password: text(b.password),
        role: 'user',
        nickname: text(b.nickname),
        enterprise: null,
        isActive: true,
      });
      return ok(true, '注册成功');
    },
  },
  {
    method: 'POST',
    path: '/user/resetUserPassword',
    open: true,
    handler: (r) => {
      const account = r.query.get('account') ?? '';
      const password = r.query.get('password') ?? '';
      const user = r.state.findByAccount(account);
      if (!user) throw new ApiFailure('账号不存在');
      if (password.length < 8) throw new ApiFailure('密码不能少于8位');
      if (!r.state.takeVerifyCode(account, 'reset', r.query.get('code') ?? '')) throw new ApiFailure('验证码错误或已过期');
      r.state.setPassword(user, password);
      r.state.revokeTokens(user.uniqueId);
      return ok(true, '密码已重置');
    },
  },
  {
    method: 'POST',
    path: '/verifyCode/sendVerifyCode',
    open: true,
    handler: (r) => {
      const account = (r.query.get('account') ?? '').trim();
      const type = r.query.get('type') ?? '';
      if (!account) throw new ApiFailure('账号不能为空');
      if (!CODE_TYPES.has(type)) throw new ApiFailure('验证码类型错误');
      logCode(account, type, r.state.newVerifyCode(account, type));
      return ok(true, '验证码已发送');
    },
  },
  {
    method: 'POST',
    path: '/verifyCode/sendAdminVerifyCode',
    handler: (r) => {
      const admin = requireAdmin(r);
      const type = r.query.get('type') ?? '';
      if (!ADMIN_CODE_TYPES.has(type)) throw new ApiFailure('验证码类型错误');
      logCode(admin.account, type, r.state.newVerifyCode(admin.account, type));
      return ok(true, '验证码已发送至管理员邮箱');
    },
  },
  {
    method: 'GET',
    path: '/user/me',
    handler: (r) => ok(r.state.userRecord(requireUser(r), r.token)),
  },
  {
    method: 'POST',
    path: '/user/updateUserNickname',
    handler: async (r) => {
      const me = requireUser(r);
      const b = await body(r);
      const target = r.state.users.get(text(b.targetUserUniqueId));
      if (!target) throw new ApiFailure('用户不存在');
      if (target !== me && !isAdmin(me)) throw new ApiFailure('没有权限执行该操作', 403);
      const nickname = text(b.nickname).trim();
      if (!nickname || [...nickname].length > 64) throw new ApiFailure('昵称长度应为1-64个字符');
      target.nickname = nickname;
      return ok(true, '昵称更新成功');
    },
  },
  {
    method: 'GET',
    path: '/user/getUserList',
    handler: (r) => {
      requireAdmin(r);
      return ok([...r.state.users.values()].map((u) => ({ ...r.state.userRecord(u, ''), accessToken: undefined, isActive: u.isActive })));
    },
  },
  {
    method: 'GET',
    path: '/user/roleAllType',
    handler: () => ok(Object.entries(ROLE_TEXT).map(([value, label]) => ({ label, value }))),
  },
  {
    method: 'POST',
    path: '/user/updateUserRole',
    handler: async (r) => {
      const admin = requireAdmin(r);
      const b = await body(r);
      if (!r.state.takeVerifyCode(admin.account, 'change_user_role', text(b.verifyCode))) throw new ApiFailure('验证码错误或已过期');
      const target = r.state.users.get(text(b.targetUserUniqueId));
      if (!target) throw new ApiFailure('用户不存在');
      const role = text(b.targetRoleKey);
      if (!(role in ROLE_TEXT)) throw new ApiFailure('角色不存在');
      target.role = role;
      r.state.revokeTokens(target.uniqueId);
      return ok(true, '角色已更新');
    },
  },
  {
    method: 'POST',
    path: '/user/updateUserActive',
    handler: async (r) => {
      const admin = requireAdmin(r);
      const b = await body(r);
      const active = b.isActive === true;
      if (!r.state.takeVerifyCode(admin.account, active ? 'enable_user' : 'disable_user', text(b.verifyCode)))
        throw new ApiFailure('验证码错误或已过期');
      const target = r.state.users.get(text(b.targetUserUniqueId));
      if (!target) throw new ApiFailure('用户不存在');
      target.isActive = active;
      if (!active) r.state.revokeTokens(target.uniqueId);
      return ok(true, active ? '账号已启用' : '账号已停用');
    },
  },
  {
    method: 'POST',
    path: '/user/timeConfig',
    handler: async (r) => {
      const me = requireUser(r);
      const b = await body(r);
      for (const key of ['autoBill', 'autoSendExcel']) {
        const v = b[key];
        if (isRecord(v)) me.timeConfig[key] = { startTime: text(v.startTime), endTime: text(v.endTime) };
      }
      return ok(me.timeConfig, '时间配置已更新');
    },
  },
];
