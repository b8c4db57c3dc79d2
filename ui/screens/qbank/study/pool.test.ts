import { describe, expect, test } from 'vitest';
import type { QbankCounts } from '$core/study';
import { available, availableText, fitCount, sizeCheck } from './pool';

const group = (code: string, total: number, unused: number, incorrect: number, marked: number) => ({
  code,
  name: code,
  total,
  unused,
  incorrect,
  marked,
});
const pair = (
  subject: string,
  system: string,
  total: number,
  unused: number,
  incorrect: number,
  marked: number,
) => ({ subject, system, total, unused, incorrect, marked });

// Ten questions: six pharmacology (four renal), four cardiology (two renal). The sums
// per subject and per system are those of the pairs, so a wrong rule that takes the
// smaller side (4 for pharmacology × cardiovascular) shows against the pairs' 2.
const counts: QbankCounts = {
  sample: true,
  total: { total: 10, unused: 7, incorrect: 2, marked: 1 },
  subjects: [
    group('pharmacology', 6, 4, 1, 1),
    group('cardiology', 4, 3, 1, 0),
    group('genetics', 0, 0, 0, 0),
  ],
  systems: [group('renal', 6, 5, 0, 1), group('cardiovascular', 4, 2, 2, 0)],
  pairs: [
    pair('cardiology', 'cardiovascular', 2, 1, 1, 0),
    pair('cardiology', 'renal', 2, 2, 0, 0),
    pair('pharmacology', 'cardiovascular', 2, 1, 1, 0),
    pair('pharmacology', 'renal', 4, 3, 0, 1),
  ],
};

describe('available questions', () => {
  test.each([
    ['no filter, all', 'all', [], [], 10],
    ['no filter, unused', 'unused', [], [], 7],
    ['no filter, marked', 'marked', [], [], 1],
    ['subjects only', 'unused', ['pharmacology', 'cardiology'], [], 7],
    ['systems only', 'incorrect', [], ['renal', 'cardiovascular'], 2],
    ['a subject the bank lacks', 'all', ['genetics'], [], 0],
    ['an unknown code counts nothing', 'all', ['astrology'], [], 0],
    ['both filters, exactly the pair', 'all', ['pharmacology'], ['cardiovascular'], 2],
    ['both filters, another pool', 'unused', ['cardiology'], ['renal'], 2],
    ['both filters, two of each', 'unused', ['cardiology', 'pharmacology'], ['renal'], 5],
    ['both filters, nothing in the pair', 'incorrect', ['pharmacology'], ['renal'], 0],
  ] as const)('%s', (_, pool, subjects, systems, count) => {
    expect(available(counts, pool, subjects, systems)).toBe(count);
  });

  test.each([
    [12, '12 questions available'],
    [1, '1 question available'],
    [0, 'No questions match'],
  ])('%d reads "%s"', (room, text) => {
    expect(availableText(room)).toBe(text);
  });
});

describe('test size', () => {
  test.each([
    ['kept when it fits', 10, 30, 10],
    ['at most 40', 55, 90, 40],
    ['at least 1', 0, 90, 1],
    ['negative', -3, 90, 1],
    ['cut to what is there', 25, 7, 7],
    ['nothing there keeps the wish', 12, 0, 12],
    ['a fraction rounds', 4.6, 90, 5],
    ['not a number gives the default', Number.NaN, 90, 10],
  ])('%s', (_, wanted, room, expected) => {
    expect(fitCount(wanted, room)).toBe(expected);
  });

  // Every case that holds Create test back says why.
  test.each([
    ['fits', 10, 30, null, false],
    ['exactly all there is', 4, 4, null, false],
    ['above what is there', 12, 4, 'Only 4 questions match: the test will have 4.', false],
    ['one left', 3, 1, 'Only 1 question matches: the test will have 1.', false],
    ['above 40', 41, 90, 'A test has 1 to 40 questions.', true],
    ['zero', 0, 90, 'A test has 1 to 40 questions.', true],
    ['a fraction', 2.5, 90, 'A test has 1 to 40 questions.', true],
    ['an empty field', null, 90, 'A test has 1 to 40 questions.', true],
    ['nothing matches', 10, 0, 'No questions match. Choose another pool, subject or system.', true],
  ] as const)('%s', (_, count, room, text, blocks) => {
    expect(sizeCheck(count, room)).toEqual({ text, blocks });
  });
});
