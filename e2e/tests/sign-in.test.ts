// Signing up, in and out of the way a learner does it, against the real
// reference service.
import { describe, expect, test } from '../lib/fixtures.ts';
import { DEVICE_ID_KEY, fillSignUp, newAccount, signIn, signInNewAccount, storedSession } from '../lib/people.ts';
import { call } from '../lib/http.ts';
import { waitUntil } from '../lib/proc.ts';
import { ReferenceService } from '../lib/service.ts';

const REVOKED_NOTICE = 'You were signed out because this account was used on another device.';

describe.skipIf(!ReferenceService.available())('sign-in screen with the reference service', () => {
  test('a new learner signs up, verifies the e-mail, signs in, and is still signed in after a restart', async ({
    app,
    service,
  }) => {
    const me = newAccount();
    await app.open('/');
    await app.waitForPath('/auth');
    await app.selectTab('Sign up');
    expect(await app.valueOf('Country')).toBe('United States');
    expect(await app.valueOf('Graduation year')).toBe(String(new Date().getFullYear()));
    await fillSignUp(app, me);
    await app.click('Create account');

    await app.waitForText('Check your email');
    expect(await app.text()).toContain(
      `We sent a verification link to ${me.email}. Your account is created after you verify.`,
    );

    // A mail scanner that opens the link first verifies nothing; the page's button does.
    const link = await service.verificationLink(me.email);
    expect((await call(link)).status).toBe(200);
    const early = await service.api('POST', '/api/auth/login', {
      emailOrUsername: me.username,
      password: me.password,
      deviceId: '00000000-0000-4000-8000-000000000000',
      deviceLabel: 'Linux',
    });
    expect(early.json.code).toBe('EMAIL_NOT_VERIFIED');
    const verified = await service.follow(link);
    expect(verified.status).toBe(200);
    expect(verified.text).toContain('Email verified.');

    await app.click('Back to sign in');
    await signIn(app, me.username, me.password);
    const first = await storedSession(app);
    expect(first?.user).toMatchObject({ username: me.username, name: me.name, country: me.country });

    // Meanwhile the account changes elsewhere; the next start must pick that up.
    const changed = await service.api('PATCH', '/api/me', { name: 'Ada King' }, first!.accessToken);
    expect(changed.status).toBe(200);

    const next = await app.restart();
    await next.waitForPath('/dashboard');
    const second = await storedSession(next);
    expect(second?.accessToken).toBe(first!.accessToken);
    expect(second?.user.name).toBe('Ada King');
  });

  test('signing up with an e-mail address that has an account looks like any sign-up; its owner is told', async ({
    app,
    service,
  }) => {
    const owner = newAccount();
    await service.createAccount(owner);
    const stranger = newAccount({ email: owner.email.toUpperCase() });

    await app.open('/auth');
    await app.selectTab('Sign up');
    await fillSignUp(app, stranger);
    await app.click('Create account');
    await app.waitForText('Check your email');
    expect(await app.text()).toContain(
      `We sent a verification link to ${stranger.email}. Your account is created after you verify.`,
    );

    const notice = await waitUntil(
      () => service.outbox().find((mail) => mail.includes('Subject: Someone tried to sign up')),
      { timeoutMs: 5000, describe: () => `No sign-up notice reached ${owner.email}` },
    );
    expect(notice).toContain(`<${owner.email}>`);
    // The owner's account is as it was.
    await app.click('Back to sign in');
    await signIn(app, owner.email, owner.password);
    expect((await storedSession(app))?.user.username).toBe(owner.username);
  });

  test('a wrong password shows the service’s message and keeps the fields', async ({ app, service }) => {
    const me = newAccount();
    await service.createAccount(me);
    // What the service says to a wrong password, whatever its wording.
    const refusal = await service.api('POST', '/api/auth/login', {
      emailOrUsername: me.username,
      password: 'not the password',
      deviceId: '00000000-0000-4000-8000-000000000000',
      deviceLabel: 'Linux',
    });
    expect(refusal.status).toBe(401);

    await app.open('/auth');
    await app.fill('Email or username', me.email);
    await app.fill('Password', 'still not the password');
    await app.click('Sign in');

    await app.waitForText(refusal.json.error);
    expect(await app.path()).toBe('/auth');
    expect(await app.valueOf('Email or username')).toBe(me.email);
    expect(await app.valueOf('Password')).toBe('still not the password');
    expect(await storedSession(app)).toBeNull();

    // Switching tabs clears the message.
    await app.selectTab('Sign up');
    await app.selectTab('Sign in');
    await app.waitForNoText(refusal.json.error);
  });

  test('a second device signing in revokes the first, whose next start explains why', async ({
    app,
    launch,
    service,
  }) => {
    const me = await signInNewAccount(app, service);
    const firstDevice = await app.run<string>('return localStorage.getItem(arguments[0]);', DEVICE_ID_KEY);

    const laptop = await launch();
    await laptop.open('/auth');
    await signIn(laptop, me.email, me.password);
    const secondDevice = await laptop.run<string>('return localStorage.getItem(arguments[0]);', DEVICE_ID_KEY);
    expect(secondDevice).not.toBe(firstDevice);
    await laptop.close();

    const next = await app.restart();
    await next.waitForPath('/auth');
    await next.waitForText(REVOKED_NOTICE);
    expect(await storedSession(next)).toBeNull();
    // The device keeps its identity for the next sign-in.
    expect(await next.run('return localStorage.getItem(arguments[0]);', DEVICE_ID_KEY)).toBe(firstDevice);
  });

  test('the service down at start clears the session and shows no notice', async ({ app, service }) => {
    const me = await signInNewAccount(app, service);
    expect(await storedSession(app)).not.toBeNull();

    await service.stop();
    const next = await app.restart();
    await next.waitForPath('/auth');
    await next.waitForText('Email or username');
    expect(await next.text()).not.toContain(REVOKED_NOTICE);
    expect(await next.run('return document.querySelectorAll("[role=status]").length;')).toBe(0);
    expect(await storedSession(next)).toBeNull();
  });

  test('a signed-in learner who opens /auth lands on /dashboard', async ({ app, service }) => {
    const me = await signInNewAccount(app, service);

    await app.open('/auth');
    await app.waitForPath('/dashboard');
  });
});
