// The day's queue as the learner goes through it: the card shown, whether its back is,
// the counts left, grades on their way and the grades that can be taken back. A grade
// moves on at once (the next card is already here) and goes to the service behind it;
// the queue is then asked again, so learning cards come back when they are due. A card
// whose grade still waits to be sent is never shown again, whatever the service's queue
// says meanwhile.

import type { Card, CardState, Grade, Queue, QueueCard } from '$core/cards';
import type { GradeQueue } from './grade-queue';
import { errorText } from '../study/format';

export interface ReviewService {
  getQueue(slug: string, tzOffset: number): Promise<Queue>;
  undoLastReview(id: number): Promise<{ card: Card }>;
}

export interface ReviewDeps {
  slug: string;
  service: ReviewService;
  grades: GradeQueue;
  tzOffset: () => number;
}

export const KEPT_NOTICE =
  'The service cannot be reached: your grades are kept on this device and sent when it answers.';

type Counts = Queue['counts'];

function countKey(state: CardState): keyof Counts {
  if (state === 'new') return 'new';
  return state === 'review' ? 'review' : 'learning';
}

export class ReviewSession {
  /** The cards to show, the current one first. */
  cards = $state<QueueCard[]>([]);
  counts = $state<Counts>({ new: 0, learning: 0, review: 0 });
  tomorrow = $state(0);
  revealed = $state(false);
  loaded = $state(false);
  loadError = $state<string | null>(null);
  /** Why a grade or an undo did not go as asked; cleared by the next that does. */
  notice = $state<string | null>(null);
  /** Grades waiting to be sent. */
  waiting = $state(0);
  undoable = $state(0);
  /** The last card is graded and the queue is being asked again: more may come. */
  settling = $state(false);

  readonly #deps: ReviewDeps;
  readonly #history: { card: QueueCard; reviewId: string }[] = [];
  // Bumped by every grade and undo: a queue asked for before one is out of date.
  #generation = 0;

  constructor(deps: ReviewDeps) {
    this.#deps = deps;
    this.waiting = deps.grades.pending.length;
  }

  get current(): QueueCard | null {
    return this.cards[0] ?? null;
  }

  get finished(): boolean {
    return this.loaded && !this.settling && this.cards.length === 0;
  }

  async load(): Promise<void> {
    this.loadError = null;
    // Grades kept from before go first, so the queue below already counts them.
    await this.#send();
    try {
      await this.#refresh(true);
      this.loaded = true;
    } catch (error) {
      this.loadError = errorText(error, 'Could not load today’s cards. Try again.');
    }
  }

  reveal(): void {
    if (this.current) this.revealed = true;
  }

  grade(grade: Grade): void {
    const card = this.current;
    if (!card || !this.revealed) return;
    const entry = this.#deps.grades.add(card.id, grade, this.#deps.tzOffset());
    this.#history.push({ card, reviewId: entry.reviewId });
    this.undoable = this.#history.length;
    this.cards = this.cards.slice(1);
    this.#count(card.state, -1);
    this.revealed = false;
    this.#generation += 1;
    this.waiting = this.#deps.grades.pending.length;
    // Learning cards due soon come back with the next answer; until then the queue is not
    // known to be done.
    if (this.cards.length === 0) this.settling = true;
    void this.#deliver();
  }

  /** Takes back the last grade: the card comes back, as it was, with its front shown. */
  async undo(): Promise<void> {
    const last = this.#history.pop();
    if (!last) return;
    this.undoable = this.#history.length;
    this.#generation += 1;
    const where = await this.#deps.grades.withdraw(last.reviewId);
    this.waiting = this.#deps.grades.pending.length;
    if (where === 'sent') {
      try {
        await this.#deps.service.undoLastReview(last.card.id);
      } catch (error) {
        this.#history.push(last);
        this.undoable = this.#history.length;
        this.notice = errorText(error, 'Could not take the grade back. Try again.');
        return;
      }
    }
    this.notice = null;
    this.cards = [last.card, ...this.cards.filter((c) => c.id !== last.card.id)];
    this.#count(last.card.state, 1);
    this.revealed = false;
    void this.#refresh(false).catch(() => {});
  }

  /** Sends what waits; the section calls this on a timer while anything does. */
  async retry(): Promise<void> {
    if (this.#deps.grades.pending.length === 0) return;
    await this.#deliver();
  }

  async #deliver(): Promise<void> {
    const generation = this.#generation;
    try {
      if (await this.#send()) await this.#refresh(false);
    } catch {
      // The next grade or retry asks again; the cards here stay usable meanwhile.
    } finally {
      // A later grade settles for itself.
      if (generation === this.#generation) this.settling = false;
    }
  }

  // True when nothing waits any more.
  async #send(): Promise<boolean> {
    const result = await this.#deps.grades.flush();
    this.waiting = this.#deps.grades.pending.length;
    if (result.dropped.length > 0) {
      const n = result.dropped.length;
      this.notice = `${n === 1 ? 'A grade was' : `${n} grades were`} refused: ${errorText(result.dropped[0].error, 'the card is gone')}`;
    } else if (result.waiting > 0) {
      this.notice = KEPT_NOTICE;
    } else if (this.notice === KEPT_NOTICE) {
      this.notice = null;
    }
    return result.waiting === 0;
  }

  // Asks for the queue; unless `replace`, the card on screen stays where it is.
  async #refresh(replace: boolean): Promise<void> {
    const generation = this.#generation;
    const queue = await this.#deps.service.getQueue(this.#deps.slug, this.#deps.tzOffset());
    // A grade or undo since the question makes this answer stale; its own refresh follows.
    if (generation !== this.#generation) return;
    const grades = this.#deps.grades;
    const fresh = queue.cards.filter((c) => !grades.has(c.id));
    const head = replace ? null : this.current;
    this.cards = head ? [head, ...fresh.filter((c) => c.id !== head.id)] : fresh;
    if (replace) this.revealed = false;
    this.counts = { ...queue.counts };
    this.tomorrow = queue.tomorrow;
  }

  #count(state: CardState, by: number): void {
    const key = countKey(state);
    this.counts = { ...this.counts, [key]: Math.max(0, this.counts[key] + by) };
  }
}

export type ReviewKey = { kind: 'reveal' } | { kind: 'grade'; grade: Grade } | { kind: 'undo' };

export interface ReviewPress {
  key: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
  /** The tag name of the focused element. */
  targetTag?: string;
  targetEditable?: boolean;
}

/**
 * The queue's keys: Space or Enter show the back, 1–4 grade it, Ctrl+Z takes the last
 * grade back. Keys typed into a field stay there, and a focused button or link keeps
 * its own Space and Enter.
 */
export function reviewKey(press: ReviewPress, revealed: boolean): ReviewKey | null {
  const tag = (press.targetTag ?? '').toUpperCase();
  if (press.targetEditable || tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') {
    return null;
  }
  if (press.altKey || press.metaKey) return null;
  if (press.ctrlKey) {
    return press.key === 'z' || press.key === 'Z' ? { kind: 'undo' } : null;
  }
  if (!revealed) {
    if (press.key !== ' ' && press.key !== 'Enter') return null;
    return tag === 'BUTTON' || tag === 'A' ? null : { kind: 'reveal' };
  }
  if (press.key >= '1' && press.key <= '4' && press.key.length === 1) {
    return { kind: 'grade', grade: Number(press.key) as Grade };
  }
  return null;
}
