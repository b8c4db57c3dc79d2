// Where the router sends a learner, signed in or not.
import { describe, expect, test } from '../lib/fixtures.ts';

describe('routes', () => {
  test('an unknown path shows 404 “Not Found” after the boot gate', async ({ app }) => {
    await app.open('/no/such/page');
    await app.waitForText('Not Found');
    const error = await app.run<{ h1: string; p: string }>(
      'return { h1: document.querySelector("h1")?.innerText, p: document.querySelector("h1 + p")?.innerText };',
    );
    expect(error).toEqual({ h1: '404', p: 'Not Found' });
    expect(await app.path()).toBe('/no/such/page');
  });

  test('the Starting screen drawn by the page itself gives way to the app’s screens', async ({ app }) => {
    await app.open('/auth');
    await app.waitUntilPage('return !!document.querySelector("input[name=password]")');
    // One screen in the page: the early copy is gone, nothing of it is left under the form.
    expect(await app.run('return document.getElementById("boot-splash") === null;')).toBe(true);
    expect(await app.text()).not.toContain('Starting Vorn Keldra');
  });
});
