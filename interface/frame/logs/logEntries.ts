// What the log viewer derives from its entries: visible rows, time labels, bodies, copy text.

export type LogEntry = string | { text: string; repeatCount?: number | unknown; key?: string };

export interface LogRow {
  id: string;
  index: number;
  text: string;
  time: string;
  body: string;
  repeatCount: number;
}

const LEADING_TIME = /^\s*\[([^\]]+)\]\s*/;

export function repeatCountOf(entry: LogEntry): number {
  if (typeof entry === 'string') return 0;
  const n = entry.repeatCount;
  return typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : 0;
}

export function splitTime(text: string): { time: string; body: string } {
  const m = LEADING_TIME.exec(text);
  return m ? { time: m[1], body: text.slice(m[0].length) } : { time: '', body: text };
}

export function visibleRows(list: LogEntry[] | undefined, maxLines: number): LogRow[] {
  const entries = (list ?? []).slice(-maxLines);
  return entries.map((entry, index) => {
    const text = typeof entry === 'string' ? entry : String(entry.text ?? '');
    const repeatCount = repeatCountOf(entry);
    const key = typeof entry === 'string' ? '' : (entry.key ?? '');
    const { time, body } = splitTime(text);
    return { id: key ? key : `${index}:${text}:${repeatCount}`, index, text, time, body, repeatCount };
  });
}

export function changeSignature(rows: LogRow[]): string {
  if (rows.length === 0) return '0';
  const last = rows[rows.length - 1];
  return `${rows.length}:${last.id}:${last.repeatCount}`;
}

export function copyText(rows: LogRow[]): string {
  return rows.map((r) => (r.repeatCount > 0 ? `${r.text} +${r.repeatCount}` : r.text)).join('\n');
}
