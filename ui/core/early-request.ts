// A screen's first request, started by its route's `load` as the navigation to the screen
// begins (or already when the pointer rests on a link there) rather than when the screen
// mounts, and handed to the screen in the route's data. By the time the screen mounts the
// answer is usually in, so the screen's first frame already holds its content instead of
// a loading line. The screen takes it only when it is this recent and made for the same
// key (the session, and whatever else names the content), so it still shows things as
// they are when it opens.

export class EarlyRequest<T> {
  private answer: Promise<T> | null;

  constructor(
    readonly key: string,
    ask: () => Promise<T>,
    readonly startedAt: number = Date.now(),
  ) {
    const answer = ask();
    // Taken and handled by the screen; unhandled until then, which is not a failure.
    answer.catch(() => {});
    this.answer = answer;
  }

  /**
   * Resolves once the answer is in (either way) or `graceMs` have passed, whichever comes
   * first; at once when it was already taken. The route's load waits on this, so the
   * router swaps the screen in with an answer that comes quickly, and the loading line is
   * seen only when the service is slow.
   */
  settled(
    graceMs: number,
    wait: (ms: number) => Promise<void> = (ms) => new Promise((done) => setTimeout(done, ms)),
  ): Promise<void> {
    if (!this.answer) return Promise.resolve();
    const answered = this.answer.then(
      () => {},
      () => {},
    );
    return Promise.race([answered, wait(graceMs)]);
  }

  /** The answer when it is recent and for `key`, else a new request; used once. */
  take(
    key: string | null,
    ask: () => Promise<T>,
    maxAgeMs: number,
    now: number = Date.now(),
  ): Promise<T> {
    const answer = this.answer;
    this.answer = null;
    const age = now - this.startedAt;
    if (answer && key === this.key && age >= 0 && age <= maxAgeMs) return answer;
    return ask();
  }
}

/** `early` taken for `key` when there is one, else a new request. */
export function takeEarly<T>(
  early: EarlyRequest<T> | null | undefined,
  key: string | null,
  ask: () => Promise<T>,
  maxAgeMs: number,
  now: number = Date.now(),
): Promise<T> {
  return early ? early.take(key, ask, maxAgeMs, now) : ask();
}
