import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { createFakeHostBridge, type FakeHostBridge } from '../../frame/host-fake.js';
import { setHostBridge } from '../../frame/host';
import { useUserConfigStore } from '../../frame/stores/userConfig';
import {
  applyBrowserPath,
  browserPathHelpText,
  configuredBrowserPath,
  createBrowserDropHandler,
  isInsideRect,
  listenBrowserFileDrop,
  setConfiguredBrowserPath,
  type BrowserDragDropEvent,
} from '../../automation/browserPath';

let host: FakeHostBridge;

beforeEach(() => {
  setActivePinia(createPinia());
  host = createFakeHostBridge({
    handlers: {
      resolve_browser_path: ({ inputPath }) => {
        if (inputPath === '/home/tester/Desktop/Microsoft Edge.lnk') return { browserPath: '/opt/microsoft/msedge/msedge.exe', browserName: 'Microsoft Edge' };
        throw new Error('该文件不是受支持的 Chrome、Edge、360 或搜狗浏览器');
      },
    },
  });
  setHostBridge(host);
});
afterEach(() => setHostBridge(undefined));

describe('browser path', () => {
  it('stores the checked executable, never the shortcut, and keeps the old path on a refusal', async () => {
    setConfiguredBrowserPath('  /usr/bin/chromium  ');
    expect(configuredBrowserPath()).toBe('/usr/bin/chromium');
    const info = await applyBrowserPath('/home/tester/Desktop/Microsoft Edge.lnk');
    expect(info.browserName).toBe('Microsoft Edge');
    expect(useUserConfigStore().userConfig.browserPath).toBe('/opt/microsoft/msedge/msedge.exe');
    expect(host.calls.at(-1)).toEqual({ name: 'resolve_browser_path', args: { inputPath: '/home/tester/Desktop/Microsoft Edge.lnk' } });
    await expect(applyBrowserPath('/tmp/notes.txt')).rejects.toThrow('该文件不是受支持的 Chrome、Edge、360 或搜狗浏览器');
    expect(configuredBrowserPath()).toBe('/opt/microsoft/msedge/msedge.exe');
    expect(setConfiguredBrowserPath(null)).toBe('');
    expect(setConfiguredBrowserPath('   ')).toBe('');
    expect(configuredBrowserPath()).toBe('/opt/microsoft/msedge/msedge.exe');
  });

  it('outside the desktop host nothing resolves and drops are not offered', async () => {
    setHostBridge(null);
    await expect(applyBrowserPath('/usr/bin/chromium')).rejects.toThrow('浏览器路径只能在 Brivane 桌面客户端中解析');
    const off = await listenBrowserFileDrop(() => {});
    expect(off).toBeTypeOf('function');
  });

  it('tests drop positions in physical pixels against the zone', () => {
    const rect = { left: 400, right: 900, top: 180, bottom: 220 };
    const cases: Array<[{ x: number; y: number } | undefined, number | undefined, boolean]> = [
      [{ x: 750, y: 300 }, 1.5, true], // a 150 % screen: (500, 200)
      [{ x: 750, y: 300 }, 1, false],
      [{ x: 400, y: 180 }, undefined, true], // edges count, no ratio means 1
      [{ x: 901, y: 200 }, 0, false],
      [undefined, 1, false],
    ];
    for (const [position, ratio, inside] of cases) expect(isInsideRect(position, rect, ratio), JSON.stringify([position, ratio])).toBe(inside);
    expect(isInsideRect({ x: 1, y: 1 }, null, 1)).toBe(false);
  });

  it('drag and drop: one file inside applies it, two warn, outside is ignored', () => {
    const seen: string[] = [];
    let over = false;
    const handle = createBrowserDropHandler({
      inside: (p) => p !== undefined && p.x < 100,
      setDragOver: (v) => (over = v),
      apply: (path) => seen.push(`apply ${path}`),
      warn: (text) => seen.push(`warn ${text}`),
    });
    const steps: Array<[BrowserDragDropEvent, boolean, string[]]> = [
      [{ type: 'enter', paths: ['/a', '/b'], position: { x: 10, y: 10 } }, false, []],
      [{ type: 'over', position: { x: 20, y: 10 } }, false, []],
      [{ type: 'drop', paths: ['/a', '/b'], position: { x: 20, y: 10 } }, false, ['warn 一次只能拖入一个浏览器文件']],
      [{ type: 'enter', paths: ['/c'], position: { x: 500, y: 10 } }, false, []],
      [{ type: 'over', position: { x: 50, y: 10 } }, true, []],
      [{ type: 'leave' }, false, []],
      [{ type: 'over', position: { x: 50, y: 10 } }, false, []],
      [{ type: 'drop', paths: ['/c'], position: { x: 500, y: 10 } }, false, []],
      [{ type: 'enter', paths: ['/d'], position: { x: 5, y: 5 } }, true, []],
      [{ type: 'drop', paths: ['/d'], position: { x: 5, y: 5 } }, false, ['apply /d']],
    ];
    for (const [event, overAfter, effects] of steps) {
      seen.length = 0;
      handle(event);
      expect([over, seen], JSON.stringify(event)).toEqual([overAfter, effects]);
    }
  });

  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36 Edg/130.0.0.0', '可将桌面的浏览器快捷方式或浏览器 exe 拖到输入框区域'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', '可将桌面的浏览器快捷方式或浏览器程序拖到输入框区域'],
  ])('the help names what the host takes on %s', (userAgent, help) => {
    expect(browserPathHelpText(userAgent)).toBe(help);
  });
});
