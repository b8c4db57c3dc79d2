// The profile screen against the real reference service: a save shows everywhere
// at once and lasts, and a failed or refused save loses nothing typed.
import { describe, expect, test } from '../lib/fixtures.ts';
import { signIn, signInNewAccount, storedSession } from '../lib/people.ts';
import { ReferenceService } from '../lib/service.ts';
import { SERVICE_URL } from '../lib/paths.ts';
import type { App } from '../lib/app.ts';

const headerInitials = (app: App) =>
  app.run<string>(`
    const letters = document.querySelector('header [aria-haspopup=menu] [data-initials]');
    return getComputedStyle(letters, '::before').content.replace(/^"|"$/g, '');`);

async function openProfile(app: App): Promise<void> {
  await app.click('Account menu');
  await app.click('Profile update');
  await app.waitForPath('/dashboard/profile');
  await app.field('Name');
}

describe.skipIf(!ReferenceService.available())('profile with the reference service', () => {
  test('a new name shows at once in the header and the menu, keeps what was typed, and lasts', async ({
    app,
    service,
  }) => {
    const me = await signInNewAccount(app, service, { name: 'Ada Lovelace', country: 'United Kingdom' });
    await openProfile(app);
    expect(await headerInitials(app)).toBe('AL');
    expect(await app.text()).toContain(`@${me.username}`);
    expect(await app.text()).toContain(me.email);
    expect(await app.valueOf('Graduation year')).toBe(String(me.graduationYear));
    expect(await app.valueOf('Country')).toBe('United Kingdom');

    await app.fill('Name', '  Grace Hopper ');
    await app.choose('Country', 'United States');
    await app.click('Save changes');
    await app.waitForText('Profile updated.');
    expect(await headerInitials(app)).toBe('GH');
    expect(await app.valueOf('Name')).toBe('  Grace Hopper ');
    await app.click('Account menu');
    expect(await app.text()).toContain('Grace Hopper');
    await app.screenshot('profile/saved-with-menu');
    await app.click('Account menu');
    expect((await storedSession(app))?.user).toMatchObject({ country: 'United States' });

    const next = await app.restart();
    await next.waitForPath('/dashboard');
    await openProfile(next);
    expect((await next.valueOf('Name')).trim()).toBe('Grace Hopper');
    expect(await next.valueOf('Country')).toBe('United States');
    expect(await next.text()).not.toContain('Profile updated.');
  });

  test('with the service stopped the save names the address and keeps every field', async ({ app, service }) => {
    await signInNewAccount(app, service);
    await openProfile(app);
    await service.stop();
    await app.fill('Name', 'Offline Name');
    await app.fill('Graduation year', '2030');
    await app.click('Save changes');
    await app.waitForText(`Could not reach server (${SERVICE_URL}).`);
    expect(await app.valueOf('Name')).toBe('Offline Name');
    expect(await app.valueOf('Graduation year')).toBe('2030');
    expect(await app.text()).toContain('Save changes');
    expect((await storedSession(app))?.user.name).toBe('Ada Lovelace');
  });

  test('after a second device signs in, the next save ends on the sign-in screen', async ({ app, launch, service }) => {
    const me = await signInNewAccount(app, service);
    await openProfile(app);
    const laptop = await launch();
    await laptop.open('/auth');
    await signIn(laptop, me.username, me.password);
    await laptop.close();

    await app.fill('Name', 'Too Late');
    await app.click('Save changes');
    await app.waitForPath('/auth');
    expect(await storedSession(app)).toBeNull();
  });
});
