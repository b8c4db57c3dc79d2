import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  DRAFTS_KEY_PREFIX,
  NoteSaver,
  questionNoteKey,
  saveStatusText,
  unsentDrafts,
  type NoteBase,
  type NoteSaverService,
} from './note-saver';
import type { Note } from './notes';
import { ServiceError } from './service';
import { MemoryStorage } from './test-storage';

const KEY = questionNoteKey('tarnwick-step-1', 's1-014');
const BASE: NoteBase = {
  slug: 'tarnwick-step-1',
  questionId: 's1-014',
  noteId: null,
  version: null,
};

function note(id: number, text: string, version: number): Note {
  return {
    id,
    questionId: 's1-014',
    question: { id: 's1-014', firstLine: 'A 54-year-old man …' },
    text,
    version,
    createdAt: '2026-12-17T03:00:00Z',
    updatedAt: '2026-12-17T03:00:00Z',
  };
}

const offline = () => new ServiceError('Could not reach server. Load failed', 0, 'NETWORK_ERROR');

/** A service that keeps one note per question, as the real one does. */
function fakeService() {
  const notes = new Map<number, Note>();
  let next = 1;
  let down = 0;
  const service = {
    createNote: vi.fn(async (_slug: string, body: { text: string; questionId?: string | null }) => {
      if (down > 0 && down--) throw offline();
      const existing = [...notes.values()].find((n) => n.questionId === body.questionId);
      if (existing) throw new ServiceError('exists', 409, 'NOTE_EXISTS', { id: existing.id });
      const created = note(next++, body.text, 1);
      notes.set(created.id, created);
      return created;
    }),
    updateNote: vi.fn(async (id: number, change: { text: string; version: number }) => {
      if (down > 0 && down--) throw offline();
      const current = notes.get(id);
      if (!current) throw new ServiceError('Not found', 404, 'NOT_FOUND');
      if (current.version !== change.version) {
        throw new ServiceError('conflict', 409, 'NOTE_CONFLICT', {
          text: current.text,
          version: current.version,
        });
      }
      const updated = { ...current, text: change.text, version: current.version + 1 };
      notes.set(id, updated);
      return updated;
    }),
    getNote: vi.fn(async (id: number) => {
      if (down > 0 && down--) throw offline();
      const found = notes.get(id);
      if (!found) throw new ServiceError('Not found', 404, 'NOT_FOUND');
      return found;
    }),
  } satisfies NoteSaverService;
  return {
    service,
    notes,
    /** The next `n` calls fail as if the service were unreachable. */
    goDown(n: number) {
      down = n;
    },
    writeElsewhere(id: number, text: string) {
      const current = notes.get(id)!;
      notes.set(id, { ...current, text, version: current.version + 1 });
    },
  };
}

let storage: MemoryStorage;

function saverFor(service: NoteSaverService, account = 'ada') {
  return new NoteSaver({ service, account, storage });
}

const calls = (s: ReturnType<typeof fakeService>) =>
  s.service.createNote.mock.calls.length + s.service.updateNote.mock.calls.length;

