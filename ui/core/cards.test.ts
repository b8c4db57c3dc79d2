import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  createCard,
  deleteCard,
  getCard,
  getCardStats,
  getDeckSettings,
  getQueue,
  gradeCard,
  listCards,
  restoreCard,
  tzOffset,
  undoLastReview,
  updateCard,
  updateDeckSettings,
} from './cards';
import { ServiceError } from './service';
import { session, setSession } from './session';

vi.mock('./config', () => ({ serviceBaseUrl: 'https://study.example.test', siteUrl: '' }));

await vi.hoisted(async () => {
  const { MemoryStorage } = await import('./test-storage');
  Object.defineProperty(globalThis, 'localStorage', {
    value: new MemoryStorage(),
    configurable: true,
  });
});

interface Sent {
  url: string;
  method: string;
  headers: Headers;
  body: string | undefined;
}

let sent: Sent[];

function answer(status: number, value: unknown): void {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      sent.push({
        url,
        method: init.method ?? 'GET',
        headers: new Headers(init.headers),
        body: init.body as string | undefined,
      });
      return new Response(value === undefined ? null : JSON.stringify(value), { status });
    }),
  );
}

const user = {
  name: 'Ada',
  username: 'ada',
  email: 'a@example.test',
  graduationYear: 2027,
  country: 'Ireland',
};

beforeEach(() => {
  sent = [];
  setSession({ accessToken: 'tok-A', refreshToken: null, user });
});

afterEach(() => vi.unstubAllGlobals());

const SLUG = 'tarnwick-step-2';
const card = { front: 'A {{c1::loop}} diuretic', back: '', tags: ['renal'], questionId: 's2-004' };

describe('flashcard operations', () => {
  test.each([
    ['list', () => listCards(SLUG), 'GET', `/api/qbanks/${SLUG}/cards`, undefined],
    [
      'list with filters, empty ones left out',
      () =>
        listCards(SLUG, { q: 'na k', tag: 'renal', state: 'suspended', due: 'today', system: '' }),
      'GET',
      `/api/qbanks/${SLUG}/cards?q=na+k&tag=renal&state=suspended&due=today`,
      undefined,
    ],
    ['create', () => createCard(SLUG, card), 'POST', `/api/qbanks/${SLUG}/cards`, card],
    ['one card', () => getCard(41), 'GET', '/api/cards/41', undefined],
    [
      'edit',
      () => updateCard(41, { tags: ['a'], suspended: true }),
      'PATCH',
      '/api/cards/41',
      { tags: ['a'], suspended: true },
    ],
    ['delete', () => deleteCard(41), 'DELETE', '/api/cards/41', undefined],
    ['restore', () => restoreCard(41), 'PATCH', '/api/cards/41', { deleted: false }],
    [
      'queue',
      () => getQueue(SLUG, 60),
      'GET',
      `/api/qbanks/${SLUG}/cards/queue?tzOffset=60`,
      undefined,
    ],
    [
      'grade',
      () => gradeCard(41, 3, 'r-1', -300),
      'POST',
      '/api/cards/41/reviews',
      { grade: 3, reviewId: 'r-1', tzOffset: -300 },
    ],
    ['undo', () => undoLastReview(41), 'DELETE', '/api/cards/41/reviews/last', undefined],
    [
      'stats',
      () => getCardStats(SLUG, 0),
      'GET',
      `/api/qbanks/${SLUG}/cards/stats?tzOffset=0`,
      undefined,
    ],
    [
      'settings',
      () => getDeckSettings(SLUG),
      'GET',
      `/api/qbanks/${SLUG}/cards/settings`,
      undefined,
    ],
    [
      'change settings',
      () => updateDeckSettings(SLUG, { desiredRetention: 0.85 }),
      'PATCH',
      `/api/qbanks/${SLUG}/cards/settings`,
      { desiredRetention: 0.85 },
    ],
  ] as const)('%s', async (_, call, method, path, body) => {
    answer(200, { ok: true });
    await expect(call()).resolves.toEqual({ ok: true });
    expect(sent).toHaveLength(1);
    expect(sent[0].url).toBe(`https://study.example.test${path}`);
    expect(sent[0].method).toBe(method);
    expect(sent[0].headers.get('Authorization')).toBe('Bearer tok-A');
    expect(sent[0].body === undefined ? undefined : JSON.parse(sent[0].body)).toEqual(body);
  });

  test('a delete answered with no body resolves', async () => {
    answer(204, undefined);
    await expect(deleteCard(41)).resolves.toBeNull();
  });

  test('a slug stays one path segment, and an unusable one sends nothing', async () => {
    answer(200, {});
    await getQueue('a/b?c', 0);
    expect(sent[0].url).toBe(
      'https://study.example.test/api/qbanks/a%2Fb%3Fc/cards/queue?tzOffset=0',
    );
    for (const slug of ['', '.', '..']) await expect(listCards(slug)).rejects.toThrow(TypeError);
    expect(sent).toHaveLength(1);
  });

  test('the day is counted in minutes east of UTC', () => {
    const at = (west: number) => ({ getTimezoneOffset: () => west }) as Date;
    expect(tzOffset(at(-60))).toBe(60);
    expect(tzOffset(at(300))).toBe(-300);
    expect(Object.is(tzOffset(at(0)), 0)).toBe(true);
  });
});

describe('refusals', () => {
  test.each([
    [403, { error: 'Add this QBank to your library first.', code: 'QBANK_NOT_OWNED' }],
    [404, { error: 'No such card.', code: 'NOT_FOUND' }],
    [409, { error: 'Nothing to undo.', code: 'NOTHING_TO_UNDO' }],
    [400, { error: 'Front is too long.', code: 'VALIDATION_ERROR', details: { field: 'front' } }],
  ])('%i keeps the session and carries the code', async (status, body) => {
    answer(status, body);
    const error = await undoLastReview(41).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ServiceError);
    expect(error).toMatchObject({ status, code: body.code, message: body.error });
    expect(session.authenticated).toBe(true);
  });

  test('an unreachable service is a network error', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => Promise.reject(new TypeError('Load failed'))),
    );
    await expect(gradeCard(41, 3, 'r-1', 0)).rejects.toMatchObject({
      status: 0,
      code: 'NETWORK_ERROR',
    });
  });
});
