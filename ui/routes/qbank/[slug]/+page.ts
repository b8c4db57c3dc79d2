import type { EarlyRequest } from '$core/early-request';
import { getQBank, studyScreen } from '$core/qbanks';
import { session } from '$core/session';
import * as study from '$core/study';
import { startDashboardRequest, type EarlyDashboard } from '$screens/qbank/study/dashboard-data';
import { startStudyRequest } from '$screens/qbank/study/early-study';
import type { PageLoad } from './$types';

// As for the library: opening a QBank's dashboard may keep the screen a learner is
// leaving this long, so that the dashboard arrives with its figures and tests.
const DASHBOARD_GRACE_MS = 100;

type Early = { dashboard: EarlyDashboard | null; stats?: EarlyRequest<study.Performance> | null };

export const load: PageLoad<Early> = async ({ params, url }) => {
  const slug = params.slug;
  const screen = studyScreen(url.searchParams.get('section'));
  if (screen === 'stats') {
    const stats = await startStudyRequest(slug, `stats ${slug}`, () => study.getPerformance(slug));
    return { dashboard: null, stats };
  }
  if (!session.bootstrapped || !session.authenticated || !getQBank(slug)) {
    return { dashboard: null };
  }
  if (screen !== 'dashboard') return { dashboard: null };
  const dashboard = startDashboardRequest(study, session.accessToken!, slug);
  await dashboard.settled(DASHBOARD_GRACE_MS);
  return { dashboard };
};