beforeEach(() => {
  vi.useFakeTimers();
  storage = new MemoryStorage();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('saving as the learner types', () => {
  test('sends once, one second after the last key, the text as it is then', async () => {
    const s = fakeService();
    const saver = saverFor(s.service);
    saver.edit(KEY, BASE, 'C');
    await vi.advanceTimersByTimeAsync(600);
    saver.edit(KEY, BASE, 'Ca');
    await vi.advanceTimersByTimeAsync(600);
    saver.edit(KEY, BASE, 'Ca2+');
    expect(saver.status(KEY).state).toBe('saving');
    expect(saveStatusText(saver.status(KEY))).toBe('Saving…');
    await vi.advanceTimersByTimeAsync(999);
    expect(calls(s)).toBe(0);
    // Kept on the device from the first key, before anything was sent.
    expect(JSON.parse(storage.getItem(`${DRAFTS_KEY_PREFIX}ada`)!)[0].text).toBe('Ca2+');

    await vi.advanceTimersByTimeAsync(1);
    expect(s.service.createNote).toHaveBeenCalledTimes(1);
    expect(s.service.createNote).toHaveBeenCalledWith('tarnwick-step-1', {
      text: 'Ca2+',
      questionId: 's1-014',
    });
    expect(saveStatusText(saver.status(KEY))).toBe('Saved');
    expect(saver.unsent).toBe(0);
    expect(storage.getItem(`${DRAFTS_KEY_PREFIX}ada`)).toBeNull();

    // The next change updates the note it created, on the version it got back.
    saver.edit(KEY, BASE, 'Ca2+ and PTH');
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.service.updateNote).toHaveBeenCalledWith(1, { text: 'Ca2+ and PTH', version: 1 });
    expect(s.notes.get(1)!.version).toBe(2);
  });

  test('leaving sends at once, and keys typed while a save travels follow it', async () => {
    const s = fakeService();
    const saver = saverFor(s.service);
    saver.edit(KEY, BASE, 'first');
    const leaving = saver.flush(KEY);
    saver.edit(KEY, BASE, 'first and more');
    await leaving;
    expect(s.service.createNote).toHaveBeenCalledTimes(1);
    expect(saver.status(KEY).state).toBe('saving');
    expect(saver.unsent).toBe(1);

    await vi.advanceTimersByTimeAsync(1000);
    expect(s.service.updateNote).toHaveBeenCalledTimes(1);
    expect(s.notes.get(1)).toMatchObject({ text: 'first and more', version: 2 });
    expect(saver.status(KEY).state).toBe('saved');
  });

  test('an emptied note is never sent and leaves nothing behind', async () => {
    const s = fakeService();
    const saver = saverFor(s.service);
    saver.edit(KEY, BASE, 'x');
    saver.edit(KEY, BASE, '  ');
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls(s)).toBe(0);
    expect(saver.unsent).toBe(0);
    expect(saver.status(KEY).state).toBe('idle');

    // A saved note keeps its last text, and the learner is told why.
    saver.edit(KEY, BASE, 'kept');
    await saver.flush(KEY);
    saver.edit(KEY, BASE, '');
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls(s)).toBe(1);
    expect(saver.unsent).toBe(0);
    expect(saveStatusText(saver.status(KEY))).toBe(
      'Not saved: a note needs some text (delete it in Notes instead).',
    );
    expect(s.notes.get(1)!.text).toBe('kept');
  });
});

describe('while the service cannot be reached', () => {
  test('retries with growing pauses and saves exactly once when it answers', async () => {
    const s = fakeService();
    const saver = saverFor(s.service);
    s.goDown(3);
    saver.edit(KEY, BASE, 'kept');
    await vi.advanceTimersByTimeAsync(1000);
    expect(saveStatusText(saver.status(KEY))).toBe('Not saved — retrying');
    // Pauses of 1 s, 2 s, then 4 s.
    await vi.advanceTimersByTimeAsync(999);
    expect(s.service.createNote).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.service.createNote).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(s.service.createNote).toHaveBeenCalledTimes(3);
    expect(saver.status(KEY).state).toBe('retrying');
    // Typing on while retrying changes what the next attempt sends, not when.
    saver.edit(KEY, BASE, 'kept, and more');
    await vi.advanceTimersByTimeAsync(3999);
    expect(s.service.createNote).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.service.createNote).toHaveBeenCalledTimes(4);
    expect(saver.status(KEY).state).toBe('saved');
    expect([...s.notes.values()].map((n) => n.text)).toEqual(['kept, and more']);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls(s)).toBe(4);
  });

  test('the drafts survive a reload, stay with their account and are sent once', async () => {
    const s = fakeService();
    const before = saverFor(s.service);
    s.goDown(100);
    before.edit(KEY, BASE, 'written offline');
    await vi.advanceTimersByTimeAsync(1000);
    expect(before.status(KEY).state).toBe('retrying');
    before.dispose();

    // Another account on the same device sees none of them.
    expect(unsentDrafts(storage, 'bea')).toBe(0);
    expect(saverFor(s.service, 'bea').unsent).toBe(0);
    expect(unsentDrafts(storage, 'ada')).toBe(1);

    s.goDown(0);
    const after = saverFor(s.service);
    expect(after.textOf(KEY)).toBe('written offline');
    await after.flushAll();
    await after.flushAll();
    expect(s.service.createNote).toHaveBeenCalledTimes(2);
    expect(s.notes.size).toBe(1);
    expect(after.status(KEY).state).toBe('saved');
    expect(unsentDrafts(storage, 'ada')).toBe(0);
  });

  test('a save that arrived but whose answer was lost is not applied twice', async () => {
    const s = fakeService();
    const saver = saverFor(s.service);
    saver.edit(KEY, BASE, 'v1');
    await saver.flush(KEY);
    // The update reaches the service, the answer does not.
    const real = s.service.updateNote.getMockImplementation()!;
    s.service.updateNote.mockImplementationOnce(async (id, change) => {
      await real(id, change);
      throw offline();
    });
    saver.edit(KEY, BASE, 'v2');
    await saver.flush(KEY);
    expect(saver.status(KEY).state).toBe('retrying');
    await vi.advanceTimersByTimeAsync(1000);
    expect(saver.status(KEY).state).toBe('saved');
    expect(s.notes.get(1)).toMatchObject({ text: 'v2', version: 2 });
  });
});

