import type { HostBridge } from './host';

export interface FakeHostBridge extends HostBridge {
  files: Map<string, string>;
  dirs: Set<string>;
  /** Paths readable outside the scope: picked in the open dialog or dropped on the window. */
  picked: Set<string>;
  /** Calls the host would refuse (grant or scope), with the host's error text. */
  refused: Array<{ name: string; args: Record<string, unknown>; error: string }>;
  calls: Array<{ name: string; args: Record<string, unknown> }>;
  handlers: Record<string, (args: Record<string, any>) => unknown>;
  deliver(id: number, message: unknown): boolean;
  emit(event: string, payload: unknown): void;
}

export function createFakeHostBridge(options?: {
  home?: string;
  version?: string;
  files?: Record<string, string>;
  dirs?: string[];
  handlers?: Record<string, (args: Record<string, any>) => unknown>;
  apiOrigin?: string;
}): FakeHostBridge;
