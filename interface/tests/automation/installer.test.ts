import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeHostBridge, type FakeHostBridge } from '../../frame/host-fake.js';
import { setHostBridge } from '../../frame/host';
import { setAppUpdateInProgress } from '../../frame/appUpdateState';
import {
  checkComponentUpdate,
  closeComponentInstall,
  componentInstallState as state,
  confirmComponentInstall,
  ensureComponentInstalled,
  initializeComponentStatus,
  installProgressPercent,
  installRemainingSeconds,
  isInstallCancelled,
  requestComponentInstall,
  resetComponentInstallerForTests,
  retryComponentInstall,
  type SidecarComponentStatus,
} from '../../automation/installer';

const MB = 1024 * 1024;
const none: SidecarComponentStatus = { available: false, activeVersion: null, pendingVersion: null, previousVersion: null, activeSlot: null, pendingSlot: null };
const installed = (v: string): SidecarComponentStatus => ({ ...none, available: true, activeVersion: v, activeSlot: 'a' });
const pending = (v: string): SidecarComponentStatus => ({ ...none, available: true, pendingVersion: v, pendingSlot: 'a' });

let host: FakeHostBridge;
let wall = 1_000_000;
let mono = 1;
let status: SidecarComponentStatus;
let check: Record<string, unknown> | null;
let checkError: string | null;
// The scripted download: the test delivers events and settles it.
let download: { channel: number; resolve: (s: SidecarComponentStatus) => void; reject: (e: Error) => void } | null;

const settle = () => new Promise((r) => setTimeout(r, 0));
const count = (name: string) => host.calls.filter((c) => c.name === name).length;
const send = (message: unknown) => host.deliver(download!.channel, message);

beforeEach(() => {
  status = none;
  check = { available: true, version: '1.4.0', notes: '修复若干问题\n提升稳定性', size: 100 * MB, componentStatus: none };
  checkError = null;
  download = null;
  host = createFakeHostBridge({
    handlers: {
      initialize_sidecar_component: () => status,
      check_sidecar_component_update: () => {
        if (checkError) throw new Error(checkError);
        return check;
      },
      download_sidecar_component_update: (args) =>
        new Promise((resolve, reject) => {
          download = { channel: args.onEvent.id ?? args.onEvent.__channel__, resolve, reject };
        }),
    },
  });
  setHostBridge(host);
  setAppUpdateInProgress(false);
  resetComponentInstallerForTests({ now: () => wall, monotonic: () => mono });
});

afterEach(() => setHostBridge(undefined));

