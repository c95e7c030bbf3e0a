// The component installer: what the host has installed, the (cached) update check, and one
// install request at a time driven through the installer dialog.
import { reactive, readonly } from 'vue';
import { Channel, invoke, isDesktopHost } from '../frame/host';
import { DownloadSpeedSampler } from '../frame/transfer';
import { isAppUpdateInProgress } from '../frame/appUpdateState';

export interface SidecarComponentStatus {
  available: boolean;
  activeVersion?: string | null;
  pendingVersion?: string | null;
  previousVersion?: string | null;
  activeSlot?: string | null;
  pendingSlot?: string | null;
}

export interface SidecarUpdateCheck {
  available: boolean;
  version?: string;
  notes?: string;
  size?: number;
  componentStatus: SidecarComponentStatus;
  [key: string]: unknown;
}

export type SidecarDownloadEvent =
  | { event: 'Started'; data: { contentLength: number; resumedBytes: number; segments: number } }
  | { event: 'Progress'; data: { chunkLength: number; downloaded: number } }
  | { event: 'Verifying' }
  | { event: 'SelfChecking' }
  | { event: 'Finished'; data: { version: string; activationMode: string } };

export type InstallTrigger = 'home' | 'automation';
export type InstallPhase = 'idle' | 'checking' | 'confirm' | 'downloading' | 'verifying' | 'selfChecking' | 'finished' | 'latest' | 'error';
export type UpdateStatus = 'idle' | 'unsupported' | 'notInstalled' | 'pendingRestart' | 'checking' | 'updateAvailable' | 'latest' | 'error';

const CHECK_CACHE_MS = 300000;
const BUSY: readonly InstallPhase[] = ['checking', 'downloading', 'verifying', 'selfChecking'];

export const CANCELLED_CODE = 'SIDECAR_INSTALLATION_CANCELLED';

export class SidecarInstallationCancelledError extends Error {
  readonly code = CANCELLED_CODE;
  constructor() {
    super('已取消安装自动化组件');
    this.name = 'SidecarInstallationCancelledError';
  }
}

export function isInstallCancelled(error: unknown): boolean {
  return error instanceof SidecarInstallationCancelledError || (typeof error === 'object' && error !== null && (error as { code?: unknown }).code === CANCELLED_CODE);
}

export function isBusyPhase(phase: InstallPhase): boolean {
  return BUSY.includes(phase);
}

function initialState() {
  const host = isDesktopHost();
  return {
    supported: host,
    visible: false,
    trigger: 'home' as InstallTrigger,
    phase: 'idle' as InstallPhase,
    installed: false,
    activeVersion: '',
    pendingVersion: '',
    targetVersion: '',
    notes: '',
    downloaded: 0,
    contentLength: 0,
    speed: 0,
    segments: 1,
    errorMessage: '',
    updateStatus: (host ? 'idle' : 'unsupported') as UpdateStatus,
    updateCheckedAt: 0,
    updateErrorMessage: '',
  };
}

const state = reactive(initialState());

/** The installer's state (read-only). */
export const componentInstallState = readonly(state);

interface InstallRequest {
  id: number;
  trigger: InstallTrigger;
  promise: Promise<SidecarComponentStatus>;
  resolve: (status: SidecarComponentStatus) => void;
  reject: (error: Error) => void;
  failedStage: 'preflight' | 'download' | null;
}

let cachedCheck: SidecarUpdateCheck | null = null;
let initializeInFlight: Promise<SidecarComponentStatus | null> | null = null;
let checkInFlight: Promise<SidecarUpdateCheck | null> | null = null;
let current: InstallRequest | null = null;
let requestCounter = 0;
let sampler = new DownloadSpeedSampler();
let now: () => number = () => Date.now();

/** Tests: a fresh installer (state, cache, request) with the given clocks. */
export function resetComponentInstallerForTests(clocks: { now?: () => number; monotonic?: () => number } = {}): void {
  Object.assign(state, initialState());
  cachedCheck = null;
  initializeInFlight = null;
  checkInFlight = null;
  current = null;
  requestCounter = 0;
  now = clocks.now || (() => Date.now());
  sampler = new DownloadSpeedSampler(clocks.monotonic);
}

function errorMessageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

