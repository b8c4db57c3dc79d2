import { EarlyRequest, takeEarly } from '$core/early-request';
import type { Performance, QbankCounts, TestSummary } from '$core/study';

export interface DashboardData {
  counts: QbankCounts;
  tests: TestSummary[];
  performance: Performance;
}

export interface DashboardDeps {
  getQbankCounts(slug: string): Promise<QbankCounts>;
  listTests(slug: string): Promise<{ tests: TestSummary[] }>;
  getPerformance(slug: string): Promise<Performance>;
}

/**
 * The three answers a QBank's dashboard is drawn from, asked for at once. The counts'
 * failure is the one reported: a QBank the account lacks answers there, and the other two
 * then fail the same way.
 */
export async function requestDashboard(deps: DashboardDeps, slug: string): Promise<DashboardData> {
  const counts = deps.getQbankCounts(slug);
  const list = deps.listTests(slug);
  const performance = deps.getPerformance(slug);
  // Awaited below only once the counts are in; their failures are not lost meanwhile.
  list.catch(() => {});
  performance.catch(() => {});
  const answered = await counts;
  const [{ tests }, perf] = await Promise.all([list, performance]);
  return { counts: answered, tests, performance: perf };
}

// Started in the route's load, keyed by session and QBank; taken if at most this old.
const EARLY_MAX_AGE_MS = 3000;
const keyOf = (session: string, slug: string) => `${session}\n${slug}`;

export type EarlyDashboard = EarlyRequest<DashboardData>;

export function startDashboardRequest(
  deps: DashboardDeps,
  session: string,
  slug: string,
  now: number = Date.now(),
): EarlyDashboard {
  return new EarlyRequest(keyOf(session, slug), () => requestDashboard(deps, slug), now);
}

/** The early request when it is recent and for this session and QBank, else a new one. */
export function takeDashboardRequest(
  early: EarlyDashboard | null | undefined,
  deps: DashboardDeps,
  session: string | null,
  slug: string,
  now: number = Date.now(),
): Promise<DashboardData> {
  return takeEarly(
    early,
    session === null ? null : keyOf(session, slug),
    () => requestDashboard(deps, slug),
    EARLY_MAX_AGE_MS,
    now,
  );
}
