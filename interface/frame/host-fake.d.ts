import type { HostBridge } from './host';

type FakeFileContent = string | Uint8Array | number[];
type DropPosition = { x: number; y: number };
type FakeSpecial = 'fifo' | 'socket' | 'device';

export interface FakeHostBridge extends HostBridge {
  /** The file system: text, or bytes where a test put them (putFile, the `files` option). */
  files: Map<string, string>;
  /** Puts a file of bytes (what `plugin:fs|read_file` answers, as a Uint8Array). */
  putFile(path: string, bytes: Uint8Array | number[]): void;
  /** Removes a file: one put under its name later is another file (a pick of it is not read). */
  removeFile(path: string): void;
  /** What `plugin:dialog|open` answers (the answer becomes readable, as a pick in the host). */
  dialogAnswer: string | string[] | null;
  /** What `plugin:dialog|ask` answers. */
  askAnswer: boolean;
  /** The message boxes and questions shown, in order, with the labels the page gave. */
  dialogs: Array<{
    type: 'message' | 'ask';
    message: string;
    title?: string;
    kind?: string;
    okLabel?: string;
    cancelLabel?: string;
  }>;
  dirs: Set<string>;
  /** Symbolic links: path -> target. */
  links: Map<string, string>;
  /** Entries that are no regular files or folders. */
  specials: Map<string, FakeSpecial>;
  /** Paths readable outside the scope: picked in the open dialog or dropped on the window. */
  picked: Set<string>;
  /** Calls the host would refuse (grant or scope), with the host's error text. */
  refused: Array<{ name: string; args: Record<string, unknown>; error: string }>;
  calls: Array<{ name: string; args: Record<string, unknown> }>;
  handlers: Record<string, (args: Record<string, any>) => unknown>;
  deliver(id: number, message: unknown): boolean;
  emit(event: string, payload: unknown): void;
  /** The host's events of a file drop on the window at `position` (physical pixels). */
  dropFiles(paths: string[], position: DropPosition): void;
  /** A file drag that enters the window and leaves it without a drop. */
  dragAway(paths: string[], position: DropPosition): void;
}

export function createFakeHostBridge(options?: {
  home?: string;
  version?: string;
  files?: Record<string, FakeFileContent>;
  dirs?: string[];
  links?: Record<string, string>;
  specials?: Record<string, FakeSpecial>;
  handlers?: Record<string, (args: Record<string, any>) => unknown>;
  apiOrigin?: string;
}): FakeHostBridge;
