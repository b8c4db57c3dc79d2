import { describe, expect, test } from 'vitest';
import type { Item, Review, TestSummary } from '$core/study';
import { clozeNumbers } from './cloze';
import { draftFromQuestion, findQuestionInReview, objectivePrompt } from './make-card';

describe('a card from a question', () => {
  test.each([
    [
      'Right upper quadrant ultrasonography is the first imaging test for suspected acute cholecystitis; cholescintigraphy is reserved for equivocal cases.',
      'Right upper quadrant ultrasonography is {{c1::the first imaging test for suspected acute cholecystitis; cholescintigraphy is reserved for equivocal cases}}.',
    ],
    [
      // An early comma is still the subject; only the first sentence is asked.
      'Croup, with barking cough, is caused by parainfluenza virus. It is common.',
      'Croup, with barking cough, {{c1::is caused by parainfluenza virus}}.',
    ],
    ['Short objective', '{{c1::Short objective}}'],
    ['Uses {{braces}} and is odd.', 'What is the key point? Uses {{braces}} and is odd.'],
    ['', ''],
  ])('%s', (objective, prompt) => {
    expect(objectivePrompt(objective)).toBe(prompt);
  });

  test('the prompt always makes exactly one card', () => {
    const objective =
      'In diabetic ketoacidosis with serum potassium below about 3.3 mEq/L, potassium is replaced before insulin is started.';
    expect(clozeNumbers(objectivePrompt(objective))).toEqual([1]);
  });

  const item = (answer: Item['answer']): Item => ({
    n: 2,
    id: 's2-014',
    stem: 'A 60-year-old…',
    options: [
      { letter: 'A', text: 'Nitroglycerin' },
      { letter: 'B', text: ' Intravenous fluids ' },
    ],
    images: [],
    choice: 'A',
    marked: false,
    timeMs: 0,
    highlights: [],
    answer,
  });

  test('the back holds the correct option and the objective; the card links the question', () => {
    const draft = draftFromQuestion(
      item({
        correct: false,
        correctChoice: 'B',
        explanation: '…',
        objective: 'In right ventricular infarction, fluids are given.',
        shares: {},
        answers: 1,
        peerMedianTimeMs: null,
      }),
    );
    expect(draft).toEqual({
      front: 'In right ventricular infarction, {{c1::fluids are given}}.',
      back: '**B. Intravenous fluids**\n\nIn right ventricular infarction, fluids are given.',
      tags: [],
      questionId: 's2-014',
    });
    expect(draftFromQuestion(item(null))).toBeNull();
  });
});

describe('the question of a card, in review', () => {
  const summary = (
    id: string,
    state: TestSummary['state'],
    endedAt: string | null,
  ): TestSummary => ({
    id,
    mode: 'tutor',
    pool: 'all',
    count: 2,
    state,
    createdAt: '2026-12-01T00:00:00Z',
    endedAt,
    score: null,
  });
  const reviews: Record<string, string[]> = { t1: ['q1', 'q2'], t2: ['q3', 'q2'], t3: ['q2'] };
  const asked: string[] = [];
  const lookup = {
    listTests: async () => ({
      tests: [
        summary('t1', 'ended', '2026-12-01T10:00:00Z'),
        summary('t2', 'ended', '2026-12-05T10:00:00Z'),
        summary('t3', 'running', null),
      ],
    }),
    getReview: async (id: string) => {
      asked.push(id);
      return { items: reviews[id].map((qid, i) => ({ id: qid, n: i + 1 })) } as unknown as Review;
    },
  };

  test('the newest ended test that holds it; none when only a running test does', async () => {
    expect(await findQuestionInReview(lookup, 'x', 'q2')).toEqual({ testId: 't2', n: 2 });
    expect(await findQuestionInReview(lookup, 'x', 'q1')).toEqual({ testId: 't1', n: 1 });
    expect(await findQuestionInReview(lookup, 'x', 'q9')).toBeNull();
    expect(asked).not.toContain('t3');
  });
});
