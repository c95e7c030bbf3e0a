// Long work on the rows of a large sheet, done in the page without freezing it: the work is a
// generator that yields now and then (a step), and runs either at once (`runAtOnce`) or with a
// turn for the page (input, rendering) whenever it has run for more than a few milliseconds
// (`runWithTurns`).

/** Work that yields between its steps and returns its result. */
export type Steps<T> = Generator<void, T, void>;

/** Runs every step at once; the result (or the throw) as the work gives it. */
export function runAtOnce<T>(steps: Steps<T>): T {
  for (;;) {
    const next = steps.next();
    if (next.done) return next.value;
  }
}

const turn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Runs the steps, giving the page a turn whenever they have run for more than `budgetMs`. */
export async function runWithTurns<T>(steps: Steps<T>, budgetMs = 25): Promise<T> {
  let since = performance.now();
  for (;;) {
    const next = steps.next();
    if (next.done) return next.value;
    if (performance.now() - since > budgetMs) {
      await turn();
      since = performance.now();
    }
  }
}
