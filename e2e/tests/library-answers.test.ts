// The library and its picker against answers the reference service never gives:
// a failing library, a failing catalog or add, and answers that arrive late.
import { setTimeout as sleep } from 'node:timers/promises';
import { describe, expect, loginResult, reply, test } from '../lib/fixtures.ts';
import type { App } from '../lib/app.ts';
import type { StubService } from '../lib/stub.ts';
import {
  cardTitles,
  dialogIsOpen,
  focused,
  menuIsOpen,
  pickerRows,
  sawTextDrawn,
  tabTo,
  watchFramesForText,
} from '../lib/dashboard.ts';
import { FakeStudy } from '../lib/study.ts';
import { signIn } from '../lib/people.ts';

const qbank = (id: number, title: string) => ({
  id,
  slug: `tarnwick-step-${id}`,
  title,
  description: `${title}, one line about it.`,
  accent: '#2563eb',
});
const STEP_1 = qbank(1, 'Tarnwick Step 1');
const STEP_3 = qbank(3, 'Tarnwick Step 3');

async function signInAtStub(app: App, stub: StubService): Promise<void> {
  stub.on('POST /api/auth/login', reply.json(loginResult()));
  await app.open('/auth');
  await signIn(app, 'ada', 'secret-password');
}

describe('library with unusual answers', () => {
  test('a failed library load shows its line on every tab, with the empty QBanks under it', async ({ app, stub }) => {
    stub.on('GET /api/downloads', reply.error(503, 'The library is resting.'));
    await signInAtStub(app, stub);
    await app.waitForText('The library is resting.');
    expect(await app.text()).toContain('It’s empty here — add a QBank from the server.');
    for (const tab of ['Books', 'Videos', 'Stats']) {
      await app.selectTab(tab);
      expect(await app.text()).toContain('The library is resting.');
    }
  });

  test('a failed catalog fetch and a failed add show their messages in the dialog', async ({ app, stub }) => {
    stub.on('GET /api/downloads', reply.json({ qbanks: [] }));
    stub.on(
      'GET /api/catalog/qbanks',
      reply.error(500, 'The catalog is being rebuilt.'),
      reply.json({ qbanks: [STEP_1, STEP_3] }),
    );
    stub.on('POST /api/downloads/qbanks/3', reply.error(507, 'No room left for Tarnwick Step 3.'));
    await signInAtStub(app, stub);
    await app.waitForText('It’s empty here — add a QBank from the server.');

    await app.click('Add');
    await app.waitForText('The catalog is being rebuilt.');
    await app.click('Close');

    await app.click('Add');
    await app.waitForText('Tarnwick Step 3');
    await app.clickText('Tarnwick Step 3');
    await app.waitForText('No room left for Tarnwick Step 3.');
    expect(await dialogIsOpen(app)).toBe(true);
    expect(await pickerRows(app)).toEqual([]);
    expect(await app.text()).not.toContain('Tarnwick Step 1');
    expect(await cardTitles(app)).toEqual([]);
    await app.screenshot('library-answers/add-failed');

    // The next opening fetches again and shows the list.
    await app.click('Close');
    await app.click('Add');
    await app.waitForText('Tarnwick Step 1');
    expect(await pickerRows(app)).toEqual(['Tarnwick Step 1', 'Tarnwick Step 3']);
    expect(stub.requestsTo('GET /api/catalog/qbanks')).toHaveLength(3);
  });

  test('a slow catalog answer arriving after the picker reopened for another kind is set aside', async ({
    app,
    stub,
  }) => {
    stub.on('GET /api/downloads', reply.json({ qbanks: [] }));
    stub.on('GET /api/catalog/qbanks', reply.delayed(2500, reply.json({ qbanks: [STEP_1, STEP_3] })));
    stub.on('GET /api/catalog/videos', reply.delayed(1000, reply.json({ videos: [] })));
    await signInAtStub(app, stub);
    await app.waitForText('It’s empty here — add a QBank from the server.');

    await app.click('Add');
    await app.waitForText('Connecting to server…');
    await app.click('Close');
    await app.selectTab('Videos');
    await app.click('Add');
    await app.waitForText('It’s empty here on the server — nothing to add yet.');
    // Past the moment the QBank catalog answered.
    const asked = stub.requestsTo('GET /api/catalog/qbanks')[0].at;
    await sleep(Math.max(0, asked + 3500 - Date.now()));
    expect(await app.text()).toContain('Add Video');
    expect(await pickerRows(app)).toEqual([]);
    expect(await app.text()).toContain('It’s empty here on the server — nothing to add yet.');
  });

  test('going to a QBank and back brings each screen with its data, and a slow answer still shows its loading state', async ({
    app,
    stub,
  }) => {
    const STEP_2 = qbank(2, 'Tarnwick Step 2');
    const counts = 'GET /api/qbanks/tarnwick-step-2/counts';
    new FakeStudy(stub, 'tarnwick-step-2');
    stub.on('GET /api/downloads', reply.json({ qbanks: [STEP_2] }));
    await signInAtStub(app, stub);
    await app.waitForText(STEP_2.description);

    // A quick service: the dashboard is asked for once, while the navigation runs, and
    // the library comes back with its card and no frame that says it is loading.
    await app.clickText(STEP_2.description);
    await app.waitForText('Create test');
    expect(stub.requestsTo(counts)).toHaveLength(1);
    expect(stub.requestsTo('GET /api/qbanks/tarnwick-step-2/tests')).toHaveLength(1);
    await watchFramesForText(app, 'Loading library…');
    await app.click('← Vorn Keldra');
    await app.waitForText(STEP_2.description);
    expect(await sawTextDrawn(app, 'Loading library…')).toBe(false);

    // A slow one: neither screen waits for it. The QBank opens before its figures, and
    // the library says it is loading until its answer comes.
    stub.on(counts, reply.delayed(2000, reply.error(503, 'Counting takes a while.')));
    stub.on('GET /api/downloads', reply.delayed(2000, reply.json({ qbanks: [STEP_2] })));
    await app.clickText(STEP_2.description);
    await app.waitForText('Build a test, pick up a suspended one, or review what you did.');
    expect(await app.text()).not.toContain('Create test');
    await app.click('← Vorn Keldra');
    await app.waitForText('Loading library…');
    await app.waitForText(STEP_2.description);
    expect(stub.requestsTo('GET /api/downloads')).toHaveLength(3);
  });

  test('the library works from the keyboard alone', async ({ app, stub }) => {
    const ENTER = '\uE007';
    stub.on('GET /api/downloads', reply.json({ qbanks: [] }), reply.json({ qbanks: [STEP_3] }));
    stub.on('GET /api/catalog/qbanks', reply.json({ qbanks: [STEP_1, STEP_3] }));
    stub.on('POST /api/downloads/qbanks/3', reply.json({ qbank: STEP_3 }));
    await signInAtStub(app, stub);
    await app.waitForText('It’s empty here — add a QBank from the server.');

    await tabTo(app, 'Books');
    await app.press(ENTER);
    await app.waitForText('Add a book from the server when available.');
    await tabTo(app, 'QBanks');
    await app.press(ENTER);

    await tabTo(app, 'Add');
    await app.press(ENTER);
    await app.waitForText('Tarnwick Step 3');
    await tabTo(app, `3 Tarnwick Step 3 ${STEP_3.description} Add`);
    await app.press(ENTER);
    await app.waitUntilPage(`return document.querySelector('[role=dialog]') === null;`);
    expect(await cardTitles(app)).toEqual(['Tarnwick Step 3']);
    // Back where the learner was before the dialog.
    expect(await focused(app)).toBe('Add');

    await tabTo(app, 'Account menu');
    await app.press(ENTER);
    expect(await menuIsOpen(app)).toBe(true);
    await tabTo(app, 'App settings');
    await app.press(ENTER);
    await app.waitForPath('/dashboard/settings');
    await tabTo(app, '← Back to library');
    await app.press(ENTER);
    await app.waitForPath('/dashboard');
    await app.waitForText('Tarnwick Step 3');

    await tabTo(app, `QBANK Tarnwick Step 3 ${STEP_3.description}`);
    await app.press(ENTER);
    await app.waitForPath('/qbank/tarnwick-step-3');
  });
});
