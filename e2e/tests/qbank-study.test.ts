// Studying a QBank against the real reference service: a tutor test built from one
// subject, answered by keyboard and mouse, marked, suspended across a restart of the
// program, ended and reviewed; a timed test that keeps its key until the end; the
// Stats charts; a QBank the account does not own; and an answer sent while the
// service is down, which waits on screen until a retry gets it through.
import type { App } from '../lib/app.ts';
import { describe, expect, test } from '../lib/fixtures.ts';
import { signInNewAccount, storedSession } from '../lib/people.ts';
import { ReferenceService } from '../lib/service.ts';
import { clickOption, currentQuestion, itemInUrl, readBank } from '../lib/study.ts';

const bank = readBank('tarnwick-step-2');
const QBANK = '/qbank/tarnwick-step-2';

/** The accessible names of the question navigator's buttons or links. */
const navigator = (app: App) =>
  app.run<string[]>(`return [...document.querySelectorAll('nav[aria-label="Questions"] :is(a,button)')]
    .map((e) => e.getAttribute('aria-label'));`);

const markPressed = (app: App) =>
  app.run<string | null>(
    `return [...document.querySelectorAll('button[aria-pressed]')][0]?.getAttribute('aria-pressed') ?? null;`,
  );

const checkedOption = (app: App) =>
  app.run<string | null>(`return document.querySelector('[role=radiogroup] input:checked')?.value ?? null;`);

async function addStep2ByApi(app: App, service: ReferenceService): Promise<string> {
  const token = (await storedSession(app))!.accessToken as string;
  const catalog = await service.api('GET', '/api/catalog/qbanks', undefined, token);
  const item = catalog.json.qbanks.find((q: { slug: string }) => q.slug === 'tarnwick-step-2');
  expect((await service.api('POST', `/api/downloads/qbanks/${item.id}`, undefined, token)).status).toBe(200);
  return token;
}

async function createFromBuilder(
  app: App,
  { timed = false, count, subject }: { timed?: boolean; count: number; subject?: string },
) {
  await app.waitForText('Create a test');
  if (timed) await app.clickText('Timed');
  if (subject) await app.clickText(subject);
  await app.fill('Number of questions', String(count));
  await app.click('Create test');
  await app.waitForText(`Question 1 of ${count}`);
}

