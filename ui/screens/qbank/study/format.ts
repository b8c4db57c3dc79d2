// Small texts the study screens share.

import { ServiceError } from '$core/service';
import type { Pool, TestMode } from '$core/study';

export const poolLabels: Readonly<Record<Pool, string>> = {
  unused: 'Unused',
  incorrect: 'Incorrect',
  marked: 'Marked',
  all: 'All',
};

export const modeLabels: Readonly<Record<TestMode, string>> = {
  tutor: 'Tutor',
  timed: 'Timed',
};

/** "80%"; "—" when there is nothing to divide. */
export function percent(part: number, whole: number): string {
  if (!whole) return '—';
  return `${Math.round((part / whole) * 100)}%`;
}

/** "16 Dec 2026, 10:05" in the learner's own time zone. */
export function formatDate(iso: string | null | undefined): string {
  if (!iso) return '';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleString('en-GB', {
    day: 'numeric',
    month: 'short',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

/** The service's own words for a failure, or the screen's fallback for anything else. */
export function errorText(error: unknown, fallback: string): string {
  return error instanceof ServiceError ? error.message : fallback;
}

export const isNotOwned = (error: unknown) =>
  error instanceof ServiceError && error.code === 'QBANK_NOT_OWNED';

export const isNetwork = (error: unknown) =>
  error instanceof ServiceError && error.code === 'NETWORK_ERROR';

/** Where a test lives in the mini-app: the question screen, its results or its review. */
export function testHref(
  slug: string,
  id: string,
  view: 'question' | 'results' | 'review' = 'question',
  n?: number,
): string {
  const base = `/qbank/${encodeURIComponent(slug)}/test/${encodeURIComponent(id)}`;
  const path = view === 'question' ? base : `${base}/${view}`;
  return n === undefined ? path : `${path}?n=${n}`;
}
