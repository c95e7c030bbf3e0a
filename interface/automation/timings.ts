// Every time limit of the automation runtime in one place. Tests (and the end-to-end runs, through
// window.__BRIVANE_AUTOMATION_TIMINGS__ set before the page's scripts) shorten them.

export interface AutomationTimings {
  /** The socket must open within this time. */
  connectTimeoutMs: number;
  /** A probe of a remembered sidecar decides within this time. */
  probeTimeoutMs: number;
  /** Pause between two heartbeat pings while connected. */
  heartbeatIntervalMs: number;
  /** A heartbeat ping must be answered within this time. */
  heartbeatTimeoutMs: number;
  /** First reconnect delay; each further attempt doubles it up to `reconnectMaxMs`. */
  reconnectBaseMs: number;
  reconnectMaxMs: number;
  /** Pause before the one retry of a connect or request. */
  retryPauseMs: number;
  /** How long closing the window waits for the automation to stop before it closes anyway. */
  closeShutdownLimitMs: number;
}

export const defaultAutomationTimings: Readonly<AutomationTimings> = Object.freeze({
  connectTimeoutMs: 5000,
  probeTimeoutMs: 2000,
  heartbeatIntervalMs: 15000,
  heartbeatTimeoutMs: 5000,
  reconnectBaseMs: 500,
  reconnectMaxMs: 10000,
  retryPauseMs: 300,
  closeShutdownLimitMs: 15000,
});

declare global {
  interface Window {
    __BRIVANE_AUTOMATION_TIMINGS__?: Partial<AutomationTimings>;
  }
}

const preset = typeof window !== 'undefined' ? window.__BRIVANE_AUTOMATION_TIMINGS__ : undefined;

/** The timings in force (mutable through `setAutomationTimings`). */
export const automationTimings: AutomationTimings = { ...defaultAutomationTimings, ...(preset || {}) };

/** Replaces some timings; with no argument restores the defaults. */
export function setAutomationTimings(changes?: Partial<AutomationTimings>): void {
  Object.assign(automationTimings, changes ? changes : defaultAutomationTimings);
}
