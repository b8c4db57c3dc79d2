// Notes against the real reference service: a note written beside a missed question and
// saved as it is typed, found again after a restart in review and in the Notes section,
// searched by a word's start; typed while the service is away and saved once when it is
// back; a second edit elsewhere shown beside the learner's own; all of it by keyboard;
// and every note exported through the save dialog, which the test build lets the
// environment answer (VK_TEST_SAVE_DIALOG: the chosen path, or "cancel").
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { App } from '../lib/app.ts';
import { axeFindings, describeFindings } from '../lib/axe.ts';
import { focused, tabTo } from '../lib/dashboard.ts';
import { describe, expect, test } from '../lib/fixtures.ts';
import { signInNewAccount, storedSession } from '../lib/people.ts';
import { ReferenceService } from '../lib/service.ts';
import { createTutorTest, currentQuestion, readBank } from '../lib/study.ts';

const bank = readBank('tarnwick-step-2');
const SLUG = 'tarnwick-step-2';
const NOTES = `/qbank/${SLUG}?section=notes`;

async function ownStep2(app: App, service: ReferenceService): Promise<string> {
  const token = (await storedSession(app))!.accessToken as string;
  const catalog = await service.api('GET', '/api/catalog/qbanks', undefined, token);
  const item = catalog.json.qbanks.find((q: { slug: string }) => q.slug === SLUG);
  expect((await service.api('POST', `/api/downloads/qbanks/${item.id}`, undefined, token)).status).toBe(200);
  return token;
}

/** A tutor test of two questions, open on its first, answered wrong by keyboard. */
async function missFirstQuestion(app: App, service: ReferenceService) {
  await signInNewAccount(app, service);
  const token = await ownStep2(app, service);
  const testId = (await createTutorTest(service, token)).json.id as string;
  await app.open(`/qbank/${SLUG}/test/${testId}?n=1`);
  const shown = await currentQuestion(app, bank);
  await app.press(shown.wrong.toLowerCase());
  await app.press('\uE007');
  await app.waitForText(`Incorrect — you chose ${shown.wrong}`);
  return { token, testId, questionId: shown.question.id };
}

/** Opens the note beside the question once the key's smooth scroll has come to rest. */
async function openNote(app: App, label = 'Note'): Promise<void> {
  await expect
    .poll(async () => {
      const before = await app.run<number>('return scrollY;');
      await new Promise((resolve) => setTimeout(resolve, 250));
      return before === (await app.run<number>('return scrollY;'));
    })
    .toBe(true);
  await app.click(label);
  await app.waitUntilPage(`return document.activeElement?.matches('textarea[data-note-text]');`);
}

const saveState = (app: App) =>
  app.run<string | null>(`return document.querySelector('[data-save-state]')?.textContent.trim() ?? null;`);

const noteField = (app: App) =>
  app.run<string | null>(`return document.querySelector('textarea[data-note-text]')?.value ?? null;`);

async function notesOf(service: ReferenceService, token: string, query = '') {
  const answer = await service.api('GET', `/api/qbanks/${SLUG}/notes${query}`, undefined, token);
  expect(answer.status).toBe(200);
  return answer.json.notes as { id: number; questionId: string | null; text: string; version: number }[];
}

