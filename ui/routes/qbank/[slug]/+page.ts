import { getQBank, studyScreen } from '$core/qbanks';
import { session } from '$core/session';
import * as study from '$core/study';
import {
  dashboardRequestSettled,
  startDashboardRequest,
} from '$screens/qbank/study/dashboard-data';
import type { PageLoad } from './$types';

// As for the library: opening a QBank's dashboard may keep the screen a learner is
// leaving this long, so that the dashboard arrives with its figures and tests.
const DASHBOARD_GRACE_MS = 100;

export const load: PageLoad = ({ params, url }) => {
  const slug = params.slug;
  if (!session.bootstrapped || !session.authenticated || !getQBank(slug)) return;
  if (studyScreen(url.searchParams.get('section')) !== 'dashboard') return;
  startDashboardRequest(study, session.accessToken!, slug);
  return dashboardRequestSettled(DASHBOARD_GRACE_MS);
};
