import { getQBank, studyScreen } from '$core/qbanks';
import { session } from '$core/session';
import * as study from '$core/study';
import { startDashboardRequest } from '$screens/qbank/study/dashboard-data';
import type { PageLoad } from './$types';

// As for the library: opening a QBank's dashboard may keep the screen a learner is
// leaving this long, so that the dashboard arrives with its figures and tests.
const DASHBOARD_GRACE_MS = 100;

export const load: PageLoad = async ({ params, url }) => {
  const slug = params.slug;
  if (!session.bootstrapped || !session.authenticated || !getQBank(slug)) {
    return { dashboard: null };
  }
  if (studyScreen(url.searchParams.get('section')) !== 'dashboard') return { dashboard: null };
  const dashboard = startDashboardRequest(study, session.accessToken!, slug);
  await dashboard.settled(DASHBOARD_GRACE_MS);
  return { dashboard };
};
