// The QBank study screens as a learner uses them: the sample bank's questions and
// their keys (read from the bank file, matched by stem), and a small in-memory stand-in
// of the study endpoints on the stub for the looks and for failures the real
// service cannot be made to produce on cue.
import fs from 'node:fs';
import path from 'node:path';
import { expect } from 'vitest';
import type { App } from './app.ts';
import { ROOT } from './paths.ts';
import { reply, type RecordedRequest, type StubService } from './stub.ts';

export interface BankQuestion {
  id: string;
  subject: string;
  system: string;
  stem: string;
  options: Record<string, string>;
  answer: string;
  explanation: string;
  objective: string;
}

export function readBank(slug = 'tarnwick-step-2'): BankQuestion[] {
  const file = path.join(ROOT, 'service', 'content', 'qbanks', `${slug}.json`);
  return (JSON.parse(fs.readFileSync(file, 'utf8')) as { questions: BankQuestion[] }).questions;
}

/**
 * A tutor test of two questions from the whole of the sample bank, made through the
 * service's API (of one instance or of several behind a balancer); the test fails unless
 * it is created.
 */
export async function createTutorTest<Answer extends { status: number; json: any }>(
  service: { api(method: string, apiPath: string, body?: unknown, token?: string): Promise<Answer> },
  token: string,
): Promise<Answer> {
  const created = await service.api(
    'POST',
    '/api/qbanks/tarnwick-step-2/tests',
    { mode: 'tutor', pool: 'all', subjects: [], systems: [], count: 2 },
    token,
  );
  expect(created.status).toBe(201);
  return created;
}

