// The QBank mini-app: a QBank's own frame with its accent, badge and section
// tabs, the unknown-QBank page and the sign-in guard. The stub stands in for the
// study service so a test can see that each section asks it only for its own data.
import { describe, expect, test } from '../lib/fixtures.ts';
import { sawText, watchForText } from '../lib/dashboard.ts';
import { signInNewAccount, storedSession } from '../lib/people.ts';
import { SESSION_CHECK, accentDefinitions, currentTabs, readMiniApp, signInAgainstStub } from '../lib/qbank.ts';
import { ReferenceService } from '../lib/service.ts';
import { FakeLibrary } from '../lib/library.ts';
import { FakeNotes } from '../lib/notes.ts';
import { reply, type StubService } from '../lib/stub.ts';
import { FakeStudy } from '../lib/study.ts';

const GLOW =
  'radial-gradient(ellipse at top left, color-mix(in srgb, var(--qb-accent) 22%, transparent), transparent 50%), #020617';

const NO_FILL = 'rgba(0, 0, 0, 0)';

const sentTo = (r: { method: string; path: string }) => `${r.method} ${r.path}`;

/** A deck with nothing due: the Flashcards section opens on the end of the day. */
function emptyDeck(stub: StubService, slug = 'tarnwick-step-2'): void {
  stub.on(
    `GET /api/qbanks/${slug}/cards/queue`,
    reply.json({ cards: [], counts: { new: 0, learning: 0, review: 0 }, tomorrow: 0 }),
  );
}

