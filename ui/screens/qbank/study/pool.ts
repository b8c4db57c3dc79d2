// How many questions a test can draw from, worked out from the counts answer.
//
// The service counts per subject and per system separately. A question has one
// subject and one system, so one list of filters gives an exact sum, but with both
// a subject and a system filter the overlap is unknown: only the smaller of the two
// sums is certain as an upper bound, and the builder must say so.

import type { GroupCounts, Pool, PoolCounts, QbankCounts } from '$core/study';

export const MIN_COUNT = 1;
export const MAX_COUNT = 40;
export const DEFAULT_COUNT = 10;

export interface Available {
  /** The number of matching questions, or its upper bound when `exact` is false. */
  count: number;
  exact: boolean;
}

function sum(groups: GroupCounts[], codes: readonly string[], pool: Pool): number {
  const chosen = new Set(codes);
  return groups.filter((g) => chosen.has(g.code)).reduce((n, g) => n + inPool(g, pool), 0);
}

/** The questions of one pool in a set of counts ("all" is the total). */
export function inPool(counts: PoolCounts, pool: Pool): number {
  return pool === 'all' ? counts.total : counts[pool];
}

export function available(
  counts: QbankCounts,
  pool: Pool,
  subjects: readonly string[],
  systems: readonly string[],
): Available {
  if (subjects.length === 0 && systems.length === 0) {
    return { count: inPool(counts.total, pool), exact: true };
  }
  if (systems.length === 0) return { count: sum(counts.subjects, subjects, pool), exact: true };
  if (subjects.length === 0) return { count: sum(counts.systems, systems, pool), exact: true };
  const bound = Math.min(sum(counts.subjects, subjects, pool), sum(counts.systems, systems, pool));
  // Zero is certain even with both filters: one empty side empties the intersection.
  return { count: bound, exact: bound === 0 };
}

/** "12 questions", "up to 12 questions", "No questions". */
export function availableText({ count, exact }: Available): string {
  if (count === 0) return 'No questions match';
  const noun = count === 1 ? 'question' : 'questions';
  return exact ? `${count} ${noun} available` : `Up to ${count} ${noun} available`;
}

/**
 * The size the builder offers once the pool or filters change: what the learner
 * typed, kept within 1–40 and, when the number is known exactly, within what is there.
 * An upper bound does not cap it: the service takes all that match when fewer do.
 */
export function fitCount(wanted: number, room: Available): number {
  let n = Number.isFinite(wanted) ? Math.round(wanted) : DEFAULT_COUNT;
  n = Math.min(MAX_COUNT, Math.max(MIN_COUNT, n));
  if (room.exact && room.count > 0) n = Math.min(n, room.count);
  return n;
}

/** Whether a test of this size can be asked for at all. */
export function canCreate(room: Available, count: number): boolean {
  return room.count > 0 && Number.isInteger(count) && count >= MIN_COUNT && count <= MAX_COUNT;
}
