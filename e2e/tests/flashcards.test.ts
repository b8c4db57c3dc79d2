// Flashcards against the real reference service: a card made from a missed question and
// reviewed by keyboard, a grade taken back, the queue worked through to its end, the same
// card due again once the service's test clock is a day further, and all of it still there
// after a restart; a grade made while the service is down, which arrives once when it is
// back; and a second device signing in while the queue is open.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import type { App } from '../lib/app.ts';
import { describe, expect, test } from '../lib/fixtures.ts';
import { signInNewAccount, storedSession, type NewAccount } from '../lib/people.ts';
import { ReferenceService } from '../lib/service.ts';
import { clickOption, createTutorTest, currentQuestion, readBank } from '../lib/study.ts';

const QBANK = '/qbank/tarnwick-step-2';
const FLASHCARDS = `${QBANK}?section=flashcards`;
const bank = readBank('tarnwick-step-2');
const DAY_MS = 86_400_000;
const CONTROL = '\uE009';

const SHOW = 'button[aria-keyshortcuts="Space Enter"]';
const DONE = 'All done for today';

async function addStep2(service: ReferenceService, token: string): Promise<void> {
  const catalog = await service.api('GET', '/api/catalog/qbanks', undefined, token);
  const item = catalog.json.qbanks.find((q: { slug: string }) => q.slug === 'tarnwick-step-2');
  expect((await service.api('POST', `/api/downloads/qbanks/${item.id}`, undefined, token)).status).toBe(200);
}

const tokenOf = async (app: App) => (await storedSession(app))!.accessToken as string;

/** The grade buttons' accessible names, once the back is shown. */
const gradeButtons = (app: App) =>
  app.run<string[]>(
    `return [...document.querySelectorAll('[role=group][aria-label="Grade this card"] button')]
      .map((b) => b.textContent.replace(/\\s+/g, ' ').trim());`,
  );

/** Waits until the queue shows a card's front, or says it is done; answers which. */
async function queueSettled(app: App): Promise<'card' | 'done'> {
  await app.waitUntilPage(
    `return !!document.querySelector(arguments[0]) || document.body.innerText.includes(arguments[1]);`,
    undefined,
    SHOW,
    DONE,
  );
  return (await app.run<boolean>('return !!document.querySelector(arguments[0]);', SHOW)) ? 'card' : 'done';
}

/** The front shown, then Good, until the queue is done; at most `max` times. */
async function goodUntilDone(app: App, max = 6): Promise<number> {
  for (let n = 0; n < max; n++) {
    if ((await queueSettled(app)) === 'done') return n;
    await app.press(' ');
    await app.waitUntilPage(`return !!document.querySelector('[aria-label="Grade this card"]');`);
    await app.press('3');
    await app.waitUntilPage(`return !document.querySelector('[aria-label="Grade this card"]');`);
  }
  throw new Error(`The queue still had cards after ${max} grades`);
}

async function shots(app: App, name: string): Promise<void> {
  for (const width of [900, 600]) {
    await app.resize(width, 640);
    await app.screenshot(`flashcards/${name}-${width}x640`);
  }
  await app.resize(900, 640);
}

async function cardsOf(service: ReferenceService, token: string) {
  const list = await service.api('GET', '/api/qbanks/tarnwick-step-2/cards', undefined, token);
  expect(list.status).toBe(200);
  return list.json.cards as { id: number; state: string; reps: number; due: string; questionId: string | null }[];
}

