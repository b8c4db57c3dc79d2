import { describe, expect, test } from 'vitest';
import { clockLabel, formatClock, remainingMs } from './clock';

describe('clock display', () => {
  test.each([
    [0, '0:00'],
    [-500, '0:00'],
    [Number.NaN, '0:00'],
    [1, '0:01'], // a part of a second left still shows a second
    [999, '0:01'],
    [1000, '0:01'],
    [1001, '0:02'],
    [59_000, '0:59'],
    [60_000, '1:00'],
    [90_000, '1:30'],
    [450_000, '7:30'],
    [3_599_000, '59:59'],
    [3_600_000, '1:00:00'],
    [3_600_000 + 65_000, '1:01:05'],
    [40 * 90_000, '1:00:00'],
    [36_000_000, '10:00:00'],
  ])('%d ms shows %s', (ms, text) => {
    expect(formatClock(ms)).toBe(text);
  });

  test('spoken form', () => {
    expect(clockLabel(3_661_000)).toBe('1 hour 1 minute 1 second left');
    expect(clockLabel(120_000)).toBe('2 minutes left');
    expect(clockLabel(0)).toBe('0 seconds left');
  });
});

describe('time left', () => {
  const clock = { limitMs: 450_000, usedMs: 61_000, running: true };

  test('a running clock counts on from when it was read', () => {
    expect(remainingMs(clock, 1000, 1000)).toBe(389_000);
    expect(remainingMs(clock, 1000, 11_000)).toBe(379_000);
  });

  test('a paused clock stands still', () => {
    expect(remainingMs({ ...clock, running: false }, 1000, 500_000)).toBe(389_000);
  });

  test('never below zero, and a clock read "in the future" does not add time', () => {
    expect(remainingMs(clock, 0, 10_000_000)).toBe(0);
    expect(remainingMs(clock, 5000, 1000)).toBe(389_000);
  });
});
