// The library, its catalog picker and the account menu, used the way a learner
// does against the real reference service.
import { describe, expect, test } from '../lib/fixtures.ts';
import { cardTitles, dialogIsOpen, menuIsOpen, pickerRows, sawText, watchForText } from '../lib/dashboard.ts';
import { signIn, signInNewAccount, storedSession } from '../lib/people.ts';
import { ReferenceService } from '../lib/service.ts';

const ESCAPE = '\uE00C';
const EMPTY_LIBRARY = 'It’s empty here — add a QBank from the server.';
const NOTHING_TO_ADD = 'It’s empty here on the server — nothing to add yet.';

describe.skipIf(!ReferenceService.available())('library with the reference service', () => {
  test('a new learner adds every QBank, keeps them across a restart, and opens one', async ({ app, service }) => {
    await signInNewAccount(app, service);
    await app.waitForText(EMPTY_LIBRARY);
    await app.screenshot('library/empty');

    await app.click('Add');
    await app.waitForText('Tarnwick Step 2');
    expect(await app.text()).toContain('Add QBank');
    expect(await pickerRows(app)).toEqual([
      'Tarnwick Step 1',
      'Tarnwick Step 2',
      'Tarnwick Step 3',
      'Halden Pharmacology',
    ]);
    await app.screenshot('library/picker');
    await app.clickText('Tarnwick Step 2');
    await app.waitUntilPage(`return document.querySelector('[role=dialog]') === null;`);
    expect(await cardTitles(app)).toEqual(['Tarnwick Step 2']);

    await app.click('Add');
    await app.waitForText('Tarnwick Step 1');
    expect(await pickerRows(app)).toEqual(['Tarnwick Step 1', 'Tarnwick Step 3', 'Halden Pharmacology']);
    for (const title of ['Halden Pharmacology', 'Tarnwick Step 1', 'Tarnwick Step 3']) {
      if (!(await dialogIsOpen(app))) await app.click('Add');
      await app.clickText(title);
      await app.waitUntilPage(`return document.querySelector('[role=dialog]') === null;`);
    }
    const order = ['Tarnwick Step 3', 'Tarnwick Step 1', 'Halden Pharmacology', 'Tarnwick Step 2'];
    expect(await cardTitles(app)).toEqual(order);

    await app.click('Add');
    await app.waitForText('You’ve already added every available QBank.');
    await app.click('Close');
    expect(await dialogIsOpen(app)).toBe(false);
    await app.screenshot('library/cards');

    const next = await app.restart();
    await next.waitForPath('/dashboard');
    await next.waitForText('Halden Pharmacology');
    expect(await cardTitles(next)).toEqual(order);
    await next.clickText('Tarnwick Step 2');
    await next.waitForPath('/qbank/tarnwick-step-2');
  });

  test('the Books and Videos pickers have nothing to add, and Stats has no Add button', async ({ app, service }) => {
    await signInNewAccount(app, service);
    await app.selectTab('Books');
    await app.waitForText('Add a book from the server when available.');
    await app.click('Add');
    await app.waitForText(NOTHING_TO_ADD);
    expect(await app.text()).toContain('Add Book');
    await app.click('Close');

    await app.selectTab('Videos');
    await app.waitForText('Add a video from the server when available.');
    await app.click('Add');
    await app.waitForText(NOTHING_TO_ADD);
    expect(await app.text()).toContain('Add Video');
    // Keyboard users leave the dialog with Escape, as with any modal sheet.
    await app.press(ESCAPE);
    expect(await dialogIsOpen(app)).toBe(false);

    await app.selectTab('Stats');
    await app.waitForText('No stats yet');
    expect(await app.text()).toContain('Progress and performance will show here once you start studying.');
    expect(
      await app.run(`return [...document.querySelectorAll('button')].some((b) => b.innerText.includes('Add'));`),
    ).toBe(false);

    // Coming back starts on QBanks again.
    await app.click('Account menu');
    await app.click('About the app');
    await app.waitForPath('/dashboard/about');
    await app.click('Vorn Keldra');
    await app.waitForText(EMPTY_LIBRARY);
    expect(await app.run(`return document.querySelector('[aria-selected=true]').innerText;`)).toBe('QBanks');
  });

  test('the account menu stays open for its own text and Escape, closes outside, and reaches every page', async ({
    app,
    service,
  }) => {
    const me = await signInNewAccount(app, service);
    await app.waitForText(EMPTY_LIBRARY);

    await app.click('Account menu');
    await app.waitForText(`@${me.username}`);
    expect(await app.run(`return document.querySelector('[aria-haspopup=menu]').getAttribute('aria-expanded');`)).toBe(
      'true',
    );
    await app.screenshot('library/menu');
    await app.clickText(me.name);
    expect(await menuIsOpen(app)).toBe(true);
    await app.press(ESCAPE);
    expect(await menuIsOpen(app)).toBe(true);
    await app.click('Account menu');
    expect(await menuIsOpen(app)).toBe(false);

    await app.click('Account menu');
    await app.click('Vorn Keldra');
    expect(await menuIsOpen(app)).toBe(false);
    await app.waitForText(EMPTY_LIBRARY);

    const pages = [
      ['Profile update', '/dashboard/profile'],
      ['App settings', '/dashboard/settings'],
      ['Check for update', '/dashboard/updates'],
      ['About the app', '/dashboard/about'],
      ['Contact us', '/dashboard/contact'],
      ['Feedback', '/dashboard/feedback'],
    ];
    for (const [label, path] of pages) {
      await app.click('Account menu');
      await app.click(label);
      await app.waitForPath(path);
      expect(await menuIsOpen(app)).toBe(false);
      expect(await app.run(`return document.querySelector('h1').innerText;`)).toBe(label);
      expect(await app.run(`return document.querySelectorAll('main').length;`)).toBe(1);
    }

    await app.click('Account menu');
    await app.click('Sign out');
    await app.waitForPath('/auth');
    expect(await storedSession(app)).toBeNull();
    await app.open('/dashboard');
    await app.waitForPath('/auth');
  });

  test('sign-out with the service stopped still ends signed out on the sign-in screen', async ({ app, service }) => {
    await signInNewAccount(app, service);
    await app.waitForText(EMPTY_LIBRARY);
    await service.stop();
    await app.click('Account menu');
    await app.click('Sign out');
    await app.waitForPath('/auth');
    await app.waitForText('Email or username');
    expect(await storedSession(app)).toBeNull();
  });

  test('a second device signing in turns the open library into the sign-in screen at the next call', async ({
    app,
    launch,
    service,
  }) => {
    const me = await signInNewAccount(app, service);
    await app.waitForText(EMPTY_LIBRARY);

    const laptop = await launch();
    await laptop.open('/auth');
    await signIn(laptop, me.email, me.password);
    await laptop.close();

    await watchForText(app, 'Redirecting…');
    await app.click('Add');
    await app.waitForPath('/auth');
    expect(await sawText(app, 'Redirecting…')).toBe(true);
    expect(await storedSession(app)).toBeNull();
  });

  test('pictures of the library with cards, the open menu and the open picker at 900 × 640 and 600 × 640', async ({
    app,
    service,
  }) => {
    await signInNewAccount(app, service);
    const token = (await storedSession(app))!.accessToken;
    for (const id of [4, 3, 2, 1]) {
      expect((await service.api('POST', `/api/downloads/qbanks/${id}`, undefined, token)).status).toBe(200);
    }
    await app.open('/dashboard');
    await app.waitForText('Halden Pharmacology');
    await app.session.executeAsyncScript('document.fonts.ready.then(() => arguments[0]());');

    for (const [width, name] of [
      [900, '900x640'],
      [600, '600x640'],
    ] as const) {
      if (width !== 900) {
        await app.resize(width, 640);
        await app.waitUntilPage('return innerWidth === arguments[0] && innerHeight === 640;', 10_000, width);
      }
      await app.screenshot(`looks/library-${name}`);
      await app.click('Account menu');
      await app.screenshot(`looks/library-menu-${name}`);
      await app.click('Account menu');
      await app.click('Add');
      await app.waitForText('You’ve already added every available QBank.');
      await app.screenshot(`looks/library-picker-${name}`);
      await app.click('Close');
    }
    // Below 40rem the sheet rests on the bottom edge with square lower corners.
    await app.click('Add');
    await app.waitForText('You’ve already added every available QBank.');
    const sheet = await app.run<{ bottom: number; radius: string }>(`
      const d = document.querySelector('[role=dialog]');
      const s = getComputedStyle(d);
      return { bottom: Math.round(d.getBoundingClientRect().bottom), radius: s.borderBottomLeftRadius };`);
    expect(sheet).toEqual({ bottom: 640, radius: '0px' });
  });
});
