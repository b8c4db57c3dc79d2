// The Flashcards section's screens as they look, with the stub as a service that holds a
// small deck: the queue, a shown back, the end of the day, the editor with its preview, the
// card list, the figures and the settings, each at 900 and 600 pixels wide, and each
// checked by axe. The behaviour against the real service is in flashcards.test.ts.
import type { App } from '../lib/app.ts';
import { axeFindings, describeFindings, type Finding } from '../lib/axe.ts';
import { describe, expect, test } from '../lib/fixtures.ts';
import { signInAgainstStub } from '../lib/qbank.ts';
import { reply, type StubService } from '../lib/stub.ts';
import { FakeStudy } from '../lib/study.ts';

const SLUG = 'tarnwick-step-2';
const FLASHCARDS = `/qbank/${SLUG}?section=flashcards`;
const MIN = 60_000;
const DAY = 86_400_000;

function card(id: number, front: string, back: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    noteId: id,
    cloze: null,
    front,
    back,
    tags: ['renal'],
    questionId: null,
    subject: null,
    system: null,
    suspended: false,
    state: 'new',
    due: new Date().toISOString(),
    stability: 0,
    difficulty: 0,
    reps: 0,
    lapses: 0,
    lastReview: null,
    createdAt: new Date().toISOString(),
    updatedAt: new Date().toISOString(),
    ...extra,
  };
}

/** A deck of three on the stub: graded cards leave the queue, and stay listed. */
function fakeDeck(stub: StubService) {
  const all = [
    card(
      1,
      'Loop diuretics block {{c1::NKCC2::a transporter}} in the {{c2::thick ascending limb}}.',
      'Furosemide, bumetanide.',
      {
        cloze: 1,
        questionId: 's2-004',
        subject: 'pharmacology',
        system: 'renal',
      },
    ),
    card(2, 'Which electrolyte falls with **loop diuretics**?', '- Potassium\n- Magnesium\n- Calcium', {
      tags: ['renal', 'electrolytes'],
    }),
    card(3, 'First imaging test for acute cholecystitis?', 'Right upper quadrant **ultrasonography**.', {
      state: 'review',
      reps: 4,
      tags: ['gi'],
    }),
  ];
  let due = [...all];
  const intervals = { again: MIN, hard: 6 * MIN, good: 10 * MIN, easy: 63 * DAY };
  const base = `/api/qbanks/${SLUG}/cards`;
  stub.on(`GET ${base}/queue`, () =>
    reply.json({
      cards: due.map((c) => ({ ...c, intervals })),
      counts: {
        new: due.filter((c) => c.state === 'new').length,
        learning: 0,
        review: due.filter((c) => c.state === 'review').length,
      },
      tomorrow: 4,
    }),
  );
  for (const c of all) {
    stub.on(`POST /api/cards/${c.id}/reviews`, (req) => {
      due = due.filter((d) => d.id !== c.id);
      return reply.json({ card: { ...c, state: 'learning' }, reviewId: (req.json as { reviewId: string }).reviewId });
    });
  }
  stub.on(`GET ${base}`, () => reply.json({ cards: all, total: all.length }));
  stub.on(`GET ${base}/stats`, () =>
    reply.json({
      due: { today: 3, tomorrow: 4, next30: Array.from({ length: 30 }, (_, i) => ((i * 7) % 5) + (i < 3 ? 3 : 0)) },
      reviewsPerDay: Array.from({ length: 90 }, (_, i) => ({
        date: new Date(Date.now() - (89 - i) * DAY).toISOString().slice(0, 10),
        count: i < 60 ? 0 : (i * 13) % 17,
      })),
      trueRetention: 0.873,
      retentionReviews: 126,
      states: { new: 12, learning: 3, review: 41, relearning: 2, suspended: 1 },
    }),
  );
  stub.on(
    `GET ${base}/settings`,
    reply.json({ newPerDay: 20, reviewsPerDay: 200, desiredRetention: 0.9, parameters: null, reviewCount: 180 }),
  );
}