describe('QBank mini-app', () => {
  test('Tarnwick Step 2 opens on its dashboard, in its own blue', async ({ app, stub }) => {
    new FakeStudy(stub);
    await signInAgainstStub(app, stub);
    await app.open('/qbank/tarnwick-step-2');
    await app.waitForText('Create a test');
    const dashboard = await readMiniApp(app);
    expect(dashboard).toMatchObject({
      title: 'Tarnwick Step 2',
      tagline: 'Clinical — empty shell ready for content.',
      badge: { text: '2', background: 'rgb(37, 99, 235)' },
      headings1: ['Tarnwick Step 2'],
      accentBoxes: 1,
      accent: '#2563eb',
      glow: GLOW,
      accentAboveFrame: false,
      navLabel: 'QBank sections',
    });
    expect(currentTabs(dashboard)).toEqual(['Dashboard']);

    new FakeLibrary(stub);
    await app.click('Medical library');
    await app.waitForText('Hyperkalemia');
    const view = await readMiniApp(app);

    expect(view).toMatchObject({
      title: 'Tarnwick Step 2',
      tagline: 'Clinical — empty shell ready for content.',
      badge: { text: '2', background: 'rgb(37, 99, 235)' },
      headings1: ['Tarnwick Step 2'],
      accentBoxes: 1,
      accent: '#2563eb',
      glow: GLOW,
      accentAboveFrame: false,
      navLabel: 'QBank sections',
      heading: 'Medical library',
    });
    // Every tab names its section, Dashboard's too; only the current one has a fill.
    expect(view.tabs.map(({ label, href, current }) => ({ label, href, current }))).toEqual([
      { label: 'Dashboard', href: '/qbank/tarnwick-step-2?section=dashboard', current: false },
      { label: 'Stats', href: '/qbank/tarnwick-step-2?section=stats', current: false },
      { label: 'Medical library', href: '/qbank/tarnwick-step-2?section=library', current: true },
      { label: 'Flashcards', href: '/qbank/tarnwick-step-2?section=flashcards', current: false },
      { label: 'Notes', href: '/qbank/tarnwick-step-2?section=notes', current: false },
    ]);
    expect(view.tabs.map((t) => t.looksSelected)).toEqual([false, false, true, false, false]);
    expect(view.tabs.filter((t) => !t.current).map((t) => t.background)).toEqual(Array(4).fill(NO_FILL));
    expect(await app.text()).toContain('← Vorn Keldra');
  });

  test('a tab changes the section in place; each section asks the service only for its own data', async ({
    app,
    stub,
  }) => {
    new FakeStudy(stub);
    new FakeNotes(stub, []);
    emptyDeck(stub);
    await signInAgainstStub(app, stub);
    await app.open('/qbank/tarnwick-step-2?section=notes');
    await app.waitForText('No notes yet');
    // Signing in, the library it lands on, the session check as the document started, and the notes.
    const expected = [
      'POST /api/auth/login',
      'GET /api/downloads',
      SESSION_CHECK,
      'GET /api/qbanks/tarnwick-step-2/notes',
    ];
    expect(stub.requests.map(sentTo).filter((r) => !expected.includes(r))).toEqual([]);
    expect(stub.requestsTo(SESSION_CHECK)).toHaveLength(1);
    expect(currentTabs(await readMiniApp(app))).toEqual(['Notes']);
    let sent = stub.requests.length;
    await app.run(`window.__qbankFrame = [...document.querySelectorAll('[style]')]
      .find((e) => e.style.getPropertyValue('--qb-accent'));`);

    await app.click('Flashcards');
    await app.waitForText('All done for today');
    const flashcards = await readMiniApp(app);
    expect(flashcards).toMatchObject({ heading: 'Flashcards', title: 'Tarnwick Step 2' });
    expect(currentTabs(flashcards)).toEqual(['Flashcards']);
    expect(flashcards.tabs.filter((t) => t.looksSelected).map((t) => t.label)).toEqual(['Flashcards']);
    expect(await app.run('return location.pathname + location.search;')).toBe(
      '/qbank/tarnwick-step-2?section=flashcards',
    );
    // The same frame element, never rebuilt, and the document was not reloaded.
    expect(
      await app.run(`const now = [...document.querySelectorAll('[style]')]
        .find((e) => e.style.getPropertyValue('--qb-accent'));
        return now === window.__qbankFrame && now.isConnected;`),
    ).toBe(true);
    const toCards = stub.requests.slice(sent).map(sentTo);
    expect(toCards).toContain('GET /api/qbanks/tarnwick-step-2/cards/queue');
    expect(toCards.filter((r) => !r.startsWith('GET /api/qbanks/tarnwick-step-2/cards'))).toEqual([]);
    sent = stub.requests.length;

    // The Medical library reads its articles from the study service, in the same frame.
    new FakeLibrary(stub);
    await app.click('Medical library');
    await app.waitForText('Hyperkalemia');
    expect(currentTabs(await readMiniApp(app))).toEqual(['Medical library']);
    expect(stub.requests.slice(sent).map(sentTo)).toContain('GET /api/qbanks/tarnwick-step-2/articles');
    expect(await app.run('return window.__qbankFrame.isConnected;')).toBe(true);
    sent = stub.requests.length;

    // Dashboard and Stats draw from the study service, in the same frame.
    await app.click('Stats');
    await app.waitForText('Percent correct by test');
    await app.click('Dashboard');
    await app.waitForText('Create a test');
    expect(currentTabs(await readMiniApp(app))).toEqual(['Dashboard']);
    expect(await app.run('return location.search;')).toBe('?section=dashboard');
    expect(await app.run('return window.__qbankFrame.isConnected;')).toBe(true);
    expect(stub.requests.slice(sent).map(sentTo)).toEqual(
      expect.arrayContaining(['GET /api/qbanks/tarnwick-step-2/performance', 'GET /api/qbanks/tarnwick-step-2/counts']),
    );
  });

  test('an empty, unlisted or wrongly cased section shows the Dashboard section', async ({ app, stub }) => {
    new FakeStudy(stub, 'tarnwick-step-1');
    await signInAgainstStub(app, stub);
    const cases = [
      { query: '?section=', current: ['Dashboard'] },
      { query: '?section=Stats', current: [] },
      { query: '?section=quizzes', current: [] },
      { query: '?section=LIBRARY', current: [] },
    ];
    for (const { query, current } of cases) {
      await app.open(`/qbank/tarnwick-step-1${query}`);
      await app.waitForText('Create a test');
      const view = await readMiniApp(app);
      expect(view.heading, query).toMatch(/^Dashboard\b/);
      expect(currentTabs(view), query).toEqual(current);
      expect(view.tabs.filter((t) => t.background !== NO_FILL).length, query).toBe(current.length);
    }
  });

  test('a slug the registry lacks opens “Unknown QBank”, whose link leads to the library', async ({ app, stub }) => {
    await signInAgainstStub(app, stub);
    // Another text, a QBank only the service knows, and a known slug in another case.
    for (const slug of ['no-such-qbank', 'halden-pharmacology', 'Tarnwick-Step-2']) {
      await app.open(`/qbank/${slug}`);
      await app.waitForText('Unknown QBank');
      expect(await app.run('return [...document.querySelectorAll("h1")].map((h) => h.innerText);'), slug).toEqual([
        'Unknown QBank',
      ]);
      // No mini-app frame around it: no section tabs, and the page is its own one landmark.
      expect(await app.run('return document.querySelectorAll("nav").length;'), slug).toBe(0);
      expect(
        await app.run('return [...document.querySelectorAll("main")].map((m) => m.querySelector("h1")?.innerText);'),
        slug,
      ).toEqual(['Unknown QBank']);
      expect((await accentDefinitions(app)).elements, slug).toEqual([]);
    }
    await app.screenshot('qbank/unknown-900x640');
    await app.click('Back to library');
    await app.waitForPath('/dashboard');
  });

  test('a signed-out learner sees “Redirecting…” and then the sign-in screen', async ({ app }) => {
    await app.open('/qbank/tarnwick-step-1');
    await app.waitForPath('/auth');
    await app.waitForText('Email or username');

    // Entering from another screen, with a watch on what the page shows on the way.
    await watchForText(app, 'Redirecting…');
    await watchForText(app, 'Tarnwick Step 3');
    await app.run(`
      const link = document.createElement('a');
      link.href = '/qbank/tarnwick-step-3?section=notes';
      document.body.append(link);
      link.click();`);
    await app.waitForPath('/auth');
    await app.waitForText('Email or username');
    // The same document all along: the router moved, nothing reloaded.
    expect(await sawText(app, 'Redirecting…')).toBe(true);
    expect(await sawText(app, 'Tarnwick Step 3')).toBe(false);
  });

  test('--qb-accent exists only inside the mini-app and leaves with it', async ({ app, stub }) => {
    const nowhere = { elements: [], rules: [] };
    await app.open('/auth');
    await app.waitForText('Email or username');
    expect(await accentDefinitions(app)).toEqual(nowhere);

    new FakeLibrary(stub, 'tarnwick-step-3');
    await signInAgainstStub(app, stub);
    expect(await accentDefinitions(app)).toEqual(nowhere);
    await app.open('/qbank/tarnwick-step-3?section=library');
    await app.waitForText('Hyperkalemia');
    const inside = await readMiniApp(app);
    expect(inside).toMatchObject({ accentBoxes: 1, accent: '#c2410c', accentAboveFrame: false });
    expect((await accentDefinitions(app)).rules).toEqual([]);

    await app.click('← Vorn Keldra');
    await app.waitForPath('/dashboard');
    await app.waitForNoText('Tarnwick Step 3');
    expect(await accentDefinitions(app)).toEqual(nowhere);
  });
});

