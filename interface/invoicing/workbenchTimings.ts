// The workbench's polling intervals in one place. Tests (and end-to-end runs, through
// window.__BRIVANE_WORKBENCH_TIMINGS__ set before the page's scripts) shorten them.

export interface WorkbenchTimings {
  /** Enterprise run status while the current task runs. */
  runtimeStatusPollMs: number;
  /** The sidecar's memory figures while connected (counted from the end of the last refresh). */
  runtimeMetricsPollMs: number;
}

export const defaultWorkbenchTimings: Readonly<WorkbenchTimings> = Object.freeze({
  runtimeStatusPollMs: 15000,
  runtimeMetricsPollMs: 5000,
});

declare global {
  interface Window {
    __BRIVANE_WORKBENCH_TIMINGS__?: Partial<WorkbenchTimings>;
  }
}

const preset = typeof window !== 'undefined' ? window.__BRIVANE_WORKBENCH_TIMINGS__ : undefined;

/** The intervals in force (mutable through `setWorkbenchTimings`). */
export const workbenchTimings: WorkbenchTimings = { ...defaultWorkbenchTimings, ...(preset || {}) };

/** Replaces some intervals; with no argument restores the defaults. */
export function setWorkbenchTimings(changes?: Partial<WorkbenchTimings>): void {
  Object.assign(workbenchTimings, changes ? changes : defaultWorkbenchTimings);
}
