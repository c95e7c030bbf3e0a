// "The latest load wins": each load takes a ticket; a reply whose ticket is no longer the latest is
// dropped, so an older reply that arrives late never fills the page under a newer query.
export interface LatestLoads {
  /** Starts a load; returns its ticket. */
  begin(): number;
  /** Whether the ticket is still the latest load. */
  isLatest(ticket: number): boolean;
  /** Makes every running load stale (e.g. when its subject was cleared). */
  invalidate(): void;
}

export function latestLoads(): LatestLoads {
  let current = 0;
  return {
    begin: () => ++current,
    isLatest: (ticket) => ticket === current,
    invalidate: () => {
      current += 1;
    },
  };
}
