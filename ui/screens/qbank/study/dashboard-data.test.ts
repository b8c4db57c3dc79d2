import { describe, expect, it } from 'vitest';
import { deferred } from '$core/test-deferred';
import { ServiceError } from '$core/service';
import type { Performance, QbankCounts } from '$core/study';
import {
  type DashboardDeps,
  requestDashboard,
  startDashboardRequest,
  takeDashboardRequest,
} from './dashboard-data';

const counts = { total: 12 } as unknown as QbankCounts;
const performance = { used: 3, total: 12 } as unknown as Performance;

// A fake service that records what was asked and lets each answer be given by hand.
function manual() {
  const asked: string[] = [];
  const answers = {
    counts: deferred<QbankCounts>(),
    tests: deferred<{ tests: [] }>(),
    performance: deferred<Performance>(),
  };
  const deps: DashboardDeps = {
    getQbankCounts: (slug) => (asked.push(`counts ${slug}`), answers.counts.promise),
    listTests: (slug) => (asked.push(`tests ${slug}`), answers.tests.promise),
    getPerformance: (slug) => (asked.push(`performance ${slug}`), answers.performance.promise),
  };
  return { asked, answers, deps };
}

const notOwned = () => new ServiceError('You do not own this QBank.', 403, 'QBANK_NOT_OWNED');

describe('requestDashboard', () => {
  it('asks for all three at once and answers when the last is in', async () => {
    const { asked, answers, deps } = manual();
    const data = requestDashboard(deps, 'tarnwick-step-1');
    expect(asked).toEqual([
      'counts tarnwick-step-1',
      'tests tarnwick-step-1',
      'performance tarnwick-step-1',
    ]);
    answers.performance.resolve(performance);
    answers.tests.resolve({ tests: [] });
    answers.counts.resolve(counts);
    expect(await data).toEqual({ counts, tests: [], performance });
  });

  it('reports the counts’ failure even when another answer failed first', async () => {
    const { answers, deps } = manual();
    const data = requestDashboard(deps, 'halden');
    answers.tests.reject(new ServiceError('Service down', 503));
    answers.performance.reject(notOwned());
    answers.counts.reject(notOwned());
    await expect(data).rejects.toMatchObject({ code: 'QBANK_NOT_OWNED' });
  });

  it('fails when the counts are in but another answer fails', async () => {
    const { answers, deps } = manual();
    const data = requestDashboard(deps, 'tarnwick-step-1');
    answers.counts.resolve(counts);
    answers.performance.resolve(performance);
    answers.tests.reject(new ServiceError('Service down', 503));
    await expect(data).rejects.toThrow('Service down');
  });
});

describe('the dashboard request started as the navigation begins', () => {
  const answering = () => {
    let calls = 0;
    const deps: DashboardDeps = {
      getQbankCounts: async () => ({ ...counts, call: ++calls }) as unknown as QbankCounts,
      listTests: async () => ({ tests: [] }),
      getPerformance: async () => performance,
    };
    return { deps, calls: () => calls };
  };

  it('is taken by the dashboard of the same QBank and session, once', async () => {
    const service = answering();
    const early = startDashboardRequest(service.deps, 'ada', 'tarnwick-step-1');
    await takeDashboardRequest(early, service.deps, 'ada', 'tarnwick-step-1');
    expect(service.calls()).toBe(1);
    await takeDashboardRequest(early, service.deps, 'ada', 'tarnwick-step-1');
    expect(service.calls()).toBe(2);
  });

  it('gives each dashboard its own start, so one opened after a test ended shows it', async () => {
    const service = answering();
    const before = startDashboardRequest(service.deps, 'ada', 'tarnwick-step-1');
    const after = startDashboardRequest(service.deps, 'ada', 'tarnwick-step-1');
    const data = await takeDashboardRequest(after, service.deps, 'ada', 'tarnwick-step-1');
    expect(data.counts).toMatchObject({ call: 2 });
    expect(service.calls()).toBe(2);
    void before;
  });

  it.each([
    ['another QBank', 'ada', 'tarnwick-step-2', 1_000],
    ['another session', 'bo', 'tarnwick-step-1', 1_000],
    ['no session', null, 'tarnwick-step-1', 1_000],
    ['a request started long ago', 'ada', 'tarnwick-step-1', 9_000],
  ])('is not taken for %s: the dashboard asks afresh', async (_, session, slug, mountedAt) => {
    const service = answering();
    const early = startDashboardRequest(service.deps, 'ada', 'tarnwick-step-1', 1_000);
    await takeDashboardRequest(early, service.deps, session, slug, mountedAt);
    expect(service.calls()).toBe(2);
  });
});
