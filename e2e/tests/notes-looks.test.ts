// The notes screens as a learner sees them, at 900 and 600 px: the editor beside a
// question in review (a sheet over the bottom of a narrow window), the Notes section
// with a search and its marked matches, the view of a note changed elsewhere, and the
// question before signing out with a note not yet sent. The
// stub plays the study service with a short history and a few notes.
import type { App } from '../lib/app.ts';
import { describe, expect, test } from '../lib/fixtures.ts';
import { FakeNotes } from '../lib/notes.ts';
import { signInAgainstStub } from '../lib/qbank.ts';
import { FakeStudy } from '../lib/study.ts';

const WIDTHS = [900, 600];

async function shoot(app: App, name: string): Promise<void> {
  for (const width of WIDTHS) {
    await app.resize(width, 640);
    await app.screenshot(`notes/${name}-${width}x640`);
    expect(
      await app.run('return document.documentElement.scrollWidth <= window.innerWidth;'),
      `${name} at ${width}`,
    ).toBe(true);
  }
  await app.resize(900, 640);
}

const saveState = (app: App) =>
  app.run<string | null>(`return document.querySelector('[data-save-state]')?.textContent.trim() ?? null;`);

describe('notes screens', () => {
  test('editor beside a question, the section searched, and a conflict, at 900 and 600 px', async ({ app, stub }) => {
    const study = new FakeStudy(stub);
    const ended = study.addEnded('tutor', [true, false, true, false, true], '2026-12-14T07:45:00Z');
    const notes = new FakeNotes(stub, study.bank);
    const [q1, q2, q4] = [ended.items[0].q, ended.items[1].q, ended.items[3].q];
    notes.add('Free note: the **hypokalemia** checklist\n\n- U waves\n- weakness', null);
    notes.add(`Missed: ${q2.objective}\n\nHypokalemia & "renal" loss <b>not</b> HTML.`, q2.id);
    notes.add('Ménière triad: vertigo, tinnitus, hearing loss.', q4.id);
    await signInAgainstStub(app, stub);

    await app.open('/qbank/tarnwick-step-2?section=notes');
    await app.waitForText(q2.id);
    await shoot(app, 'section');
    await app.fill('Search notes', 'hypok');
    await app.waitUntilPage(`return document.querySelectorAll('[data-note-id]').length === 2;`);
    expect(
      await app.run<string[]>(`return [...document.querySelectorAll('mark.vk-match')].map((m) => m.textContent);`),
    ).toEqual(['Hypokalemia', 'hypokalemia']);
    // What the note says about HTML stays text.
    expect(await app.text()).toContain('<b>not</b> HTML');
    await shoot(app, 'section-search');

    // Review marks the questions with a note; the editor opens beside the question.
    await app.open(`/qbank/tarnwick-step-2/test/${ended.id}/review?n=1`);
    await app.waitForText('Review: question 1 of 5');
    await app.waitUntilPage(
      `return document.querySelectorAll('nav[aria-label="Questions"] [data-noted]').length === 2;`,
    );
    await app.click('Note');
    await app.waitUntilPage(`return document.activeElement?.matches('textarea[data-note-text]');`);
    await app.type('Note text', `Got ${q1.id} right by ruling out the *distractors*.`);
    await expect.poll(() => saveState(app), { timeout: 15_000 }).toBe('Saved');
    await shoot(app, 'editor-beside-question');
    await app.click('Preview');
    await app.waitUntilPage(`return !!document.querySelector('[data-note-preview] em');`);
    await shoot(app, 'editor-preview');

    // A second edit elsewhere, then the learner types on: both texts side by side.
    await app.open(`/qbank/tarnwick-step-2/test/${ended.id}/review?n=2`);
    await app.click('Note (this question has one)');
    await app.waitUntilPage(`return !!document.querySelector('textarea[data-note-text]')?.value;`);
    notes.editElsewhere(notes.notes[1].id, 'Rewritten on the phone: think renal loss first.');
    await app.type('Note text', ' And check Mg.');
    await app.waitForText('This note was changed elsewhere');
    await shoot(app, 'conflict');

    // Until the learner chooses, the text is not on the service: signing out asks first.
    await app.open('/dashboard');
    await app.click('Account menu');
    await app.click('Sign out');
    await app.waitForText('Sign out with unsaved notes?');
    expect(await app.text()).toContain('1 note has not reached the service yet.');
    await shoot(app, 'sign-out-asks');
    await app.click('Stay signed in');
    await app.waitForNoText('Sign out with unsaved notes?');
    expect(await app.path()).toBe('/dashboard');
  });
});
