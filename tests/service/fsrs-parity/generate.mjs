// Writes fsrs_parity.json: what the reference scheduler (ts-fsrs, pinned in package.json)
// answers for sequences of grades at given times, for the C++ scheduler's parity test.
// Run `npm ci && node generate.mjs` here after changing the sequences; the JSON is checked
// in so that the test never needs Node.
import { writeFileSync } from 'node:fs';
import { createEmptyCard, fsrs, generatorParameters } from 'ts-fsrs';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const START = Date.UTC(2026, 0, 5, 9, 30, 0);

// A small seeded generator, so the random sequences are the same on every run.
function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    let t = (a += 0x6d2b79f5);
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// When to review next: on time, early or late relative to the card's due time.
function reviewTime(card, now, timing) {
  const due = card.due.getTime();
  const wait = Math.max(0, due - now);
  switch (timing) {
    case 'due':
      return Math.max(now, due);
    case 'early':
      return now + Math.floor(wait / 3);
    case 'late':
      return Math.max(now, due) + 5 * DAY + 7 * HOUR;
    case 'same':
      return now + 3 * MINUTE;
    default:
      throw new Error(`unknown timing ${timing}`);
  }
}

function run(name, retention, steps) {
  const scheduler = fsrs(generatorParameters({ request_retention: retention, enable_fuzz: false }));
  let now = START;
  let card = createEmptyCard(new Date(now));
  const out = [];
  for (const [grade, timing] of steps) {
    now = out.length === 0 ? now : reviewTime(card, now, timing);
    card = scheduler.next(card, new Date(now), grade).card;
    out.push({
      grade,
      at: now,
      state: ['new', 'learning', 'review', 'relearning'][card.state],
      stability: card.stability,
      difficulty: card.difficulty,
      due: card.due.getTime(),
      scheduledDays: card.scheduled_days,
      learningSteps: card.learning_steps,
      reps: card.reps,
      lapses: card.lapses,
    });
  }
  return { name, desiredRetention: retention, steps: out };
}

const fixed = {
  // A new card, each grade.
  'new-again': [[1]],
  'new-hard': [[2]],
  'new-good': [[3]],
  'new-easy': [[4]],
  // Through the learning steps.
  'learning-steps': [[1], [1, 'due'], [2, 'due'], [3, 'due'], [2, 'due'], [3, 'due']],
  'learning-easy': [[3], [4, 'due']],
  'learning-same-minute': [[1], [3, 'same'], [3, 'same']],
  // Review on time, early and late, each grade.
  'review-each-grade': [[4], [3, 'due'], [2, 'due'], [3, 'due'], [4, 'due'], [1, 'due']],
  'review-early': [[4], [3, 'early'], [3, 'early'], [2, 'early'], [4, 'early']],
  'review-late': [[4], [3, 'late'], [2, 'late'], [4, 'late'], [1, 'late']],
  'review-same-day': [[4], [3, 'due'], [3, 'same'], [1, 'same']],
  // Lapses and relearning.
  relearning: [
    [3],
    [3, 'due'],
    [3, 'due'],
    [1, 'due'],
    [1, 'due'],
    [2, 'due'],
    [3, 'due'],
    [3, 'due'],
  ],
  'relearning-easy': [[4], [3, 'due'], [1, 'late'], [4, 'due'], [1, 'due'], [3, 'early']],
  // Up to the maximum interval.
  'easy-to-the-cap': Array.from({ length: 16 }, (_, i) => [4, i === 0 ? undefined : 'due']),
};

const sequences = [];
for (const retention of [0.9, 0.8]) {
  for (const [name, steps] of Object.entries(fixed)) sequences.push(run(name, retention, steps));
}
const random = mulberry32(20261217);
const timings = ['due', 'due', 'early', 'late', 'same'];
for (let n = 0; n < 24; n++) {
  const retention = [0.9, 0.8, 0.7, 0.97][n % 4];
  const steps = [];
  for (let i = 0; i < 25; i++) {
    const grade = 1 + Math.floor(random() * 4);
    steps.push([grade, timings[Math.floor(random() * timings.length)]]);
  }
  sequences.push(run(`random-${n + 1}`, retention, steps));
}

const file = new URL('./fsrs_parity.json', import.meta.url);
writeFileSync(
  file,
  JSON.stringify(
    { generator: 'ts-fsrs 6.0.1, fuzz off, default FSRS-6 parameters', start: START, sequences },
    null,
    1,
  ) + '\n',
);
console.log(`${sequences.length} sequences written`);
