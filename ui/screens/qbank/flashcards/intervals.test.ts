import { describe, expect, test } from 'vitest';
import { intervalLabel } from './intervals';

const s = 1000;
const m = 60 * s;
const h = 60 * m;
const d = 24 * h;

describe('interval labels', () => {
  test.each([
    [1 * m, '1m'],
    [10 * m, '10m'],
    [3 * d, '3d'],
    [63 * d, '2.1mo'],
    [438 * d, '1.2y'],
    [30 * s, '30s'],
    [59.4 * s, '59s'],
    // Rounding that reaches the next unit is written in it.
    [59.6 * s, '1m'],
    [59.6 * m, '1h'],
    [90 * m, '1.5h'],
    [23.97 * h, '1d'],
    [29.6 * d, '1mo'],
    [30 * d, '1mo'],
    [364 * d, '12.1mo'],
    [365 * d, '1y'],
    [10 * 365 * d, '10y'],
    [0, '<1s'],
    [-5, '<1s'],
    [Number.NaN, '<1s'],
  ])('%d ms reads %s', (ms, label) => {
    expect(intervalLabel(ms)).toBe(label);
  });
});
