// The activity feed of the tab "运行动态": the workbench's own notes, then one line per event of
// the current task, repeated lines folded into one entry, the newest 80 entries.
import { ref, shallowRef, watch, type Ref } from 'vue';
import { localNoteLine, taskEventLine } from './taskTexts';
import type { TaskEvent } from './taskTypes';

export const MAX_FEED_ENTRIES = 80;
export const MAX_LOCAL_NOTES = 80;

export interface FeedEntry {
  text: string;
  repeatCount: number;
  key: string;
}

const LEADING_TIME = /^\s*\[[^\]]*\]\s*/;

/** A line without its leading time in square brackets and the blanks around it. */
export function lineWithoutTime(line: string): string {
  return line.replace(LEADING_TIME, '').trim();
}

/** Folds each run of lines that read the same (time aside) into one entry with a repeat count. */
export function foldActivityLines(lines: readonly string[]): FeedEntry[] {
  const entries: FeedEntry[] = [];
  let previous = '';
  for (const line of lines) {
    const bare = lineWithoutTime(line);
    if (bare !== '' && bare === previous && entries.length > 0) {
      entries[entries.length - 1].repeatCount += 1;
      continue;
    }
    entries.push({ text: line, repeatCount: 0, key: `${entries.length}:${bare || line}` });
    previous = bare;
  }
  return entries;
}

// Events never change once received, so each one's line is worked out once.
const lineCache = new WeakMap<object, string>();
function cachedLine(event: TaskEvent): string {
  let line = lineCache.get(event);
  if (line === undefined) {
    line = taskEventLine(event);
    lineCache.set(event, line);
  }
  return line;
}

/** Shortest time between two redraws of the feed: nobody reads more than ten updates a second,
 *  and each redraw lays out the whole list. */
export const FEED_REDRAW_MS = 100;

/** Runs a task before a frame is drawn, at least FEED_REDRAW_MS after the previous one it ran. */
export function throttledFrame(): (task: () => void) => void {
  let last = -Infinity;
  const frame = (task: () => void) =>
    typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => task()) : setTimeout(task, 16);
  return (task) => {
    const wait = Math.max(0, last + FEED_REDRAW_MS - Date.now());
    const run = () =>
      frame(() => {
        last = Date.now();
        task();
      });
    if (wait > 0) setTimeout(run, wait);
    else run();
  };
}

/**
 * The feed of the current task. Events may arrive by the thousand within a second: the shown
 * entries are worked out again once per redraw (`schedule`: a frame, at most ten a second), not
 * once per event.
 */
export function useRuntimeActivities(
  currentTaskId: Ref<string>,
  events: Ref<readonly TaskEvent[]>,
  clearTaskActivities: (taskId: string) => void,
  schedule: (task: () => void) => void = throttledFrame(),
) {
  const localNotes = ref<string[]>([]);

  function entries(): FeedEntry[] {
    const lines = [...localNotes.value];
    for (const event of events.value) {
      const line = cachedLine(event);
      if (line) lines.push(line);
    }
    return foldActivityLines(lines).slice(-MAX_FEED_ENTRIES);
  }

  const displayActivities = shallowRef<FeedEntry[]>(entries());
  let pending = false;
  // Events are only appended (the oldest dropped) or the list replaced: its identity, length and
  // last event tell every change.
  watch(
    () => [localNotes.value, events.value, events.value.length, events.value[events.value.length - 1]],
    () => {
      if (pending) return;
      pending = true;
      schedule(() => {
        pending = false;
        displayActivities.value = entries();
      });
    },
    { flush: 'sync' },
  );

  function pushActivity(note: string): void {
    const next = [...localNotes.value, localNoteLine(note)];
    localNotes.value = next.length > MAX_LOCAL_NOTES ? next.slice(-MAX_LOCAL_NOTES) : next;
  }

  function resetLocalActivities(): void {
    localNotes.value = [];
  }

  function clearActivities(): void {
    localNotes.value = [];
    clearTaskActivities(currentTaskId.value);
  }

  return { displayActivities, pushActivity, clearActivities, resetLocalActivities };
}
