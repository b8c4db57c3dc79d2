import { describe, expect, it } from 'vitest';
import { deferred } from '$core/test-deferred';
import { ServiceError } from '$core/service';
import type { QbankItem } from '$core/records';
import {
  ALL_ADDED,
  CATALOG_FALLBACK,
  DOWNLOAD_FALLBACK,
  LIBRARY_FALLBACK,
  accentGradient,
  addFromPicker,
  badgeText,
  closePicker,
  initialLibraryState,
  loadLibrary,
  notOwned,
  openPicker,
  startLibraryRequest,
  takeLibraryRequest,
  withAdded,
  type LibraryDeps,
} from './library';

function qbank(id: string | number, title = `QBank ${id}`): QbankItem {
  return { id, slug: `q-${id}`, title, description: `About ${id}`, accent: '#2563eb' };
}

/** Every call fails unless the test says otherwise. */
function deps(overrides: Partial<LibraryDeps> = {}): LibraryDeps {
  const refuse = () => Promise.reject(new Error('not scripted'));
  return {
    getDownloads: refuse,
    getCatalogQbanks: refuse,
    getCatalogBooks: refuse,
    getCatalogVideos: refuse,
    downloadQbank: refuse,
    ...overrides,
  };
}

const ids = (items: QbankItem[]) => items.map((item) => item.id);

describe('badge text of a picker row', () => {
  it.each([
    ['Tarnwick Step 2', '2'],
    ['Cardiology Review', 'RE'],
    ['pharmacology', 'PH'],
    ['Step\t\u00a0 12b', '12'],
    ['Ends in a space ', 'QB'],
    ['', 'QB'],
    ['   ', 'QB'],
  ])('%j gives %j', (title, badge) => {
    expect(badgeText(title)).toBe(badge);
  });
});

describe('owned list and catalog filter', () => {
  it('puts an added QBank first and keeps exactly one copy of it', () => {
    const owned = [qbank(1), qbank(2), qbank(3)];
    expect(ids(withAdded(owned, qbank(4)))).toEqual([4, 1, 2, 3]);
    expect(ids(withAdded(owned, qbank(2)))).toEqual([2, 1, 3]);
    expect(ids(withAdded([], qbank('a')))).toEqual(['a']);
    expect(ids(owned)).toEqual([1, 2, 3]);
  });

  it('lists the catalog entries not owned, in catalog order, matching by id only', () => {
    const catalog = [qbank(3), qbank(1), qbank(5), qbank(2)];
    const owned = [{ ...qbank(1), title: 'Renamed' }, qbank(2)];
    expect(ids(notOwned(catalog, owned))).toEqual([3, 5]);
    // A number and its text are different ids.
    expect(ids(notOwned([qbank('1')], [qbank(1)]))).toEqual(['1']);
  });

  it('writes the card gradient from the accent, and none without one', () => {
    expect(accentGradient('#2563eb')).toBe('linear-gradient(145deg, #2563ebcc, #0f172a 70%)');
    expect(accentGradient('')).toBeNull();
    expect(accentGradient(undefined)).toBeNull();
  });
});

describe('loading the library', () => {
  it('shows the owned QBanks, and the service’s message or a fallback on failure', async () => {
    const state = initialLibraryState();
    expect(state.loading).toBe(true);
    await loadLibrary(state, deps({ getDownloads: async () => ({ qbanks: [qbank(1)] }) }));
    expect([ids(state.owned), state.loading, state.error]).toEqual([[1], false, null]);

    await loadLibrary(
      state,
      deps({ getDownloads: () => Promise.reject(new ServiceError('Nope', 500)) }),
    );
    expect([ids(state.owned), state.loading, state.error]).toEqual([[1], false, 'Nope']);

    await loadLibrary(state, deps());
    expect(state.error).toBe(LIBRARY_FALLBACK);
  });
});

