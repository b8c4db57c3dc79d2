import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createNote, deleteNote, getNote, listNotes, updateNote } from './notes';
import { ServiceError } from './service';

vi.mock('./config', () => ({ serviceBaseUrl: 'https://study.example.test', siteUrl: '' }));

await vi.hoisted(async () => {
  const { MemoryStorage } = await import('./test-storage');
  Object.defineProperty(globalThis, 'localStorage', {
    value: new MemoryStorage(),
    configurable: true,
  });
});

let sent: { url: string; method: string; body: unknown }[];

function answer(status: number, value: unknown): void {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      sent.push({
        url,
        method: init.method ?? 'GET',
        body: init.body === undefined ? undefined : JSON.parse(init.body as string),
      });
      return new Response(value === undefined ? null : JSON.stringify(value), { status });
    }),
  );
}

beforeEach(() => {
  sent = [];
});
afterEach(() => {
  vi.unstubAllGlobals();
});

const base = 'https://study.example.test';

describe('each call names its endpoint', () => {
  test.each([
    [
      'every note',
      () => listNotes('tarnwick-step-1'),
      'GET',
      '/api/qbanks/tarnwick-step-1/notes',
      undefined,
    ],
    [
      'a blank query is no query',
      () => listNotes('tarnwick-step-1', { q: '  ' }),
      'GET',
      '/api/qbanks/tarnwick-step-1/notes',
      undefined,
    ],
    [
      'a search, encoded',
      () => listNotes('tarnwick-step-1', { q: 'Ménière & k+' }),
      'GET',
      '/api/qbanks/tarnwick-step-1/notes?q=M%C3%A9ni%C3%A8re+%26+k%2B',
      undefined,
    ],
    [
      'one question’s note',
      () => listNotes('tarnwick-step-1', { questionId: 's1/014' }),
      'GET',
      '/api/qbanks/tarnwick-step-1/notes?questionId=s1%2F014',
      undefined,
    ],
    [
      'a free note',
      () => createNote('tarnwick-step-1', { text: 'x' }),
      'POST',
      '/api/qbanks/tarnwick-step-1/notes',
      { text: 'x' },
    ],
    [
      'a question note',
      () => createNote('tarnwick-step-1', { text: 'x', questionId: 's1-014' }),
      'POST',
      '/api/qbanks/tarnwick-step-1/notes',
      { text: 'x', questionId: 's1-014' },
    ],
    ['one note', () => getNote(9), 'GET', '/api/notes/9', undefined],
    [
      'a change',
      () => updateNote(9, { text: 'y', version: 3 }),
      'PUT',
      '/api/notes/9',
      { text: 'y', version: 3 },
    ],
  ])('%s', async (_what, call, method, path, body) => {
    answer(200, { notes: [] });
    await call();
    expect(sent).toEqual([{ url: base + path, method, body }]);
  });

  test('a deletion answered with no body resolves', async () => {
    answer(204, undefined);
    await expect(deleteNote(9)).resolves.toBeUndefined();
    expect(sent[0]).toMatchObject({ url: `${base}/api/notes/9`, method: 'DELETE' });
  });

  test('a slug that is no path segment is refused before anything is sent', async () => {
    answer(200, {});
    await expect(listNotes('..')).rejects.toThrow(TypeError);
    expect(sent).toEqual([]);
  });
});

test('a conflict arrives with the current text and version', async () => {
  answer(409, {
    error: 'This note was changed elsewhere.',
    code: 'NOTE_CONFLICT',
    details: { text: 'theirs', version: 4 },
  });
  const error = await updateNote(9, { text: 'mine', version: 3 }).catch((e: unknown) => e);
  expect(error).toBeInstanceOf(ServiceError);
  expect(error).toMatchObject({
    status: 409,
    code: 'NOTE_CONFLICT',
    details: { text: 'theirs', version: 4 },
  });
});
