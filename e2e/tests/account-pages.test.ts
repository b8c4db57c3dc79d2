// The account pages and the profile form's own checks, against the scriptable
// stand-in service, which records every request the pages make.
import { describe, expect, loginResult, reply, sampleUser, test } from '../lib/fixtures.ts';
import type { App } from '../lib/app.ts';
import type { StubService } from '../lib/stub.ts';
import { signIn } from '../lib/people.ts';
import { APP_VERSION, SERVICE_URL, SITE_URL } from '../lib/paths.ts';
import { waitUntil } from '../lib/proc.ts';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const SITE_HOST = new URL(SITE_URL).host;

async function signInAtStub(app: App, stub: StubService, user = sampleUser()): Promise<void> {
  stub.on('POST /api/auth/login', reply.json(loginResult(user)));
  stub.on('GET /api/downloads', reply.json({ qbanks: [] }));
  await app.open('/auth');
  await signIn(app, 'ada', 'secret-password');
}

async function openPage(app: App, label: string, path: string): Promise<void> {
  await app.click('Account menu');
  await app.click(label);
  await app.waitForPath(path);
  expect(await app.run(`return [...document.querySelectorAll('h1')].map((h) => h.innerText);`)).toEqual([label]);
  expect(await app.run(`return document.querySelectorAll('main').length;`)).toBe(1);
}

const linkFacts = (app: App) =>
  app.run<{ text: string; href: string; target: string | null; rel: string | null }[]>(`
    return [...document.querySelectorAll('main a')].map((a) => ({
      text: a.innerText.trim(), href: a.getAttribute('href'), target: a.getAttribute('target'), rel: a.getAttribute('rel'),
    }));`);

