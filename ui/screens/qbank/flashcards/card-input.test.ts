import { describe, expect, test } from 'vitest';
import { checkCard, parseTags, textLength } from './card-input';

describe('card input', () => {
  test('tags are split, trimmed and kept once whatever their case', () => {
    expect(parseTags(' cardio, Renal ,\nrenal,, RENAL ,pharm ')).toEqual({
      tags: ['cardio', 'Renal', 'pharm'],
      error: null,
    });
    expect(parseTags('')).toEqual({ tags: [], error: null });
  });

  test.each([
    ['an empty front', '  \n', '', '', 'front'],
    ['a front over the limit', 'x'.repeat(20_001), '', '', 'front'],
    ['a back over the limit', 'q', '😀'.repeat(20_001), '', 'back'],
    ['a tag over 50 characters', 'q', '', 'a'.repeat(51), 'tags'],
    ['21 tags', 'q', '', Array.from({ length: 21 }, (_, i) => `t${i}`).join(','), 'tags'],
  ])('%s is refused before sending', (_, front, back, tags, field) => {
    expect(checkCard(front, back, tags)?.field).toBe(field);
  });

  test('the limits count characters, not UTF-16 units', () => {
    expect(textLength('😀é')).toBe(2);
    expect(checkCard('😀'.repeat(20_000), 'b', 'a'.repeat(50))).toBeNull();
    expect(checkCard('q', '', Array.from({ length: 20 }, (_, i) => `t${i}`).join(','))).toBeNull();
  });
});