describe('the library request started as the navigation begins', () => {
  // Each call of the fake service answers with a list naming the call.
  function counting() {
    let calls = 0;
    return {
      get calls() {
        return calls;
      },
      getDownloads: () => Promise.resolve({ qbanks: [qbank(++calls)] }),
    };
  }

  it('is taken once by the screen it was started for; the next mount asks again', async () => {
    const service = counting();
    const early = startLibraryRequest(service, 'ada', 1_000);
    expect(service.calls).toBe(1);
    expect(ids((await takeLibraryRequest(early, service, 'ada', 1_400)).qbanks)).toEqual([1]);
    expect(ids((await takeLibraryRequest(early, service, 'ada', 1_500)).qbanks)).toEqual([2]);
  });

  it('of two starts, each screen is given its own, so the newer one shows the newer answer', async () => {
    const service = counting();
    const first = startLibraryRequest(service, 'ada', 1_000);
    const second = startLibraryRequest(service, 'ada', 1_200);
    expect(ids((await takeLibraryRequest(second, service, 'ada', 1_400)).qbanks)).toEqual([2]);
    expect(ids((await takeLibraryRequest(first, service, 'ada', 1_400)).qbanks)).toEqual([1]);
    expect(service.calls).toBe(2);
  });

  it.each([
    ['started long ago', 'ada', 1_000, 9_000],
    ['from a clock that went back', 'ada', 5_000, 1_000],
    ['made with another session (someone else signed in meanwhile)', 'bo', 1_000, 1_100],
    ['made with a session when there is none now', null, 1_000, 1_100],
  ])(
    'is not taken when %s: the screen asks afresh',
    async (_, screenSession, startedAt, mountedAt) => {
      const service = counting();
      const early = startLibraryRequest(service, 'ada', startedAt);
      expect(
        ids((await takeLibraryRequest(early, service, screenSession, mountedAt)).qbanks),
      ).toEqual([2]);
    },
  );

  it('is asked for by the screen when the route started none', async () => {
    const service = counting();
    expect(ids((await takeLibraryRequest(null, service, 'ada')).qbanks)).toEqual([1]);
  });

  it('hands a failure to the screen as its own request’s would be', async () => {
    const state = initialLibraryState();
    const failing = { getDownloads: () => Promise.reject(new ServiceError('Service down', 503)) };
    const early = startLibraryRequest(failing, 'ada', 100);
    await loadLibrary(
      state,
      deps({ getDownloads: () => takeLibraryRequest(early, failing, 'ada', 200) }),
    );
    expect([state.loading, state.error]).toEqual([false, 'Service down']);
  });
});

describe('waiting for the early request before the library is shown', () => {
  // Whether the promise has settled once everything already due has run.
  async function settled(p: Promise<void>): Promise<boolean> {
    let done = false;
    void p.then(() => (done = true));
    await new Promise((r) => setTimeout(r, 0));
    return done;
  }
  const never = () => new Promise<void>(() => {});

  it('holds until the answer is in, then lets the screen take it', async () => {
    const answer = deferred<{ qbanks: QbankItem[] }>();
    const early = startLibraryRequest({ getDownloads: () => answer.promise }, 'ada', 1_000);
    const waiting = early.settled(100, never);
    expect(await settled(waiting)).toBe(false);
    answer.resolve({ qbanks: [qbank(7)] });
    expect(await settled(waiting)).toBe(true);
    const fallback = { getDownloads: () => Promise.reject(new Error('asked twice')) };
    expect(ids((await takeLibraryRequest(early, fallback, 'ada', 1_050)).qbanks)).toEqual([7]);
  });

  it('stops waiting when the grace time is up, and on a failed answer', async () => {
    const slow = deferred<{ qbanks: QbankItem[] }>();
    const early = startLibraryRequest({ getDownloads: () => slow.promise }, 'ada', 10_000);
    let timeUp!: () => void;
    const waiting = early.settled(100, (ms) => {
      expect(ms).toBe(100);
      return new Promise<void>((r) => (timeUp = r));
    });
    expect(await settled(waiting)).toBe(false);
    timeUp();
    expect(await settled(waiting)).toBe(true);

    const failed = startLibraryRequest(
      { getDownloads: () => Promise.reject(new ServiceError('Service down', 503)) },
      'ada',
      20_000,
    );
    expect(await settled(failed.settled(100, never))).toBe(true);
  });

  it('does not wait once it was taken', async () => {
    const early = startLibraryRequest({ getDownloads: () => new Promise(() => {}) }, 'ada', 0);
    void takeLibraryRequest(early, { getDownloads: async () => ({ qbanks: [] }) }, 'ada', 0);
    expect(await settled(early.settled(100, never))).toBe(true);
  });
});

