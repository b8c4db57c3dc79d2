// Time spent on questions, as results, review and Stats show it.

/** "m:ss" (whole seconds, rounded), "h:mm:ss" from an hour; "—" when no time was kept. */
export function spentText(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms) || ms <= 0) return '—';
  const total = Math.max(1, Math.round(ms / 1000));
  const ss = String(total % 60).padStart(2, '0');
  const minutes = Math.floor(total / 60) % 60;
  const hours = Math.floor(total / 3600);
  return hours === 0 ? `${minutes}:${ss}` : `${hours}:${String(minutes).padStart(2, '0')}:${ss}`;
}

/** One's own time beside the other learners' median for the same question. */
export function timeBeside(timeMs: number, peerMedianTimeMs: number | null): string {
  const peers =
    peerMedianTimeMs === null
      ? 'no other learners’ times yet'
      : `others’ median ${spentText(peerMedianTimeMs)}`;
  return `Your time ${spentText(timeMs)} · ${peers}`;
}

/** Whether a timed test ended because its clock ran out rather than by the learner. */
export function ranOut(test: {
  mode: string;
  clock: { limitMs: number; usedMs: number } | null;
}): boolean {
  return test.mode === 'timed' && !!test.clock && test.clock.usedMs >= test.clock.limitMs;
}
