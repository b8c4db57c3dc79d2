import { EarlyRequest } from '$core/early-request';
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

// Started as a navigation to a QBank's dashboard begins, keyed by session and QBank.
const earlyDashboard = new EarlyRequest<DashboardData>(3000);
const keyOf = (session: string, slug: string) => `${session}\n${slug}`;

export function startDashboardRequest(deps: DashboardDeps, session: string, slug: string): void {
  earlyDashboard.start(keyOf(session, slug), () => requestDashboard(deps, slug));
}

/** The early request when it is recent and for this session and QBank, else a new one. */
export function takeDashboardRequest(
  deps: DashboardDeps,
  session: string | null,
  slug: string,
): Promise<DashboardData> {
  return earlyDashboard.take(session === null ? null : keyOf(session, slug), () =>
    requestDashboard(deps, slug),
  );
}

/** Settles when the early dashboard request has been answered, or after `graceMs`. */
export function dashboardRequestSettled(graceMs: number): Promise<void> {
  return earlyDashboard.settled(graceMs);
}
