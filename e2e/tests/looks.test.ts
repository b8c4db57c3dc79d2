// Pictures for a person to compare, not assertions about pixels: the sign-in
// screen at the window's own size and below the 40rem breakpoint.
import { expect, test } from '../lib/fixtures.ts';

test('the sign-in screen at 900 × 640 and at 600 × 640', async ({ app }) => {
  await app.open('/auth');
  await app.waitForText('Study tools for licensed medical learners.');
  await app.session.executeAsyncScript('document.fonts.ready.then(() => arguments[0]());');
  expect(await app.run('return [innerWidth, innerHeight];')).toEqual([900, 640]);
  await app.screenshot('looks/sign-in-900x640');

  await app.resize(600, 640);
  await app.waitUntilPage('return innerWidth === 600 && innerHeight === 640;');
  await app.screenshot('looks/sign-in-600x640');

  await app.selectTab('Sign up');
  await app.screenshot('looks/sign-up-600x640');
});