describe.skipIf(!ReferenceService.available())('QBank mini-app from the library', () => {
  test('a learner opens owned QBanks from their cards and comes back each time', async ({ app, service }) => {
    await signInNewAccount(app, service);
    const token = (await storedSession(app))!.accessToken;
    // Tarnwick Step 1 and Halden Pharmacology, a QBank this build cannot draw.
    for (const id of [1, 4]) {
      expect((await service.api('POST', `/api/downloads/qbanks/${id}`, undefined, token)).status).toBe(200);
    }
    await app.open('/dashboard');
    await app.waitForText('Halden Pharmacology');

    await app.clickText('Tarnwick Step 1');
    await app.waitForText('Create a test');
    expect(await app.path()).toBe('/qbank/tarnwick-step-1');
    expect(await readMiniApp(app)).toMatchObject({
      title: 'Tarnwick Step 1',
      tagline: 'Foundations — empty shell ready for content.',
      badge: { text: '1', background: 'rgb(13, 148, 136)' },
    });
    await app.click('Medical library');
    // The articles of the bank's sample content.
    await app.waitForText('Hemolytic anemias');
    await app.click('← Vorn Keldra');
    await app.waitForPath('/dashboard');
    await app.waitForText('Halden Pharmacology');

    await app.clickText('Halden Pharmacology');
    await app.waitForText('Unknown QBank');
    expect(await app.path()).toBe('/qbank/halden-pharmacology');
    await app.click('Back to library');
    await app.waitForPath('/dashboard');
    await app.waitForText('Tarnwick Step 1');
  });
});

