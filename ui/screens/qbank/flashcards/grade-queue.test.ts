import { describe, expect, test } from 'vitest';
import { ServiceError } from '$core/service';
import { MemoryStorage, throwingStorage } from '$core/test-storage';
import { deferred } from '$core/test-deferred';
import { GRADES_KEY_PREFIX, GradeQueue, type PendingGrade } from './grade-queue';

const offline = () => new ServiceError('Could not reach server.', 0, 'NETWORK_ERROR');

/** A service that answers as `answer` says; every call is logged with its review id. */
function fakeService() {
  const calls: PendingGrade[] = [];
  const graded = new Map<string, number>();
  let answer: (g: PendingGrade) => Promise<unknown> = async () => ({});
  return {
    calls,
    graded,
    set answer(fn: (g: PendingGrade) => Promise<unknown>) {
      answer = fn;
    },
    send: async (g: PendingGrade) => {
      calls.push(g);
      const result = await answer(g);
      // The service grades a review id once, whatever the retries.
      graded.set(g.reviewId, (graded.get(g.reviewId) ?? 0) + 1);
      return result;
    },
  };
}

function queue(storage: Storage | null, service: ReturnType<typeof fakeService>, account = 'ada') {
  let n = 0;
  return new GradeQueue({
    storage,
    account,
    send: service.send,
    randomUUID: () => `${account}-r${++n}`,
    now: () => new Date('2026-12-17T10:00:00Z'),
  });
}

