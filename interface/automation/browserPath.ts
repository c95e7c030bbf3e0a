// The browser the automation drives: checked by the host (`resolve_browser_path`) before it is
// stored in the user configuration, picked in the file dialog or dropped on the field.
import { invoke, isDesktopHost } from '../frame/host';
import { createFileDropHandler, isInsideRect, listenFileDrop, type FileDragDropEvent } from '../frame/fileDrop';
import { useUserConfigStore } from '../frame/stores/userConfig';

export interface BrowserPathInfo {
  browserPath: string;
  browserName: string;
}

export type BrowserDragDropEvent = FileDragDropEvent;

export async function invokeResolveBrowserPath(inputPath: string): Promise<BrowserPathInfo> {
  if (!isDesktopHost()) throw new Error('浏览器路径只能在 Brivane 桌面客户端中解析');
  return invoke<BrowserPathInfo>('resolve_browser_path', { inputPath });
}

export const listenBrowserFileDrop = listenFileDrop;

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

export { isInsideRect };

/** The field's drag-and-drop logic, apart from the screen (several files at once are refused). */
export function createBrowserDropHandler(opts: {
  inside: (position: { x: number; y: number } | undefined) => boolean;
  setDragOver: (value: boolean) => void;
  apply: (path: string) => void;
  warn: (text: string) => void;
}): (event: BrowserDragDropEvent) => void {
  return createFileDropHandler({ ...opts, tooMany: '一次只能拖入一个浏览器文件' });
}
