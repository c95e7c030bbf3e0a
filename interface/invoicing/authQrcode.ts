// Which tax-bureau QR code the workbench shows (login or face authentication), in which state,
// and when it is hidden, all from the current task's projection.
import { computed, type Ref } from 'vue';
import { authStageColor, translateAutomationError } from './taskTexts';
import type { TaskEvent, TaskProjection } from './taskTypes';

export type QrcodeStatus = 'active' | 'loading' | 'expired' | 'scanned';

/** The event's id, else task id, sequence, stage and request id joined by ":". */
export function authEventKey(event: TaskEvent | null | undefined): string {
  if (!event) return '';
  if (typeof event.eventId === 'string' && event.eventId !== '') return event.eventId;
  const part = (v: unknown) => (v === undefined || v === null ? '' : String(v));
  return [event.task_id, event.eventSeq, event.stage, event.requestId].map(part).join(':');
}

const seqOf = (e: TaskEvent) => (typeof e.eventSeq === 'number' && e.eventSeq > 0 ? e.eventSeq : 0);

/** Whether event a is the same as or newer than event b. */
export function isSameOrNewerEvent(a: TaskEvent | null | undefined, b: TaskEvent | null | undefined): boolean {
  if (!a || !b) return false;
  if (seqOf(a) > 0 && seqOf(b) > 0) return seqOf(a) >= seqOf(b);
  return authEventKey(a) === authEventKey(b);
}

const stageOf = (e: TaskEvent | null | undefined) => (e && e.event === 'site_auth' && typeof e.stage === 'string' ? e.stage : '');
const rawMessage = (e: TaskEvent | null | undefined) => (e && typeof e.message === 'string' ? e.message : '');

export const isFaceQrcodeEvent = (e: TaskEvent | null | undefined) => stageOf(e) === 'face_qrcode_created';
export const isQrcodeExpiredEvent = (e: TaskEvent | null | undefined) =>
  ['login_qrcode_expired', 'login_qrcode_refresh_error', 'login_timeout', 'face_auth_expired', 'face_qrcode_refresh_error'].includes(stageOf(e));
export const isQrcodeRefreshingEvent = (e: TaskEvent | null | undefined) => ['login_qrcode_refreshing', 'face_qrcode_refreshing'].includes(stageOf(e));
export const isLoginConfirmedEvent = (e: TaskEvent | null | undefined) =>
  ['login_ready', 'login_verified'].includes(stageOf(e)) || (stageOf(e) === 'login_waiting' && rawMessage(e).includes('扫码已通过'));
export const isFaceConfirmedEvent = (e: TaskEvent | null | undefined) => stageOf(e) === 'face_auth_passed';
export const isAuthDoneEvent = (e: TaskEvent | null | undefined) => ['login_ready', 'login_verified', 'face_auth_passed'].includes(stageOf(e));

export function useAuthQrcode(projection: Ref<TaskProjection>, taskEnded: Ref<boolean>, dismissedKey: Ref<string>) {
  const latestAuthEvent = computed(() => projection.value.latestAuthEvent);
  const latestAuthQrcodeCreatedEvent = computed(() => projection.value.latestAuthQrcodeEvent);
  const isFaceAuthQrcode = computed(() => isFaceQrcodeEvent(latestAuthQrcodeCreatedEvent.value));

  const authQrcodeValue = computed(() => {
    const q = latestAuthQrcodeCreatedEvent.value;
    if (!q || authEventKey(q) === dismissedKey.value) return '';
    const value = isFaceQrcodeEvent(q) ? q.faceQrcodeValue : q.loginQrcodeValue;
    return typeof value === 'string' ? value : '';
  });

  const authQrcodeTitle = computed(() => (isFaceAuthQrcode.value ? '开票人脸认证二维码' : '税局登录二维码'));

  const confirmed = computed(() => {
    const q = latestAuthQrcodeCreatedEvent.value;
    const a = latestAuthEvent.value;
    if (!q || !a) return false;
    const passes = isFaceQrcodeEvent(q) ? isFaceConfirmedEvent(a) : isLoginConfirmedEvent(a);
    return passes && isSameOrNewerEvent(a, q);
  });

  const authQrcodeStatus = computed<QrcodeStatus>(() => {
    const a = latestAuthEvent.value;
    const q = latestAuthQrcodeCreatedEvent.value;
    const stage = stageOf(a);
    if (stage === 'login_verified' || stage === 'face_auth_passed') return 'scanned';
    if (stage === 'login_waiting' && translateAutomationError(rawMessage(a)).includes('扫码已通过')) return 'scanned';
    if (isQrcodeExpiredEvent(a) && isSameOrNewerEvent(a, q)) return 'expired';
    if (isQrcodeRefreshingEvent(a) && isSameOrNewerEvent(a, q)) return 'loading';
    return 'active';
  });

  const shouldShowAuthQrcode = computed(
    () => authQrcodeValue.value !== '' && !taskEnded.value && !confirmed.value && !isAuthDoneEvent(latestAuthEvent.value),
  );

  const authStageText = computed(() => translateAutomationError(rawMessage(latestAuthEvent.value)) || '未检测');
  const authStageColor_ = computed(() => authStageColor(latestAuthEvent.value?.stage));

  function dismissCurrentAuthQrcode(): void {
    const q = latestAuthQrcodeCreatedEvent.value;
    if (q) dismissedKey.value = authEventKey(q);
  }

  return {
    latestAuthEvent,
    latestAuthQrcodeCreatedEvent,
    isFaceAuthQrcode,
    authQrcodeValue,
    authQrcodeTitle,
    authQrcodeStatus,
    shouldShowAuthQrcode,
    authStageText,
    authStageColor: authStageColor_,
    dismissCurrentAuthQrcode,
  };
}
