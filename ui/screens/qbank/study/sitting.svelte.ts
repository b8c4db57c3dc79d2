// One sitting of a test: which question is shown, the choice made, the answer on its way
// or refused, marks, strike-outs, the clock, the question fetched ahead and what may move
// while an answer is unconfirmed. The question screen draws this and forwards the
// learner's input; the service and the router are handed in, so every rule here can be
// exercised without a webview.

import { SvelteMap } from 'svelte/reactivity';
import { ServiceError } from '$core/service';
import type { Item, Letter, TestItemState, TestState } from '$core/study';
import { remainingMs } from './clock';
import { ItemTimes } from './item-times';
import { errorText, testHref } from './format';

export type SittingAction = 'suspend' | 'end' | 'resume';

export interface SittingService {
  getTest(id: string): Promise<TestState>;
  getItem(id: string, n: number): Promise<Item>;
  answerItem(id: string, n: number, choice: Letter, timeMs?: number): Promise<Item>;
  /** Reports an item's time in all so far. */
  spendItemTime?(id: string, n: number, timeMs: number): Promise<unknown>;
  markItem(id: string, n: number, marked: boolean): Promise<unknown>;
  suspendTest(id: string): Promise<unknown>;
  resumeTest(id: string): Promise<TestState>;
  endTest(id: string): Promise<TestState>;
}

export interface SittingDeps {
  service: SittingService;
  goto(
    href: string,
    how?: { replaceState?: boolean; keepFocus?: boolean; noScroll?: boolean },
  ): Promise<unknown>;
  /** Milliseconds; the clock counts down against this. */
  now?: () => number;
  /** The key of the question on screen has just arrived with its answer. */
  onkeyshown?: () => void;
}

/**
 * The test as read ahead of the screen (by the route's load), when the answer came (on
 * the sitting's clock, which counts down from it), and the item the screen shows first
 * when it came along.
 */
export interface TestRead {
  state: TestState;
  readAt: number;
  item: Item | null;
}

/**
 * Reads test `id`, then the item the screen will open on: `requested` or the first one
 * not answered. A failure of the item only leaves it out; the sitting asks again.
 */
export async function readTest(
  service: Pick<SittingService, 'getTest' | 'getItem'>,
  id: string,
  requested: number | null,
  now: () => number = Date.now,
): Promise<TestRead> {
  const state = await service.getTest(id);
  const readAt = now();
  if (state.state !== 'running') return { state, readAt, item: null };
  const n = Math.min(Math.max(requested ?? firstOpen(state), 1), state.count);
  const item = await service.getItem(id, n).catch(() => null);
  return { state, readAt, item };
}

// Once the clock reads zero the service is asked whether the test is over; while it says
// not yet, it is asked again no sooner than this.
const EXPIRY_RETRY_MS = 1000;

export class Sitting {
  test = $state<TestState | null>(null);
  loadError = $state<string | null>(null);
  /** Items fetched so far; the next one ahead of time, so moving on draws at once. */
  readonly items = new SvelteMap<number, Item>();
  itemError = $state<string | null>(null);
  /** Choices made but not yet confirmed by the service, by item. */
  picked = $state<Record<number, Letter>>({});
  posting = $state<number | null>(null);
  postError = $state<{ n: number; message: string } | null>(null);
  struck = $state<Record<number, Letter[]>>({});
  actionError = $state<string | null>(null);
  busy = $state<SittingAction | null>(null);
  confirmingEnd = $state(false);

  private clockReadAt = $state(0);
  private nowMs = $state(0);
  // The item asked for by the address, and the one moved to ahead of it: the move is drawn
  // at once, and the address follows through the router a few frames later.
  private requested = $state<number | null>(null);
  private moved = $state<number | null>(null);
  private readonly fetching = new Set<number>();
  private expiring = false;
  private expiryRetryAt = 0;
  // Reads of the test are numbered as they are asked for, so one that arrives late never
  // replaces a newer one. The answer to an action (end, resume) outranks every read
  // already on its way, which may have been answered before the action took effect.
  private asked = 0;
  private shown = 0;
  // Marks sent and not yet confirmed; a test state read meanwhile may predate them.
  private readonly marking = new Map<number, boolean>();
  private readonly now: () => number;
  private readonly times: ItemTimes;

  constructor(
    readonly slug: string,
    readonly id: string,
    private readonly deps: SittingDeps,
  ) {
    this.now = deps.now ?? Date.now;
    this.nowMs = this.now();
    this.times = new ItemTimes(this.now);
  }

  /** The question on screen. */
  readonly n = $derived.by(() => {
    const test = this.test;
    if (!test) return 1;
    return Math.min(Math.max(this.moved ?? this.requested ?? firstOpen(test), 1), test.count);
  });

  readonly item = $derived<Item | null>(this.items.get(this.n) ?? null);

  /** A timed test is a block: choosing records the choice, which may change until it ends. */
  readonly timed = $derived(this.test?.mode === 'timed');

  /** The choice shown: one picked here and not yet confirmed, else the service's. */
  readonly selected = $derived<Letter | null>(
    this.item ? (this.picked[this.n] ?? this.item.choice ?? null) : null,
  );

