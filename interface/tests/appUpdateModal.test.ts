import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import Antd, { Modal, message } from 'ant-design-vue';
import AppUpdateModal from '../frame/update/AppUpdateModal.vue';
import { setHostBridge } from '../frame/host';
import { createFakeHostBridge, type FakeHostBridge } from '../frame/host-fake.js';
import { isAppUpdateInProgress, setAppUpdateInProgress } from '../frame/appUpdateState';

// The automation runtime's shutdown, replaced per test.
const automation = vi.hoisted(() => ({ shutdown: (reason: string): Promise<void> => Promise.resolve(void reason) }));
vi.mock('../automation/runtime', () => ({ shutdownAutomation: (reason: string) => automation.shutdown(reason) }));
import { installAutomationArea } from '../automation/area';
import { deferred, type Deferred } from './helpers';

installAutomationArea();
function provideAutomationShutdown(fn: ((reason: string) => Promise<void>) | null) {
  automation.shutdown = fn ?? (() => Promise.resolve());
}

const RELEASE = { version: '0.0.33', currentVersion: '0.0.32', notes: '修复若干问题\n提升速度', date: '2026-12-01T00:00:00Z' };

let host: FakeHostBridge;
let wrapper: VueWrapper | null = null;
let download: Deferred<null>;
let channelId = 0;
let order: string[];

/** What the dialog exposes to its parent. */
function vm() {
  return wrapper!.vm as unknown as { percent: number; checkForAppUpdate: () => Promise<void>; formatBytes: (n: number) => string };
}
function text(): string {
  return document.body.textContent ?? '';
}
function modalOpen(): boolean {
  return wrapper?.findComponent({ name: 'AModal' }).props('open') === true;
}
// Error dialogs on screen: opened through Modal.error and not destroyed since.
let liveErrorDialogs = 0;
function errorDialogs(): number {
  return liveErrorDialogs;
}
function countErrorDialogs() {
  liveErrorDialogs = 0;
  const real = Modal.error;
  vi.spyOn(Modal, 'error').mockImplementation((config) => {
    const dialog = real(config);
    liveErrorDialogs += 1;
    let destroyed = false;
    const destroy = dialog.destroy;
    dialog.destroy = () => {
      if (!destroyed) liveErrorDialogs -= 1;
      destroyed = true;
      destroy();
    };
    return dialog;
  });
}
function send(event: string, data?: Record<string, unknown>) {
  host.deliver(channelId, data ? { event, data } : { event });
}
function calls(name: string) {
  return host.calls.filter((c) => c.name === name).length;
}
async function tick(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
  await flushPromises();
}

async function start(release: unknown = RELEASE) {
  host.handlers['plugin:updater|check'] = () => release;
  wrapper = mount(AppUpdateModal, { global: { plugins: [Antd] }, attachTo: document.body });
  await tick(1499);
  expect(calls('plugin:updater|check')).toBe(0);
  await tick(1);
}

/** Through the download to the waiting phase. */
async function downloadAll() {
  send('Started', { contentLength: 4096 });
  send('Progress', { chunkLength: 4096 });
  send('Finished');
  download.resolve(null);
  await flushPromises();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'] });
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  countErrorDialogs();
  order = [];
  download = deferred<null>();
  host = createFakeHostBridge({
    handlers: {
      'plugin:updater|download': (a) => {
        channelId = (a.onEvent as { __channel__?: number; id?: number }).id ?? 0;
        order.push('download');
        return download.promise;
      },
      'plugin:updater|install': () => {
        order.push('install');
        return null;
      },
      'plugin:process|restart': () => {
        order.push('restart');
        return new Promise(() => {});
      },
    },
  });
  setHostBridge(host);
  provideAutomationShutdown(async (reason) => {
    order.push(`shutdown:${reason}`);
  });
});

