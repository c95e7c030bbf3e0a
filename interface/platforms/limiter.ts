// A concurrency limiter: at most `limit` of its tasks run at once; the others wait in first-in
// first-out order. A task's result (or rejection) is the result of its `run`; a rejecting task
// frees its place like any other.
export interface Limiter {
  run<T>(task: () => Promise<T>): Promise<T>;
  /** Tasks running now. */
  readonly active: number;
  /** Tasks waiting for a place. */
  readonly pending: number;
}

export function createLimiter(limit: number): Limiter {
  if (!(limit >= 1)) throw new Error(`limit must be at least 1: ${limit}`);
  let active = 0;
  const queue: Array<() => void> = [];

  const next = () => {
    active--;
    queue.shift()?.();
  };

  return {
    run<T>(task: () => Promise<T>): Promise<T> {
      return new Promise<T>((resolve, reject) => {
        const start = () => {
          active++;
          let result: Promise<T>;
          try {
            result = Promise.resolve(task());
          } catch (e) {
            result = Promise.reject(e);
          }
          result.then(resolve, reject).finally(next);
        };
        if (active < limit) start();
        else queue.push(start);
      });
    },
    get active() {
      return active;
    },
    get pending() {
      return queue.length;
    },
  };
}