function applyStatus(status: SidecarComponentStatus): void {
  if (cachedCheck) {
    const old = cachedCheck.componentStatus || ({} as SidecarComponentStatus);
    if (
      Boolean(old.available) !== Boolean(status.available) ||
      text(old.activeVersion) !== text(status.activeVersion) ||
      text(old.pendingVersion) !== text(status.pendingVersion)
    ) {
      cachedCheck = null;
      state.updateCheckedAt = 0;
    }
  }
  state.installed = Boolean(status.available);
  state.activeVersion = text(status.activeVersion);
  state.pendingVersion = text(status.pendingVersion);
  if (!state.supported) {
    state.updateStatus = 'unsupported';
  } else if (status.available) {
    if (state.pendingVersion) state.updateStatus = 'pendingRestart';
    else if (state.updateStatus === 'notInstalled' || state.updateStatus === 'pendingRestart') state.updateStatus = 'idle';
  } else {
    state.updateStatus = 'notInstalled';
  }
}

function applyCheck(check: SidecarUpdateCheck): void {
  applyStatus(check.componentStatus);
  state.targetVersion = text(check.version);
  state.notes = text(check.notes);
  state.contentLength = typeof check.size === 'number' ? check.size : 0;
  const status = check.componentStatus;
  state.updateStatus = !status.available ? 'notInstalled' : text(status.pendingVersion) ? 'pendingRestart' : check.available ? 'updateAvailable' : 'latest';
  state.updateCheckedAt = now();
  state.updateErrorMessage = '';
}

/** Reads (and applies) what the host has installed; none outside the host. Single flight. */
export function initializeComponentStatus(): Promise<SidecarComponentStatus | null> {
  if (!isDesktopHost()) return Promise.resolve(null);
  if (initializeInFlight) return initializeInFlight;
  initializeInFlight = (async () => {
    try {
      const status = await invoke<SidecarComponentStatus>('initialize_sidecar_component');
      applyStatus(status);
      return status;
    } finally {
      initializeInFlight = null;
    }
  })();
  return initializeInFlight;
}

/**
 * Reads what is installed again after the automation started or ended (a start activates a
 * pending version, or rolls a failed one back), so that the workbench's tag and the home card say
 * what is installed. When that differs from what the cached update check knew, the check is asked
 * again (the status is otherwise left at "idle", which tells nothing). Never fails; nothing outside
 * the host.
 */
export async function refreshComponentStatus(): Promise<void> {
  try {
    if (!(await initializeComponentStatus())) return;
  } catch {
    return; // the next read tells
  }
  if (state.updateStatus === 'idle') await checkComponentUpdate();
}

/** The update check (cached for 300 s unless `force`); none on failure or outside the host.
 *  Never fails. */
export function checkComponentUpdate(force = false): Promise<SidecarUpdateCheck | null> {
  if (!isDesktopHost()) {
    state.updateStatus = 'unsupported';
    return Promise.resolve(null);
  }
  if (!force && cachedCheck && state.updateCheckedAt !== 0 && now() - state.updateCheckedAt < CHECK_CACHE_MS) return Promise.resolve(cachedCheck);
  if (checkInFlight) return checkInFlight;
  checkInFlight = (async () => {
    state.updateStatus = 'checking';
    state.updateErrorMessage = '';
    try {
      const check = await invoke<SidecarUpdateCheck | null>('check_sidecar_component_update');
      if (!check) throw new Error('未获取到自动化组件版本信息');
      cachedCheck = check;
      applyCheck(check);
      return check;
    } catch (error) {
      cachedCheck = null;
      state.updateCheckedAt = 0;
      try {
        await initializeComponentStatus();
      } catch {
        // the check's failure is what counts
      }
      state.updateErrorMessage = errorMessageOf(error);
      state.updateStatus = 'error';
      return null;
    } finally {
      checkInFlight = null;
    }
  })();
  return checkInFlight;
}

function resetFigures(): void {
  state.downloaded = 0;
  state.speed = 0;
  state.segments = 1;
  sampler.reset(0);
}

/** One progress message of the download. */
export function applyDownloadEvent(message: SidecarDownloadEvent): void {
  switch (message.event) {
    case 'Started':
      state.contentLength = message.data.contentLength;
      state.downloaded = message.data.resumedBytes;
      state.segments = message.data.segments;
      state.speed = 0;
      sampler.reset(state.downloaded);
      break;
    case 'Progress': {
      state.downloaded = message.data.downloaded;
      const speed = sampler.sample(state.downloaded);
      if (speed !== null) state.speed = speed;
      break;
    }
    case 'Verifying':
      if (state.contentLength > 0) state.downloaded = state.contentLength;
      state.phase = 'verifying';
      break;
    case 'SelfChecking':
      state.phase = 'selfChecking';
      break;
    case 'Finished':
      state.targetVersion = message.data.version;
      break;
  }
}

function complete(request: InstallRequest, status: SidecarComponentStatus): void {
  if (current === request) current = null;
  request.resolve(status);
}

