import { describe, expect, test, vi } from 'vitest';
import { ServiceError } from '$core/service';
import type { Item, Letter, TestState } from '$core/study';
import { deferred } from '$core/test-deferred';
import { readTest, Sitting, type SittingService } from './sitting.svelte';

type Method = keyof SittingService;

// A service whose every call waits until the test answers it, so answers can come in any
// order, or fail.
function fakeService(extra: Method[] = []) {
  const calls: { method: Method; args: unknown[]; answer: ReturnType<typeof deferred> }[] = [];
  const call =
    (method: Method) =>
    (...args: unknown[]) => {
      const answer = deferred<unknown>();
      calls.push({ method, args, answer });
      return answer.promise;
    };
  const service = Object.fromEntries(
    (
      [
        'getTest',
        'getItem',
        'answerItem',
        'markItem',
        'suspendTest',
        'resumeTest',
        'endTest',
        ...extra,
      ] as const
    ).map((m) => [m, call(m)]),
  ) as unknown as SittingService;
  /** The calls of `method` still waiting, oldest first; with `args`, only those asked so. */
  const waiting = (method: Method, ...args: unknown[]) =>
    calls.filter(
      (c) =>
        c.method === method && !settled.has(c) && args.every((a, i) => Object.is(c.args[i], a)),
    );
  const settled = new Set<(typeof calls)[number]>();
  const next = (method: Method, ...args: unknown[]) => {
    const found = waiting(method, ...args)[0];
    if (!found) throw new Error(`no ${method}(${args.join(', ')}) waiting`);
    settled.add(found);
    return found.answer;
  };
  return {
    service,
    calls,
    waiting,
    resolve: (method: Method, value: unknown, ...args: unknown[]) =>
      next(method, ...args).resolve(value),
    reject: (method: Method, error: unknown, ...args: unknown[]) =>
      next(method, ...args).reject(error),
    count: (method: Method, ...args: unknown[]) =>
      calls.filter((c) => c.method === method && args.every((a, i) => Object.is(c.args[i], a)))
        .length,
  };
}

function testState(changes: Partial<TestState> = {}): TestState {
  const count = changes.count ?? 3;
  return {
    id: 't1',
    qbank: 'cardio',
    mode: 'tutor',
    pool: 'all',
    subjects: [],
    systems: [],
    count,
    state: 'running',
    createdAt: '2026-12-16T10:00:00Z',
    endedAt: null,
    clock: null,
    score: null,
    items: Array.from({ length: count }, (_, i) => ({
      n: i + 1,
      answered: false,
      choice: null,
      marked: false,
      correct: null,
      timeMs: 0,
      peerMedianTimeMs: null,
    })),
    ...changes,
  };
}

function item(n: number, changes: Partial<Item> = {}): Item {
  return {
    n,
    id: `q${n}`,
    stem: `Question ${n}`,
    options: (['A', 'B', 'C', 'D', 'E'] as Letter[]).map((letter) => ({ letter, text: letter })),
    images: [],
    choice: null,
    marked: false,
    timeMs: 0,
    highlights: [],
    answer: null,
    ...changes,
  };
}

const answered = (n: number, choice: Letter, changes: Partial<Item> = {}) =>
  item(n, {
    choice,
    answer: {
      correct: choice === 'B',
      correctChoice: 'B',
      explanation: 'Because.',
      objective: 'Know it.',
      shares: { B: 1 },
      answers: 1,
      peerMedianTimeMs: null,
    },
    ...changes,
  });

const settle = () => new Promise((done) => setTimeout(done, 0));

/** A sitting of a three-question tutor test, loaded, on question `at` with its item drawn. */
async function open(
  options: { at?: number; state?: TestState; now?: () => number; extra?: Method[] } = {},
) {
  const fake = fakeService(options.extra);
  const goto = vi.fn((_href: string, _how?: object) => Promise.resolve());
  const onkeyshown = vi.fn();
  const sitting = new Sitting('cardio', 't1', {
    service: fake.service,
    goto,
    onkeyshown,
    now: options.now,
  });
  const at = options.at ?? 1;
  sitting.follow(at);
  const loading = sitting.load();
  fake.resolve('getTest', options.state ?? testState());
  await loading;
  if (sitting.test?.state === 'running') {
    fake.resolve('getItem', item(at), 't1', at);
    await settle();
  }
  return { fake, goto, onkeyshown, sitting };
}

