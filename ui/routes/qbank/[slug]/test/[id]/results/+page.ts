import * as study from '$core/study';
import { startStudyRequest } from '$screens/qbank/study/early-study';
import type { PageLoad } from './$types';

export const load: PageLoad = async ({ params }) => {
  const id = params.id;
  const results = await startStudyRequest(params.slug, `results ${id}`, () => study.getTest(id));
  return { results };
};
