// The loads that start a screen's first request as the navigation to it begins.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { QbankItem } from '$core/records';
import { clearSession, setBootstrapped, setSession } from '$core/session';
import { deferred } from '$core/test-deferred';
import type { LoginResult } from '$core/records';

const downloads = vi.hoisted(() => ({ getDownloads: vi.fn() }));
vi.mock('$core/service', async (original) => ({
  ...(await original<typeof import('$core/service')>()),
  getDownloads: downloads.getDownloads,
}));
const study = vi.hoisted(() => ({
  getQbankCounts: vi.fn(),
  listTests: vi.fn(),
  getPerformance: vi.fn(),
  getTest: vi.fn(),
  getItem: vi.fn(),
  getReview: vi.fn(),
}));
vi.mock('$core/study', async (original) => ({
  ...(await original<typeof import('$core/study')>()),
  ...study,
}));

const { load: libraryLoad } = await import('./dashboard/+page');
const { load: qbankLoad } = await import('./qbank/[slug]/+page');
const { load: testLoad } = await import('./qbank/[slug]/test/[id]/+page');
const { load: resultsLoad } = await import('./qbank/[slug]/test/[id]/results/+page');
const { load: reviewLoad } = await import('./qbank/[slug]/test/[id]/review/+page');

const signIn = () =>
  setSession({
    accessToken: 'tok-A',
    refreshToken: 'ref-A',
    user: {
      name: 'Ada',
      username: 'ada',
      email: 'a@x.test',
      graduationYear: 2027,
      country: 'Other',
    },
  } as LoginResult);

type Load = (event: unknown) => Promise<Record<string, unknown>>;
const library = () => (libraryLoad as unknown as Load)({});
const qbank = (slug: string, section: string | null = null) =>
  (qbankLoad as unknown as Load)({
    params: { slug },
    url: new URL(`vornkeldra://localhost/qbank/${slug}${section ? `?section=${section}` : ''}`),
  });

// A test screen's load, as the router calls it for `/qbank/{slug}/test/{id}[/view]?n=`.
const testRoute = (load: unknown, slug: string, id: string, n: number | null = null) =>
  (load as Load)({
    params: { slug, id },
    url: new URL(`vornkeldra://localhost/qbank/${slug}/test/${id}${n ? `?n=${n}` : ''}`),
    untrack: <T>(fn: () => T) => fn(),
  });
const studyLoads = (slug: string) => [
  qbank(slug, 'stats'),
  testRoute(testLoad, slug, '7', 2),
  testRoute(resultsLoad, slug, '7'),
  testRoute(reviewLoad, slug, '7'),
];
type Taken = { take: (...a: unknown[]) => Promise<unknown> };

let calls: number;
beforeEach(() => {
  calls = 0;
  downloads.getDownloads.mockImplementation(async () => ({
    qbanks: [{ id: ++calls } as QbankItem],
  }));
  study.getQbankCounts.mockImplementation(async () => ({ call: ++calls }));
  study.listTests.mockImplementation(async () => ({ tests: [] }));
  study.getPerformance.mockImplementation(async () => ({}));
  const count = async () => ({ call: ++calls });
  study.getTest.mockImplementation(async () => ({
    call: ++calls,
    state: 'running',
    count: 3,
    items: [{ n: 1, answered: true }, { n: 2 }, { n: 3 }],
  }));
  study.getItem.mockImplementation(async (_id: string, n: number) => ({ n }));
  study.getReview.mockImplementation(count);
});
afterEach(() => {
  vi.useRealTimers();
  clearSession();
  setBootstrapped(false);
});

describe('the library’s and a QBank dashboard’s loads', () => {
  it.each([
    ['before the boot gate checked the session', false, true],
    ['when signed out', true, false],
  ])('ask nothing %s', async (_, bootstrapped, signedIn) => {
    setBootstrapped(bootstrapped);
    if (signedIn) signIn();
    expect(await library()).toEqual({ library: null });
    expect(await qbank('tarnwick-step-1')).toEqual({ dashboard: null });
    for (const data of await Promise.all(studyLoads('tarnwick-step-1'))) {
      expect(Object.values(data).every((v) => v === null)).toBe(true);
    }
    expect(calls).toBe(0);
    expect(study.getPerformance).not.toHaveBeenCalled();
  });

  it('ask only for a known QBank’s dashboard section', async () => {
    setBootstrapped(true);
    signIn();
    expect(await qbank('no-such-bank')).toEqual({ dashboard: null });
    for (const data of await Promise.all(studyLoads('no-such-bank'))) {
      expect(Object.values(data).every((v) => v === null)).toBe(true);
    }
    expect(study.getPerformance).not.toHaveBeenCalled();
    expect((await qbank('tarnwick-step-1', 'stats')).dashboard).toBeNull();
    expect(calls).toBe(0);
  });

  it('hand each navigation its own request, taken by the screen with the newest answer', async () => {
    setBootstrapped(true);
    signIn();
    const first = (await library()).library as { take: (...a: unknown[]) => Promise<unknown> };
    const second = (await library()).library as typeof first;
    expect(calls).toBe(2);
    const refuse = () => Promise.reject(new Error('asked again'));
    expect(await second.take('tok-A', refuse, 3000)).toEqual({ qbanks: [{ id: 2 }] });
    expect(await first.take('tok-A', refuse, 3000)).toEqual({ qbanks: [{ id: 1 }] });

    const dashboard = (await qbank('tarnwick-step-1')).dashboard as typeof first;
    expect(await dashboard.take('tok-A\ntarnwick-step-1', refuse, 3000)).toMatchObject({
      counts: { call: 3 },
    });
  });

  it('hand each study screen its answer, taken only for its own test and session', async () => {
    setBootstrapped(true);
    signIn();
    const refuse = () => Promise.reject(new Error('asked again'));
    const [stats, test, results, review] = await Promise.all(studyLoads('tarnwick-step-1'));
    const early = (data: Record<string, unknown>, name: string) => data[name] as Taken;
    expect(study.getPerformance).toHaveBeenCalledWith('tarnwick-step-1');
    expect(await early(stats, 'stats').take('tok-A\nstats tarnwick-step-1', refuse, 3000)).toEqual(
      {},
    );
    // The question the address asks for comes along with the test.
    expect(await early(test, 'test').take('tok-A\ntest 7', refuse, 3000)).toMatchObject({
      state: { state: 'running' },
      item: { n: 2 },
    });
    const asked = calls;
    // Another session, or another test, asks anew.
    const fresh = () => Promise.resolve('fresh');
    expect(await early(results, 'results').take('tok-B\nresults 7', fresh, 3000)).toBe('fresh');
    expect(await early(review, 'review').take('tok-A\nreview 8', fresh, 3000)).toBe('fresh');
    expect(calls).toBe(asked);
  });

  it('keep the screen being left at most 100 ms for a slow answer', async () => {
    setBootstrapped(true);
    signIn();
    vi.useFakeTimers();
    const slow = deferred<unknown>();
    downloads.getDownloads.mockImplementation(() => slow.promise);
    study.getQbankCounts.mockImplementation(() => slow.promise);
    let done = 0;
    void library().then(() => done++);
    void qbank('tarnwick-step-1').then(() => done++);
    study.getTest.mockImplementation(() => slow.promise);
    study.getReview.mockImplementation(() => slow.promise);
    study.getPerformance.mockImplementation(() => slow.promise);
    for (const load of studyLoads('tarnwick-step-1')) void load.then(() => done++);
    await vi.advanceTimersByTimeAsync(99);
    expect(done).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(6);
  });
});
