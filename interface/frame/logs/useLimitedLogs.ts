// A bounded in-memory list of log lines, each stamped with the local time.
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
  const count = computed(() => logs.value.length);
  const footerTip = computed(() => `仅展示最近 ${maxLines} 条`);

  function trimLogs() {
    if (logs.value.length > maxLines) logs.value.splice(0, logs.value.length - maxLines);
  }

  function pushLog(text: string) {
    logs.value.push(withTime ? `【${formatShortDateTime()}】 ${text}` : text);
    trimLogs();
  }

  function clearLogs() {
    logs.value = [];
  }

  return { logs, count, maxLines, footerTip, pushLog, clearLogs, trimLogs };
}
