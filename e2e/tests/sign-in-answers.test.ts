// The sign-in screen against answers the reference service never gives (a
// proxy's error page, an empty body, a slow reply, nobody listening) and
// against input the form must refuse before anything is sent.
import { describe, expect, loginResult, PROXY_502_PAGE, reply, test } from '../lib/fixtures.ts';
import { fillSignUp, newAccount, storedSession } from '../lib/people.ts';
import { SERVICE_URL } from '../lib/paths.ts';

const LOGIN = 'POST /api/auth/login';

describe('sign-in screen with unusual answers', () => {
  test('a proxy’s 502 page is shown as the error, and nothing is stored', async ({ app, stub }) => {
    stub.on(LOGIN, reply.html(502, PROXY_502_PAGE));
    await app.open('/auth');
    await app.fill('Email or username', 'ada');
    await app.fill('Password', 'secret-password');
    await app.click('Sign in');
    await app.waitForText('502 Bad Gateway');
    expect(await app.path()).toBe('/auth');
    expect(await storedSession(app)).toBeNull();
    expect(await app.valueOf('Email or username')).toBe('ada');
  });

  test('a sign-in answered with an empty body is a failure, not a session', async ({ app, stub }) => {
    stub.on(LOGIN, reply.empty(200));
    await app.open('/auth');
    await app.fill('Email or username', 'ada');
    await app.fill('Password', 'secret-password');
    await app.click('Sign in');
    await app.waitForText('Could not sign in. Check your connection.');
    expect(await app.path()).toBe('/auth');
    expect(await storedSession(app)).toBeNull();
  });

  test('while a slow sign-in runs the button reads “Signing in…” and is disabled', async ({ app, stub }) => {
    stub.on(LOGIN, reply.delayed(2500, reply.json(loginResult())));
    stub.on('GET /api/downloads', reply.json({ qbanks: [] }));
    await app.open('/auth');
    await app.fill('Email or username', 'ada');
    await app.fill('Password', 'secret-password');
    await app.click('Sign in');

    await app.waitForText('Signing in…');
    const busy = await app.run<boolean>(`
      return [...document.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Signing in…').disabled;`);
    expect(busy).toBe(true);
    await app.screenshot('sign-in-answers/busy-label');

    await app.waitForPath('/dashboard');
    expect(stub.requestsTo(LOGIN)).toHaveLength(1);
    expect(stub.requestsTo(LOGIN)[0].json).toMatchObject({
      emailOrUsername: 'ada',
      password: 'secret-password',
      deviceId: expect.stringMatching(/^[0-9a-f-]{36}$/),
      deviceLabel: 'Linux',
    });
    expect((await storedSession(app))?.accessToken).toBe('stub-access-token');
  });

  test('with nothing listening the error names the service address', async ({ app }) => {
    await app.open('/auth');
    await app.fill('Email or username', 'ada');
    await app.fill('Password', 'secret-password');
    await app.click('Sign in');
    await app.waitForText(`Could not reach server (${SERVICE_URL}).`);
  });

  test('a sign-up answered with an empty 204 shows the verify notice', async ({ app, stub }) => {
    stub.on('POST /api/auth/signup', reply.empty(204));
    const me = newAccount({ email: 'Ada.Mixed+Case@Example.com' });
    await app.open('/auth');
    await app.selectTab('Sign up');
    await fillSignUp(app, me);
    await app.click('Create account');
    await app.waitForText('Check your email');
    expect(await app.text()).toContain(`We sent a verification link to ${me.email}.`);
    expect(stub.requestsTo('POST /api/auth/signup')[0].json).toEqual({
      name: me.name,
      username: me.username,
      email: me.email,
      password: me.password,
      graduationYear: me.graduationYear,
      country: me.country,
    });
  });
});

describe('sign-up form', () => {
  test('refuses bad values without sending anything, then sends the corrected form once', async ({ app, stub }) => {
    stub.on('POST /api/auth/signup', reply.empty(204));
    const me = newAccount();
    await app.open('/auth');
    await app.selectTab('Sign up');
    await fillSignUp(app, me);

    const refused = [
      { field: 'Username', value: 'ab' },
      { field: 'Username', value: 'ada-lovelace' },
      { field: 'Username', value: 'ada lovelace' },
      { field: 'Graduation year', value: '2101' },
      { field: 'Graduation year', value: '1949' },
      { field: 'Graduation year', value: '' },
      { field: 'Password', value: 'short' },
      { field: 'Email', value: 'not-an-address' },
    ];
    for (const { field, value } of refused) {
      await app.fill(field, value);
      await app.click('Create account');
      expect(await app.isValid(field), `${field} “${value}”`).toBe(false);
      expect(await app.text(), `${field} “${value}”`).not.toContain('Check your email');
      // Put the good value back before trying the next bad one.
      const good = {
        Username: me.username,
        'Graduation year': String(me.graduationYear),
        Password: me.password,
        Email: me.email,
      }[field]!;
      await app.fill(field, good);
    }
    await app.click('Create account');
    await app.waitForText('Check your email');

    // Requests leave in click order, so the one that arrived was the last click's.
    expect(stub.requests).toHaveLength(1);
    expect(stub.requests[0].json).toMatchObject({ username: me.username, graduationYear: me.graduationYear });
  });
});
