// The waits of auto billing in one place. Tests (and the end-to-end runs, through
// window.__BRIVANE_AUTO_BILL_TIMINGS__ set before the page's scripts) shorten them.

export interface AutoBillTimings {
  /** Wait before looking at the execution window again when it is closed. */
  outsideWindowWaitMs: number;
  /** Pause after every cycle. */
  cycleWaitMs: number;
  /** Pause before a failed product-code load is tried again. */
  codeRetryWaitMs: number;
}

export const defaultAutoBillTimings: Readonly<AutoBillTimings> = Object.freeze({
  outsideWindowWaitMs: 60000,
  cycleWaitMs: 10000,
  codeRetryWaitMs: 10000,
});

declare global {
  interface Window {
    __BRIVANE_AUTO_BILL_TIMINGS__?: Partial<AutoBillTimings>;
  }
}

const preset = typeof window !== 'undefined' ? window.__BRIVANE_AUTO_BILL_TIMINGS__ : undefined;

/** The timings in force. */
export const autoBillTimings: AutoBillTimings = { ...defaultAutoBillTimings, ...(preset || {}) };

/** Replaces some timings; with no argument restores the defaults. */
export function setAutoBillTimings(changes?: Partial<AutoBillTimings>): void {
  Object.assign(autoBillTimings, changes ? changes : defaultAutoBillTimings);
}
