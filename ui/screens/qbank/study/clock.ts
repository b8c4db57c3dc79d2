// The timed test's clock as the learner sees it. The service keeps the time; the
// screen counts down from its last answer and re-reads it now and then.

import type { Clock } from '$core/study';

/** "m:ss" below an hour, "h:mm:ss" from an hour; whole seconds, never negative. */
export function formatClock(ms: number): string {
  const total = Number.isFinite(ms) && ms > 0 ? Math.ceil(ms / 1000) : 0;
  const seconds = total % 60;
  const minutes = Math.floor(total / 60) % 60;
  const hours = Math.floor(total / 3600);
  const ss = String(seconds).padStart(2, '0');
  if (hours === 0) return `${minutes}:${ss}`;
  return `${hours}:${String(minutes).padStart(2, '0')}:${ss}`;
}

/**
 * The time left `now` milliseconds after the clock was read at `readAt`: a running
 * clock goes on counting, a paused one does not.
 */
export function remainingMs(clock: Clock, readAt: number, now: number): number {
  const elapsed = clock.running ? Math.max(0, now - readAt) : 0;
  return Math.max(0, clock.limitMs - clock.usedMs - elapsed);
}

/** A spoken form for screen readers, read only on request: "12 minutes 5 seconds left". */
export function clockLabel(ms: number): string {
  const total = Number.isFinite(ms) && ms > 0 ? Math.ceil(ms / 1000) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor(total / 60) % 60;
  const s = total % 60;
  const parts: string[] = [];
  if (h) parts.push(`${h} ${h === 1 ? 'hour' : 'hours'}`);
  if (m) parts.push(`${m} ${m === 1 ? 'minute' : 'minutes'}`);
  if (s || parts.length === 0) parts.push(`${s} ${s === 1 ? 'second' : 'seconds'}`);
  return `${parts.join(' ')} left`;
}