  /** An answer on its way or refused holds everything else still until it is confirmed. */
  readonly pending = $derived(this.posting !== null || this.postError !== null);

  readonly running = $derived(this.test?.state === 'running');

  /** The options cannot be changed. */
  readonly locked = $derived(
    !this.running || !this.item || (this.item.choice !== null && !this.timed) || this.pending,
  );

  /** Milliseconds left on a timed test's clock; 0 for a tutor test. */
  readonly left = $derived(
    this.test?.clock ? remainingMs(this.test.clock, this.clockReadAt, this.nowMs) : 0,
  );

  readonly marked = $derived(this.itemState(this.n)?.marked ?? false);

  readonly struckHere: ReadonlySet<Letter> = $derived(new Set(this.struck[this.n] ?? []));

  readonly unanswered = $derived(this.test ? this.test.items.filter((i) => !i.answered).length : 0);

  /** The numbers of the questions not answered yet, for the question before ending. */
  readonly unansweredNumbers = $derived(
    this.test ? this.test.items.filter((i) => !i.answered).map((i) => i.n) : [],
  );

  itemState(k: number): TestItemState | undefined {
    return this.test?.items.find((i) => i.n === k);
  }

  /** Reads the test; `early` is a read started ahead, used when it resolves to one. */
  async load(early?: Promise<TestRead | null> | null): Promise<void> {
    this.loadError = null;
    const ticket = ++this.asked;
    try {
      const read = early ? await early : null;
      if (!read) {
        this.accept(await this.deps.service.getTest(this.id), ticket);
        return;
      }
      // In place before the state is taken, so the item is not asked for again.
      const item = read.item;
      if (item && item.n >= 1 && item.n <= read.state.count && !this.items.has(item.n)) {
        this.items.set(item.n, item);
      }
      this.accept(read.state, ticket, read.readAt);
    } catch (e) {
      this.loadError = errorText(e, 'Could not load the test. Try again.');
    }
  }

  /** The address asks for item `requested`: a change from elsewhere (back, a link) wins. */
  follow(requested: number | null): void {
    const from = this.n;
    this.requested = requested;
    this.moved = null;
    this.leave(from);
    this.fetchAround();
  }

  go(k: number): void {
    const test = this.test;
    if (!test || this.pending || k < 1 || k > test.count || k === this.n) return;
    this.actionError = null;
    this.confirmingEnd = false;
    const from = this.n;
    this.moved = k;
    this.leave(from);
    this.fetchAround();
    void this.deps.goto(testHref(this.slug, this.id, 'question', k), {
      keepFocus: true,
      noScroll: true,
    });
  }

  choose(letter: Letter): void {
    if (this.locked) return;
    this.picked[this.n] = letter;
    if (this.timed) void this.submit();
  }

  strike(letter: Letter): void {
    const at = this.n;
    const list = this.struck[at] ?? [];
    this.struck[at] = list.includes(letter) ? list.filter((l) => l !== letter) : [...list, letter];
  }

  /** Enter: sends the choice, or sends a refused one again. */
  confirm(): Promise<void> {
    return this.postError ? this.retry() : this.submit();
  }

  async submit(): Promise<void> {
    const item = this.item;
    if (!this.test || !this.running || !item || this.posting !== null) return;
    if (item.choice !== null && !this.timed) return;
    const at = this.n;
    const choice = this.picked[at];
    if (!choice) return;
    if (choice === item.choice) {
      delete this.picked[at];
      return;
    }
    this.posting = at;
    this.postError = null;
    try {
      // A retry sends exactly this again; the service answers it like the first time.
      const answered = await this.deps.service.answerItem(
        this.id,
        at,
        choice,
        this.times.total(at),
      );
      this.times.known(at, answered.timeMs);
      const entry = this.itemState(at);
      // A mark made while the answer was on its way is the learner's latest word.
      this.items.set(at, { ...answered, marked: entry?.marked ?? answered.marked });
      if (entry) {
        entry.answered = true;
        entry.choice = answered.choice;
        entry.correct = answered.answer ? answered.answer.correct : null;
      }
      delete this.picked[at];
      void this.refresh();
      if (answered.answer && at === this.n) this.deps.onkeyshown?.();
    } catch (e) {
      const code = e instanceof ServiceError ? e.code : undefined;
      if (code === 'TEST_ENDED' || code === 'TEST_SUSPENDED') {
        // Refused: the choice never counted, so it is not shown as made.
        delete this.picked[at];
        await this.refresh();
      } else if (code === 'ALREADY_ANSWERED') {
        // Answered elsewhere first: show what the service kept.
        this.items.delete(at);
        delete this.picked[at];
        this.fetchItem(at);
      } else {
        this.postError = { n: at, message: errorText(e, 'Your answer has not been saved yet.') };
      }
    } finally {
      this.posting = null;
    }
  }

  retry(): Promise<void> {
    this.postError = null;
    return this.submit();
  }

