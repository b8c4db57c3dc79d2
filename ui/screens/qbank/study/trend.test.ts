import { describe, expect, test } from 'vitest';
import { trendLabels } from './trend';

// The day is the text before the "T", so the tests do not hang on the machine's zone.
const day = (iso: string) => iso.slice(0, 10);

describe('trend labels', () => {
  test.each([
    [
      'one test a day keeps the bare day',
      ['2026-12-14T09:00', '2026-12-15T09:00'],
      ['2026-12-14', '2026-12-15'],
    ],
    [
      'tests of one day are numbered in their order',
      ['2026-12-14T09:00', '2026-12-15T08:00', '2026-12-15T12:00', '2026-12-15T18:00'],
      ['2026-12-14', '2026-12-15 #1', '2026-12-15 #2', '2026-12-15 #3'],
    ],
    [
      'each shared day counts on its own',
      ['2026-12-14T09:00', '2026-12-14T10:00', '2026-12-15T08:00', '2026-12-15T09:00'],
      ['2026-12-14 #1', '2026-12-14 #2', '2026-12-15 #1', '2026-12-15 #2'],
    ],
    ['nothing ended', [], []],
  ])('%s', (_, ended, labels) => {
    expect(trendLabels(ended, day)).toEqual(labels);
  });

  test('every label differs once two tests share a day', () => {
    const ended = Array.from(
      { length: 12 },
      (_, i) => `2026-12-16T${String(i + 8).padStart(2, '0')}:00`,
    );
    expect(new Set(trendLabels(ended, day)).size).toBe(12);
  });
});