describe('a note changed elsewhere', () => {
  test('a stale version shows both texts; the one kept is saved on the current version', async () => {
    const s = fakeService();
    const saver = saverFor(s.service);
    saver.edit(KEY, BASE, 'mine');
    await saver.flush(KEY);
    s.writeElsewhere(1, 'theirs');

    saver.edit(KEY, BASE, 'mine, edited');
    await saver.flush(KEY);
    expect(saver.status(KEY)).toEqual({
      state: 'conflict',
      conflict: { mine: 'mine, edited', theirs: 'theirs', version: 2 },
    });
    // Nothing more is sent until the learner chooses, and the draft stays.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(s.service.updateNote).toHaveBeenCalledTimes(1);
    expect(saver.unsent).toBe(1);

    await saver.resolve(KEY, 'theirs\n\nmine, edited');
    expect(s.notes.get(1)).toMatchObject({ text: 'theirs\n\nmine, edited', version: 3 });
    expect(saver.status(KEY).state).toBe('saved');
    expect(saver.unsent).toBe(0);
  });

  test('keeping the saved text sends nothing', async () => {
    const s = fakeService();
    const saver = saverFor(s.service);
    saver.edit(KEY, BASE, 'mine');
    await saver.flush(KEY);
    s.writeElsewhere(1, 'theirs');
    saver.edit(KEY, BASE, 'mine 2');
    await saver.flush(KEY);
    await saver.resolve(KEY, 'theirs');
    expect(s.service.updateNote).toHaveBeenCalledTimes(1);
    expect(saver.status(KEY).state).toBe('saved');
    expect(saver.textOf(KEY)).toBe('theirs');
  });

  test('a note written offline on a question that has one elsewhere is compared first', async () => {
    const s = fakeService();
    s.notes.set(7, note(7, 'from the other device', 1));
    const saver = saverFor(s.service);
    saver.edit(KEY, BASE, 'from this device');
    await saver.flush(KEY);
    expect(s.service.getNote).toHaveBeenCalledWith(7);
    expect(saver.status(KEY).conflict).toEqual({
      mine: 'from this device',
      theirs: 'from the other device',
      version: 1,
    });

    // The same text on both sides is simply saved.
    const other = questionNoteKey('tarnwick-step-1', 's1-020');
    s.notes.set(8, { ...note(8, 'same', 1), questionId: 's1-020' });
    saver.edit(other, { ...BASE, questionId: 's1-020' }, 'same');
    await saver.flush(other);
    expect(saver.status(other).state).toBe('saved');
    expect(s.service.updateNote).not.toHaveBeenCalled();
  });
});

test('a refusal is said in words, kept on the device and not retried', async () => {
  const s = fakeService();
  s.service.createNote.mockRejectedValue(
    new ServiceError('This QBank is not in your library.', 403, 'QBANK_NOT_OWNED'),
  );
  const saver = saverFor(s.service);
  saver.edit(KEY, BASE, 'text');
  await vi.advanceTimersByTimeAsync(60_000);
  expect(s.service.createNote).toHaveBeenCalledTimes(1);
  expect(saveStatusText(saver.status(KEY))).toBe('Not saved: This QBank is not in your library.');
  expect(unsentDrafts(storage, 'ada')).toBe(1);
});
