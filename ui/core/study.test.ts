import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ServiceError } from './service';
import { session, setSession } from './session';
import {
  answerItem,
  createTest,
  endTest,
  getArticle,
  getItem,
  getPerformance,
  getQbankCounts,
  getQbankImage,
  getReview,
  getTest,
  listArticles,
  listTests,
  markItem,
  resumeTest,
  suspendTest,
  type NewTest,
} from './study';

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

describe('study operations', () => {
  const newTest: NewTest = {
    mode: 'tutor',
    pool: 'unused',
    subjects: ['pharmacology'],
    systems: [],
    count: 5,
  };

  test.each([
    [
      'counts',
      () => getQbankCounts('tarnwick-step-2'),
      'GET',
      '/api/qbanks/tarnwick-step-2/counts',
      undefined,
    ],
    [
      'create',
      () => createTest('tarnwick-step-2', newTest),
      'POST',
      '/api/qbanks/tarnwick-step-2/tests',
      newTest,
    ],
    ['test state', () => getTest('17'), 'GET', '/api/tests/17', undefined],
    ['item', () => getItem('17', 3), 'GET', '/api/tests/17/items/3', undefined],
    [
      'answer',
      () => answerItem('17', 3, 'C'),
      'POST',
      '/api/tests/17/items/3/answer',
      { choice: 'C' },
    ],
    ['mark', () => markItem('17', 3, true), 'POST', '/api/tests/17/items/3/mark', { marked: true }],
    [
      'unmark',
      () => markItem('17', 3, false),
      'POST',
      '/api/tests/17/items/3/mark',
      { marked: false },
    ],
    ['suspend', () => suspendTest('17'), 'POST', '/api/tests/17/suspend', undefined],
    ['resume', () => resumeTest('17'), 'POST', '/api/tests/17/resume', undefined],
    ['end', () => endTest('17'), 'POST', '/api/tests/17/end', undefined],
    ['review', () => getReview('17'), 'GET', '/api/tests/17/review', undefined],
    [
      'create from an article',
      () => createTest('tarnwick-step-2', { ...newTest, article: 's2-a-dka' }),
      'POST',
      '/api/qbanks/tarnwick-step-2/tests',
      { ...newTest, article: 's2-a-dka' },
    ],
    [
      'library',
      () => listArticles('tarnwick-step-2'),
      'GET',
      '/api/qbanks/tarnwick-step-2/articles',
      undefined,
    ],
    [
      'library, blank search',
      () => listArticles('tarnwick-step-2', '  '),
      'GET',
      '/api/qbanks/tarnwick-step-2/articles',
      undefined,
    ],
    [
      'library search, encoded and trimmed',
      () => listArticles('tarnwick-step-2', ' K+ & café#1 '),
      'GET',
      '/api/qbanks/tarnwick-step-2/articles?q=K%2B%20%26%20caf%C3%A9%231',
      undefined,
    ],
    [
      'article, its id one segment',
      () => getArticle('tarnwick-step-2', 'a/b?c'),
      'GET',
      '/api/qbanks/tarnwick-step-2/articles/a%2Fb%3Fc',
      undefined,
    ],
    [
      'list',
      () => listTests('tarnwick-step-2'),
      'GET',
      '/api/qbanks/tarnwick-step-2/tests',
      undefined,
    ],
    [
      'performance',
      () => getPerformance('tarnwick-step-2'),
      'GET',
      '/api/qbanks/tarnwick-step-2/performance',
      undefined,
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

  test('an id or slug stays one path segment', async () => {
    answer(200, {});
    await getTest('a/b?c');
    await getQbankCounts('x y');
    expect(sent.map((s) => s.url)).toEqual([
      'https://study.example.test/api/tests/a%2Fb%3Fc',
      'https://study.example.test/api/qbanks/x%20y/counts',
    ]);
    for (const id of ['', '.', '..']) {
      await expect(getTest(id)).rejects.toThrow(TypeError);
      await expect(answerItem(id, 1, 'A')).rejects.toThrow(TypeError);
      await expect(getArticle('tarnwick-step-1', id)).rejects.toThrow(TypeError);
    }
    expect(sent).toHaveLength(2);
  });
});

describe('question images', () => {
  function image(status: number, body: BodyInit, type: string): void {
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string, init: RequestInit = {}) => {
        sent.push({ url, method: 'GET', headers: new Headers(init.headers), body: undefined });
        return new Response(body, { status, headers: { 'Content-Type': type } });
      }),
    );
  }

  test('come back as bytes, fetched with the session, each part of the name one segment', async () => {
    const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 255]);
    image(200, bytes, 'image/png');
    const blob = await getQbankImage('tarnwick-step-1', 'figures/lv chart.png');
    expect(blob.type).toBe('image/png');
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(bytes);
    expect(sent[0].url).toBe(
      'https://study.example.test/api/qbanks/tarnwick-step-1/images/figures/lv%20chart.png',
    );
    expect(sent[0].headers.get('Authorization')).toBe('Bearer tok-A');
  });

  test('a name that would step through the path is refused before any request', async () => {
    image(200, 'x', 'image/png');
    for (const name of ['', '../x.png', 'a/./b.png', 'a//b.png', '/x.png', 'x.png/']) {
      await expect(getQbankImage('tarnwick-step-1', name)).rejects.toThrow(TypeError);
    }
    expect(sent).toHaveLength(0);
  });

  test('a refusal is a ServiceError like any other, and a 401 ends the session', async () => {
    image(404, JSON.stringify({ error: 'No such image.', code: 'NOT_FOUND' }), 'application/json');
    await expect(getQbankImage('tarnwick-step-1', 'x.png')).rejects.toMatchObject({
      status: 404,
      code: 'NOT_FOUND',
      message: 'No such image.',
    });
    expect(session.authenticated).toBe(true);
    image(
      401,
      JSON.stringify({ error: 'Session expired', code: 'UNAUTHORIZED' }),
      'application/json',
    );
    await expect(getQbankImage('tarnwick-step-1', 'x.png')).rejects.toBeInstanceOf(ServiceError);
    expect(session.authenticated).toBe(false);
  });
});