describe('answering', () => {
  test('choose, submit, a failure, then a retry that sends the same choice', async () => {
    const { fake, sitting, onkeyshown } = await open();
    expect(sitting.item?.n).toBe(1);
    // The next question is asked for ahead of time.
    expect(fake.count('getItem', 't1', 2)).toBe(1);

    sitting.choose('C');
    sitting.choose('B');
    expect(sitting.selected).toBe('B');
    expect(sitting.locked).toBe(false);

    const sending = sitting.submit();
    expect(sitting.posting).toBe(1);
    expect(sitting.locked).toBe(true);
    sitting.choose('D');
    expect(sitting.selected).toBe('B');

    fake.reject('answerItem', new ServiceError('The service is busy.', 503));
    await sending;
    expect(sitting.posting).toBeNull();
    expect(sitting.postError).toEqual({ n: 1, message: 'The service is busy.' });
    // Unconfirmed: nothing else moves until the answer is saved.
    expect(sitting.pending).toBe(true);
    sitting.go(2);
    await sitting.act('suspend');
    expect(sitting.n).toBe(1);
    expect(fake.count('suspendTest')).toBe(0);
    sitting.choose('D');
    expect(sitting.selected).toBe('B');

    const again = sitting.confirm();
    expect(sitting.postError).toBeNull();
    expect(fake.waiting('answerItem')[0].args).toEqual(['t1', 1, 'B', expect.any(Number)]);
    fake.resolve('answerItem', answered(1, 'B'));
    await again;

    expect(sitting.pending).toBe(false);
    expect(sitting.item?.choice).toBe('B');
    expect(sitting.itemState(1)).toMatchObject({ answered: true, choice: 'B', correct: true });
    expect(sitting.picked[1]).toBeUndefined();
    expect(onkeyshown).toHaveBeenCalledTimes(1);
    // The score and the clock are read again after every answer.
    expect(fake.waiting('getTest')).toHaveLength(1);
    sitting.go(2);
    expect(sitting.n).toBe(2);
  });

  test.each([
    {
      code: 'ALREADY_ANSWERED',
      then: async (f: Awaited<ReturnType<typeof open>>) => {
        // Answered elsewhere first: the service's own record of the item is shown.
        f.fake.resolve('getItem', answered(1, 'D'), 't1', 1);
        await settle();
        expect(f.sitting.item?.choice).toBe('D');
        expect(f.sitting.postError).toBeNull();
      },
    },
    {
      code: 'TEST_ENDED',
      then: async (f: Awaited<ReturnType<typeof open>>) => {
        f.fake.resolve('getTest', testState({ state: 'ended' }));
        await settle();
        expect(f.goto).toHaveBeenLastCalledWith('/qbank/cardio/test/t1/results', {
          replaceState: true,
        });
        expect(f.sitting.postError).toBeNull();
      },
    },
  ])('a refusal with $code is not offered for retry', async ({ code, then }) => {
    const opened = await open();
    opened.sitting.choose('B');
    const sending = opened.sitting.submit();
    opened.fake.reject('answerItem', new ServiceError('No.', 409, code));
    await settle();
    await then(opened);
    await sending;
    expect(opened.sitting.pending).toBe(false);
  });

  test('a mark made while the answer is on its way is kept', async () => {
    const { fake, sitting } = await open();
    sitting.choose('A');
    const sending = sitting.submit();

    const marking = sitting.toggleMark();
    expect(sitting.marked).toBe(true);
    expect(fake.waiting('markItem')[0].args).toEqual(['t1', 1, true]);

    // The service answered before the mark reached it.
    fake.resolve('answerItem', answered(1, 'A', { marked: false }));
    await sending;
    expect(sitting.marked).toBe(true);
    expect(sitting.item?.marked).toBe(true);
    // So did the read that follows the answer.
    fake.resolve('getTest', testState());
    await settle();
    expect(sitting.marked).toBe(true);

    fake.resolve('markItem', { n: 1, marked: true });
    await marking;
    expect(sitting.marked).toBe(true);
    expect(sitting.actionError).toBeNull();
  });

  test('a refused mark is taken back and says so', async () => {
    const { fake, sitting } = await open();
    const marking = sitting.toggleMark();
    fake.reject('markItem', new ServiceError('Could not reach server.', 0, 'NETWORK_ERROR'));
    await marking;
    expect(sitting.marked).toBe(false);
    expect(sitting.actionError).toBe('Could not reach server.');
  });
});