describe('QBank mini-app looks', () => {
  test('each QBank at 900 × 640, and the header in narrower windows', async ({ app, stub }) => {
    new FakeLibrary(stub, 'tarnwick-step-1');
    new FakeLibrary(stub, 'tarnwick-step-2');
    emptyDeck(stub, 'tarnwick-step-3');
    await signInAgainstStub(app, stub);
    for (const slug of ['tarnwick-step-1', 'tarnwick-step-2', 'tarnwick-step-3']) {
      const flashcards = slug === 'tarnwick-step-3';
      await app.open(`/qbank/${slug}?section=${flashcards ? 'flashcards' : 'library'}`);
      await app.waitForText(flashcards ? 'All done for today' : 'Hyperkalemia');
      await app.session.executeAsyncScript('document.fonts.ready.then(() => arguments[0]());');
      expect(await app.run('return [innerWidth, innerHeight];')).toEqual([900, 640]);
      expect(await app.run(HEADER), slug).toMatchObject({ sidePadding: 24, wrapped: false, tabsScroll: false });
      await app.screenshot(`qbank/${slug}-900x640`);
    }

    // Tarnwick Step 1 has the longest tagline. Below 40rem the side padding narrows;
    // the top row still fits at 600, wraps once it cannot, and then cuts the tagline.
    await app.open('/qbank/tarnwick-step-1?section=library');
    await app.waitForText('Hyperkalemia');
    const narrow = [
      { width: 600, sidePadding: 16, wrapped: false, tabsScroll: false, taglineCut: false },
      { width: 420, sidePadding: 16, wrapped: true, tabsScroll: true, taglineCut: false },
      { width: 300, sidePadding: 16, wrapped: true, tabsScroll: true, taglineCut: true },
    ];
    for (const { width, ...expected } of narrow) {
      await app.resize(width, 640);
      await app.waitUntilPage(`return innerWidth === ${width};`);
      expect(await app.run(HEADER), `${width} px`).toEqual({
        ...expected,
        oneLine: true,
        titleTop: expect.any(Number),
      });
      await app.screenshot(`qbank/tarnwick-step-1-${width}x640`);
    }
  });
});

/** How the header's top row and the tab strip are laid out right now. */
const HEADER = String.raw`
const h1 = document.querySelector('h1');
const tagline = h1.nextElementSibling;
const back = [...document.querySelectorAll('a')].find((a) => a.innerText.trim() === '← Vorn Keldra');
const strip = document.querySelector('nav[aria-label="QBank sections"]').firstElementChild;
const cutOnOneLine = (el) => {
  const s = getComputedStyle(el);
  return s.whiteSpace === 'nowrap' && s.textOverflow === 'ellipsis' && s.overflow === 'hidden';
};
return {
  sidePadding: Math.round(back.getBoundingClientRect().left),
  wrapped: h1.getBoundingClientRect().top >= back.getBoundingClientRect().bottom,
  titleTop: h1.getBoundingClientRect().top,
  tabsScroll: strip.scrollWidth > strip.clientWidth && getComputedStyle(strip).overflowX === 'auto',
  taglineCut: tagline.scrollWidth > tagline.clientWidth,
  oneLine: cutOnOneLine(h1) && cutOnOneLine(tagline),
};
`;