describe('refusals', () => {
  test('a QBank not owned fails with its code and keeps the session', async () => {
    answer(403, { error: 'Add this QBank to your library first.', code: 'QBANK_NOT_OWNED' });
    const error = await getQbankCounts('tarnwick-step-3').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ServiceError);
    expect(error).toMatchObject({
      status: 403,
      code: 'QBANK_NOT_OWNED',
      message: 'Add this QBank to your library first.',
    });
    expect(session.authenticated).toBe(true);
  });

  test('a validation error carries the field', async () => {
    answer(400, {
      error: 'No questions match this pool, subjects and systems.',
      code: 'VALIDATION_ERROR',
      details: { field: 'pool' },
    });
    const error = await createTest('tarnwick-step-2', {
      mode: 'tutor',
      pool: 'marked',
      subjects: [],
      systems: [],
      count: 5,
    }).catch((e: unknown) => e);
    expect(error).toMatchObject({ code: 'VALIDATION_ERROR', details: { field: 'pool' } });
  });

  test('a session the service refuses ends here too', async () => {
    answer(401, { error: 'Session expired', code: 'UNAUTHORIZED' });
    await expect(answerItem('17', 1, 'A')).rejects.toBeInstanceOf(ServiceError);
    expect(session.authenticated).toBe(false);
  });

  test('an unreachable service is a network error and keeps the session', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => Promise.reject(new TypeError('Load failed'))),
    );
    await expect(answerItem('17', 1, 'A')).rejects.toMatchObject({
      status: 0,
      code: 'NETWORK_ERROR',
    });
    expect(session.authenticated).toBe(true);
  });
});