describe('the catalog picker', () => {
  it('lists what is not owned when the answer arrives, and says when everything is', async () => {
    const state = initialLibraryState();
    const catalog = deferred<{ qbanks: QbankItem[] }>();
    const opening = openPicker(state, 'qbanks', deps({ getCatalogQbanks: () => catalog.promise }));
    expect(state.picker).toMatchObject({ open: true, loading: true, title: 'Add QBank' });
    // The library answers while the catalog is still on its way.
    state.owned = [qbank(1), qbank(2)];
    catalog.resolve({ qbanks: [qbank(1), qbank(2)] });
    await opening;
    expect(state.picker).toMatchObject({ loading: false, items: [], emptyMessage: ALL_ADDED });

    await openPicker(state, 'qbanks', deps({ getCatalogQbanks: async () => ({ qbanks: [] }) }));
    expect(state.picker.emptyMessage).toBe('No QBanks on the server yet.');
  });

  it('shows the kind’s empty message for books and videos whatever the catalog holds', async () => {
    const state = initialLibraryState();
    const answer = async () => ({ books: [qbank(9)], videos: [qbank(9)] });
    for (const [kind, title] of [
      ['books', 'Add Book'],
      ['videos', 'Add Video'],
    ] as const) {
      await openPicker(state, kind, deps({ getCatalogBooks: answer, getCatalogVideos: answer }));
      expect(state.picker).toMatchObject({
        title,
        items: [],
        loading: false,
        error: null,
        emptyMessage: 'It’s empty here on the server — nothing to add yet.',
      });
    }
  });

  it('shows the failure of the catalog fetch', async () => {
    const state = initialLibraryState();
    await openPicker(
      state,
      'videos',
      deps({ getCatalogVideos: () => Promise.reject(new ServiceError('Down', 0)) }),
    );
    expect(state.picker.error).toBe('Down');
    await openPicker(state, 'qbanks', deps());
    expect(state.picker).toMatchObject({ error: CATALOG_FALLBACK, loading: false });
  });

  it('discards a late answer of an earlier opening', async () => {
    const state = initialLibraryState();
    const slow = deferred<{ qbanks: QbankItem[] }>();
    const first = openPicker(state, 'qbanks', deps({ getCatalogQbanks: () => slow.promise }));
    closePicker(state);
    const books = deferred<unknown>();
    const second = openPicker(state, 'books', deps({ getCatalogBooks: () => books.promise }));

    slow.resolve({ qbanks: [qbank(1), qbank(2)] });
    await first;
    expect(state.picker).toMatchObject({ kind: 'books', loading: true, items: [] });

    books.resolve({});
    await second;
    expect(state.picker).toMatchObject({
      kind: 'books',
      loading: false,
      items: [],
      title: 'Add Book',
    });
  });

  it('adds a QBank in front, closes the dialog, and keeps the dialog open with the message alone on failure', async () => {
    const state = initialLibraryState();
    state.owned = [qbank(1), qbank(2)];
    await openPicker(
      state,
      'qbanks',
      deps({ getCatalogQbanks: async () => ({ qbanks: [qbank(2), qbank(3)] }) }),
    );
    expect(ids(state.picker.items)).toEqual([3]);

    await addFromPicker(
      state,
      qbank(3),
      deps({ downloadQbank: () => Promise.reject(new ServiceError('No room', 409)) }),
    );
    expect(state.picker).toMatchObject({ open: true, loading: false, error: 'No room' });
    expect(ids(state.owned)).toEqual([1, 2]);

    await addFromPicker(state, qbank(3), deps());
    expect(state.picker.error).toBe(DOWNLOAD_FALLBACK);

    const added = deferred<{ qbank: QbankItem }>();
    state.picker.error = null;
    const adding = addFromPicker(state, qbank(3), deps({ downloadQbank: () => added.promise }));
    expect(state.picker.loading).toBe(true);
    // A second choice while the add runs is ignored.
    await addFromPicker(
      state,
      qbank(4),
      deps({ downloadQbank: async () => ({ qbank: qbank(4) }) }),
    );
    added.resolve({ qbank: qbank(3) });
    await adding;
    expect(ids(state.owned)).toEqual([3, 1, 2]);
    expect(state.picker).toMatchObject({ open: false, loading: false });
  });

  it('still puts a QBank added before the dialog was closed and reopened into the library', async () => {
    const state = initialLibraryState();
    await openPicker(
      state,
      'qbanks',
      deps({ getCatalogQbanks: async () => ({ qbanks: [qbank(1)] }) }),
    );
    const added = deferred<{ qbank: QbankItem }>();
    const adding = addFromPicker(state, qbank(1), deps({ downloadQbank: () => added.promise }));
    closePicker(state);
    const catalog = deferred<{ qbanks: QbankItem[] }>();
    const reopening = openPicker(
      state,
      'qbanks',
      deps({ getCatalogQbanks: () => catalog.promise }),
    );

    added.resolve({ qbank: qbank(1) });
    await adding;
    expect(ids(state.owned)).toEqual([1]);
    expect(state.picker).toMatchObject({ open: true, loading: true });

    catalog.resolve({ qbanks: [qbank(1)] });
    await reopening;
    expect(state.picker).toMatchObject({ items: [], emptyMessage: ALL_ADDED });
  });
});
