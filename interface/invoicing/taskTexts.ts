// What the user reads of the sidecar's task events: authentication stage labels and colours, the
// Chinese texts of the sidecar's known error messages, action labels and one feed line per event.
import { formatShortDateTime } from '../frame/format';
import { parseSellerInfo } from './sellerInfo';
import type { TaskEvent } from './taskTypes';

export type TagColor = 'default' | 'blue' | 'orange' | 'red' | 'green';

const STAGES: Record<string, [string, TagColor]> = {
  login_required: ['需要税局扫码登录', 'default'],
  login_qrcode_created: ['等待扫码登录', 'blue'],
  login_qrcode_pending: ['等待扫码登录', 'blue'],
  login_waiting: ['等待扫码', 'blue'],
  login_qrcode_refreshing: ['正在刷新登录二维码', 'blue'],
  login_qrcode_expired: ['登录二维码已失效，正在刷新', 'orange'],
  login_timeout: ['税局登录等待超时，正在刷新二维码', 'orange'],
  login_qrcode_refresh_error: ['登录二维码刷新失败，请手动刷新', 'orange'],
  login_qrcode_api_error: ['登录二维码接口异常', 'red'],
  login_qrcode_decrypt_error: ['登录二维码响应解密失败', 'red'],
  login_qrcode_extract_error: ['登录二维码字段缺失', 'red'],
  login_verified: ['扫码已通过，等待税局登录态写入', 'blue'],
  login_ready: ['税局登录态已就绪', 'green'],
  face_auth_required: ['开票需要人脸认证', 'orange'],
  face_qrcode_created: ['开票需要扫码认证', 'orange'],
  face_auth_waiting: ['等待人脸认证', 'blue'],
  face_qrcode_refreshing: ['正在刷新人脸认证二维码', 'blue'],
  face_auth_expired: ['人脸认证二维码过期', 'orange'],
  face_qrcode_refresh_error: ['人脸认证二维码刷新失败', 'orange'],
  face_qrcode_error: ['开票认证二维码接口异常', 'red'],
  face_qrcode_missing: ['未找到开票认证二维码', 'red'],
  face_auth_passed: ['人脸通过', 'green'],
};

function stageEntry(stage: unknown): [string, TagColor] | undefined {
  return typeof stage === 'string' && Object.prototype.hasOwnProperty.call(STAGES, stage) ? STAGES[stage] : undefined;
}

export function authStageLabel(stage: unknown): string {
  return stageEntry(stage)?.[0] ?? '未检测';
}

export function authStageColor(stage: unknown): TagColor {
  return stageEntry(stage)?.[1] ?? 'default';
}

type Rule = [(text: string) => boolean, string];
const contains =
  (...parts: string[]) =>
  (text: string) =>
    parts.some((p) => text.includes(p));

const ERROR_RULES: Rule[] = [
  [contains('invoice precheck'), '开票前检查失败'],
  [contains('invoice issue runtime returned invalid result'), '开票运行时返回结果异常'],
  [contains('invoice issue response missing Response.Data'), '开票接口未返回有效结果'],
  [(t) => t === 'rs_tax login timeout', '税局登录等待超时，正在刷新二维码'],
  [contains('rs_tax invoice runtime not ready', 'runtime not ready'), '税局发票页面运行环境未就绪'],
  [contains('invoice payload must be object'), '开票参数格式不正确'],
  [contains('invoice sellerInfo is not ready'), '销售方信息未就绪，请完成登录并等待销售方接口响应后再次开票'],
  [contains('taxation session is not ready'), '税局登录态未就绪'],
];

/** The sidecar's known English messages in Chinese; any other text comes back trimmed. */
export function translateAutomationError(input: unknown): string {
  if (typeof input !== 'string') return '';
  const text = input.trim();
  if (!text) return '';
  for (const [test, result] of ERROR_RULES) if (test(text)) return result;
  return text;
}

/** The text of a failure, translated. */
export function translatedErrorText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error ?? '');
  return translateAutomationError(text) || text;
}

const ACTIONS: Record<string, string> = { issue: '开具发票' };

export function actionLabel(code: unknown): string {
  return typeof code === 'string' && Object.prototype.hasOwnProperty.call(ACTIONS, code) ? ACTIONS[code] : '-';
}

function timeOf(event: TaskEvent): string {
  const created = event.createdAt;
  if (typeof created === 'string' || typeof created === 'number') {
    const d = new Date(created);
    if (!Number.isNaN(d.getTime())) return formatShortDateTime(d);
  }
  return formatShortDateTime();
}

function eventText(event: TaskEvent): string {
  const kind = event.event;
  const message = typeof event.message === 'string' ? event.message : '';
  if (kind === 'site_auth') return translateAutomationError(message) || `认证状态：${authStageLabel(event.stage)}`;
  if (kind === 'network_response') {
    if (event.apiCode !== 'seller_info') return '';
    if (event.businessOk === true && !parseSellerInfo(event)) return '销售方资料已响应，未解析到销售方字段';
    if (event.businessOk === true) return '销售方资料 已获取';
    const code = event.code === undefined || event.code === null || event.code === '' ? 503 : event.code;
    return `销售方资料 异常，状态码 ${String(code)}`;
  }
  if (kind === 'network_response_error') return '接口监听失败';
  if (message.trim()) return translateAutomationError(message);
  switch (kind) {
    case 'queued':
      return '任务已排队';
    case 'running':
      return '任务执行中';
    case 'completed':
      return '任务已完成';
    case 'cancelled':
      return '任务已取消';
    case 'failed': {
      const error = event.error && typeof event.error === 'object' ? (event.error as Record<string, unknown>) : {};
      const text = translateAutomationError(error.message) || '任务执行失败';
      const hasResponse = error.response !== undefined && error.response !== null;
      return hasResponse ? `${text}（已返回原始响应）` : text;
    }
    default:
      return '状态已更新';
  }
}

/** One feed line for a task event ("" when the event is not shown). */
export function taskEventLine(event: TaskEvent): string {
  const text = eventText(event);
  if (!text) return '';
  const label = actionLabel(event.actionCode);
  return `[${timeOf(event)}] 【${label === '-' ? '任务' : label}】 ${text}`;
}

/** A note of the workbench's own, stamped with the current time. */
export function localNoteLine(note: string): string {
  return `[${formatShortDateTime()}] ${note}`;
}