afterEach(async () => {
  wrapper?.unmount();
  wrapper = null;
  Modal.destroyAll();
  message.destroy();
  await flushPromises();
  setHostBridge(undefined);
  provideAutomationShutdown(null);
  setAppUpdateInProgress(false);
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('AppUpdateModal', () => {
  it('stays closed and silent when there is no newer release', async () => {
    await start(null);
    expect(modalOpen()).toBe(false);
    expect(isAppUpdateInProgress()).toBe(false);
    expect(errorDialogs()).toBe(0);
    expect(console.info).toHaveBeenCalledWith('当前已是最新版本');
    expect(calls('plugin:updater|download')).toBe(0);
  });

  it('downloads, counts down from 60 s, stops automation, installs and restarts', async () => {
    await start();
    expect(modalOpen()).toBe(true);
    expect(isAppUpdateInProgress()).toBe(true);
    expect(text()).toContain('发现新版本');
    expect(text()).toContain('v0.0.33');
    expect(document.querySelector('.app-update__notes')?.textContent).toBe('修复若干问题\n提升速度');
    expect(text()).toContain('准备开始下载…');

    send('Started', { contentLength: 10 * 1024 * 1024 });
    await flushPromises();
    expect(text()).toContain('正在下载更新包…');
    expect(text()).toContain('0 B / 10.00 MB');
    expect(text()).toContain('正在测速…');
    await tick(1000);
    send('Progress', { chunkLength: 2 * 1024 * 1024 });
    await flushPromises();
    expect(text()).toContain('2.00 MB / 10.00 MB');
    expect(text()).toContain('2.00 MB/s');
    expect(text()).toContain('预计还需 约 4 秒');
    expect(vm().percent).toBe(20);
    // A second check while the download runs does nothing.
    await vm().checkForAppUpdate();
    expect(calls('plugin:updater|check')).toBe(1);

    send('Finished');
    await flushPromises();
    expect(text()).toContain('下载完成，正在校验更新包…');
    expect(vm().percent).toBe(100);
    download.resolve(null);
    await flushPromises();
    expect(text()).toContain('下载和校验完成，等待安装…');
    expect(text()).toContain('立即安装(60s)');
    expect(text()).toContain('新版本已下载完成，若未手动安装');
    expect(document.querySelector('.ant-progress-status-success')).not.toBeNull();

    await tick(59000);
    expect(text()).toContain('立即安装(1s)');
    expect(order).toEqual(['download']);
    expect(isAppUpdateInProgress()).toBe(true);
    await tick(1000);
    expect(text()).not.toContain('立即安装(');
    expect(order).toEqual(['download', 'shutdown:app-update', 'install']);
    expect(text()).toContain('安装完成，正在重启应用…');
    await tick(849);
    expect(order).not.toContain('restart');
    await tick(1);
    expect(order).toContain('restart');
    expect(errorDialogs()).toBe(0);
  });

  it('installs at once from the button', async () => {
    await start();
    await downloadAll();
    await tick(5000);
    expect(text()).toContain('立即安装(55s)');
    (document.querySelector('.app-update__install') as HTMLElement).click();
    await flushPromises();
    expect(order).toEqual(['download', 'shutdown:app-update', 'install']);
  });

  it('keeps the count at 0 and the percentage at 0 without a size', async () => {
    await start({ version: '0.0.33', currentVersion: '0.0.32', notes: '', date: '' });
    expect(text()).toContain('检测到新版本，正在自动下载并安装。');
    send('Started', {});
    send('Progress', { chunkLength: 300 });
    send('Progress', {});
    await flushPromises();
    expect(vm().percent).toBe(0);
    expect(document.querySelector('.app-update__amount')?.textContent).toBe('300 B');
    expect(text()).toContain('预计还需 正在计算…');
    send('Finished');
    await flushPromises();
    expect(document.querySelector('.app-update__amount')?.textContent).toBe('300 B');
    expect(vm().percent).toBe(0);
  });

  it.each([
    ['the check', 'plugin:updater|check'],
    ['the download (a refused signature)', 'plugin:updater|download'],
  ])('closes with one error dialog and clears the flag when %s fails', async (_what, op) => {
    host.handlers[op] = () => Promise.reject(new Error('更新包签名校验失败'));
    wrapper = mount(AppUpdateModal, { global: { plugins: [Antd] }, attachTo: document.body });
    if (op === 'plugin:updater|download') host.handlers['plugin:updater|check'] = () => RELEASE;
    await tick(1500);
    await flushPromises();
    expect(modalOpen()).toBe(false);
    expect(isAppUpdateInProgress()).toBe(false);
    expect(errorDialogs()).toBe(1);
    expect(text()).toContain('新版本下载或安装失败，请稍后重试。');
    expect(console.error).toHaveBeenCalledWith('更新失败', expect.any(Error));
  });

  it.each([
    ['stopping automation', 'shutdown'],
    ['installing', 'install'],
  ])('after a failure while %s, counts down again without piling up dialogs', async (_what, failing) => {
    if (failing === 'shutdown') provideAutomationShutdown(() => Promise.reject(new Error('结束进程失败')));
    else host.handlers['plugin:updater|install'] = () => Promise.reject(new Error('无法替换程序文件'));
    await start();
    await downloadAll();
    for (let attempt = 1; attempt <= 3; attempt++) {
      await tick(60000);
      expect(text()).toContain('安装失败，请稍后重试');
      expect(text()).toContain('立即安装(60s)');
      expect(errorDialogs()).toBe(1);
      expect(isAppUpdateInProgress()).toBe(true);
      expect(modalOpen()).toBe(true);
    }
    expect(calls('plugin:updater|install')).toBe(failing === 'shutdown' ? 0 : 3);
    expect(order).not.toContain('restart');
    expect(document.querySelectorAll('.ant-message-notice').length).toBe(1);

    // The way out: the dialog closes, the update waits for the next start.
    (document.querySelector('.app-update__postpone') as HTMLElement).click();
    await flushPromises();
    expect(modalOpen()).toBe(false);
    expect(isAppUpdateInProgress()).toBe(false);
    await tick(120000);
    expect(calls('plugin:updater|install')).toBe(failing === 'shutdown' ? 0 : 3);
  });

  it('a retry after a failed install succeeds and hides the way out', async () => {
    let failures = 1;
    host.handlers['plugin:updater|install'] = () => {
      order.push('install');
      return failures-- > 0 ? Promise.reject(new Error('磁盘已满')) : null;
    };
    await start();
    await downloadAll();
    await tick(60000);
    expect(document.querySelector('.app-update__postpone')).not.toBeNull();
    (document.querySelector('.app-update__install') as HTMLElement).click();
    await flushPromises();
    expect(document.querySelector('.app-update__postpone')).toBeNull();
    expect(text()).toContain('安装完成，正在重启应用…');
    await tick(850);
    expect(order.filter((o) => o === 'restart')).toHaveLength(1);
  });

  it('lets the user go on when the restart fails', async () => {
    host.handlers['plugin:process|restart'] = () => Promise.reject(new Error('spawn failed'));
    await start();
    await downloadAll();
    await tick(60000);
    await tick(850);
    expect(modalOpen()).toBe(false);
    expect(isAppUpdateInProgress()).toBe(false);
    expect(errorDialogs()).toBe(1);
    expect(text()).toContain('重启失败');
  });

  it('clears the flag and stops the countdown when torn down', async () => {
    await start();
    await downloadAll();
    expect(isAppUpdateInProgress()).toBe(true);
    wrapper!.unmount();
    wrapper = null;
    expect(isAppUpdateInProgress()).toBe(false);
    await tick(120000);
    expect(calls('plugin:updater|install')).toBe(0);
  });
});
