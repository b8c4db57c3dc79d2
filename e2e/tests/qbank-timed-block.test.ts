// A timed test is a block as on the exam, against the real reference service: a choice is
// recorded when made, with no Submit; it can be changed, and moving away and back keeps
// it; ending asks first and names the unanswered questions; when the clock runs out,
// every choice the service received counts and the learner sees "Time is up".
import type { App } from '../lib/app.ts';
import { describe, expect, test } from '../lib/fixtures.ts';
import { signInNewAccount, storedSession } from '../lib/people.ts';
import { ReferenceService } from '../lib/service.ts';
import { clickOption, currentQuestion, readBank } from '../lib/study.ts';

const bank = readBank('tarnwick-step-2');
const QBANK = '/qbank/tarnwick-step-2';

const checkedOption = (app: App) =>
  app.run<string | null>(`return document.querySelector('[role=radiogroup] input:checked')?.value ?? null;`);

const hasButton = (app: App, text: string) =>
  app.run<boolean>(
    `return [...document.querySelectorAll('button')].some((b) => b.innerText.trim() === arguments[0]);`,
    text,
  );

/** Signs a new learner in with Tarnwick Step 2 in the library; the access token. */
async function learnerWithStep2(app: App, service: ReferenceService): Promise<string> {
  await signInNewAccount(app, service);
  const token = (await storedSession(app))!.accessToken as string;
  const catalog = await service.api('GET', '/api/catalog/qbanks', undefined, token);
  const item = catalog.json.qbanks.find((q: { slug: string }) => q.slug === 'tarnwick-step-2');
  expect((await service.api('POST', `/api/downloads/qbanks/${item.id}`, undefined, token)).status).toBe(200);
  return token;
}

async function startTimedBlock(app: App, count: number): Promise<string> {
  await app.open(QBANK);
  await app.waitForText('Create a test');
  await app.clickText('Timed');
  await app.fill('Number of questions', String(count));
  await app.click('Create test');
  await app.waitForText(`Question 1 of ${count}`);
  return app.run<string>(`return location.pathname.split('/').filter(Boolean).pop();`);
}

/** Chooses `letter` by clicking it and waits until the service has it. */
async function choose(app: App, letter: string): Promise<void> {
  await clickOption(app, letter);
  await app.waitUntilPage(
    `return document.querySelector('[role=radiogroup] input:checked')?.value === arguments[0] &&
       document.body.innerText.includes('Answer saved.');`,
    undefined,
    letter,
  );
}

describe.skipIf(!ReferenceService.available())('a timed block', () => {
  test('answered by choosing only, then ended after naming the unanswered question', async ({ app, service }) => {
    const token = await learnerWithStep2(app, service);
    const id = await startTimedBlock(app, 3);
    expect(await hasButton(app, 'Submit')).toBe(false);

    const first = await currentQuestion(app, bank);
    await choose(app, first.right);
    await app.resize(900, 640);
    await app.screenshot('qbank-timed-block/choice-saved-900');
    await app.resize(600, 640);
    await app.screenshot('qbank-timed-block/choice-saved-600');
    await app.resize(900, 640);
    await app.press('\uE014');
    await app.waitForText('Question 2 of 3');
    const second = await currentQuestion(app, bank);
    await choose(app, second.wrong);

    await app.click('End test');
    await app.waitUntilPage(`return document.querySelector('dialog[open]') !== null;`);
    expect(await app.text()).toContain('Question 3 has no answer and will count as not answered.');
    await app.screenshot('qbank-timed-block/end-dialog-900');
    // Escape keeps the block going; the dialog closes and the question stays.
    await app.press('\uE00C');
    await app.waitUntilPage(`return document.querySelector('dialog[open]') === null;`);
    await app.click('End test');
    await app.click('Yes, end it');
    await app.waitForText('Review every question');
    expect(await app.text()).toContain('1 of 3 correct · 2 answered');
    expect(await app.text()).not.toContain('Time is up');
    const ended = await service.api('GET', `/api/tests/${id}`, undefined, token);
    expect(ended.json.score).toEqual({ correct: 1, answered: 2, total: 3 });
    expect(ended.json.items.map((i: { choice: string | null }) => i.choice)).toEqual([first.right, second.wrong, null]);
  });

  test('a choice changed, then kept after moving away and coming back', async ({ app, service }) => {
    const token = await learnerWithStep2(app, service);
    const id = await startTimedBlock(app, 2);
    const first = await currentQuestion(app, bank);
    await choose(app, first.wrong);
    await choose(app, first.right);
    await app.press('\uE014');
    await app.waitForText('Question 2 of 2');
    expect(await checkedOption(app)).toBe(null);
    await app.press('\uE012');
    await app.waitForText('Question 1 of 2');
    await app.waitUntilPage(`return !!document.querySelector('[role=radiogroup] input:checked');`);
    expect(await checkedOption(app)).toBe(first.right);
    expect(await app.text()).toContain('Answer saved.');
    const item = await service.api('GET', `/api/tests/${id}/items/1`, undefined, token);
    expect(item.json.choice).toBe(first.right);
    expect(item.json.answer).toBe(null);
  });

  test('the clock runs out with two choices made: "Time is up" and both counted', async ({ app, service }) => {
    // The test build's service gives each question 20 s: the block of two ends in 40 s.
    await service.restartWith(['--seconds-per-question', '20']);
    const token = await learnerWithStep2(app, service);
    const id = await startTimedBlock(app, 2);
    const first = await currentQuestion(app, bank);
    await choose(app, first.right);
    await app.press('\uE014');
    await app.waitForText('Question 2 of 2');
    const second = await currentQuestion(app, bank);
    await choose(app, second.right);

    await app.waitForText('Time is up', 90_000);
    await app.waitForText('Review every question');
    expect(await app.text()).toContain('2 of 2 correct · 2 answered');
    await app.resize(900, 640);
    await app.screenshot('qbank-timed-block/time-is-up-900');
    await app.resize(600, 640);
    await app.screenshot('qbank-timed-block/time-is-up-600');
    const ended = await service.api('GET', `/api/tests/${id}`, undefined, token);
    expect(ended.json.state).toBe('ended');
    expect(ended.json.clock).toEqual({ limitMs: 40_000, usedMs: 40_000, running: false });
    expect(ended.json.score).toEqual({ correct: 2, answered: 2, total: 2 });
    // Each question's time was kept, and together they stay within the clock.
    const times = ended.json.items.map((i: { timeMs: number }) => i.timeMs);
    expect(times.every((t: number) => t > 0)).toBe(true);
    expect(times[0] + times[1]).toBeLessThanOrEqual(40_000);
  }, 180_000);
});
