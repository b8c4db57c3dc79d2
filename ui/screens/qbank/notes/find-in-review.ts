// Where a question can be seen again with its answer: the review of the newest finished
// test that holds it. The service keeps notes by question, not by test, so the tests are
// read newest first until one has it.

import type { Review, TestSummary } from '$core/study';

export interface ReviewFinder {
  listTests(slug: string): Promise<{ tests: TestSummary[] }>;
  getReview(id: string): Promise<Review>;
}

export async function findInReview(
  service: ReviewFinder,
  slug: string,
  questionId: string,
): Promise<{ testId: string; n: number } | null> {
  const { tests } = await service.listTests(slug);
  const ended = tests
    .filter((test) => test.state === 'ended')
    .sort((a, b) => (b.endedAt ?? '').localeCompare(a.endedAt ?? ''));
  for (const test of ended) {
    const review = await service.getReview(test.id);
    const item = review.items.find((i) => i.id === questionId);
    if (item) return { testId: test.id, n: item.n };
  }
  return null;
}