describe('account pages', () => {
  test('each page reads as written, and every back link reloads the library', async ({ app, stub }) => {
    await signInAtStub(app, stub);
    await app.waitForText('It’s empty here — add a QBank from the server.');

    const pages: [string, string, string[]][] = [
      [
        'App settings',
        '/dashboard/settings',
        [
          'API ENDPOINT',
          SERVICE_URL,
          'THEME',
          'Dark (default)',
          'More preferences will appear here in a later release.',
        ],
      ],
      [
        'Check for update',
        '/dashboard/updates',
        [
          `You’re on version ${APP_VERSION}.`,
          `Automatic update checks are not configured yet. Download the latest build from ${SITE_HOST} when a new release is published.`,
        ],
      ],
      [
        'About the app',
        '/dashboard/about',
        [
          'Vorn Keldra',
          'Cross-platform medical education client for licensed QBanks, books, and videos.',
          `Version ${APP_VERSION}`,
          'WebKitGTK + SvelteKit + Tailwind CSS',
          'One device per account',
        ],
      ],
      [
        'Contact us',
        '/dashboard/contact',
        [`Reach the Vorn Keldra team at support@vornkeldra.app or via the contact form on ${SITE_HOST}.`],
      ],
    ];
    for (const [label, path, lines] of pages) {
      const loads = stub.requestsTo('GET /api/downloads').length;
      await openPage(app, label, path);
      const text = await app.text();
      for (const line of lines) expect(text).toContain(line);
      await app.screenshot(`account-pages/${path.split('/').pop()}`);
      await app.click('← Back to library');
      await app.waitForPath('/dashboard');
      await app.waitForText('It’s empty here — add a QBank from the server.');
      expect(stub.requestsTo('GET /api/downloads').length).toBe(loads + 1);
    }

    // The address on the settings page is the one the client really calls.
    expect(stub.requestsTo('POST /api/auth/login')[0].headers.host).toBe(new URL(SERVICE_URL).host);
    await openPage(app, 'App settings', '/dashboard/settings');
    const font = await app.run<string>(
      `return getComputedStyle([...document.querySelectorAll('dd')].find((d) => d.innerText === arguments[0])).fontFamily;`,
      SERVICE_URL,
    );
    expect(font).toMatch(/mono/i);

    await app.click('← Back to library');
    await openPage(app, 'Contact us', '/dashboard/contact');
    expect(await linkFacts(app)).toEqual([
      { text: '← Back to library', href: '/dashboard', target: null, rel: null },
      { text: 'support@vornkeldra.app', href: 'mailto:support@vornkeldra.app', target: null, rel: null },
      { text: SITE_HOST, href: `${SITE_URL}/contact.html`, target: '_blank', rel: 'noreferrer' },
    ]);
  });

  test('feedback refuses an empty text, thanks for any other, sends nothing, and starts empty again', async ({
    app,
    stub,
  }) => {
    await signInAtStub(app, stub);
    await openPage(app, 'Feedback', '/dashboard/feedback');
    const before = stub.requests.length;

    expect(await app.isValid('Your thoughts')).toBe(false);
    await app.click('Send feedback');
    expect(await app.text()).not.toContain('Thanks');

    // Enter writes a new line; Ctrl+Enter sends from the keyboard.
    await app.fill('Your thoughts', 'More cardiology questions,\uE007please.');
    expect(await app.valueOf('Your thoughts')).toBe('More cardiology questions,\nplease.');
    await app.type('Your thoughts', '\uE009\uE007');
    await app.waitForText('Thanks — feedback capture is a local stub for now.');
    expect(await app.text()).not.toContain('Send feedback');
    await app.screenshot('account-pages/feedback-sent');
    expect(stub.requests.length).toBe(before);
    expect(await app.run(`return JSON.stringify(localStorage).includes('cardiology');`)).toBe(false);

    await app.click('← Back to library');
    await openPage(app, 'Feedback', '/dashboard/feedback');
    expect(await app.valueOf('Your thoughts')).toBe('');
  });

  test('a stored country outside the list and a year out of range must be corrected before anything is sent', async ({
    app,
    stub,
  }) => {
    await signInAtStub(app, stub, sampleUser({ country: 'Atlantis', graduationYear: 1900 }));
    stub.on('PATCH /api/me', (req) => reply.json({ user: sampleUser(req.json as Record<string, unknown>) }));
    await openPage(app, 'Profile update', '/dashboard/profile');
    expect(await app.valueOf('Country')).toBe('');
    expect(await app.valueOf('Graduation year')).toBe('1900');
    await app.screenshot('account-pages/profile-to-correct');

    await app.click('Save changes');
    await app.fill('Graduation year', '2101');
    await app.choose('Country', 'Portugal');
    await app.click('Save changes');
    expect(await app.isValid('Graduation year')).toBe(false);
    expect(stub.requestsTo('PATCH /api/me')).toHaveLength(0);

    await app.fill('Graduation year', '2030');
    await app.type('Graduation year', '\uE007');
    await app.waitForText('Profile updated.');
    expect(stub.requestsTo('PATCH /api/me').map((r) => r.json)).toEqual([
      { name: 'Ada Lovelace', graduationYear: 2030, country: 'Portugal' },
    ]);
  });

  test('while a slow save runs the button reads “Saving…”, and neither it nor Enter sends again', async ({
    app,
    stub,
  }) => {
    await signInAtStub(app, stub);
    stub.on('PATCH /api/me', reply.delayed(2000, reply.json({ user: sampleUser({ name: 'Ada King' }) })));
    await openPage(app, 'Profile update', '/dashboard/profile');
    await app.fill('Name', 'Ada King');
    await app.click('Save changes');
    await app.waitForText('Saving…');
    expect(
      await app.run(
        `return [...document.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Saving…').disabled;`,
      ),
    ).toBe(true);
    await app.type('Name', '\uE007');
    await app.waitForText('Profile updated.');
    expect(stub.requestsTo('PATCH /api/me')).toHaveLength(1);
  });

  test('pictures of the profile screen and each page at 900 × 640 and 600 × 640', async ({ app, stub }) => {
    await signInAtStub(app, stub);
    await app.session.executeAsyncScript('document.fonts.ready.then(() => arguments[0]());');
    const pages = [
      ['Profile update', '/dashboard/profile'],
      ['App settings', '/dashboard/settings'],
      ['Check for update', '/dashboard/updates'],
      ['About the app', '/dashboard/about'],
      ['Contact us', '/dashboard/contact'],
      ['Feedback', '/dashboard/feedback'],
    ];
    for (const width of [900, 600]) {
      if (width !== 900) {
        await app.resize(width, 640);
        await app.waitUntilPage('return innerWidth === arguments[0] && innerHeight === 640;', 10_000, width);
      }
      for (const [label, path] of pages) {
        await openPage(app, label, path);
        await app.screenshot(`looks/${path.split('/').pop()}-${width}x640`);
      }
    }
  });

  test('the web site link opens in the desktop’s handler and the window stays on the contact page', async ({
    launch,
    stub,
  }) => {
    // A recording xdg-open first on PATH stands in for the desktop's handler.
    const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-contact-'));
    const log = path.join(bin, 'opened.log');
    fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
    try {
      const app = await launch({ env: { PATH: `${bin}:${process.env.PATH}` } });
      await signInAtStub(app, stub);
      await openPage(app, 'Contact us', '/dashboard/contact');
      await app.click(SITE_HOST);
      const opened = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
      await waitUntil(() => opened().length > 0, {
        timeoutMs: 10_000,
        describe: () => 'the web site link never reached xdg-open',
      });
      expect(opened()).toEqual([`${SITE_URL}/contact.html`]);
      expect(await app.path()).toBe('/dashboard/contact');
      expect(await app.text()).toContain('Reach the Vorn Keldra team at');
    } finally {
      fs.rmSync(bin, { recursive: true, force: true });
    }
  });
});
