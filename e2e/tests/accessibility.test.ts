// Every screen of the app checked by axe-core inside the real webview: no serious or
// critical finding anywhere, from the sign-in screen to a test's review. Each finding is
// printed with its rule, the elements it names and axe's summary of the fault.
import { axeFindings, describeFindings, type Finding } from '../lib/axe.ts';
import { menuIsOpen } from '../lib/dashboard.ts';
import { describe, expect, test } from '../lib/fixtures.ts';
import { signInNewAccount, storedSession } from '../lib/people.ts';
import { ReferenceService } from '../lib/service.ts';
import { clickOption, createTutorTest, currentQuestion, readBank } from '../lib/study.ts';

const QBANK = '/qbank/tarnwick-step-2';
const bank = readBank('tarnwick-step-2');

describe.skipIf(!ReferenceService.available())('accessibility of every screen', () => {
  test('axe-core finds nothing serious or critical', async ({ app, service }) => {
    const findings: Finding[] = [];
    const check = async (screen: string, shot?: string) => {
      findings.push(...(await axeFindings(app, screen)));
      if (shot) await app.screenshot(`accessibility/${shot}`);
    };
    const visit = async (path: string, ready: string, screen: string) => {
      await app.open(path);
      await app.waitForText(ready);
      await check(screen);
    };

    await visit('/auth', 'Email or username', 'sign-in');
    await app.selectTab('Sign up');
    await app.waitForText('Graduation year');
    await check('sign-up');
    await visit('/no-such-page', 'Not Found', '404');

    await signInNewAccount(app, service);
    await app.waitForText('It’s empty here');
    await check('library, empty', 'library-empty');
    await app.click('Add');
    await app.waitForText('Tarnwick Step 2');
    await check('the open picker', 'picker');
    await app.clickText('Tarnwick Step 2');
    await app.waitUntilPage(`return document.querySelector('[role=dialog]') === null;`);
    await app.waitUntilPage(`return document.querySelectorAll('[role=tabpanel] li button').length > 0;`);
    await check('library, with cards', 'library-cards');
    await app.click('Account menu');
    await app.waitUntilPage('return document.querySelector("[role=menu]") !== null;');
    expect(await menuIsOpen(app)).toBe(true);
    await check('the open menu', 'menu');

    await visit('/dashboard/profile', 'Profile update', 'profile');
    await visit('/dashboard/settings', 'App settings', 'App settings');
    await visit('/dashboard/updates', 'Check for update', 'Check for update');
    await visit('/dashboard/about', 'About the app', 'About the app');
    await visit('/dashboard/contact', 'Contact us', 'Contact us');
    await visit('/dashboard/feedback', 'Feedback', 'Feedback');
    await app.screenshot('accessibility/feedback');

    await visit(QBANK, 'Create a test', 'a QBank’s Dashboard');
    await app.screenshot('accessibility/qbank-dashboard');
    const token = (await storedSession(app))!.accessToken as string;
    const created = await createTutorTest(service, token);
    const id = created.json.id as string;
    await visit(`${QBANK}/test/${id}?n=1`, 'Question 1 of 2', 'a question, not yet answered');
    const { right } = await currentQuestion(app, bank);
    await clickOption(app, right);
    await app.click('Submit');
    await app.waitForText(`Correct — the answer is ${right}.`);
    await check('a question, answered', 'question-answered');
    await app.click('Make a flashcard');
    await app.waitForText('Save card');
    await check('the card editor over an answered question', 'make-a-flashcard');
    await app.click('Cancel');
    await app.waitUntilPage(`return document.querySelector('dialog[open]') === null;`);
    await app.click('End test');
    await app.waitUntilPage(`return document.querySelector('dialog[open]') !== null;`);
    await check('the question before ending a test', 'end-dialog');
    await app.click('Keep going');
    await app.waitUntilPage(`return document.querySelector('dialog[open]') === null;`);
    for (const [key, tool] of [
      ['l', 'the lab values'],
      ['k', 'the calculator'],
      ['?', 'the list of keys'],
    ]) {
      await app.press(key);
      await app.waitUntilPage(`return !!document.querySelector('[role=dialog][data-tool]');`);
      await check(`a question with ${tool} open`);
      await app.press('\uE00C');
      await app.waitUntilPage(`return !document.querySelector('[role=dialog][data-tool]');`);
    }
    expect((await service.api('POST', `/api/tests/${id}/end`, undefined, token)).status).toBe(200);
    await visit(`${QBANK}/test/${id}/results`, 'Review every question', 'results');
    await visit(`${QBANK}/test/${id}/review?n=1`, 'Review: question 1 of 2', 'review');

    await visit(`${QBANK}?section=stats`, 'Unique questions used', 'Stats');
    await visit(
      `${QBANK}?section=library`,
      'The reading behind the questions, by system and subject.',
      'Medical library',
    );
    await visit(`${QBANK}?section=notes`, 'No notes yet', 'Notes');
    const flashcards = `${QBANK}?section=flashcards`;
    await visit(flashcards, 'All done for today', 'Flashcards: the finished queue');
    await visit(`${flashcards}&view=new`, 'Save card', 'Flashcards: a new card');
    await visit(`${flashcards}&view=cards`, 'No cards here yet', 'Flashcards: the card list');
    await visit(`${flashcards}&view=figures`, 'Cards by state', 'Flashcards: the figures');
    await visit(`${flashcards}&view=settings`, 'Desired retention', 'Flashcards: the deck settings');
    await visit('/qbank/no-such-qbank', 'Unknown QBank', 'the unknown QBank');

    if (findings.length > 0) console.log(describeFindings(findings));
    expect(findings.map((f) => `${f.screen}: ${f.rule} on ${f.targets.join(', ')}`)).toEqual([]);
    // Some thirty screens, each loaded and checked in turn, on a shared 2-core machine.
  }, 480_000);
});
