// The browser the automation drives: checked by the host (`resolve_browser_path`) before it is
// stored in the user configuration, picked in the file dialog or dropped on the field.
import { hostWindow, invoke, isDesktopHost } from '../frame/host';
import { useUserConfigStore } from '../frame/stores/userConfig';

export interface BrowserPathInfo {
  browserPath: string;
  browserName: string;
}

export type BrowserDragDropEvent = {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths?: string[];
  position?: { x: number; y: number };
};

export async function invokeResolveBrowserPath(inputPath: string): Promise<BrowserPathInfo> {
  if (!isDesktopHost()) throw new Error('浏览器路径只能在 Brivane 桌面客户端中解析');
  return invoke<BrowserPathInfo>('resolve_browser_path', { inputPath });
}

export async function listenBrowserFileDrop(handler: (event: BrowserDragDropEvent) => void): Promise<() => void> {
  if (!isDesktopHost()) return () => {};
  return hostWindow.onDragDrop((payload) => handler(payload as BrowserDragDropEvent));
}

export function configuredBrowserPath(): string {
  return String(useUserConfigStore().userConfig.browserPath ?? '').trim();
}

export function setConfiguredBrowserPath(value: unknown): string {
  const path = (value === null || value === undefined ? '' : String(value)).trim();
  if (path) useUserConfigStore().userConfig.browserPath = path;
  return path;
}

export async function applyBrowserPath(path: string): Promise<BrowserPathInfo> {
  const info = await invokeResolveBrowserPath(path);
  setConfiguredBrowserPath(info.browserPath);
  return info;
}

/**
 * The help under the field. A Windows host takes a browser's exe; elsewhere the browser is a
 * program without an extension (google-chrome, chromium, microsoft-edge), its shortcut a desktop
 * entry, and the help says so.
 */
export function browserPathHelpText(userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent): string {
  return /Windows/.test(userAgent) ? '可将桌面的浏览器快捷方式或浏览器 exe 拖到输入框区域' : '可将桌面的浏览器快捷方式或浏览器程序拖到输入框区域';
}

/** Whether a position in physical pixels of the web view falls inside `rect` (page pixels). */
export function isInsideRect(
  position: { x: number; y: number } | undefined,
  rect: { left: number; right: number; top: number; bottom: number } | null,
  devicePixelRatio: number | undefined,
): boolean {
  if (!position || !rect) return false;
  const ratio = devicePixelRatio || 1;
  const x = position.x / ratio;
  const y = position.y / ratio;
  return rect.left <= x && x <= rect.right && rect.top <= y && y <= rect.bottom;
}

/** The field's drag-and-drop logic, apart from the screen: `inside` tests a position against the
 *  drop zone, `apply` takes one path, `warn` shows a warning. */
export function createBrowserDropHandler(opts: {
  inside: (position: { x: number; y: number } | undefined) => boolean;
  setDragOver: (value: boolean) => void;
  apply: (path: string) => void;
  warn: (text: string) => void;
}): (event: BrowserDragDropEvent) => void {
  let paths: string[] = [];
  return (event) => {
    switch (event.type) {
      case 'enter':
        paths = Array.isArray(event.paths) ? event.paths : [];
        opts.setDragOver(paths.length === 1 && opts.inside(event.position));
        break;
      case 'over':
        opts.setDragOver(paths.length === 1 && opts.inside(event.position));
        break;
      case 'leave':
        paths = [];
        opts.setDragOver(false);
        break;
      case 'drop': {
        const inside = opts.inside(event.position);
        const dropped = Array.isArray(event.paths) ? event.paths : [];
        paths = [];
        opts.setDragOver(false);
        if (!inside) return;
        if (dropped.length !== 1) {
          opts.warn('一次只能拖入一个浏览器文件');
          return;
        }
        opts.apply(dropped[0]);
        break;
      }
    }
  };
}
