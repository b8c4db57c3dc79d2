// Signing in on a new device while strangers guess at the account, against the real
// reference service: the owner is let in by the link the service mails.
import { describe, expect, test } from '../lib/fixtures.ts';
import { newAccount, storedSession } from '../lib/people.ts';
import { call } from '../lib/http.ts';
import { SERVICE_URL } from '../lib/paths.ts';
import { waitUntil } from '../lib/proc.ts';
import { ReferenceService } from '../lib/service.ts';

const LINK_NOTICE =
  'Someone has been trying wrong passwords on this account, so a new device needs one more step. ' +
  'If your password was right, we have emailed you a sign-in link. Open it, press its button, ' +
  'then come back here and sign in again.';

describe.skipIf(!ReferenceService.available())('sign-in during an attack on the account', () => {
  test('the owner’s new device is told to use the mailed link, and gets in with it', async ({ app, service }) => {
    const me = newAccount();
    await service.createAccount(me);

    // Strangers at a dozen addresses guess wrong: the account is slowed down for a minute.
    for (let i = 2; i <= 13; i++) {
      const guess = await call(`${SERVICE_URL}/api/auth/login`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          emailOrUsername: me.username,
          password: `guess ${i}`,
          deviceId: '5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b',
          deviceLabel: 'Linux',
        }),
        localAddress: `127.0.0.${i}`,
      });
      expect([401, 429]).toContain(guess.status);
    }

    await app.open('/auth');
    await app.fill('Email or username', me.username);
    await app.fill('Password', me.password);
    await app.click('Sign in');
    await app.waitForText(LINK_NOTICE);
    expect(await app.path()).toBe('/auth');
    expect(await storedSession(app)).toBeNull();

    const mail = await waitUntil(
      () => service.outbox().find((m) => m.includes('Subject: Your sign-in link for Vorn Keldra')),
      { timeoutMs: 5000, describe: () => `No sign-in link reached ${me.email}` },
    );
    expect(mail).toContain(`<${me.email}>`);
    const link = mail
      .split(/\r?\n/)
      .find((line) => /^https?:\/\/\S+$/.test(line.trim()))!
      .trim();
    const opened = await service.follow(link);
    expect(opened.status).toBe(200);
    expect(opened.text).toContain('Your device can sign in now.');

    // The fields are as typed: pressing the button again is all it takes.
    await app.click('Sign in');
    await app.waitForPath('/dashboard');
    expect((await storedSession(app))?.user.username).toBe(me.username);
  });
});
