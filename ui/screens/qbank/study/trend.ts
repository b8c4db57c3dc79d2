// The labels under the Stats chart's points. Several tests often end on one day; a
// bare date would name them all alike, so those of a shared day carry their order in
// it ("16 Dec #2").

/** "16 Dec" in the learner's own time zone. */
export function dayOf(iso: string): string {
  return new Date(iso).toLocaleDateString('en-GB', { day: 'numeric', month: 'short' });
}

/** One label per ended test, oldest first, telling the tests of one day apart. */
export function trendLabels(
  endedAt: readonly string[],
  day: (iso: string) => string = dayOf,
): string[] {
  const days = endedAt.map(day);
  const perDay = new Map<string, number>();
  for (const d of days) perDay.set(d, (perDay.get(d) ?? 0) + 1);
  const seen = new Map<string, number>();
  return days.map((d) => {
    if (perDay.get(d) === 1) return d;
    const k = (seen.get(d) ?? 0) + 1;
    seen.set(d, k);
    return `${d} #${k}`;
  });
}
