// The user API: sign-in, registration, password reset, verification codes, the current user and
// user attributes. Report-style calls show "<operation>错误" / "<operation>异常" and return nothing;
// raise-style calls show "<operation>异常" and throw.
import { apiClient, type ApiEnvelope } from './client';
import { raiseOperation, reportOperation } from './operations';
import type { UserInfo } from '../stores/user';

/** Local-storage key of the account of the last successful sign-in. */
export const LAST_LOGIN_ACCOUNT_KEY = 'brivane:lastLoginAccount';

export type UserRecord = Partial<UserInfo> & Record<string, unknown>;

const reportStyle = <T>(operation: string, request: () => Promise<ApiEnvelope>, result: (r: ApiEnvelope) => T, noticeKey?: string) =>
  reportOperation(operation, request, result, { successToast: true, noticeKey });

/** The key of a failed sign-in's notice: the next successful sign-in closes it. */
export const SIGN_IN_NOTICE_KEY = 'brivane:sign-in';

const raiseStyle = <T>(operation: string, request: () => Promise<ApiEnvelope<T>>, keepError = false) =>
  raiseOperation(operation, request, { rethrow: keepError ? 'same' : 'message' });

export function userLogin(account: string, password: string): Promise<UserRecord | undefined> {
  return reportStyle(
    '用户登录',
    () => apiClient.post('/user/login', {}, { params: { account, password } }),
    (r) => r.data as UserRecord,
    SIGN_IN_NOTICE_KEY,
  );
}

export interface RegistrationForm {
  account: string;
  code: string;
  password: string;
  confirmPassword: string;
  nickname: string;
}

export function createUser(form: RegistrationForm): Promise<true | undefined> {
  return reportStyle('用户注册', () => apiClient.post('/user/createUser', { ...form }, { retry: form.account }), () => true as const);
}

export function resetUserPassword(account: string, password: string, code: string): Promise<true | undefined> {
  return reportStyle('重置用户密码', () => apiClient.post('/user/resetUserPassword', {}, { params: { account, password, code }, retry: account }), () => true as const);
}

export type VerifyCodeType =
  | 'create'
  | 'reset'
  | 'manage_membership_plan'
  | 'change_user_role'
  | 'recharge_member'
  | 'pause_member'
  | 'enable_user'
  | 'disable_user';

export function sendVerifyCode(account: string, type: VerifyCodeType): Promise<true | undefined> {
  return reportStyle('邮件发送', () => apiClient.post('/verifyCode/sendVerifyCode', {}, { params: { account, type }, retry: `${type} ${account}` }), () => true as const);
}

export function sendAdminVerifyCode(type: VerifyCodeType): Promise<true | undefined> {
  return reportStyle('邮件发送', () => apiClient.post('/verifyCode/sendAdminVerifyCode', {}, { params: { type }, retry: type }), () => true as const);
}

export function getCurrentUser(): Promise<UserRecord> {
  return raiseStyle('获取当前用户', () => apiClient.get<UserRecord>('/user/me'), true);
}

export function getUserList(): Promise<UserRecord[]> {
  return raiseStyle('获取用户列表', () => apiClient.get<UserRecord[]>('/user/getUserList'));
}

export function getRoleAllType(): Promise<Array<{ label: string; value: string }>> {
  return raiseStyle('获取用户角色所有类型', () => apiClient.get<Array<{ label: string; value: string }>>('/user/roleAllType'));
}

export function updateUserRole(body: { targetUserUniqueId: string; targetRoleKey: string; verifyCode: string }): Promise<unknown> {
  return raiseStyle('更新用户角色', () => apiClient.post('/user/updateUserRole', body, { retry: body.targetUserUniqueId }));
}

export function updateUserActive(body: { targetUserUniqueId: string; isActive: boolean; verifyCode: string }): Promise<unknown> {
  return raiseStyle('更新用户启用状态', () => apiClient.post('/user/updateUserActive', body, { retry: body.targetUserUniqueId }));
}

export function updateUserTimeConfig(_userUniqueId: string, body: Record<string, { startTime: string; endTime: string }>): Promise<unknown> {
  return raiseStyle('更新用户时间配置', () => apiClient.post('/user/timeConfig', body, { retry: Object.keys(body).join() }));
}

export function updateUserNickname(body: { targetUserUniqueId: string; nickname: string }): Promise<unknown> {
  return raiseStyle('更新昵称', () => apiClient.post('/user/updateUserNickname', body, { retry: body.targetUserUniqueId }));
}
