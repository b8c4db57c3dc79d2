// How many questions a test can draw from, worked out from the counts answer.
//
// A question has one subject and one system, so the counts per subject × system pair
// add up to the exact size of any filter: the pairs whose subject and system are both
// chosen (an empty choice takes every one). The sums per subject or per system alone
// cannot give it once both are filtered.

import type { Pool, PoolCounts, QbankCounts } from '$core/study';

export const MIN_COUNT = 1;
export const MAX_COUNT = 40;
export const DEFAULT_COUNT = 10;

/** The questions of one pool in a set of counts ("all" is the total). */
export function inPool(counts: PoolCounts, pool: Pool): number {
  return pool === 'all' ? counts.total : counts[pool];
}

/** The number of questions a test with these filters draws from. */
export function available(
  counts: QbankCounts,
  pool: Pool,
  subjects: readonly string[],
  systems: readonly string[],
): number {
  const takes = (chosen: readonly string[], code: string) =>
    chosen.length === 0 || chosen.includes(code);
  return counts.pairs
    .filter((p) => takes(subjects, p.subject) && takes(systems, p.system))
    .reduce((n, p) => n + inPool(p, pool), 0);
}

const questions = (n: number) => (n === 1 ? 'question' : 'questions');

/** "12 questions available", "No questions match". */
export function availableText(room: number): string {
  if (room === 0) return 'No questions match';
  return `${room} ${questions(room)} available`;
}

/**
 * The size the builder offers once the pool or filters change: what the learner
 * typed, kept within 1–40 and within what is there.
 */
export function fitCount(wanted: number, room: number): number {
  let n = Number.isFinite(wanted) ? Math.round(wanted) : DEFAULT_COUNT;
  n = Math.min(MAX_COUNT, Math.max(MIN_COUNT, n));
  if (room > 0) n = Math.min(n, room);
  return n;
}

export interface SizeCheck {
  /** The line under the size, or null when there is nothing to say. */
  text: string | null;
  /** Whether Create test waits for a change; never without a text. */
  blocks: boolean;
}

/** What the builder says about the size asked for, and whether it can create the test. */
export function sizeCheck(count: number | null | undefined, room: number): SizeCheck {
  if (room === 0) {
    return {
      text: 'No questions match. Choose another pool, subject or system.',
      blocks: true,
    };
  }
  if (
    typeof count !== 'number' ||
    !Number.isInteger(count) ||
    count < MIN_COUNT ||
    count > MAX_COUNT
  ) {
    return { text: `A test has ${MIN_COUNT} to ${MAX_COUNT} questions.`, blocks: true };
  }
  if (count > room) {
    return {
      text: `Only ${room} ${room === 1 ? 'question matches' : 'questions match'}: the test will have ${room}.`,
      blocks: false,
    };
  }
  return { text: null, blocks: false };
}