describe('moving', () => {
  test('a move while the next item is still loading draws it when it arrives', async () => {
    const { fake, sitting, goto } = await open();
    expect(fake.waiting('getItem', 't1', 2)).toHaveLength(1);

    sitting.go(2);
    expect(sitting.n).toBe(2);
    expect(sitting.item).toBeNull();
    expect(goto).toHaveBeenLastCalledWith('/qbank/cardio/test/t1?n=2', {
      keepFocus: true,
      noScroll: true,
    });
    // Not asked twice; the one after it is asked for ahead.
    expect(fake.count('getItem', 't1', 2)).toBe(1);
    expect(fake.count('getItem', 't1', 3)).toBe(1);

    // The router catches up with the move.
    sitting.follow(2);
    expect(sitting.n).toBe(2);

    fake.resolve('getItem', item(2), 't1', 2);
    await settle();
    expect(sitting.item?.n).toBe(2);
    expect(sitting.itemError).toBeNull();
  });

  test('an item that fails to load says so on its own question and is asked again', async () => {
    const { fake, sitting } = await open();
    sitting.go(2);
    fake.reject('getItem', new ServiceError('Not now.', 503), 't1', 2);
    await settle();
    expect(sitting.itemError).toBe('Not now.');

    sitting.reloadItem();
    expect(sitting.itemError).toBe('Not now.');
    fake.resolve('getItem', item(2), 't1', 2);
    await settle();
    expect(sitting.itemError).toBeNull();
    expect(sitting.item?.n).toBe(2);
  });

  test('without an item in the address, the first unanswered one goes there', async () => {
    const fake = fakeService();
    const goto = vi.fn(() => Promise.resolve());
    const sitting = new Sitting('cardio', 't1', { service: fake.service, goto });
    sitting.follow(null);
    const loading = sitting.load();
    const state = testState();
    state.items[0].answered = true;
    fake.resolve('getTest', state);
    await loading;
    expect(sitting.n).toBe(2);
    expect(goto).toHaveBeenCalledWith('/qbank/cardio/test/t1?n=2', { replaceState: true });
    expect(fake.count('getItem', 't1', 2)).toBe(1);
    expect(fake.count('getItem', 't1', 3)).toBe(1);
  });
});

describe('the clock', () => {
  test('running out asks the service, again a second later while it still runs, until it ends', async () => {
    let now = 1_000_000;
    const clock = { limitMs: 60_000, usedMs: 0, running: true };
    const { fake, sitting, goto } = await open({
      state: testState({ mode: 'timed', clock }),
      now: () => now,
    });
    expect(sitting.left).toBe(60_000);

    now += 30_000;
    sitting.tick();
    expect(sitting.left).toBe(30_000);
    expect(fake.count('getTest')).toBe(1);

    now += 30_000;
    sitting.tick();
    expect(sitting.left).toBe(0);
    expect(fake.count('getTest')).toBe(2);
    // One question at a time.
    sitting.tick();
    expect(fake.count('getTest')).toBe(2);

    // The service's clock has a moment to go.
    fake.resolve('getTest', testState({ mode: 'timed', clock: { ...clock, usedMs: 59_900 } }));
    await settle();
    now += 100;
    sitting.tick();
    expect(sitting.left).toBe(0);
    expect(fake.count('getTest')).toBe(2);
    now += 1_000;
    sitting.tick();
    expect(fake.count('getTest')).toBe(3);

    fake.resolve('getTest', testState({ mode: 'timed', clock, state: 'ended' }));
    await settle();
    expect(goto).toHaveBeenLastCalledWith('/qbank/cardio/test/t1/results', {
      replaceState: true,
    });
  });

  test('a suspended clock does not count down', async () => {
    let now = 0;
    const { sitting, fake } = await open({
      state: testState({
        mode: 'timed',
        state: 'suspended',
        clock: { limitMs: 60_000, usedMs: 10_000, running: false },
      }),
      now: () => now,
    });
    now += 120_000;
    sitting.tick();
    expect(sitting.left).toBe(50_000);
    expect(fake.count('getTest')).toBe(1);
  });
});

