import * as study from '$core/study';
import { startStudyRequest } from '$screens/qbank/study/early-study';
import { itemParam } from '$screens/qbank/study/route';
import { readTest } from '$screens/qbank/study/sitting.svelte';
import type { PageLoad } from './$types';

// Runs when the test is opened, not on every move between its questions: only the test's
// id is read as a dependency. The question asked for decides only which item comes along.
export const load: PageLoad = async ({ params, url, untrack }) => {
  const id = params.id;
  const requested = untrack(() => itemParam(url.searchParams.get('n')));
  const test = await startStudyRequest(params.slug, `test ${id}`, () =>
    readTest(study, id, requested),
  );
  return { test };
};
