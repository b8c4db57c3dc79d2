// The time a learner spends on each question of a sitting: the time it was on screen,
// summed over its visits. The service keeps the totals; a total known here is never less
// than what the service last said, so reports can be sent again without counting twice.

export class ItemTimes {
  private readonly totals = new Map<number, number>();
  private shown: number | null = null;
  private since = 0;

  constructor(private readonly now: () => number) {}

  /** The question on screen is now `n`: the visit of the one before is added to it. */
  visit(n: number): void {
    if (this.shown === n) return;
    this.settle();
    this.shown = n;
    this.since = this.now();
  }

  /** What the service says it holds for `n`. */
  known(n: number, ms: number): void {
    if (ms > this.stored(n)) this.totals.set(n, ms);
  }

  /** The time on `n` in all, the visit going on included. */
  total(n: number): number {
    if (this.shown === n) this.settle();
    return this.stored(n);
  }

  // Adds the time of the visit going on so far, and starts counting it afresh.
  private settle(): void {
    if (this.shown === null) return;
    const at = this.now();
    this.totals.set(this.shown, this.stored(this.shown) + Math.max(0, at - this.since));
    this.since = at;
  }

  private stored(n: number): number {
    return this.totals.get(n) ?? 0;
  }
}
