// A bounded in-memory list of log lines, each stamped with the local time. `entries` gives the
// same lines as viewer records whose key is the line's number since the list was made, so that a
// viewer keeps the rows it already shows when old lines drop off the front.
import { computed, ref } from 'vue';
import { formatShortDateTime } from '../format';

export interface LimitedLogsOptions {
  maxLines?: number;
  withTime?: boolean;
}

export function useLimitedLogs(options: LimitedLogsOptions = {}) {
  const maxLines = options.maxLines ?? 350;
  const withTime = options.withTime ?? true;
  const logs = ref<string[]>([]);
  /** The number of each line of `logs` (kept alongside; not reactive on its own). */
  let numbers: number[] = [];
  let pushed = 0;
  const count = computed(() => logs.value.length);
  const footerTip = computed(() => `仅展示最近 ${maxLines} 条`);
  const entries = computed(() => {
    const lines = logs.value;
    // A list changed from outside (assigned anew) has lost its numbers: key those by position.
    const numbered = numbers.length === lines.length;
    return lines.map((text, i) => ({ text, key: numbered ? `n${numbers[i]}` : `p${i}` }));
  });

  function trimLogs() {
    const extra = logs.value.length - maxLines;
    if (extra > 0) {
      logs.value.splice(0, extra);
      numbers.splice(0, Math.max(0, numbers.length - logs.value.length));
    }
  }

  function pushLog(text: string) {
    if (numbers.length !== logs.value.length) numbers = logs.value.map(() => pushed++);
    numbers.push(pushed++);
    logs.value.push(withTime ? `【${formatShortDateTime()}】 ${text}` : text);
    trimLogs();
  }

  function clearLogs() {
    numbers = [];
    logs.value = [];
  }

  return { logs, entries, count, maxLines, footerTip, pushLog, clearLogs, trimLogs };
}
