// The platform adapters of auto billing by code. 药师帮 is the only platform.
import type { AutoBillPlatformAdapter } from './types';

export class AutoBillPlatformRegistry {
  private readonly adapters = new Map<string, AutoBillPlatformAdapter>();

  register(adapter: AutoBillPlatformAdapter): this {
    const code = adapter.code.trim();
    if (!code) throw new Error('自动提单平台编码不能为空');
    if (this.adapters.has(code)) throw new Error(`自动提单平台重复注册：${code}`);
    this.adapters.set(code, adapter);
    return this;
  }

  get(code: string): AutoBillPlatformAdapter {
    const adapter = this.adapters.get(code.trim());
    if (!adapter) throw new Error(`自动提单平台未注册：${code}`);
    return adapter;
  }

  /** The adapters of the codes, each once, in first-seen order. */
  resolve(codes: readonly string[]): AutoBillPlatformAdapter[] {
    const seen = new Set<string>();
    const out: AutoBillPlatformAdapter[] = [];
    for (const code of codes) {
      const adapter = this.get(code);
      if (seen.has(adapter.code.trim())) continue;
      seen.add(adapter.code.trim());
      out.push(adapter);
    }
    return out;
  }
}
