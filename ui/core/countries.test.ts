import { expect, test } from 'vitest';
import { countryList, defaultCountry } from './countries';

test('72 distinct names, alphabetical, with "Other" last', () => {
  expect(countryList).toHaveLength(72);
  expect(new Set(countryList).size).toBe(72);
  expect(countryList.at(-1)).toBe('Other');
  const named = countryList.slice(0, -1);
  expect(named).toEqual([...named].sort((a, b) => a.localeCompare(b, 'en')));
  expect(countryList.slice(0, 3)).toEqual(['Afghanistan', 'Albania', 'Algeria']);
  expect(countryList.slice(-4)).toEqual(['United States', 'Vietnam', 'Yemen', 'Other']);
});

test('the sign-up default is one of the choices, and the list cannot be edited', () => {
  expect(countryList).toContain(defaultCountry);
  expect(() => (countryList as string[]).push('Atlantis')).toThrow(TypeError);
});