const norm = (s: string) => s.replace(/[*_`]/g, '').replace(/\s+/g, ' ').trim();

/** The bank question whose stem begins the text on screen. */
export function questionOnScreen(bank: BankQuestion[], stemText: string): BankQuestion {
  const shown = norm(stemText);
  const found = bank.find((q) => {
    const first = norm(q.stem).slice(0, 60);
    return shown.startsWith(first) || shown.includes(first);
  });
  if (!found) throw new Error(`No bank question has the stem shown:\n${stemText.slice(0, 200)}`);
  return found;
}

/** The stem as the question screen shows it. */
export function stemText(app: App): Promise<string> {
  return app.run<string>(`
    const art = document.querySelector('article[aria-label^="Question"]');
    const stem = art && art.querySelector('.md');
    return stem ? stem.innerText : '';`);
}

/** The question on screen and its right and one wrong letter. */
export async function currentQuestion(app: App, bank: BankQuestion[]) {
  await app.waitUntilPage(`return !!document.querySelector('article[aria-label^="Question"] .md');`);
  const q = questionOnScreen(bank, await stemText(app));
  const wrong = ['A', 'B', 'C', 'D', 'E'].find((l) => l !== q.answer && q.options[l])!;
  return { question: q, right: q.answer, wrong };
}

/** The item number in the address (?n=), or null. */
export async function itemInUrl(app: App): Promise<number | null> {
  const n = await app.run<string | null>(`return new URLSearchParams(location.search).get('n');`);
  return n === null ? null : Number(n);
}

/** Clicks an option by its letter (the label a person clicks). */
export async function clickOption(app: App, letter: string): Promise<void> {
  await app.run(
    `const input = document.querySelector('[role=radiogroup] input[value="' + arguments[0] + '"]');
     input.closest('label').scrollIntoView({ block: 'center' });`,
    letter,
  );
  await app.clickText(`${letter}`).catch(async () => {
    await app.run(
      `document.querySelector('[role=radiogroup] input[value="' + arguments[0] + '"]').closest('label').click();`,
      letter,
    );
  });
}

// ---- a stand-in of the study endpoints on the stub ----

const SUBJECTS: Record<string, string> = {
  'internal-medicine': 'Internal medicine',
  surgery: 'Surgery',
  pediatrics: 'Pediatrics',
  'obstetrics-gynecology': 'Obstetrics & gynecology',
  psychiatry: 'Psychiatry',
  neurology: 'Neurology',
  'emergency-medicine': 'Emergency medicine',
  'family-medicine': 'Family medicine',
  ethics: 'Ethics & communication',
};
const SYSTEMS: Record<string, string> = {
  'general-principles': 'General principles',
  cardiovascular: 'Cardiovascular',
  respiratory: 'Respiratory',
  'renal-urinary': 'Renal & urinary',
  gastrointestinal: 'Gastrointestinal',
  endocrine: 'Endocrine',
  reproductive: 'Reproductive',
  pregnancy: 'Pregnancy & childbirth',
  nervous: 'Nervous system',
  'behavioral-health': 'Behavioral health',
  musculoskeletal: 'Musculoskeletal',
  skin: 'Skin & subcutaneous tissue',
  'hematology-oncology': 'Hematology & oncology',
};

interface FakeItem {
  q: BankQuestion;
  choice: string | null;
  marked: boolean;
  /** The time on the item as reported, summed over visits. */
  timeMs?: number;
}

export interface FakeTest {
  id: string;
  mode: 'tutor' | 'timed';
  state: 'running' | 'suspended' | 'ended';
  createdAt: string;
  endedAt: string | null;
  items: FakeItem[];
  limitMs: number;
  /** Time used before `runningSince`; the clock counts on from there while running. */
  usedMs: number;
  runningSince: number;
}

/**
 * Scripts the stub as the study service for one QBank, with a fixed history so the
 * dashboard and Stats have something to show. Every answer is kept; `answerReply`
 * can stand in for one answer call (to fail it).
 */
export class FakeStudy {
  readonly tests: FakeTest[] = [];
  readonly bank = readBank();
  answerFailures = 0;
  /** The library article a question's explanation links to, at a heading, if any. */
  articleFor: (q: BankQuestion) => { id: string; title: string; heading: string } | null = () => null;

  constructor(
    private readonly stub: StubService,
    readonly slug = 'tarnwick-step-2',
  ) {
    const base = `/api/qbanks/${slug}`;
    stub.on(`GET ${base}/counts`, () => reply.json(this.counts()));
    stub.on(`GET ${base}/tests`, () =>
      reply.json({
        tests: this.tests
          .slice()
          .reverse()
          .map((t) => this.summary(t)),
      }),
    );
    stub.on(`GET ${base}/performance`, () => reply.json(this.performance()));
    stub.on(`POST ${base}/tests`, (req) => reply.json(this.state(this.create(req)), 201));
  }

  private create(req: RecordedRequest): FakeTest {
    const body = req.json as { mode: 'tutor' | 'timed'; subjects: string[]; count: number };
    const pool = this.bank.filter((q) => body.subjects.length === 0 || body.subjects.includes(q.subject));
    const test: FakeTest = {
      id: String(this.tests.length + 1),
      mode: body.mode,
      state: 'running',
      createdAt: new Date().toISOString(),
      endedAt: null,
      items: pool.slice(0, body.count).map((q) => ({ q, choice: null, marked: false })),
      limitMs: body.mode === 'timed' ? 90_000 * Math.min(body.count, pool.length) : 0,
      usedMs: 0,
      runningSince: Date.now(),
    };
    this.tests.push(test);
    this.route(test);
    return test;
  }

  /** Adds an ended test with these answers, for history. */
  addEnded(mode: 'tutor' | 'timed', rightWrong: boolean[], endedAt: string): FakeTest {
    const test: FakeTest = {
      id: String(this.tests.length + 1),
      mode,
      state: 'ended',
      createdAt: endedAt,
      endedAt,
      items: rightWrong.map((right, i) => {
        const q = this.bank[(this.tests.length * 5 + i) % this.bank.length];
        return { q, choice: right ? q.answer : q.answer === 'A' ? 'B' : 'A', marked: false };
      }),
      limitMs: 0,
      usedMs: 0,
      runningSince: 0,
    };
    this.tests.push(test);
    this.route(test);
    return test;
  }

  /** Leaves a running timed test `ms` milliseconds before its time is up. */
  leaveOnTheClock(test: FakeTest, ms: number): void {
    test.usedMs = test.limitMs - ms;
    test.runningSince = Date.now();
  }

  /** Runs the clock up to now; a timed test whose time is up ends, as on the service. */
  private tick(test: FakeTest): void {
    if (test.mode !== 'timed' || test.state !== 'running') return;
    const now = Date.now();
    test.usedMs += now - test.runningSince;
    test.runningSince = now;
    if (test.usedMs >= test.limitMs) {
      test.usedMs = test.limitMs;
      test.state = 'ended';
      test.endedAt = new Date().toISOString();
    }
  }

  private route(test: FakeTest): void {
    const base = `/api/tests/${test.id}`;
    this.stub.on(`GET ${base}`, () => reply.json(this.state(test)));
    this.stub.on(`GET ${base}/review`, () =>
      test.state === 'ended'
        ? reply.json({ test: this.state(test), items: test.items.map((_, i) => this.item(test, i + 1)) })
        : reply.error(409, 'This test has not ended.', 'TEST_NOT_ENDED'),
    );
    for (const action of ['suspend', 'resume', 'end'] as const) {
      this.stub.on(`POST ${base}/${action}`, () => {
        this.tick(test);
        if (test.state === 'ended') return reply.json(this.state(test));
        if (action === 'suspend') test.state = 'suspended';
        if (action === 'resume') {
          test.state = 'running';
          test.runningSince = Date.now();
        }
        if (action === 'end') {
          test.state = 'ended';
          test.endedAt = new Date().toISOString();
        }
        return reply.json(this.state(test));
      });
    }
    test.items.forEach((it, i) => {
      const n = i + 1;
      this.stub.on(`GET ${base}/items/${n}`, () => reply.json(this.item(test, n)));
      this.stub.on(`POST ${base}/items/${n}/mark`, (req) => {
        it.marked = (req.json as { marked: boolean }).marked;
        return reply.json({ n, marked: it.marked });
      });
      this.stub.on(`POST ${base}/items/${n}/time`, (req) => {
        it.timeMs = Math.max(it.timeMs ?? 0, (req.json as { timeMs: number }).timeMs);
        return reply.json({ n, timeMs: it.timeMs });
      });
      this.stub.on(`POST ${base}/items/${n}/answer`, (req) => {
        if (this.answerFailures > 0) {
          this.answerFailures -= 1;
          // The connection drops before any answer: what a stopped service looks like.
          return { hang: true };
        }
        it.choice = (req.json as { choice: string }).choice;
        return reply.json(this.item(test, n));
      });
    });
  }

  private keyShown(test: FakeTest, it: FakeItem): boolean {
    return test.mode === 'tutor' ? it.choice !== null : test.state === 'ended';
  }

  state(test: FakeTest) {
    this.tick(test);
    const shown = test.items.filter((it) => this.keyShown(test, it));
    const score =
      test.mode === 'tutor' || test.state === 'ended'
        ? {
            correct: shown.filter((it) => it.choice === it.q.answer).length,
            answered: test.items.filter((it) => it.choice).length,
            total: test.items.length,
          }
        : null;
    return {
      id: test.id,
      qbank: this.slug,
      mode: test.mode,
      pool: 'unused',
      subjects: [],
      systems: [],
      count: test.items.length,
      state: test.state,
      createdAt: test.createdAt,
      endedAt: test.endedAt,
      clock:
        test.mode === 'timed'
          ? { limitMs: test.limitMs, usedMs: test.usedMs, running: test.state === 'running' }
          : null,
      score,
      items: test.items.map((it, i) => ({
        n: i + 1,
        answered: it.choice !== null,
        choice: it.choice,
        marked: it.marked,
        correct: this.keyShown(test, it) ? it.choice === it.q.answer : null,
        timeMs: it.timeMs ?? 0,
        peerMedianTimeMs: test.state === 'ended' ? 48_000 : null,
      })),
    };
  }

  item(test: FakeTest, n: number) {
    const it = test.items[n - 1];
    const shares = { A: 0.08, B: 0.11, C: 0.09, D: 0.07, E: 0.05 } as Record<string, number>;
    shares[it.q.answer] = 0.6;
    const shown = this.keyShown(test, it);
    const article = this.articleFor(it.q);
    const explanation = article
      ? `${it.q.explanation}\n\nRead [the ${article.title.toLowerCase()}](article:${article.id}#${article.heading}).`
      : it.q.explanation;
    return {
      n,
      id: it.q.id,
      stem: it.q.stem,
      options: Object.entries(it.q.options).map(([letter, text]) => ({ letter, text })),
      images: [],
      choice: it.choice,
      marked: it.marked,
      timeMs: it.timeMs ?? 0,
      answer: this.keyShown(test, it)
        ? {
            correct: it.choice === it.q.answer,
            correctChoice: it.q.answer,
            explanation,
            objective: it.q.objective,
            shares,
            answers: 57,
            peerMedianTimeMs: 48_000,
          }
        : null,
      articles: shown && article ? [{ id: article.id, title: article.title }] : [],
    };
  }

  private summary(test: FakeTest) {
    const s = this.state(test);
    return {
      id: s.id,
      mode: s.mode,
      pool: s.pool,
      count: s.count,
      state: s.state,
      createdAt: s.createdAt,
      endedAt: s.endedAt,
      score: s.score,
    };
  }

  private counts() {
    const answered = new Set(this.tests.flatMap((t) => t.items.filter((it) => it.choice).map((it) => it.q.id)));
    const group = (field: 'subject' | 'system', names: Record<string, string>) =>
      Object.entries(names).map(([code, name]) => {
        const qs = this.bank.filter((q) => q[field] === code);
        return {
          code,
          name,
          total: qs.length,
          unused: qs.filter((q) => !answered.has(q.id)).length,
          incorrect: 0,
          marked: 0,
        };
      });
    return {
      sample: true,
      total: { total: this.bank.length, unused: this.bank.length - answered.size, incorrect: 2, marked: 1 },
      subjects: group('subject', SUBJECTS),
      systems: group('system', SYSTEMS),
      pairs: [...new Set(this.bank.map((q) => `${q.subject} ${q.system}`))].sort().map((key) => {
        const [subject, system] = key.split(' ');
        const qs = this.bank.filter((q) => q.subject === subject && q.system === system);
        return {
          subject,
          system,
          total: qs.length,
          unused: qs.filter((q) => !answered.has(q.id)).length,
          incorrect: 0,
          marked: 0,
        };
      }),
    };
  }

  private performance() {
    const answers = this.tests
      .filter((t) => t.mode === 'tutor' || t.state === 'ended')
      .flatMap((t) => t.items.filter((it) => it.choice));
    const by = (field: 'subject' | 'system', names: Record<string, string>) =>
      Object.entries(names)
        .map(([code, name]) => {
          const mine = answers.filter((it) => it.q[field] === code);
          return {
            code,
            name,
            answered: mine.length,
            correct: mine.filter((it) => it.choice === it.q.answer).length,
            average: 0.58,
          };
        })
        .filter((g) => g.answered > 0);
    return {
      used: new Set(answers.map((it) => it.q.id)).size,
      total: this.bank.length,
      averageTimeMs: answers.length > 0 ? 61_000 : null,
      overall: {
        answered: answers.length,
        correct: answers.filter((it) => it.choice === it.q.answer).length,
        average: 0.6,
      },
      subjects: by('subject', SUBJECTS),
      systems: by('system', SYSTEMS),
      tests: this.tests
        .filter((t) => t.state === 'ended')
        .map((t) => ({
          id: t.id,
          endedAt: t.endedAt!,
          mode: t.mode,
          correct: t.items.filter((it) => it.choice === it.q.answer).length,
          total: t.items.length,
        })),
    };
  }
}

/** Right-clicks an option by its letter, as a person striking it out would. */
export async function rightClickOption(app: App, letter: string): Promise<void> {
  const el = await app.session.executeScript<Record<string, string>>(
    `const label = document.querySelector('[role=radiogroup] input[value="' + arguments[0] + '"]').closest('label');
     label.scrollIntoView({ block: 'center' });
     return label;`,
    [letter],
  );
  await app.session.performActions([
    {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', origin: el, x: 0, y: 0 },
        { type: 'pointerDown', button: 2 },
        { type: 'pointerUp', button: 2 },
      ],
    },
  ]);
}

/** The letters shown struck out. */
export function struckOptions(app: App): Promise<string[]> {
  return app.run<string[]>(`return [...document.querySelectorAll('[role=radiogroup] label')]
    .filter((l) => l.querySelector('.line-through'))
    .map((l) => l.querySelector('input').value);`);
}
