// How an option row shows once the key is out: its fill, the bar of the share of
// learners who chose it, and its letter badge. A faint full-height bar vanished on the
// green and red fills, so the share is a solid bar along the row's foot in the row's own
// hue, far above 3:1 against the fill; the chosen letter's badge takes that hue too,
// so a wrong choice does not wear the QBank's accent as if it were right.

import type { AnswerKey, Letter } from '$core/study';

export type RowState = 'right' | 'wrong' | 'other';

/** Null while the key is hidden. */
export function rowState(
  letter: Letter,
  key: AnswerKey | null,
  selected: Letter | null,
): RowState | null {
  if (!key) return null;
  if (letter === key.correctChoice) return 'right';
  if (letter === selected) return 'wrong';
  return 'other';
}

export const shareBarLook: Record<RowState, string> = {
  right: 'bg-emerald-400',
  wrong: 'bg-rose-400',
  other: 'bg-slate-500',
};

/** The letter badge: the row's hue once the key is out, the accent on the chosen one before. */
export function badgeLook(state: RowState | null, chosen: boolean): string {
  if (state === 'right' && chosen) return 'border-transparent bg-emerald-400 text-slate-950';
  if (state === 'right') return 'border-emerald-400 text-emerald-300';
  if (state === 'wrong') return 'border-transparent bg-rose-400 text-slate-950';
  return chosen
    ? 'border-transparent bg-[color-mix(in_srgb,var(--qb-accent)_80%,black)] text-white'
    : 'border-slate-600 text-slate-300';
}