async function preflight(request: InstallRequest): Promise<void> {
  state.phase = 'checking';
  state.errorMessage = '';
  request.failedStage = null;
  try {
    const check = await checkComponentUpdate();
    if (current !== request) return;
    if (!check) throw new Error(state.updateErrorMessage || '当前环境无法安装自动化组件');
    if (check.componentStatus.available && !check.available) {
      state.phase = 'latest';
      complete(request, check.componentStatus);
      return;
    }
    resetFigures();
    state.phase = 'confirm';
  } catch (error) {
    if (current !== request) return;
    request.failedStage = 'preflight';
    state.errorMessage = errorMessageOf(error);
    state.phase = 'error';
  }
}

async function download(request: InstallRequest): Promise<void> {
  if (isAppUpdateInProgress()) {
    request.failedStage = 'download';
    state.errorMessage = '桌面应用正在更新，请稍后再安装自动化组件';
    state.phase = 'error';
    return;
  }
  state.phase = 'downloading';
  state.errorMessage = '';
  request.failedStage = null;
  let channel: Channel<SidecarDownloadEvent> | null = null;
  try {
    channel = new Channel<SidecarDownloadEvent>((message) => applyDownloadEvent(message));
    const status = await invoke<SidecarComponentStatus>('download_sidecar_component_update', { onEvent: channel });
    if (current !== request) return;
    applyStatus(status);
    cachedCheck = null;
    state.updateCheckedAt = 0;
    state.updateErrorMessage = '';
    if (state.contentLength > 0) state.downloaded = state.contentLength;
    state.phase = 'finished';
    complete(request, status);
  } catch (error) {
    if (current !== request) return;
    request.failedStage = 'download';
    state.errorMessage = errorMessageOf(error);
    state.phase = 'error';
  } finally {
    channel?.close();
  }
}

/** Opens the installer for `trigger` (or brings the open one forward) and waits for its result. */
export function requestComponentInstall(trigger: InstallTrigger = 'home'): Promise<SidecarComponentStatus> {
  if (!isDesktopHost()) return Promise.reject(new Error('当前环境不需要安装自动化组件'));
  if (current) {
    state.visible = true;
    return current.promise;
  }
  let resolve!: (status: SidecarComponentStatus) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<SidecarComponentStatus>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  requestCounter += 1;
  const request: InstallRequest = { id: requestCounter, trigger, promise, resolve, reject, failedStage: null };
  current = request;
  state.trigger = trigger;
  state.visible = true;
  void preflight(request);
  return promise;
}

export function confirmComponentInstall(): void {
  if (current && state.phase === 'confirm') void download(current);
}

export function retryComponentInstall(): void {
  if (!current || state.phase !== 'error') return;
  if (current.failedStage === 'download') void download(current);
  else void preflight(current);
}

export function closeComponentInstall(): void {
  if (isBusyPhase(state.phase)) return;
  if (current) {
    const request = current;
    current = null;
    request.reject(new SidecarInstallationCancelledError());
  }
  state.visible = false;
  state.phase = 'idle';
  state.errorMessage = '';
}

/** Completes when a usable component exists, installing it (trigger "automation") if needed. */
export async function ensureComponentInstalled(): Promise<void> {
  if (!isDesktopHost()) return;
  const status = await initializeComponentStatus();
  if (status && status.available) return;
  const installed = await requestComponentInstall('automation');
  if (!installed || !installed.available) throw new Error('自动化组件安装完成后仍不可用，请重新安装');
}

/** The dialog's progress percent (one decimal, 0..100). */
export function installProgressPercent(s: { contentLength: number; downloaded: number; phase: InstallPhase }): number {
  if (s.contentLength <= 0) return s.phase === 'finished' || s.phase === 'latest' ? 100 : 0;
  const percent = Math.round((s.downloaded / s.contentLength) * 1000) / 10;
  return Math.min(100, Math.max(0, percent));
}

/** Whether the download is over: every byte arrived, or the installation went past the download. */
export function installDownloadDone(s: { contentLength: number; downloaded: number; phase: InstallPhase }): boolean {
  if (s.phase === 'verifying' || s.phase === 'selfChecking' || s.phase === 'finished') return true;
  return s.contentLength > 0 && s.downloaded >= s.contentLength;
}

/** Seconds still to go, or null when the speed is too low to tell or the download is complete. */
export function installRemainingSeconds(s: { contentLength: number; downloaded: number; speed: number }): number | null {
  if (s.speed <= 1024 || s.downloaded >= s.contentLength) return null;
  return (s.contentLength - s.downloaded) / s.speed;
}
