import { describe, expect, test } from 'vitest';
import { ranOut, spentText, timeBeside } from './time-text';

describe('time spent', () => {
  test.each([
    [null, '—'],
    [undefined, '—'],
    [0, '—'],
    [-5, '—'],
    [Number.NaN, '—'],
    [400, '0:01'],
    [1_499, '0:01'],
    [59_600, '1:00'],
    [65_000, '1:05'],
    [3_599_000, '59:59'],
    [3_600_000, '1:00:00'],
    [3_725_000, '1:02:05'],
  ])('%s ms reads %s', (ms, text) => {
    expect(spentText(ms)).toBe(text);
  });

  test('stands beside the other learners’ median, or says there is none', () => {
    expect(timeBeside(65_000, 40_000)).toBe('Your time 1:05 · others’ median 0:40');
    expect(timeBeside(0, null)).toBe('Your time — · no other learners’ times yet');
  });

  test('a timed test ran out only when its clock reached the limit', () => {
    const clock = (usedMs: number) => ({ limitMs: 180_000, usedMs, running: false });
    expect(ranOut({ mode: 'timed', clock: clock(180_000) })).toBe(true);
    expect(ranOut({ mode: 'timed', clock: clock(179_999) })).toBe(false);
    expect(ranOut({ mode: 'tutor', clock: null })).toBe(false);
  });
});