const findings: Finding[] = [];

async function shots(app: App, name: string): Promise<void> {
  findings.push(...(await axeFindings(app, name)));
  for (const width of [900, 600]) {
    await app.resize(width, 640);
    await app.screenshot(`flashcards-looks/${name}-${width}x640`);
  }
  await app.resize(900, 640);
}

describe('the Flashcards section’s looks', () => {
  test('queue, back, end of the day, editor, list, figures and settings', async ({ app, stub }) => {
    const study = new FakeStudy(stub);
    fakeDeck(stub);
    await signInAgainstStub(app, stub);

    // "Make a flashcard" on a question in review: the editor over it, prefilled from its key.
    const ended = study.addEnded('tutor', [false, true], '2026-12-10T10:00:00Z');
    const missed = ended.items[0].q;
    stub.on(`POST /api/qbanks/${SLUG}/cards`, (req) =>
      reply.json({ cards: [card(9, (req.json as { front: string }).front, '', { cloze: 1 })] }, 201),
    );
    await app.open(`/qbank/${SLUG}/test/${ended.id}/review?n=1`);
    await app.click('Make a flashcard');
    await app.waitForText('Save card');
    await shots(app, 'make-a-flashcard');
    await app.click('Save card');
    await app.waitForText('Card saved to this QBank’s deck.');
    const sent = stub.requestsTo(`POST /api/qbanks/${SLUG}/cards`)[0].json as Record<string, unknown>;
    expect(sent).toMatchObject({ questionId: missed.id, tags: [] });
    expect(sent.front).toMatch(/\{\{c1::.+\}\}/);
    expect(sent.back).toContain(missed.objective);
    await app.click('Done');

    await app.open(FLASHCARDS);
    await app.waitForText('Show answer');
    expect(await app.text()).toContain('[a transporter]');
    await shots(app, 'queue');
    await app.press(' ');
    await app.waitUntilPage(`return !!document.querySelector('[aria-label="Grade this card"]');`);
    const labels = await app.run<string>(`return document.querySelector('[aria-label="Grade this card"]').innerText;`);
    for (const label of ['1m', '6m', '10m', '2.1mo']) expect(labels).toContain(label);
    await shots(app, 'back');
    for (let i = 0; i < 3; i++) {
      await app.press(i === 0 ? '3' : ' ');
      if (i > 0) {
        await app.waitUntilPage(`return !!document.querySelector('[aria-label="Grade this card"]');`);
        await app.press('3');
      }
      await app.waitUntilPage(`return !document.querySelector('[aria-label="Grade this card"]');`);
    }
    await app.waitForText('All done for today');
    expect(await app.text()).toContain('Tomorrow: 4 cards due.');
    await shots(app, 'finished');

    await app.open(`${FLASHCARDS}&view=new`);
    await app.fill('Front', 'The {{c1::macula densa}} senses {{c2::NaCl::an ion}} in the tubule.');
    await app.fill('Back', 'Tubuloglomerular feedback.');
    await app.fill('Tags', 'renal, physiology');
    await app.waitForText('2 cloze cards (c1, c2).');
    await shots(app, 'editor');

    await app.open(`${FLASHCARDS}&view=cards`);
    await app.waitForText('3 in all');
    await shots(app, 'list');
    await app.open(`${FLASHCARDS}&view=figures`);
    await app.waitForText('87.3%');
    await shots(app, 'figures');
    await app.open(`${FLASHCARDS}&view=settings`);
    await app.waitForText('180 reviews so far');
    await shots(app, 'settings');

    if (findings.length > 0) console.log(describeFindings(findings));
    expect(findings.map((f) => `${f.screen}: ${f.rule} on ${f.targets.join(', ')}`)).toEqual([]);
  }, 120_000);
});
