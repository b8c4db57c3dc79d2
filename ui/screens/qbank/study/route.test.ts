import { expect, test } from 'vitest';
import { itemParam } from './route';

test.each([
  ['3', 3],
  ['40', 40],
  [null, null],
  ['', null],
  ['0', null],
  ['-2', null],
  ['2.5', null],
  ['1e2', null],
  ['abc', null],
  ['99999', null],
])('?n=%s reads as %s', (value, n) => {
  expect(itemParam(value)).toBe(n);
});