describe.skipIf(!ReferenceService.available())('notes', () => {
  test('a note on a missed question is saved as typed and found after a restart', async ({ app, service }) => {
    await app.resize(900, 640);
    const { token, testId, questionId } = await missFirstQuestion(app, service);
    await openNote(app);
    await app.type('Note text', 'Missed it: **hypokalemia** flattens T waves; see Ménière too.');
    await expect.poll(() => saveState(app), { timeout: 15_000 }).toBe('Saved');
    await app.screenshot('notes/editor-beside-question-900');
    expect(describeFindings(await axeFindings(app, 'the note beside a question'))).toBe('');
    await app.resize(600, 640);
    await app.screenshot('notes/editor-beside-question-600');
    await app.resize(900, 640);
    const saved = await notesOf(service, token);
    expect(saved).toMatchObject([{ questionId, version: 1 }]);
    expect(saved[0].text).toContain('hypokalemia');

    expect((await service.api('POST', `/api/tests/${testId}/end`, undefined, token)).status).toBe(200);
    const next = await app.restart();
    await next.open(`/qbank/${SLUG}/test/${testId}/results`);
    await next.waitForText('Review every question');
    await next.waitUntilPage(`return !!document.querySelector('[data-noted]');`);
    await next.open(`/qbank/${SLUG}/test/${testId}/review?n=1`);
    await next.waitForText('Review: question 1 of 2');
    await next.waitUntilPage(
      `return [...document.querySelectorAll('nav[aria-label="Questions"] a')][0]?.getAttribute('aria-label')?.includes('has a note');`,
    );
    await next.click('Note (this question has one)');
    await expect.poll(() => noteField(next)).toContain('flattens T waves');

    await next.open(NOTES);
    await next.waitForText(questionId);
    expect(await next.text()).toContain('Missed it:');
    // A word's start, with another case and no accent, finds it and is marked.
    await next.fill('Search notes', 'HYPOKAL menie');
    await next.waitUntilPage(`return document.querySelectorAll('mark.vk-match').length === 2;`);
    expect(
      await next.run<string[]>(`return [...document.querySelectorAll('mark.vk-match')].map((m) => m.textContent);`),
    ).toEqual(['hypokalemia', 'Ménière']);
    await next.screenshot('notes/section-search-900');
    expect(describeFindings(await axeFindings(next, 'the Notes section searched'))).toBe('');
    await next.resize(600, 640);
    await next.screenshot('notes/section-search-600');
    await next.fill('Search notes', 'zebra');
    await next.waitForText('No note matches “zebra”');

    // From the notebook back to the question, in review.
    await next.fill('Search notes', 'flattens');
    await next.waitForText('1 note matches');
    await next.click(`Open in review: question ${questionId}`);
    await next.waitForText('Review: question 1 of 2');
    expect(await next.path()).toBe(`/qbank/${SLUG}/test/${testId}/review`);
  });

  test('typed while the service is away: "Not saved — retrying", then saved once', async ({ app, service }) => {
    const { token, questionId } = await missFirstQuestion(app, service);
    await openNote(app);
    await service.halt();
    await app.type('Note text', 'written offline');
    await expect.poll(() => saveState(app), { timeout: 15_000 }).toBe('Not saved — retrying');
    // Kept on the device meanwhile, under the account.
    expect(await app.run<string>(`return Object.keys(localStorage).join(' ');`)).toMatch(/vornkeldra\.notes\.unsent/);

    await service.startAgain();
    await expect.poll(() => saveState(app), { timeout: 45_000 }).toBe('Saved');
    const saved = await notesOf(service, token);
    expect(saved).toMatchObject([{ questionId, text: 'written offline', version: 1 }]);
  });

  test('a note changed elsewhere shows both texts, and the learner keeps both', async ({ app, service }) => {
    await app.resize(900, 640);
    const { token } = await missFirstQuestion(app, service);
    await openNote(app);
    await app.type('Note text', 'mine');
    await expect.poll(() => saveState(app), { timeout: 15_000 }).toBe('Saved');
    const [note] = await notesOf(service, token);
    const elsewhere = await service.api('PUT', `/api/notes/${note.id}`, { text: 'from my phone', version: 1 }, token);
    expect(elsewhere.status).toBe(200);

    await app.type('Note text', ' and more');
    await app.waitForText('This note was changed elsewhere');
    const both = await app.run<string[]>(
      `return ['mine', 'theirs'].map((s) => document.querySelector('[data-conflict=' + s + ']').textContent);`,
    );
    expect(both).toEqual(['mine and more', 'from my phone']);
    await app.screenshot('notes/conflict-900');
    expect(describeFindings(await axeFindings(app, 'the conflict view'))).toBe('');
    await app.resize(600, 640);
    await app.screenshot('notes/conflict-600');

    await app.click('Keep both');
    await expect.poll(() => saveState(app), { timeout: 15_000 }).toBe('Saved');
    const [kept] = await notesOf(service, token);
    expect(kept).toMatchObject({ text: 'from my phone\n\nmine and more', version: 3 });
  });

  test('the Notes section by keyboard only: write, search, delete and undo', async ({ app, service }) => {
    await signInNewAccount(app, service);
    const token = await ownStep2(app, service);
    await app.open(NOTES);
    await app.waitForText('No notes yet');

    await tabTo(app, 'New note');
    await app.press('\uE007');
    await app.waitUntilPage(`return document.activeElement?.matches('textarea[data-note-text]');`);
    await app.press('R');
    for (const key of 'enal tubular acidosis type 1') await app.press(key);
    await expect.poll(() => saveState(app), { timeout: 15_000 }).toBe('Saved');
    await app.press('\uE00C'); // Escape closes the editor
    await app.waitForText('Renal tubular acidosis type 1');

    await tabTo(app, 'Search notes');
    for (const key of 'tub') await app.press(key);
    await app.waitUntilPage(`return document.querySelector('mark.vk-match')?.textContent === 'tubular';`);

    await tabTo(app, 'Delete note Renal tubular acidosis type 1');
    await app.press('\uE007');
    await app.waitForText('Note deleted.');
    expect(await focused(app)).toBe('Undo');
    expect(await notesOf(service, token)).toEqual([]);
    await app.press('\uE007');
    await app.waitForNoText('Note deleted.');
    await expect
      .poll(async () => (await notesOf(service, token)).map((n) => n.text))
      .toEqual(['Renal tubular acidosis type 1']);
  });

  test('"Export notes…" writes every note to the file chosen in the save dialog', async ({ launch, service }) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-notes-export-'));
    const chosen = path.join(dir, 'my notes.md');
    try {
      const app = await launch({ env: { VK_TEST_SAVE_DIALOG: chosen } });
      await signInNewAccount(app, service);
      const token = await ownStep2(app, service);
      for (const body of [{ text: 'Free: **RTA 1** acidosis' }, { text: 'On a question', questionId: 's2-001' }]) {
        expect((await service.api('POST', `/api/qbanks/${SLUG}/notes`, body, token)).status).toBe(201);
      }
      await app.open(NOTES);
      await app.waitForText('On a question');
      await app.click('Export notes…');
      await app.waitForText('Exported 2 notes to my notes.md.');
      const file = fs.readFileSync(chosen, 'utf8');
      expect(file).toMatch(/^# Tarnwick Step 2 — notes\n\n2 notes, newest edit first\./);
      expect(file.indexOf('## Question s2-001')).toBeLessThan(file.indexOf('## Free: RTA 1 acidosis'));
      expect(file).toContain('Free: **RTA 1** acidosis');
      // Only the chosen file, written whole: no temporary file is left beside it.
      expect(fs.readdirSync(dir)).toEqual(['my notes.md']);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
