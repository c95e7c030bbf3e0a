// /user/ and /verifyCode/: sign-in, registration, password reset, codes, the current user, user admin.
import { ApiFailure, ok } from './envelope.js';
import { isRecord, jsonBody as body, requireSuperAdmin, requireUser, SUPER_ADMIN, takeAdminCode, text, type ApiRoute } from './context.js';
import { ROLE_TEXT } from './state.js';

const CODE_TYPES = new Set(['create', 'reset']);
const ADMIN_CODE_TYPES = new Set([
  'manage_membership_plan',
  'change_user_role',
  'recharge_member',
  'pause_member',
  'enable_user',
  'disable_user',
]);

function checkNewPassword(password: string, confirm: string): void {
  if (password.length < 8) throw new ApiFailure('密码不能少于8位');
  if (password !== confirm) throw new ApiFailure('两次密码不一致');
}

function logCode(account: string, type: string, code: string): void {
  console.log(`[verifyCode] ${account} ${type} ${code}`);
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
      const admin = requireSuperAdmin(r);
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
      if (target !== me && me.role !== SUPER_ADMIN) throw new ApiFailure('没有权限执行该操作', 403);
      const nickname = text(b.nickname).trim();
      if (!nickname || [...nickname].length > 64) throw new ApiFailure('昵称长度应为1-64个字符');
      target.nickname = nickname;
      return ok({ userUniqueId: target.uniqueId, nickname }, '昵称更新成功');
    },
  },
  {
    method: 'GET',
    path: '/user/getUserList',
    handler: (r) => {
      requireSuperAdmin(r);
      return ok(
        [...r.state.users.values()].map((u) => {
          const { accessToken: _token, uniqueId, ...record } = r.state.userRecord(u, '');
          return { ...record, userUniqueId: uniqueId, uniqueId, createdAt: u.createdAt, isActive: u.isActive };
        }),
      );
    },
  },
  {
    method: 'GET',
    path: '/user/roleAllType',
    handler: (r) => {
      requireSuperAdmin(r);
      return ok(Object.entries(ROLE_TEXT).map(([value, label]) => ({ label, value })));
    },
  },
  {
    method: 'POST',
    path: '/user/updateUserRole',
    handler: async (r) => {
      const admin = requireSuperAdmin(r);
      const b = await body(r);
      const target = r.state.users.get(text(b.targetUserUniqueId));
      if (!target) throw new ApiFailure('用户不存在');
      // A super administrator's role (the caller's own included) is not changed from here.
      if (target.role === SUPER_ADMIN) throw new ApiFailure('不能修改超级管理员的角色', 403);
      const role = text(b.targetRoleKey);
      if (!(role in ROLE_TEXT)) throw new ApiFailure('角色不存在');
      takeAdminCode(r, admin, 'change_user_role', b.verifyCode);
      target.role = role;
      r.state.revokeTokens(target.uniqueId);
      return ok({ userUniqueId: target.uniqueId, role, roleText: ROLE_TEXT[role] }, '角色已更新');
    },
  },
  {
    method: 'POST',
    path: '/user/updateUserActive',
    handler: async (r) => {
      const admin = requireSuperAdmin(r);
      const b = await body(r);
      if (typeof b.isActive !== 'boolean') throw new ApiFailure('启用状态应为布尔值');
      const active = b.isActive;
      const target = r.state.users.get(text(b.targetUserUniqueId));
      if (!target) throw new ApiFailure('用户不存在');
      if (target === admin) throw new ApiFailure('不能修改自己的账号状态', 403);
      takeAdminCode(r, admin, active ? 'enable_user' : 'disable_user', b.verifyCode);
      target.isActive = active;
      if (!active) r.state.revokeTokens(target.uniqueId);
      return ok({ userUniqueId: target.uniqueId, isActive: active }, active ? '账号已启用' : '账号已停用');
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
