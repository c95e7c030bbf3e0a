// The one module through which the interface reaches the desktop host (docs/host-bridge.md).
// Outside the host (a plain browser, tests without a fake) `isDesktopHost()` is false and every
// call rejects with an Error.

export interface HostChannelRef {
  id: number;
}

/** What the host injects as window.__BRIVANE_HOST__ (and what a fake provides). */
export interface HostBridge {
  version?: number;
  /** Set only by a host built for local runs whose stand-in server has a port of its own. */
  apiOrigin?: string;
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  channel(onMessage: (message: unknown) => void): HostChannelRef;
  close?(id: number): void;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __BRIVANE_HOST__?: HostBridge;
  }
}

/** Text of the error every host call rejects with outside the desktop host. */
export const NOT_IN_HOST = '当前不在桌面客户端中运行';

let injected: HostBridge | null | undefined;

/** Tests inject a fake bridge (or null for "plain browser"); undefined goes back to the window's. */
export function setHostBridge(bridge: HostBridge | null | undefined): void {
  injected = bridge;
}

function bridge(): HostBridge | null {
  if (injected !== undefined) return injected;
  return typeof window !== 'undefined' && window.__BRIVANE_HOST__ ? window.__BRIVANE_HOST__ : null;
}

/** The desktop marker: true when the page runs inside the desktop host. */
export function isDesktopHost(): boolean {
  return bridge() !== null;
}

function compact(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) {
    if (v === undefined) continue;
    // A channel travels as what the bridge's channel() returned (it serialises to {"__channel__": id}).
    out[k] = v instanceof Channel ? v.ref : v;
  }
  return out;
}

/** Runs a native command or a plug-in operation; rejects with the host's error text unchanged. */
export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) throw new Error(NOT_IN_HOST);
  try {
    return (await b.invoke(name, compact(args))) as T;
  } catch (e) {
    throw e instanceof Error ? e : new Error(String(e));
  }
}

/** An ordered host-to-page message channel, passed as a command argument. */
export class Channel<T = unknown> {
  readonly ref: HostChannelRef;
  constructor(onMessage: (message: T) => void) {
    const b = bridge();
    if (!b) throw new Error(NOT_IN_HOST);
    this.ref = b.channel((m) => onMessage(m as T));
  }
  toJSON(): { __channel__: number } {
    return { __channel__: this.ref.id };
  }
  close(): void {
    bridge()?.close?.(this.ref.id);
  }
}

/** Subscribes to a host event; resolves with the function that ends the subscription. */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const b = bridge();
  if (!b) throw new Error(NOT_IN_HOST);
  return b.listen(event, (p) => handler(p as T));
}

export const hostApp = {
  version: () => invoke<string>('plugin:app|version'),
  setTheme: (theme: 'dark' | 'light' | null) => invoke<null>('plugin:app|set_theme', { theme }),
};

export const hostPath = {
  homeDir: () => invoke<string>('plugin:path|home_dir'),
  join: (...paths: string[]) => invoke<string>('plugin:path|join', { paths }),
};

export interface HostDirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
}

export interface HostFileStat {
  size: number;
  mtime: number | null;
  isFile: boolean;
  isDirectory: boolean;
}

/** Bytes as a host answers them: a typed array or buffer, or (a test's stand-in) an array of byte values. */
function asBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw new Error('读取文件失败：主机返回的不是文件内容');
}

/** Whether `e` is the host's refusal of a file over its read bound (its text names the size). */
export function isFileTooLarge(e: unknown): e is Error {
  return e instanceof Error && e.message.includes('超过可读取的上限');
}

export const hostFs = {
  exists: (path: string) => invoke<boolean>('plugin:fs|exists', { path }),
  mkdir: (path: string, recursive?: boolean) => invoke<null>('plugin:fs|mkdir', { path, recursive }),
  readTextFile: (path: string) => invoke<string>('plugin:fs|read_text_file', { path }),
  /** The file's bytes (the host hands them over as one binary value; a file over 64 MiB is refused). */
  readFile: async (path: string) => asBytes(await invoke<unknown>('plugin:fs|read_file', { path })),
  writeTextFile: (path: string, contents: string) => invoke<null>('plugin:fs|write_text_file', { path, contents }),
  readDir: (path: string) => invoke<HostDirEntry[]>('plugin:fs|read_dir', { path }),
  stat: (path: string) => invoke<HostFileStat>('plugin:fs|stat', { path }),
  remove: (path: string) => invoke<null>('plugin:fs|remove', { path }),
  rename: (from: string, to: string) => invoke<null>('plugin:fs|rename', { from, to }),
};

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface MessageDialogOptions {
  title?: string;
  /** "info", "warning" or "error". */
  kind?: string;
  /** Text of the confirming button (the host's own when absent). */
  okLabel?: string;
}

export interface AskDialogOptions extends MessageDialogOptions {
  /** Text of the refusing button (the host's own when absent). */
  cancelLabel?: string;
}

export const hostDialog = {
  open: (options: { multiple?: boolean; directory?: boolean; filters?: DialogFilter[]; title?: string } = {}) =>
    invoke<string | string[] | null>('plugin:dialog|open', { ...options }),
  message: (message: string, options: MessageDialogOptions = {}) => invoke<null>('plugin:dialog|message', { message, ...options }),
  /** A question; true when the user confirms. */
  ask: (message: string, options: AskDialogOptions = {}) => invoke<boolean>('plugin:dialog|ask', { message, ...options }),
};

export const hostWindow = {
  /** The close request; while a handler is subscribed the host does not close the window itself. */
  onCloseRequested: (handler: () => void) => listen('window:close-requested', handler),
  onDragDrop: (handler: (payload: { type: string; paths?: string[]; position?: { x: number; y: number } }) => void) =>
    listen('window:drag-drop', handler),
  destroy: () => invoke<null>('plugin:window|destroy'),
};

export const hostProcess = {
  exit: (code?: number) => invoke<never>('plugin:process|exit', { code }),
  restart: () => invoke<never>('plugin:process|restart'),
};

export interface HostUpdate {
  version: string;
  currentVersion: string;
  notes: string;
  date: string;
}

export const hostUpdater = {
  check: () => invoke<HostUpdate | null>('plugin:updater|check'),
  download: (onEvent: Channel) => invoke<null>('plugin:updater|download', { onEvent }),
  install: () => invoke<null>('plugin:updater|install'),
};

export const hostOpener = {
  openUrl: (url: string) => invoke<null>('plugin:opener|open_url', { url }),
};
