// Grades on their way to the service. Each is written to web storage, under the account it
// was made by, before it is sent, and leaves only once the service has it: a grade made
// while the service cannot be reached waits there, across restarts, and goes when the
// service answers again. Its review id is made with it, so a retry of a grade the service
// did take (the answer lost on the way back) grades nothing twice.

import type { Grade } from '$core/cards';
import { ServiceError } from '$core/service';

export interface PendingGrade {
  reviewId: string;
  cardId: number;
  grade: Grade;
  /** The learner's day as it was when graded. */
  tzOffset: number;
  madeAt: string;
}

export interface GradeQueueDeps {
  /** Null: kept in memory only (storage blocked). */
  storage: Storage | null;
  /** The account the grades belong to; another account never sends them. */
  account: string;
  send(grade: PendingGrade): Promise<unknown>;
  randomUUID?: () => string;
  now?: () => Date;
  /** Called after every change of the pending list. */
  onchange?: () => void;
}

export interface FlushResult {
  sent: PendingGrade[];
  /** Refused for good (the card is gone, the grade is invalid): they cannot ever arrive. */
  dropped: { grade: PendingGrade; error: unknown }[];
  /** Still waiting for the service. */
  waiting: number;
}

export const GRADES_KEY_PREFIX = 'vornkeldra.flashcards.grades.v1:';

// Worth another try later: nothing answered, the service is overloaded or failing, or the
// session is gone (the grades wait until the same account signs in again).
function retryable(error: unknown): boolean {
  if (!(error instanceof ServiceError)) return true;
  if (error.status === 0 || error.status === 401 || error.status >= 500) return true;
  if (error.code === 'DEVICE_REVOKED') return true;
  return error.status === 408 || error.status === 429;
}

function isPending(value: unknown): value is PendingGrade {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.reviewId === 'string' &&
    typeof v.cardId === 'number' &&
    typeof v.grade === 'number' &&
    [1, 2, 3, 4].includes(v.grade) &&
    typeof v.tzOffset === 'number'
  );
}

export class GradeQueue {
  readonly #deps: GradeQueueDeps;
  readonly #key: string;
  #pending: PendingGrade[];
  #flushing: Promise<FlushResult> | null = null;
  #inFlight: string | null = null;
  /** Review ids the service confirmed while this page ran. */
  readonly #delivered = new Set<string>();

  constructor(deps: GradeQueueDeps) {
    this.#deps = deps;
    this.#key = GRADES_KEY_PREFIX + deps.account;
    this.#pending = this.#read();
  }

  get pending(): readonly PendingGrade[] {
    return this.#pending;
  }

  /** Whether a grade of this card still waits to be sent. */
  has(cardId: number): boolean {
    return this.#pending.some((g) => g.cardId === cardId);
  }

  /** Keeps a new grade; `flush` sends it. */
  add(cardId: number, grade: Grade, tzOffset: number): PendingGrade {
    const entry: PendingGrade = {
      reviewId: (this.#deps.randomUUID ?? (() => globalThis.crypto.randomUUID()))(),
      cardId,
      grade,
      tzOffset,
      madeAt: (this.#deps.now?.() ?? new Date()).toISOString(),
    };
    this.#pending = [...this.#pending, entry];
    this.#write();
    return entry;
  }

  /**
   * Sends the waiting grades in the order they were made, stopping at the first the
   * service cannot take now. One flush at a time: a call while one runs joins it.
   */
  flush(): Promise<FlushResult> {
    this.#flushing ??= this.#run().finally(() => {
      this.#flushing = null;
    });
    return this.#flushing;
  }

  /**
   * Takes a grade back before it is sent: "withdrawn" when it never left, "sent" when the
   * service has it (so its review must be undone there), "unknown" when it is neither
   * waiting nor known to have arrived (dropped, or sent by an earlier run of the page).
   */
  async withdraw(reviewId: string): Promise<'withdrawn' | 'sent' | 'unknown'> {
    while (this.#inFlight === reviewId && this.#flushing) await this.#flushing;
    if (this.#pending.some((g) => g.reviewId === reviewId)) {
      this.#pending = this.#pending.filter((g) => g.reviewId !== reviewId);
      this.#write();
      return 'withdrawn';
    }
    return this.#delivered.has(reviewId) ? 'sent' : 'unknown';
  }

  async #run(): Promise<FlushResult> {
    const result: FlushResult = { sent: [], dropped: [], waiting: 0 };
    // Re-read, so grades kept by an earlier run of the page go too.
    this.#pending = this.#merge(this.#read());
    while (this.#pending.length > 0) {
      const next = this.#pending[0];
      this.#inFlight = next.reviewId;
      try {
        await this.#deps.send(next);
        this.#delivered.add(next.reviewId);
        result.sent.push(next);
      } catch (error) {
        if (retryable(error)) break;
        result.dropped.push({ grade: next, error });
      } finally {
        this.#inFlight = null;
      }
      this.#pending = this.#pending.filter((g) => g.reviewId !== next.reviewId);
      this.#write();
    }
    result.waiting = this.#pending.length;
    return result;
  }

  // What storage holds, with anything this page added that is not there (storage failing).
  #merge(stored: PendingGrade[]): PendingGrade[] {
    const ids = new Set(stored.map((g) => g.reviewId));
    return [...stored, ...this.#pending.filter((g) => !ids.has(g.reviewId))];
  }

  #read(): PendingGrade[] {
    try {
      const text = this.#deps.storage?.getItem(this.#key);
      if (!text) return [];
      const value: unknown = JSON.parse(text);
      return Array.isArray(value) ? value.filter(isPending) : [];
    } catch {
      return [];
    }
  }

  #write(): void {
    try {
      if (this.#pending.length === 0) this.#deps.storage?.removeItem(this.#key);
      else this.#deps.storage?.setItem(this.#key, JSON.stringify(this.#pending));
    } catch {
      // Full or blocked storage: the grades stay in memory for this page load.
    }
    this.#deps.onchange?.();
  }
}