describe('late answers', () => {
  test('an answer that arrives after a move back by the address stays with its own question', async () => {
    const { fake, sitting, onkeyshown } = await open({ at: 2 });
    fake.resolve('getItem', item(3), 't1', 3);
    sitting.choose('B');
    const sending = sitting.submit();

    // Back, by the address: the router's move wins even over an answer on its way.
    sitting.follow(3);
    expect(sitting.n).toBe(3);
    fake.resolve('answerItem', answered(2, 'B'));
    await sending;

    expect(sitting.n).toBe(3);
    expect(onkeyshown).not.toHaveBeenCalled();
    expect(sitting.items.get(2)?.choice).toBe('B');
    expect(sitting.itemState(2)?.answered).toBe(true);
    expect(sitting.selected).toBeNull();
  });

  test('a refused answer or a failed item load shows only on its own question', async () => {
    const { fake, sitting } = await open({ at: 2 });
    sitting.choose('B');
    const sending = sitting.submit();
    sitting.follow(1);
    fake.reject('answerItem', new ServiceError('Not saved.', 503));
    fake.reject('getItem', new ServiceError('Lost.', 503), 't1', 3);
    await sending;
    await settle();
    expect(sitting.n).toBe(1);
    expect(sitting.itemError).toBeNull();
    expect(sitting.postError).toEqual({ n: 2, message: 'Not saved.' });
  });

  test('an older read of the test never replaces a newer one', async () => {
    const { fake, sitting } = await open();
    sitting.choose('A');
    let sending = sitting.submit();
    fake.resolve('answerItem', answered(1, 'A'));
    await sending;
    sitting.go(2);
    fake.resolve('getItem', item(2), 't1', 2);
    await settle();
    sitting.choose('B');
    sending = sitting.submit();
    fake.resolve('answerItem', answered(2, 'B'));
    await sending;
    expect(fake.waiting('getTest')).toHaveLength(2);

    const both = testState({ score: { correct: 1, answered: 2, total: 3 } });
    both.items[0] = { ...both.items[0], answered: true, choice: 'A', correct: false };
    both.items[1] = { ...both.items[1], answered: true, choice: 'B', correct: true };
    const first = testState({ score: { correct: 0, answered: 1, total: 3 } });
    first.items[0] = both.items[0];
    // The newer read comes in first, the older one after it.
    fake.waiting('getTest')[1].answer.resolve(both);
    await settle();
    fake.waiting('getTest')[0].answer.resolve(first);
    await settle();

    expect(sitting.test?.score?.answered).toBe(2);
    expect(sitting.itemState(2)?.answered).toBe(true);
  });

  test('a read on its way when the test is ended does not bring it back', async () => {
    let now = 0;
    const clock = { limitMs: 1_000, usedMs: 0, running: true };
    const { fake, sitting, goto } = await open({
      state: testState({ mode: 'timed', clock }),
      now: () => now,
    });
    sitting.confirmingEnd = true;
    const ending = sitting.act('end');
    now += 1_000;
    sitting.tick();
    expect(fake.count('getTest')).toBe(2);
    fake.resolve('endTest', testState({ mode: 'timed', clock, state: 'ended' }));
    await ending;
    fake.resolve('getTest', testState({ mode: 'timed', clock }));
    await settle();
    expect(sitting.test?.state).toBe('ended');
    expect(sitting.confirmingEnd).toBe(false);
    expect(goto).toHaveBeenCalledWith('/qbank/cardio/test/t1/results', { replaceState: true });
  });
});