  async toggleMark(): Promise<void> {
    const item = this.item;
    if (!this.test || !item) return;
    const at = this.n;
    const to = !(this.itemState(at)?.marked ?? item.marked);
    this.setMarked(at, to);
    this.actionError = null;
    this.marking.set(at, to);
    try {
      await this.deps.service.markItem(this.id, at, to);
    } catch (e) {
      this.setMarked(at, !to);
      this.actionError = errorText(e, 'Could not change the mark. Try again.');
    } finally {
      if (this.marking.get(at) === to) this.marking.delete(at);
    }
  }

  async act(kind: SittingAction): Promise<void> {
    if (this.busy || this.pending) return;
    this.busy = kind;
    this.actionError = null;
    try {
      const service = this.deps.service;
      // Sent beside the action: the service takes a question's time after the end as well.
      if (kind !== 'resume') void this.report(this.n);
      if (kind === 'suspend') {
        await service.suspendTest(this.id);
        await this.deps.goto(`/qbank/${encodeURIComponent(this.slug)}`);
        return;
      }
      const state =
        kind === 'end' ? await service.endTest(this.id) : await service.resumeTest(this.id);
      this.accept(state, null);
    } catch (e) {
      this.actionError = errorText(e, 'That did not work. Try again.');
    } finally {
      this.busy = null;
      this.confirmingEnd = false;
    }
  }

  /** Asks for the question on screen again after it failed to load. */
  reloadItem(): void {
    this.fetchItem(this.n);
  }

  /** The clock's beat: counts down, and asks the service once it reads zero. */
  tick(): void {
    this.nowMs = this.now();
    if (!this.test?.clock || !this.running || this.left > 0) return;
    if (this.expiring || this.nowMs < this.expiryRetryAt) return;
    this.expiring = true;
    void this.refresh().finally(() => {
      this.expiring = false;
      // Still running by the service's clock: ask again a moment later.
      this.expiryRetryAt = this.now() + EXPIRY_RETRY_MS;
    });
  }

  private async refresh(): Promise<void> {
    const ticket = ++this.asked;
    try {
      this.accept(await this.deps.service.getTest(this.id), ticket);
    } catch {
      // The clock runs on from the last answer; the next read tries again.
    }
  }

  /**
   * Takes a fresh state from the service, read with `ticket` or (null) answered to an
   * action; an ended test goes to its results.
   */
  private accept(state: TestState, ticket: number | null, readAt: number = this.now()): void {
    if (ticket !== null && ticket <= this.shown) return;
    this.shown = ticket ?? this.asked;
    for (const [k, marked] of this.marking) {
      const entry = state.items.find((i) => i.n === k);
      if (entry) entry.marked = marked;
    }
    this.test = state;
    // A read that came a while ago has a clock that has run on since.
    this.clockReadAt = Math.min(readAt, this.now());
    this.nowMs = this.now();
    if (state.state === 'running') this.times.visit(this.n);
    if (state.state === 'ended') {
      void this.deps.goto(testHref(this.slug, this.id, 'results'), { replaceState: true });
      return;
    }
    if (this.requested === null && this.moved === null) {
      // The item goes into the address, so a reload comes back to it.
      void this.deps.goto(testHref(this.slug, this.id, 'question', firstOpen(state)), {
        replaceState: true,
      });
    }
    this.fetchAround();
  }

  private fetchAround(): void {
    const test = this.test;
    if (!test || test.state === 'ended') return;
    this.itemError = null;
    this.fetchItem(this.n);
    this.fetchItem(this.n + 1);
  }

  private fetchItem(k: number): void {
    const test = this.test;
    if (!test || k < 1 || k > test.count || this.items.has(k) || this.fetching.has(k)) return;
    this.fetching.add(k);
    this.deps.service
      .getItem(this.id, k)
      .then((got) => {
        const entry = this.itemState(k);
        this.times.known(k, got.timeMs);
        this.items.set(k, entry ? { ...got, marked: entry.marked } : got);
        if (k === this.n) this.itemError = null;
      })
      .catch((e: unknown) => {
        if (k === this.n) this.itemError = errorText(e, 'Could not load this question. Try again.');
      })
      .finally(() => this.fetching.delete(k));
  }

  /** The question `from` is no longer on screen: its visit ends and its time goes out. */
  private leave(from: number): void {
    if (this.n === from || !this.running) return;
    this.times.visit(this.n);
    void this.report(from);
  }

  // Totals, so a report that is lost is made good by the next; none once the test is over.
  private async report(k: number): Promise<void> {
    const send = this.deps.service.spendItemTime;
    if (!send || !this.test || this.test.state === 'ended') return;
    try {
      const kept = (await send.call(this.deps.service, this.id, k, this.times.total(k))) as
        { timeMs?: number } | undefined;
      if (typeof kept?.timeMs === 'number') this.times.known(k, kept.timeMs);
    } catch {
      // The next report of this question carries its whole time again.
    }
  }

  private setMarked(at: number, marked: boolean): void {
    const entry = this.itemState(at);
    if (entry) entry.marked = marked;
    const cached = this.items.get(at);
    if (cached) this.items.set(at, { ...cached, marked });
  }
}

function firstOpen(test: TestState): number {
  return test.items.find((i) => !i.answered)?.n ?? 1;
}
