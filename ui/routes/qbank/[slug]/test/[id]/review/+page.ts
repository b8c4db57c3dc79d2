import * as study from '$core/study';
import { startStudyRequest } from '$screens/qbank/study/early-study';
import type { PageLoad } from './$types';

// Moving between the reviewed questions reads only `?n=`, so the review is read once.
export const load: PageLoad = async ({ params }) => {
  const id = params.id;
  const review = await startStudyRequest(params.slug, `review ${id}`, () => study.getReview(id));
  return { review };
};
