// How long until a card comes back, as its grade button shows it: "1m", "10m", "3d",
// "2.1mo", "1.2y" (the ts-fsrs and Anki units: a month is 30 days, a year 365). Seconds,
// minutes and days are whole; hours, months and years keep one decimal ("1.5h").

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

const units: readonly { ms: number; suffix: string; decimals: number }[] = [
  { ms: SECOND, suffix: 's', decimals: 0 },
  { ms: MINUTE, suffix: 'm', decimals: 0 },
  { ms: HOUR, suffix: 'h', decimals: 1 },
  { ms: DAY, suffix: 'd', decimals: 0 },
  { ms: 30 * DAY, suffix: 'mo', decimals: 1 },
  { ms: 365 * DAY, suffix: 'y', decimals: 1 },
];

function rounded(value: number, decimals: number): number {
  const scale = 10 ** decimals;
  return Math.round(value * scale) / scale;
}

/** The label of an interval in milliseconds. */
export function intervalLabel(ms: number): string {
  if (!Number.isFinite(ms) || ms < SECOND) return '<1s';
  for (let i = 0; i < units.length; i++) {
    const unit = units[i];
    const next = units[i + 1];
    const value = rounded(ms / unit.ms, unit.decimals);
    // Rounding may reach the next unit: 59.6 s reads "1m", 29.6 days "1mo".
    if (next && value * unit.ms >= next.ms) continue;
    return `${value}${unit.suffix}`;
  }
  return '';
}
