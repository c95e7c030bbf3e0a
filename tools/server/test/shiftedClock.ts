// A preload that moves the clock of a process: `NODE_OPTIONS="--import <this file>"` with
// BRIVANE_SHIFTED_CLOCK set to an ISO time starts Date there (and lets it run on). Tests use it
// to start the server on another day; it also lets a whole test run be tried on a later date.
const to = process.env.BRIVANE_SHIFTED_CLOCK;
if (to) {
  const target = Date.parse(to);
  if (Number.isNaN(target)) throw new Error(`BRIVANE_SHIFTED_CLOCK is not a time: ${to}`);
  const RealDate = Date;
  const offset = target - RealDate.now();
  class ShiftedDate extends RealDate {
    constructor(...args: unknown[]) {
      if (args.length === 0) super(RealDate.now() + offset);
      else super(...(args as [string]));
    }
    static now(): number {
      return RealDate.now() + offset;
    }
  }
  globalThis.Date = ShiftedDate as DateConstructor;
}
export {};