describe.skipIf(!ReferenceService.available())('studying a QBank', () => {
  test('a tutor test: build, answer, mark, suspend, restart, resume, end and review', async ({ app, service }) => {
    await signInNewAccount(app, service);
    await app.click('Add');
    await app.waitForText('Tarnwick Step 2');
    await app.clickText('Tarnwick Step 2');
    await app.waitUntilPage(`return document.querySelector('[role=dialog]') === null;`);
    await app.clickText('Tarnwick Step 2');
    await app.waitForPath(QBANK);
    await app.waitForText('Sample content');
    expect(await app.text()).toContain(`0 of ${bank.length}`);

    // Internal medicine has more than five questions in the sample bank.
    await createFromBuilder(app, { count: 5, subject: 'Internal medicine' });
    expect(await app.path()).toMatch(/^\/qbank\/tarnwick-step-2\/test\/[^/]+$/);
    expect(await itemInUrl(app)).toBe(1);
    const testPath = await app.path();

    // 1: a wrong answer, with the keyboard.
    const first = await currentQuestion(app, bank);
    expect(first.question.subject).toBe('internal-medicine');
    await app.press(first.wrong.toLowerCase());
    expect(await checkedOption(app)).toBe(first.wrong);
    await app.press('\uE007');
    await app.waitForText(`Incorrect — you chose ${first.wrong}; the answer is ${first.right}.`);
    const keyText = await app.text();
    expect(keyText).toContain('Correct answer');
    expect(keyText).toMatch(/\d+% of learners chose this|\d+%/);
    expect(keyText).toContain(first.question.objective.slice(0, 40));
    expect(keyText).toMatch(/1 answer from all learners/);
    await app.screenshot('qbank-study/tutor-incorrect');

    // 2: the right answer, with the mouse; then marked with M.
    await app.press('n');
    await app.waitForText('Question 2 of 5');
    expect(await itemInUrl(app)).toBe(2);
    const second = await currentQuestion(app, bank);
    await clickOption(app, second.right);
    await app.click('Submit');
    await app.waitForText(`Correct — the answer is ${second.right}.`);
    await app.press('m');
    await app.waitUntilPage(`return document.querySelector('button[aria-pressed="true"]') !== null;`);
    expect(await app.text()).toContain('1 of 2 correct so far');
    const token = (await storedSession(app))!.accessToken as string;
    const testId = testPath.split('/').pop();
    await expect
      .poll(async () => (await service.api('GET', `/api/tests/${testId}`, undefined, token)).json.items[1].marked)
      .toBe(true);

    // The address holds the item: a reload comes back to it, answered and marked.
    await app.run('window.__beforeReload = true; location.reload();');
    await app.waitUntilPage('return !window.__beforeReload && !!document.querySelector("button[aria-pressed]");');
    await app.waitForText(`Correct — the answer is ${second.right}.`);
    expect(await itemInUrl(app)).toBe(2);
    expect(await markPressed(app)).toBe('true');

    await app.click('Suspend');
    await app.waitForPath(QBANK);
    await app.waitForText('Previous tests');
    await app.waitForText('Suspended');

    // A new start of the program finds the test where it was left.
    const next = await app.restart();
    await next.waitForPath('/dashboard');
    await next.clickText('Tarnwick Step 2');
    await next.waitForText('Suspended');
    await next.click('Resume');
    await next.waitForText('Question 3 of 5');
    expect(await next.path()).toBe(testPath);
    expect(await navigator(next)).toEqual([
      'Question 1, incorrect',
      'Question 2, correct, marked',
      'Question 3, not answered',
      'Question 4, not answered',
      'Question 5, not answered',
    ]);

    await next.click('End test');
    await next.waitForText('Questions 3, 4, 5 have no answer and will count as not answered.');
    await next.click('Yes, end it');
    await next.waitForText('Review every question');
    expect(await next.path()).toBe(`${testPath}/results`);
    const results = await next.text();
    expect(results).toContain('20%');
    expect(results).toContain('1 of 5 correct · 2 answered');

    // Every item in review, each with its key.
    await next.click('Review every question');
    for (let n = 1; n <= 5; n++) {
      await next.waitForText(`Review: question ${n} of 5`);
      expect(await itemInUrl(next)).toBe(n);
      const shown = await currentQuestion(next, bank);
      await next.waitForText('the answer is');
      const text = await next.text();
      expect(text, `item ${n}`).toContain(`the answer is ${shown.right}.`);
      expect(text, `item ${n}`).toContain(shown.question.objective.slice(0, 40));
      if (n === 1) expect(text).toContain(`Incorrect — you chose ${first.wrong}`);
      if (n === 2) expect(await markPressed(next)).toBe('true');
      if (n >= 3) expect(text).toContain('Not answered — the answer is');
      if (n < 5) await next.press('\uE014'); // right arrow
    }
    await next.click('Back to results');
    await next.waitForText('Review every question');
    await next.click('Back to dashboard');
    await next.waitForText('Previous tests');
    expect(await next.text()).toContain('20%');
  });

  test('a timed test shows its clock and keeps the key until it ends', async ({ app, service }) => {
    // Choosing records the choice at once in a timed block (qbank-timed-block.test.ts);
    // the letter keys choose, and Enter, harmless, stays as a learner may press it.
    await signInNewAccount(app, service);
    await addStep2ByApi(app, service);
    await app.open(QBANK);
    await createFromBuilder(app, { timed: true, count: 3 });
    const clock = await app.run<string>(`return document.querySelector('[role=timer]').innerText;`);
    expect(clock).toMatch(/^4:(30|2\d)$/);

    const first = await currentQuestion(app, bank);
    await app.press(first.right.toLowerCase());
    await app.press('\uE007');
    await app.waitForText('Answer saved.');
    expect(await app.text()).not.toContain('the answer is');
    expect(await navigator(app)).toEqual([
      'Question 1, answered',
      'Question 2, not answered',
      'Question 3, not answered',
    ]);
    await app.press('\uE007'); // Enter in a block sends nothing more
    expect(await checkedOption(app)).toBe(first.right);

    await app.press('\uE014');
    await app.waitForText('Question 2 of 3');
    const second = await currentQuestion(app, bank);
    await app.press(second.wrong.toLowerCase());
    await app.press('\uE007');
    await app.waitForText('Answer saved.');
    expect(await app.text()).not.toContain('the answer is');
    await app.screenshot('qbank-study/timed-answered');

    await app.click('End test');
    await app.click('Yes, end it');
    await app.waitForText('Review every question');
    expect(await app.text()).toContain('1 of 3 correct · 2 answered');
    await app.click('Review question 2');
    await app.waitForText(`Incorrect — you chose ${second.wrong}; the answer is ${second.right}.`);
  });

  test('Stats charts the learner against all learners after two tests', async ({ app, service }) => {
    await signInNewAccount(app, service);
    const token = await addStep2ByApi(app, service);
    // Two tutor tests taken through the service: three of three, then one of three.
    for (const rights of [3, 1]) {
      const created = await service.api(
        'POST',
        '/api/qbanks/tarnwick-step-2/tests',
        { mode: 'tutor', pool: 'unused', subjects: [], systems: [], count: 3 },
        token,
      );
      expect(created.status).toBe(201);
      const id = created.json.id;
      for (let n = 1; n <= 3; n++) {
        const item = (await service.api('GET', `/api/tests/${id}/items/${n}`, undefined, token)).json;
        const q = bank.find((b) => b.stem.slice(0, 60) === item.stem.slice(0, 60))!;
        const choice = n <= rights ? q.answer : q.answer === 'A' ? 'B' : 'A';
        expect((await service.api('POST', `/api/tests/${id}/items/${n}/answer`, { choice }, token)).status).toBe(200);
      }
      expect((await service.api('POST', `/api/tests/${id}/end`, undefined, token)).status).toBe(200);
    }

    await app.open(`${QBANK}?section=stats`);
    await app.waitForText('Percent correct by test');
    const view = await app.run<{ points: number; bars: string[]; cards: string }>(`
      return {
        points: document.querySelectorAll('figure svg circle').length,
        bars: [...document.querySelectorAll('figure ul li')].map((li) => li.innerText.split('\\n')[0]),
        cards: document.querySelector('dl').innerText,
      };`);
    expect(view.points).toBe(2);
    expect(view.bars.length).toBeGreaterThanOrEqual(2);
    expect(view.cards).toContain(`6 of ${bank.length}`);
    expect(view.cards).toContain('67%');
    // The tables for screen readers carry the same figures.
    const tables = await app.run<string[]>(
      `return [...document.querySelectorAll('figure table caption')].map((c) => c.textContent);`,
    );
    expect(tables).toEqual([
      'Percent correct of each ended test, oldest first',
      'By subject: your percent correct against the average of all learners',
      'By system: your percent correct against the average of all learners',
    ]);
    for (const width of [900, 600]) {
      await app.resize(width, 640);
      await app.screenshot(`qbank-study/stats-real-${width}x640`);
    }
  });

  test('a QBank the account has not added shows one line and the way to the library', async ({ app, service }) => {
    await signInNewAccount(app, service);
    for (const section of ['', '?section=stats']) {
      await app.open(`/qbank/tarnwick-step-3${section}`);
      await app.waitForText('Tarnwick Step 3 isn’t in your library yet.');
      expect(await app.text()).not.toContain('Create a test');
    }
    await app.screenshot('qbank-study/not-owned');
    await app.click('Add it from the library');
    await app.waitForPath('/dashboard');
  });

  test('an answer sent while the service is down stays on screen until a retry gets it through', async ({
    app,
    service,
  }) => {
    await signInNewAccount(app, service);
    const token = await addStep2ByApi(app, service);
    await app.open(QBANK);
    await createFromBuilder(app, { count: 2 });
    const testId = (await app.path()).split('/').pop()!;
    const shown = await currentQuestion(app, bank);

    await service.halt();
    await clickOption(app, shown.wrong);
    await app.click('Submit');
    await app.waitForText('has not been saved yet');
    await app.screenshot('qbank-study/answer-not-saved');
    // The choice stays, and nothing moves on.
    expect(await checkedOption(app)).toBe(shown.wrong);
    expect(
      await app.run(
        `return [...document.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Next →').disabled;`,
      ),
    ).toBe(true);
    await app.press('n');
    expect(await itemInUrl(app)).toBe(1);
    await app.press('a');
    expect(await checkedOption(app)).toBe(shown.wrong);

    await service.startAgain();
    await app.click('Retry');
    await app.waitForText(`Incorrect — you chose ${shown.wrong}; the answer is ${shown.right}.`);
    const state = await service.api('GET', `/api/tests/${testId}`, undefined, token);
    expect(state.json.items[0]).toMatchObject({ n: 1, answered: true, choice: shown.wrong });
    await app.press('n');
    await app.waitForText('Question 2 of 2');
  });
});
