// The session ending under a learner, wherever they are: another device signs in with
// the account, or the service stops knowing the token (401). The next call the screen
// makes is refused, and the app must leave for the sign-in screen — from the library and
// from every QBank screen alike — saying why when another device took the session.
import { randomUUID } from 'node:crypto';
import type { App } from '../lib/app.ts';
import { sawText, watchForText } from '../lib/dashboard.ts';
import { describe, expect, test } from '../lib/fixtures.ts';
import { newAccount, signIn, storedSession, type NewAccount } from '../lib/people.ts';
import { ReferenceService } from '../lib/service.ts';
import { clickOption, createTutorTest, currentQuestion, readBank } from '../lib/study.ts';

const REVOKED_NOTICE = 'You were signed out because this account was used on another device.';
const QBANK = '/qbank/tarnwick-step-2';
const bank = readBank('tarnwick-step-2');

// A frame's header or the QBank's section tabs: the sign-in screen has neither.
const FRAME_DRAWN = 'header a[href="/dashboard"], nav[aria-label="QBank sections"]';

/**
 * Notes whether a frame's header or tabs are drawn at any moment after "Redirecting…"
 * has appeared. The watch lives in the page, so it spans the router's moves to "/auth".
 */
function watchForFrameAfterRedirect(app: App): Promise<void> {
  return app.run(
    `window.__vkFrameAfter = false;
     let redirecting = false;
     const look = () => {
       if (document.body.innerText.includes('Redirecting…')) redirecting = true;
       else if (redirecting && document.querySelector(arguments[0])) window.__vkFrameAfter = true;
     };
     new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true });`,
    FRAME_DRAWN,
  );
}

const frameDrawnAfterRedirect = (app: App) => app.run<boolean>('return window.__vkFrameAfter === true;');

/** What the learner has open, and what they do next that makes the screen call the service. */
interface Place {
  /** Sets the account up through the service and returns the path to open. */
  prepare(service: ReferenceService, token: string): Promise<string>;
  /** Text that says the screen is ready. */
  ready: string;
  act(app: App): Promise<void>;
}

async function addStep2(service: ReferenceService, token: string): Promise<void> {
  const catalog = await service.api('GET', '/api/catalog/qbanks', undefined, token);
  const item = catalog.json.qbanks.find((q: { slug: string }) => q.slug === 'tarnwick-step-2');
  expect((await service.api('POST', `/api/downloads/qbanks/${item.id}`, undefined, token)).status).toBe(200);
}

async function createTest(service: ReferenceService, token: string): Promise<string> {
  await addStep2(service, token);
  const created = await createTutorTest(service, token);
  return created.json.id as string;
}

const places: Record<string, Place> = {
  'the library': {
    prepare: async () => '/dashboard',
    ready: 'It’s empty here — add a QBank from the server.',
    act: (app) => app.click('Add'),
  },
  'a QBank’s Dashboard': {
    prepare: async (service, token) => {
      await addStep2(service, token);
      return QBANK;
    },
    ready: 'Create a test',
    act: (app) => app.click('Stats'),
  },
  'a running tutor test': {
    prepare: async (service, token) => `${QBANK}/test/${await createTest(service, token)}?n=1`,
    ready: 'Question 1 of 2',
    act: async (app) => {
      const { right } = await currentQuestion(app, bank);
      await clickOption(app, right);
      await app.click('Submit');
    },
  },
  'a test’s results': {
    prepare: async (service, token) => {
      const id = await createTest(service, token);
      expect((await service.api('POST', `/api/tests/${id}/end`, undefined, token)).status).toBe(200);
      return `${QBANK}/test/${id}/results`;
    },
    ready: 'Review every question',
    act: (app) => app.click('Review every question'),
  },
};

/** How the session ends behind the app's back, and whether the sign-in screen then says why. */
const endings: Record<
  string,
  { end(service: ReferenceService, me: NewAccount, token: string): Promise<void>; notice: boolean }
> = {
  'a second device signs in': {
    end: async (service, me, token) => {
      const laptop = await service.api('POST', '/api/auth/login', {
        emailOrUsername: me.username,
        password: me.password,
        deviceId: randomUUID(),
        deviceLabel: 'Laptop',
      });
      expect(laptop.status).toBe(200);
      expect((await service.api('GET', '/api/auth/session', undefined, token)).json.code).toBe('DEVICE_REVOKED');
    },
    notice: true,
  },
  'the next call is answered 401': {
    end: async (service, _me, token) => {
      expect((await service.api('POST', '/api/auth/logout', undefined, token)).status).toBeLessThan(300);
      expect((await service.api('GET', '/api/auth/session', undefined, token)).status).toBe(401);
    },
    notice: false,
  },
};

const cases = Object.keys(places).flatMap((place) => Object.keys(endings).map((ending) => [place, ending] as const));

describe.skipIf(!ReferenceService.available())('the session ends while a screen is open', () => {
  test.for(cases)('%s, when %s', async ([place, ending], { app, service }) => {
    const { prepare, ready, act } = places[place];
    const { end, notice } = endings[ending];
    const me = newAccount();
    await service.createAccount(me);
    await app.open('/auth');
    await signIn(app, me.username, me.password);
    const token = (await storedSession(app))!.accessToken as string;

    const start = await prepare(service, token);
    if (start !== '/dashboard') await app.open(start);
    await app.waitForText(ready);

    await end(service, me, token);
    await watchForText(app, 'Redirecting…');
    await watchForFrameAfterRedirect(app);
    await act(app);

    await app.waitForPath('/auth');
    await app.waitForText('Email or username');
    expect(await sawText(app, 'Redirecting…')).toBe(true);
    expect(await frameDrawnAfterRedirect(app)).toBe(false);
    expect(await app.run(`return document.querySelector(arguments[0]) === null;`, FRAME_DRAWN)).toBe(true);
    expect(await storedSession(app)).toBeNull();
    if (notice) await app.waitForText(REVOKED_NOTICE);
    else expect(await app.text()).not.toContain(REVOKED_NOTICE);
  });

  // No stored session at all. Opened directly, the path is the first the app shows; then
  // again by an in-app link from the sign-in screen, so the watch on the page sees the way.
  test.for(['/dashboard', `${QBANK}?section=stats`])('no stored session, opening %s', async (target, { app }) => {
    await app.open(target);
    await app.waitForPath('/auth');
    await app.waitForText('Email or username');
    expect(await app.run(`return document.querySelector(arguments[0]) === null;`, FRAME_DRAWN)).toBe(true);
    expect(await storedSession(app)).toBeNull();

    await watchForText(app, 'Redirecting…');
    await watchForFrameAfterRedirect(app);
    await app.run(
      `const link = document.createElement('a');
       link.href = arguments[0];
       document.body.append(link);
       link.click();`,
      target,
    );
    await app.waitForPath('/auth');
    await app.waitForText('Email or username');
    expect(await sawText(app, 'Redirecting…')).toBe(true);
    expect(await frameDrawnAfterRedirect(app)).toBe(false);
    expect(await app.run(`return document.querySelector(arguments[0]) === null;`, FRAME_DRAWN)).toBe(true);
    expect(await storedSession(app)).toBeNull();
    expect(await app.text()).not.toContain(REVOKED_NOTICE);
  });
});
