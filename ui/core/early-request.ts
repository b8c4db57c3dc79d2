// A screen's first request, started as the navigation to the screen begins rather than
// when the screen mounts. By the time the screen mounts the answer is usually in, so the
// screen's first frame already holds its content instead of a loading line. Only a
// request this recent and made for the same key (the session, and whatever else names
// the content) is taken, so the screen still shows things as they are when it opens.

export class EarlyRequest<T> {
  private pending: { answer: Promise<T>; key: string; startedAt: number } | null = null;

  constructor(private readonly maxAgeMs: number) {}

  /**
   * Starts the request for `key`. A request started earlier and not yet taken is dropped:
   * something may have changed since (a test ended, a QBank was added), and the screen
   * should show what the newest answer says.
   */
  start(key: string, ask: () => Promise<T>, now: number = Date.now()): void {
    const answer = ask();
    // Taken and handled by the screen; unhandled until then, which is not a failure.
    answer.catch(() => {});
    this.pending = { answer, key, startedAt: now };
  }

  /** The early request when it is recent and for this key, else a new one; used once. */
  take(key: string | null, ask: () => Promise<T>, now: number = Date.now()): Promise<T> {
    const early = this.pending;
    this.pending = null;
    if (early && early.key === key && isRecent(early.startedAt, now, this.maxAgeMs)) {
      return early.answer;
    }
    return ask();
  }

  /**
   * Resolves once the early request has been answered (either way) or `graceMs` have
   * passed, whichever comes first; at once when there is none. The router waits on this
   * before it swaps the screen in, so an answer that comes quickly is drawn with the
   * screen's first frame, and the loading line is seen only when the service is slow.
   */
  settled(
    graceMs: number,
    wait: (ms: number) => Promise<void> = (ms) => new Promise((done) => setTimeout(done, ms)),
  ): Promise<void> {
    if (!this.pending) return Promise.resolve();
    const answered = this.pending.answer.then(
      () => {},
      () => {},
    );
    return Promise.race([answered, wait(graceMs)]);
  }
}

const isRecent = (startedAt: number, now: number, maxAgeMs: number) =>
  now - startedAt >= 0 && now - startedAt <= maxAgeMs;
