import { describe, expect, it } from 'vitest';
import { initials, type InitialsSource } from './initials';

describe('initials', () => {
  const cases: [string, InitialsSource | null | undefined, string][] = [
    ['two words give their first letters', { name: 'Ada Lovelace', username: 'ada' }, 'AL'],
    ['one word gives its first two letters, ignoring outer spaces', { name: '  plato  ' }, 'PL'],
    ['a hyphen does not split a word', { name: 'Jean-Luc Picard' }, 'JP'],
    ['only the first two words count', { name: 'a b c' }, 'AB'],
    ['runs of mixed white space split like one space', { name: 'grace \t\n hopper' }, 'GH'],
    ['a blank name falls back to the user name', { name: '   ', username: 'jdoe' }, 'JD'],
    ['a missing name falls back to the user name', { username: 'jdoe' }, 'JD'],
    ['a null name falls back to the user name', { name: null, username: 'x' }, 'X'],
    ['a one-letter name stays one letter', { name: 'Q' }, 'Q'],
    ['neither name nor user name gives "?"', { name: '', username: '' }, '?'],
    ['a blank user name counts as none', { name: ' ', username: '  ' }, '?'],
    ['an absent record gives "?"', null, '?'],
    ['an undefined record gives "?"', undefined, '?'],
    ['letters outside the BMP are not split', { name: '𝒜𝒷𝒸' }, '𝒜𝒷'],
    ['non-Latin names upper-case too', { name: 'élodie ñúñez' }, 'ÉÑ'],
  ];

  it.each(cases)('%s', (_rule, user, expected) => {
    expect(initials(user)).toBe(expected);
  });
});