describe('component installer', () => {
  it('installs from a scripted event stream: resumed start, sampled speed, verify, self-check, finish', async () => {
    const a = requestComponentInstall('automation');
    const b = requestComponentInstall('home'); // the second asker shares the request; its trigger is ignored
    expect(state.visible).toBe(true);
    expect(state.phase).toBe('checking');
    await settle();
    expect(state.phase).toBe('confirm');
    expect(state.trigger).toBe('automation');
    expect([state.targetVersion, state.notes, state.contentLength, state.updateStatus]).toEqual(['1.4.0', '修复若干问题\n提升稳定性', 100 * MB, 'notInstalled']);
    closeComponentInstall(); // "confirm" is not busy: the dialog closes and both askers are cancelled
    await expect(a).rejects.toSatisfy(isInstallCancelled);
    await expect(b).rejects.toThrow('已取消安装自动化组件');
    expect([state.visible, state.phase]).toEqual([false, 'idle']);

    const c = requestComponentInstall('automation');
    await settle();
    confirmComponentInstall();
    expect(state.phase).toBe('downloading');
    await settle();
    closeComponentInstall(); // refused while busy
    expect(state.visible).toBe(true);

    mono = 1000;
    send({ event: 'Started', data: { contentLength: 100 * MB, resumedBytes: 40 * MB, segments: 4 } });
    expect(installProgressPercent(state)).toBe(40);
    expect([state.speed, state.segments]).toEqual([0, 4]);
    mono = 1500;
    send({ event: 'Progress', data: { chunkLength: 16384, downloaded: 41 * MB } });
    expect(state.speed).toBe(0); // under 600 ms since the start's sample
    mono = 2000;
    send({ event: 'Progress', data: { chunkLength: 16384, downloaded: 42 * MB } });
    expect(state.speed).toBe(2 * MB); // 2 MB in one second
    mono = 3000;
    send({ event: 'Progress', data: { chunkLength: 16384, downloaded: 46 * MB } });
    expect(state.speed).toBeCloseTo(0.65 * 2 * MB + 0.35 * 4 * MB);
    expect(installRemainingSeconds(state)).toBeCloseTo((54 * MB) / state.speed);
    send({ event: 'Progress', data: { chunkLength: 16384, downloaded: 99 * MB } });
    send({ event: 'Verifying' });
    expect([state.phase, installProgressPercent(state)]).toEqual(['verifying', 100]);
    expect(installRemainingSeconds(state)).toBeNull();
    send({ event: 'SelfChecking' });
    expect(state.phase).toBe('selfChecking');
    send({ event: 'Finished', data: { version: '1.4.0', activationMode: 'next-start' } });
    status = pending('1.4.0');
    download!.resolve(status);
    await expect(c).resolves.toEqual(status);
    expect([state.phase, state.installed, state.pendingVersion, state.updateStatus, state.updateCheckedAt]).toEqual(['finished', true, '1.4.0', 'pendingRestart', 0]);
    closeComponentInstall(); // after finishing: nothing to cancel
    expect(state.visible).toBe(false);
  });

  it('a failed download can be retried from the download; closing the error cancels the waiting automation', async () => {
    const p = requestComponentInstall('automation');
    await settle();
    confirmComponentInstall();
    await settle();
    download!.reject(new Error('下载自动化组件失败：503 Service Unavailable'));
    await settle();
    expect([state.phase, state.errorMessage]).toEqual(['error', '下载自动化组件失败：503 Service Unavailable']);
    retryComponentInstall();
    expect(state.phase).toBe('downloading');
    expect(count('check_sidecar_component_update')).toBe(1);
    await settle();
    download!.reject(new Error('签名校验失败'));
    await settle();
    setAppUpdateInProgress(true);
    retryComponentInstall();
    expect(state.errorMessage).toBe('桌面应用正在更新，请稍后再安装自动化组件');
    expect(count('download_sidecar_component_update')).toBe(2);
    closeComponentInstall();
    await expect(p).rejects.toThrow('已取消安装自动化组件');
  });

  it('a failed check is shown, kept as the update error, and retried from the check', async () => {
    checkError = '读取自动化组件版本清单失败：404 Not Found';
    const p = requestComponentInstall();
    await settle();
    expect([state.phase, state.errorMessage, state.updateStatus, state.updateErrorMessage]).toEqual([
      'error',
      checkError,
      'error',
      checkError,
    ]);
    expect(count('initialize_sidecar_component')).toBe(1); // the installed state stays fresh
    checkError = null;
    check = { available: false, version: '1.3.0', componentStatus: installed('1.3.0') };
    retryComponentInstall();
    await settle();
    expect(state.phase).toBe('latest');
    await expect(p).resolves.toEqual(installed('1.3.0'));
    expect(state.updateStatus).toBe('latest');
  });

  it('an empty check answer fails with its own text', async () => {
    check = null;
    expect(await checkComponentUpdate()).toBeNull();
    expect([state.updateStatus, state.updateErrorMessage]).toEqual(['error', '未获取到自动化组件版本信息']);
  });

  it('keeps the check 300 s unless the installed versions change', async () => {
    check = { available: true, version: '1.4.0', componentStatus: installed('1.3.0') };
    status = installed('1.3.0');
    const [x, y] = await Promise.all([checkComponentUpdate(), checkComponentUpdate()]);
    expect(x).toBe(y);
    expect(count('check_sidecar_component_update')).toBe(1);
    expect(state.updateStatus).toBe('updateAvailable');
    wall += 299_999;
    await checkComponentUpdate();
    expect(count('check_sidecar_component_update')).toBe(1);
    await checkComponentUpdate(true); // forced: asks the host
    expect(count('check_sidecar_component_update')).toBe(2);
    wall += 299_999;
    status = installed('1.3.1');
    await initializeComponentStatus(); // another active version drops the cache
    expect(state.updateCheckedAt).toBe(0);
    await checkComponentUpdate();
    expect(count('check_sidecar_component_update')).toBe(3);
    wall += 300_000;
    await checkComponentUpdate();
    expect(count('check_sidecar_component_update')).toBe(4);
  });

  it('ensure: returns for an installed component, installs otherwise, refuses a still unusable one', async () => {
    status = installed('1.3.0');
    await ensureComponentInstalled();
    expect(state.visible).toBe(false);

    status = none;
    const p = ensureComponentInstalled();
    await settle();
    await settle();
    expect([state.visible, state.trigger]).toEqual([true, 'automation']);
    confirmComponentInstall();
    await settle();
    download!.resolve(none);
    await expect(p).rejects.toThrow('自动化组件安装完成后仍不可用，请重新安装');
  });

  it('outside the desktop host nothing is installed', async () => {
    setHostBridge(null);
    resetComponentInstallerForTests();
    expect([state.supported, state.updateStatus]).toEqual([false, 'unsupported']);
    expect(await checkComponentUpdate()).toBeNull();
    expect(state.updateStatus).toBe('unsupported');
    await expect(requestComponentInstall()).rejects.toThrow('当前环境不需要安装自动化组件');
    await expect(ensureComponentInstalled()).resolves.toBeUndefined();
  });

  it('percent and remaining time follow the dialog rules', () => {
    const cases: Array<[Parameters<typeof installProgressPercent>[0], number]> = [
      [{ contentLength: 0, downloaded: 0, phase: 'finished' }, 100],
      [{ contentLength: 0, downloaded: 0, phase: 'latest' }, 100],
      [{ contentLength: 0, downloaded: 0, phase: 'downloading' }, 0],
      [{ contentLength: 3, downloaded: 1, phase: 'downloading' }, 33.3],
      [{ contentLength: 10, downloaded: 12, phase: 'downloading' }, 100],
    ];
    for (const [s, percent] of cases) expect(installProgressPercent(s)).toBe(percent);
    expect(installRemainingSeconds({ contentLength: 10 * MB, downloaded: 0, speed: 1024 })).toBeNull();
    expect(installRemainingSeconds({ contentLength: 10 * MB, downloaded: 8 * MB, speed: MB })).toBe(2);
  });
});
