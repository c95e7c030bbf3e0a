// Fault injection for tests: rules set through the control face make matching API requests fail.
// nullData: the request is handled and answered {ok: true, data: null}; dropAfter: handled, then
// the reply breaks off after its first bytes; notJson: a non-JSON page (or the rule's `text`) in
// place of the reply; hold: the request waits until the rules are cleared, then is handled as usual.
export type FaultKind = 'notOk' | 'sessionInvalid' | 'slow' | 'drop' | 'status' | 'nullData' | 'dropAfter' | 'notJson' | 'hold';

export interface FaultRule {
  /** API path (under /api/brivane) that the rule matches: exact, or a prefix when it ends with "*". */
  path: string;
  kind: FaultKind;
  /** notOk / sessionInvalid / status: the reply's msg. */
  msg?: string;
  /** status (and notJson): the HTTP status; with `empty` the body is empty. */
  status?: number;
  empty?: boolean;
  /** notJson: a plain text in place of the page. */
  text?: string;
  /** slow: the delay before the normal reply. */
  delayMs?: number;
  /** How many requests the rule affects; absent = every one. */
  times?: number;
  /** How many matching requests pass untouched before the rule applies (default 0). */
  after?: number;
}

/** The reply of a notJson rule: its status, and a page or the rule's text. */
export function notJsonReply(rule: FaultRule): { status: number; headers: Record<string, string>; body: string } {
  return rule.text === undefined
    ? { status: rule.status ?? 200, headers: { 'Content-Type': 'text/html; charset=utf-8' }, body: '<html><body><h1>502 Bad Gateway</h1></body></html>' }
    : { status: rule.status ?? 200, headers: { 'Content-Type': 'text/plain; charset=utf-8' }, body: rule.text };
}

export class Faults {
  private rules: FaultRule[] = [];
  private holding: Array<() => void> = [];

  set(rules: FaultRule[]): void {
    this.rules = rules.map((r) => ({ ...r }));
  }

  /** Drops every rule and lets the held requests go on. */
  clear(): void {
    this.rules = [];
    for (const release of this.holding.splice(0)) release();
  }

  /** Resolves once the rules are cleared (a held request). */
  held(): Promise<void> {
    return new Promise((release) => this.holding.push(release));
  }

  take(path: string): FaultRule | undefined {
    const i = this.rules.findIndex((r) => (r.path.endsWith('*') ? path.startsWith(r.path.slice(0, -1)) : path === r.path));
    if (i < 0) return undefined;
    const rule = this.rules[i];
    if (rule.after !== undefined && rule.after > 0) {
      rule.after--;
      return undefined;
    }
    if (rule.times !== undefined && --rule.times <= 0) this.rules.splice(i, 1);
    return rule;
  }
}