describe('a test read ahead of the screen', () => {
  test('the read brings the item asked for, or else the first one not answered', async () => {
    const fake = fakeService();
    const state = testState({
      items: testState().items.map((i) => (i.n === 1 ? { ...i, answered: true } : i)),
    });
    for (const [requested, n] of [
      [null, 2],
      [3, 3],
      [9, 3],
    ] as const) {
      const reading = readTest(fake.service, 't1', requested, () => 5);
      fake.resolve('getTest', state);
      await settle();
      fake.resolve('getItem', item(n), 't1', n);
      expect(await reading).toEqual({ state, readAt: 5, item: item(n) });
    }
    // An item that fails is left for the sitting to ask for; an ended test needs none.
    const failing = readTest(fake.service, 't1', null);
    fake.resolve('getTest', state);
    await settle();
    fake.reject('getItem', new ServiceError('Not now.', 503), 't1', 2);
    expect((await failing).item).toBeNull();
    const ended = readTest(fake.service, 't1', null);
    fake.resolve('getTest', testState({ state: 'ended' }));
    expect((await ended).item).toBeNull();
    expect(fake.count('getItem')).toBe(4);
  });

  test('the sitting takes it: the item is not asked again, and the clock has run since', async () => {
    const fake = fakeService();
    let now = 1_000_000;
    const sitting = new Sitting('cardio', 't1', {
      service: fake.service,
      goto: () => Promise.resolve(),
      now: () => now,
    });
    sitting.follow(2);
    const clock = { limitMs: 60_000, usedMs: 10_000, running: true };
    // Read two seconds before the screen opened.
    const read = { state: testState({ mode: 'timed', clock }), readAt: now - 2_000, item: item(2) };
    await sitting.load(Promise.resolve(read));
    expect(fake.count('getTest')).toBe(0);
    expect(sitting.item).toEqual(item(2));
    expect(fake.count('getItem', 't1', 2)).toBe(0);
    expect(fake.count('getItem', 't1', 3)).toBe(1);
    expect(sitting.left).toBe(48_000);
    now += 1_000;
    sitting.tick();
    expect(sitting.left).toBe(47_000);

    // No read ahead (or one too old to take): the sitting reads the test itself.
    const fresh = new Sitting('cardio', 't1', {
      service: fake.service,
      goto: () => Promise.resolve(),
    });
    const loading = fresh.load(Promise.resolve(null));
    await settle();
    fake.resolve('getTest', testState());
    await loading;
    expect(fresh.test?.state).toBe('running');
  });
});

describe('a timed block', () => {
  const clock = { limitMs: 270_000, usedMs: 0, running: true };
  const timed = (changes: Partial<TestState> = {}) =>
    testState({ mode: 'timed', clock, ...changes });

  test('choosing records the choice, a change replaces it, and moving away and back keeps it', async () => {
    const { fake, sitting } = await open({ state: timed() });
    sitting.choose('C');
    expect(sitting.posting).toBe(1);
    expect(fake.waiting('answerItem')[0].args.slice(0, 3)).toEqual(['t1', 1, 'C']);
    fake.resolve('answerItem', item(1, { choice: 'C' }));
    await settle();
    expect(sitting.itemState(1)?.answered).toBe(true);
    expect(sitting.locked).toBe(false);

    sitting.choose('A');
    expect(sitting.selected).toBe('A');
    fake.resolve('answerItem', item(1, { choice: 'A' }));
    await settle();
    expect(sitting.selected).toBe('A');
    // The same choice again sends nothing.
    sitting.choose('A');
    expect(fake.count('answerItem')).toBe(2);

    sitting.go(2);
    fake.resolve('getItem', item(2), 't1', 2);
    await settle();
    expect(sitting.selected).toBeNull();
    sitting.go(1);
    expect(sitting.selected).toBe('A');
    expect(sitting.unansweredNumbers).toEqual([2, 3]);
  });

  test('a choice refused after the limit is not shown as made, and the results follow', async () => {
    const { fake, sitting, goto } = await open({ state: timed() });
    sitting.choose('B');
    fake.reject('answerItem', new ServiceError('Time is up.', 409, 'TEST_ENDED'));
    await settle();
    expect(sitting.selected).toBeNull();
    fake.resolve('getTest', timed({ state: 'ended', clock: { ...clock, usedMs: 270_000 } }));
    await settle();
    expect(goto).toHaveBeenCalledWith('/qbank/cardio/test/t1/results', { replaceState: true });
  });

  test('the time on each question is summed over its visits and sent as a total', async () => {
    let now = 0;
    const { fake, sitting } = await open({
      state: timed(),
      now: () => now,
      extra: ['spendItemTime'],
    });
    now += 5_000;
    sitting.go(2);
    expect(fake.waiting('spendItemTime')[0].args).toEqual(['t1', 1, 5_000]);
    fake.resolve('spendItemTime', { n: 1, timeMs: 5_000 });
    now += 3_000;
    sitting.go(1);
    expect(fake.waiting('spendItemTime')[0].args).toEqual(['t1', 2, 3_000]);
    now += 2_000;
    sitting.choose('B');
    expect(fake.waiting('answerItem')[0].args).toEqual(['t1', 1, 'B', 7_000]);
    fake.resolve('answerItem', item(1, { choice: 'B', timeMs: 7_000 }));
    await settle();
    // The service's total is not added again.
    now += 1_000;
    sitting.go(3);
    expect(fake.waiting('spendItemTime', 't1', 1)[0].args).toEqual(['t1', 1, 8_000]);
  });
});