describe.skipIf(!ReferenceService.available())('flashcards', () => {
  test('a card from a missed question: reviewed, taken back, done for the day, due a day later, kept across a restart', async ({
    app,
    service,
  }) => {
    // The service's clock, moved by the test through this file.
    const clockFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vk-e2e-clock-')), 'offset');
    fs.writeFileSync(clockFile, '0');
    await service.restartWith(['--clock-offset-file', clockFile]);

    await signInNewAccount(app, service);
    const token = await tokenOf(app);
    await addStep2(service, token);
    const test = (await createTutorTest(service, token)).json.id as string;
    await app.open(`${QBANK}/test/${test}?n=1`);
    const { question, wrong, right } = await currentQuestion(app, bank);
    await clickOption(app, wrong);
    await app.click('Submit');
    await app.waitForText(`Incorrect — you chose ${wrong}; the answer is ${right}.`);

    // The editor opens over the question, prefilled from its key.
    await app.click('Make a flashcard');
    await app.waitForText('Save card');
    const front = await app.valueOf('Front');
    expect(front).toContain('{{c1::');
    expect(await app.valueOf('Back')).toContain(question.objective.slice(0, 30));
    await app.waitForText('One cloze card (c1).');
    await shots(app, 'card-editor');
    await app.click('Save card');
    await app.waitForText('Card saved to this QBank’s deck.');
    await app.click('Done');
    const [card] = await cardsOf(service, token);
    expect(card).toMatchObject({ questionId: question.id, state: 'new', reps: 0 });

    // Review: Space shows the back and its four grades, 3 is Good.
    await app.open(FLASHCARDS);
    expect(await queueSettled(app)).toBe('card');
    expect(await app.text()).toContain('[…]');
    await shots(app, 'queue');
    await app.press(' ');
    await app.waitUntilPage(`return !!document.querySelector('[aria-label="Grade this card"]');`);
    const names = await gradeButtons(app);
    expect(names.map((n) => n.split(',')[0].trim())).toEqual(['Again', 'Hard', 'Good', 'Easy']);
    for (const name of names) expect(name).toMatch(/^\w+ , next in [\d.]+(s|m|h|d|mo|y)$/);
    await shots(app, 'back-shown');
    await app.press('3');
    await expect.poll(async () => (await cardsOf(service, token))[0].reps, { timeout: 10_000 }).toBe(1);

    // Ctrl+Z takes it back: the service has the card as it was, and the front is shown again.
    await queueSettled(app);
    await app.pressWith(CONTROL, 'z');
    await expect
      .poll(async () => (await cardsOf(service, token))[0], { timeout: 10_000 })
      .toMatchObject({
        state: 'new',
        reps: 0,
      });
    expect(await queueSettled(app)).toBe('card');

    // Good until the day's queue is empty: the learning steps bring it back first.
    expect(await goodUntilDone(app)).toBeGreaterThanOrEqual(1);
    await app.waitForText('Tomorrow:');
    await shots(app, 'finished');
    const graduated = (await cardsOf(service, token))[0];
    expect(graduated.state).toBe('review');

    await app.open(`${FLASHCARDS}&view=figures`);
    await app.waitForText('Cards by state');
    await shots(app, 'figures');

    // As many days on as the card's interval: it is due again.
    const days = Math.max(1, Math.ceil((Date.parse(graduated.due) - Date.now()) / DAY_MS));
    fs.writeFileSync(clockFile, String(days * DAY_MS));
    await app.open(FLASHCARDS);
    expect(await queueSettled(app)).toBe('card');

    // A new start of the program finds the card and its schedule as they were.
    const next = await app.restart();
    await next.waitForPath('/dashboard');
    await next.open(FLASHCARDS);
    expect(await queueSettled(next)).toBe('card');
    await next.open(`${FLASHCARDS}&view=cards`);
    await next.waitForText('1 in all');
    expect((await cardsOf(service, token))[0]).toMatchObject({ state: 'review', reps: graduated.reps });
    fs.rmSync(path.dirname(clockFile), { recursive: true, force: true });
  }, 240_000);

  test('a grade made while the service is down is kept and arrives once when it is back', async ({ app, service }) => {
    await signInNewAccount(app, service);
    const token = await tokenOf(app);
    await addStep2(service, token);
    const made = await service.api(
      'POST',
      '/api/qbanks/tarnwick-step-2/cards',
      { front: 'Loop diuretics block {{c1::NKCC2}}', back: '', tags: ['renal'] },
      token,
    );
    expect(made.status).toBe(201);
    await app.open(FLASHCARDS);
    expect(await queueSettled(app)).toBe('card');

    await service.halt();
    await app.press(' ');
    await app.waitUntilPage(`return !!document.querySelector('[aria-label="Grade this card"]');`);
    await app.press('4');
    await app.waitForText('your grades are kept on this device');
    // Kept with its review id, and the card is not shown again meanwhile.
    const kept = await app.run<string | null>(
      `return Object.keys(localStorage).filter((k) => k.startsWith('vornkeldra.flashcards.grades.v1:'))
        .map((k) => localStorage.getItem(k)).join('');`,
    );
    expect(JSON.parse(kept!)).toMatchObject([{ cardId: made.json.cards[0].id, grade: 4 }]);
    expect(await queueSettled(app)).toBe('done');

    await service.startAgain();
    await app.waitForNoText('your grades are kept on this device', 20_000);
    const settings = await service.api('GET', '/api/qbanks/tarnwick-step-2/cards/settings', undefined, token);
    expect(settings.json.reviewCount).toBe(1);
    expect((await cardsOf(service, token))[0]).toMatchObject({ state: 'review', reps: 1 });
    expect(await app.run('return localStorage.length;')).toBeGreaterThan(0);
    expect(
      await app.run(`return Object.keys(localStorage).some((k) => k.startsWith('vornkeldra.flashcards.grades'));`),
    ).toBe(false);
    await app.waitForText(DONE);
  }, 120_000);

  test('a second device signs in while the queue is open: the app goes to the sign-in screen', async ({
    app,
    service,
  }) => {
    const me: NewAccount = await signInNewAccount(app, service);
    const token = await tokenOf(app);
    await addStep2(service, token);
    await service.api('POST', '/api/qbanks/tarnwick-step-2/cards', { front: 'Q', back: 'A', tags: [] }, token);
    await app.open(FLASHCARDS);
    expect(await queueSettled(app)).toBe('card');

    const laptop = await service.api('POST', '/api/auth/login', {
      emailOrUsername: me.username,
      password: me.password,
      deviceId: randomUUID(),
      deviceLabel: 'Laptop',
    });
    expect(laptop.status).toBe(200);
    await app.press(' ');
    await app.waitUntilPage(`return !!document.querySelector('[aria-label="Grade this card"]');`);
    await app.press('3');
    await app.waitForPath('/auth');
    await app.waitForText('You were signed out because this account was used on another device.');
  }, 120_000);
});
