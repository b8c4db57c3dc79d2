import { describe, expect, test } from 'vitest';
import type { QbankCounts } from '$core/study';
import { available, availableText, canCreate, fitCount } from './pool';

const group = (code: string, total: number, unused: number, incorrect: number, marked: number) => ({
  code,
  name: code,
  total,
  unused,
  incorrect,
  marked,
});

// Ten questions: six pharmacology (four renal), four cardiology (two renal).
const counts: QbankCounts = {
  sample: true,
  total: { total: 10, unused: 7, incorrect: 2, marked: 1 },
  subjects: [
    group('pharmacology', 6, 4, 1, 1),
    group('cardiology', 4, 3, 1, 0),
    group('genetics', 0, 0, 0, 0),
  ],
  systems: [group('renal', 6, 5, 0, 1), group('cardiovascular', 4, 2, 2, 0)],
};

describe('available questions', () => {
  test.each([
    ['no filter, all', 'all', [], [], 10, true],
    ['no filter, unused', 'unused', [], [], 7, true],
    ['no filter, marked', 'marked', [], [], 1, true],
    ['subjects only add up exactly', 'unused', ['pharmacology', 'cardiology'], [], 7, true],
    ['systems only add up exactly', 'incorrect', [], ['renal', 'cardiovascular'], 2, true],
    ['a subject the bank lacks', 'all', ['genetics'], [], 0, true],
    ['an unknown code counts nothing', 'all', ['astrology'], [], 0, true],
    // Both filters: only the smaller side is certain, and only as a bound.
    ['both filters give an upper bound', 'all', ['pharmacology'], ['cardiovascular'], 4, false],
    ['both filters, the subject side smaller', 'unused', ['cardiology'], ['renal'], 3, false],
    [
      'both filters, one side empty, is exactly none',
      'incorrect',
      ['pharmacology'],
      ['renal'],
      0,
      true,
    ],
  ] as const)('%s', (_, pool, subjects, systems, count, exact) => {
    expect(available(counts, pool, subjects, systems)).toEqual({ count, exact });
  });

  test('the builder says a bound is a bound', () => {
    expect(availableText({ count: 4, exact: false })).toBe('Up to 4 questions available');
    expect(availableText({ count: 1, exact: true })).toBe('1 question available');
    expect(availableText({ count: 0, exact: true })).toBe('No questions match');
  });
});

describe('test size', () => {
  test.each([
    ['kept when it fits', 10, { count: 30, exact: true }, 10],
    ['at most 40', 55, { count: 90, exact: true }, 40],
    ['at least 1', 0, { count: 90, exact: true }, 1],
    ['negative', -3, { count: 90, exact: true }, 1],
    ['cut to what is there', 25, { count: 7, exact: true }, 7],
    ['a bound does not cut it', 25, { count: 7, exact: false }, 25],
    ['nothing there keeps the wish', 12, { count: 0, exact: true }, 12],
    ['a fraction rounds', 4.6, { count: 90, exact: true }, 5],
    ['not a number gives the default', Number.NaN, { count: 90, exact: true }, 10],
  ])('%s', (_, wanted, room, expected) => {
    expect(fitCount(wanted, room)).toBe(expected);
  });

  test.each([
    [{ count: 5, exact: true }, 5, true],
    [{ count: 5, exact: false }, 12, true],
    [{ count: 0, exact: true }, 1, false],
    [{ count: 50, exact: true }, 41, false],
    [{ count: 50, exact: true }, 0, false],
    [{ count: 50, exact: true }, 2.5, false],
  ])('can create %o with %d: %s', (room, count, ok) => {
    expect(canCreate(room, count)).toBe(ok);
  });
});
