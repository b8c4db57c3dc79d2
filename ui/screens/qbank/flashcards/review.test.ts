import { describe, expect, test } from 'vitest';
import type { Card, CardState, QueueCard } from '$core/cards';
import { ServiceError } from '$core/service';
import { MemoryStorage } from '$core/test-storage';
import { GradeQueue } from './grade-queue';
import { KEPT_NOTICE, ReviewSession, reviewKey } from './review.svelte';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function card(id: number, state: CardState = 'new'): QueueCard {
  return {
    id,
    noteId: id,
    cloze: null,
    front: `Front ${id}`,
    back: `Back ${id}`,
    tags: [],
    questionId: null,
    subject: null,
    system: null,
    suspended: false,
    state,
    due: '2026-12-17T10:00:00Z',
    stability: 0,
    difficulty: 0,
    reps: 0,
    lapses: 0,
    lastReview: null,
    createdAt: '2026-12-17T09:00:00Z',
    updatedAt: '2026-12-17T09:00:00Z',
    intervals: { again: 60_000, hard: 360_000, good: 600_000, easy: 8 * 86_400_000 },
  };
}

/**
 * A deck on a service that can go down: a graded card leaves the queue unless its grade
 * was Again (it comes back in learning); undo puts it back as it was.
 */
function deck(ids: number[]) {
  let due = ids.map((id) => card(id));
  const log: { cardId: number; grade: number; reviewId: string }[] = [];
  const before = new Map<number, QueueCard[]>();
  const state = { up: true, gradesLost: false, queueCalls: 0 };
  const down = () => new ServiceError('Could not reach server.', 0, 'NETWORK_ERROR');
  const service = {
    async getQueue() {
      state.queueCalls += 1;
      if (!state.up) throw down();
      return {
        cards: due.slice(0, 10),
        counts: { new: due.filter((c) => c.state === 'new').length, learning: 0, review: 0 },
        tomorrow: 3,
      };
    },
    async undoLastReview(id: number) {
      if (!state.up) throw down();
      due = before.get(id)!;
      log.pop();
      return { card: due.find((c) => c.id === id) as Card };
    },
  };
  const send = async (g: { cardId: number; grade: number; reviewId: string }) => {
    if (!state.up || state.gradesLost) throw down();
    if (log.some((l) => l.reviewId === g.reviewId)) return {};
    log.push(g);
    before.set(g.cardId, due);
    due = due.filter((c) => c.id !== g.cardId);
    if (g.grade === 1) due = [...due, card(g.cardId, 'learning')];
    return {};
  };
  const storage = new MemoryStorage();
  let n = 0;
  const grades = new GradeQueue({ storage, account: 'ada', send, randomUUID: () => `r${++n}` });
  const session = new ReviewSession({
    slug: 'tarnwick-step-2',
    service,
    grades,
    tzOffset: () => 0,
  });
  return { session, service, state, log, grades, storage };
}

describe('the day’s queue', () => {
  test('one card at a time: the back, a grade, the next card, and the finished queue', async () => {
    const { session, log } = deck([1, 2]);
    await session.load();
    expect(session.current?.id).toBe(1);
    session.grade(3);
    expect(log).toEqual([]); // no grade before the back is shown
    session.reveal();
    session.grade(3);
    expect(session.current?.id).toBe(2);
    expect(session.revealed).toBe(false);
    expect(session.counts.new).toBe(1);
    await settle();
    session.reveal();
    session.grade(4);
    await settle();
    expect(log.map((l) => [l.cardId, l.grade])).toEqual([
      [1, 3],
      [2, 4],
    ]);
    expect(session.finished).toBe(true);
    expect(session.tomorrow).toBe(3);
  });

  test('a card graded Again comes back when the queue is asked again', async () => {
    const { session } = deck([1]);
    await session.load();
    session.reveal();
    session.grade(1);
    await settle();
    expect(session.current?.id).toBe(1);
    expect(session.current?.state).toBe('learning');
  });

  test('offline: the grade is kept, the card is not shown again, and it arrives once', async () => {
    const { session, state, log, storage } = deck([1, 2]);
    await session.load();
    state.up = false;
    session.reveal();
    session.grade(3);
    await settle();
    expect(session.waiting).toBe(1);
    expect(session.notice).toBe(KEPT_NOTICE);
    expect(storage.length).toBe(1);
    expect(session.current?.id).toBe(2);

    // The queue answers again but grades still do not arrive: card 1 stays away.
    state.up = true;
    state.gradesLost = true;
    await session.load();
    expect(session.cards.map((c) => c.id)).toEqual([2]);
    expect(log).toEqual([]);
    state.gradesLost = false;
    await session.retry();
    await session.retry();
    expect(log).toHaveLength(1);
    expect(session.waiting).toBe(0);
    expect(session.notice).toBeNull();
  });

  test('undo takes back the last grade, sent or not, and shows the card’s front again', async () => {
    const { session, state, log } = deck([1, 2]);
    await session.load();
    session.reveal();
    session.grade(3);
    await settle();
    expect(log).toHaveLength(1);
    await session.undo();
    expect(log).toHaveLength(0);
    expect(session.current?.id).toBe(1);
    expect(session.revealed).toBe(false);
    expect(session.counts.new).toBe(2);

    // Not sent yet: taken back on the device, and the service never hears of it.
    state.up = false;
    session.reveal();
    session.grade(2);
    await settle();
    await session.undo();
    state.up = true;
    await session.retry();
    expect(log).toHaveLength(0);
    expect(session.current?.id).toBe(1);
    expect(session.undoable).toBe(0);
    await session.undo(); // nothing left to take back
    expect(session.current?.id).toBe(1);
  });

  test('an undo the service cannot take now stays possible', async () => {
    const { session, state } = deck([1, 2]);
    await session.load();
    session.reveal();
    session.grade(3);
    await settle();
    state.up = false;
    await session.undo();
    expect(session.notice).toMatch(/Could not reach server/);
    expect(session.current?.id).toBe(2);
    state.up = true;
    await session.undo();
    expect(session.current?.id).toBe(1);
  });
});

describe('queue keys', () => {
  test.each([
    [{ key: ' ' }, false, { kind: 'reveal' }],
    [{ key: 'Enter' }, false, { kind: 'reveal' }],
    [{ key: ' ', targetTag: 'button' }, false, null],
    [{ key: '3' }, false, null],
    [{ key: '3' }, true, { kind: 'grade', grade: 3 }],
    [{ key: '1' }, true, { kind: 'grade', grade: 1 }],
    [{ key: '5' }, true, null],
    [{ key: 'z', ctrlKey: true }, true, { kind: 'undo' }],
    [{ key: 'z', ctrlKey: true }, false, { kind: 'undo' }],
    [{ key: 'z', ctrlKey: true, targetTag: 'INPUT' }, false, null],
    [{ key: '2', targetTag: 'TEXTAREA' }, true, null],
    [{ key: '2', altKey: true }, true, null],
  ] as const)('%o (back shown: %s)', (press, revealed, action) => {
    expect(reviewKey(press, revealed)).toEqual(action);
  });
});
