import type { HostBridge } from './host';

export interface FakeHostBridge extends HostBridge {
  files: Map<string, string>;
  dirs: Set<string>;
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
}): FakeHostBridge;