describe('the offline grade queue', () => {
  test('a grade made offline is kept with its review id and sent once when the service answers', async () => {
    const storage = new MemoryStorage();
    const service = fakeService();
    const q = queue(storage, service);

    service.answer = async () => {
      throw offline();
    };
    const made = q.add(41, 3, 60);
    expect(made).toMatchObject({ reviewId: 'ada-r1', cardId: 41, grade: 3, tzOffset: 60 });
    expect(await q.flush()).toMatchObject({ sent: [], waiting: 1 });
    expect(await q.flush()).toMatchObject({ sent: [], waiting: 1 });
    expect(q.has(41)).toBe(true);
    expect(JSON.parse(storage.getItem(`${GRADES_KEY_PREFIX}ada`)!)).toEqual([made]);

    service.answer = async () => ({});
    expect(await q.flush()).toMatchObject({ sent: [made], waiting: 0 });
    // Every attempt carried the same id, and the service graded it once.
    expect(new Set(service.calls.map((c) => c.reviewId))).toEqual(new Set(['ada-r1']));
    expect(service.graded.get('ada-r1')).toBe(1);
    expect(q.has(41)).toBe(false);
    expect(storage.getItem(`${GRADES_KEY_PREFIX}ada`)).toBeNull();
  });

  test('kept across a restart, only for the account that made them, and sent in order', async () => {
    const storage = new MemoryStorage();
    const before = fakeService();
    before.answer = async () => {
      throw offline();
    };
    const first = queue(storage, before);
    first.add(1, 1, 0);
    first.add(2, 4, 0);
    await first.flush();

    const other = fakeService();
    await queue(storage, other, 'grace').flush();
    expect(other.calls).toEqual([]);

    // A new page: a new queue over the same storage.
    const after = fakeService();
    const restarted = queue(storage, after);
    expect(restarted.pending.map((g) => g.cardId)).toEqual([1, 2]);
    await restarted.flush();
    expect(after.calls.map((g) => [g.reviewId, g.cardId, g.grade])).toEqual([
      ['ada-r1', 1, 1],
      ['ada-r2', 2, 4],
    ]);
  });

  test('an answer lost on the way back is retried with the same id and graded once', async () => {
    const service = fakeService();
    const q = queue(new MemoryStorage(), service);
    // The service takes the grade, but the answer never arrives.
    let lose = true;
    service.answer = async () => {
      if (lose) {
        lose = false;
        return Promise.reject(new ServiceError('Bad gateway', 502));
      }
      return {};
    };
    q.add(7, 3, 0);
    expect((await q.flush()).waiting).toBe(1);
    expect((await q.flush()).waiting).toBe(0);
    expect(service.calls.map((c) => c.reviewId)).toEqual(['ada-r1', 'ada-r1']);
  });

  test.each([
    ['waits', offline(), 1],
    ['waits', new ServiceError('Service unavailable', 503, 'SERVICE_UNAVAILABLE'), 1],
    ['waits', new ServiceError('Signed out', 401, 'UNAUTHORIZED'), 1],
    ['waits', new ServiceError('Other device', 403, 'DEVICE_REVOKED'), 1],
    ['drops', new ServiceError('No such card.', 404, 'NOT_FOUND'), 0],
    ['drops', new ServiceError('Bad grade.', 400, 'VALIDATION_ERROR'), 0],
  ])('a grade %s after %s', async (_, error, waiting) => {
    const service = fakeService();
    const q = queue(new MemoryStorage(), service);
    service.answer = async () => Promise.reject(error);
    q.add(7, 3, 0);
    const result = await q.flush();
    expect(result.waiting).toBe(waiting);
    expect(result.dropped.length).toBe(1 - waiting);
  });

  test('a refused grade does not hold up the ones behind it', async () => {
    const service = fakeService();
    const q = queue(new MemoryStorage(), service);
    service.answer = async (g) => {
      if (g.cardId === 1) throw new ServiceError('No such card.', 404, 'NOT_FOUND');
      return {};
    };
    q.add(1, 3, 0);
    q.add(2, 3, 0);
    const result = await q.flush();
    expect(result.dropped.map((d) => d.grade.cardId)).toEqual([1]);
    expect(result.sent.map((g) => g.cardId)).toEqual([2]);
  });

  test('one flush at a time: a second call joins the first, nothing is sent twice', async () => {
    const service = fakeService();
    const q = queue(new MemoryStorage(), service);
    const gate = deferred<unknown>();
    service.answer = () => gate.promise;
    q.add(1, 3, 0);
    const a = q.flush();
    const b = q.flush();
    expect(a).toBe(b);
    gate.resolve({});
    await a;
    expect(service.calls).toHaveLength(1);
  });

  test('withdrawing: before it is sent, after it arrived, or while it is on its way', async () => {
    const service = fakeService();
    const q = queue(new MemoryStorage(), service);
    service.answer = async () => {
      throw offline();
    };
    const kept = q.add(1, 3, 0);
    await q.flush();
    expect(await q.withdraw(kept.reviewId)).toBe('withdrawn');
    expect(q.pending).toEqual([]);

    service.answer = async () => ({});
    const sent = q.add(2, 3, 0);
    await q.flush();
    expect(await q.withdraw(sent.reviewId)).toBe('sent');

    const gate = deferred<unknown>();
    service.answer = () => gate.promise;
    const moving = q.add(3, 3, 0);
    void q.flush();
    const taken = q.withdraw(moving.reviewId);
    gate.resolve({});
    expect(await taken).toBe('sent');
    expect(await q.withdraw('never-made')).toBe('unknown');
  });

  test('storage that refuses keeps the grades in memory; damaged storage reads as empty', async () => {
    const service = fakeService();
    service.answer = async () => {
      throw offline();
    };
    const q = queue(throwingStorage, service);
    q.add(1, 2, 0);
    await q.flush();
    expect(q.pending).toHaveLength(1);

    const damaged = new MemoryStorage({
      [`${GRADES_KEY_PREFIX}ada`]: '[{"reviewId":"x","cardId":"1","grade":3,"tzOffset":0},{bad',
    });
    expect(queue(damaged, fakeService()).pending).toEqual([]);
    const mixed = new MemoryStorage({
      [`${GRADES_KEY_PREFIX}ada`]: JSON.stringify([
        { reviewId: 'x', cardId: 1, grade: 9, tzOffset: 0 },
        { reviewId: 'y', cardId: 2, grade: 1, tzOffset: 0, madeAt: '' },
      ]),
    });
    expect(queue(mixed, fakeService()).pending.map((g) => g.reviewId)).toEqual(['y']);
  });
});
