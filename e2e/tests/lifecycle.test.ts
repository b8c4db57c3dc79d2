// One run of the app from start to close, and what carries over to the next.
import { describe, expect, test } from '../lib/fixtures.ts';

const KEY = 'vornkeldra.e2e.probe';

describe('app lifecycle', () => {
  test('a value written to local storage in one run is read in the next run with the same data directory', async ({
    app,
    launch,
  }) => {
    const value = `written ${new Date().toISOString()} — “kept”`;
    await app.run('localStorage.setItem(arguments[0], arguments[1]);', KEY, value);

    const next = await app.restart();
    expect(await next.run('return localStorage.getItem(arguments[0]);', KEY)).toBe(value);

    // …and only there: a run with a data directory of its own starts empty.
    const other = await launch();
    expect(await other.run('return localStorage.getItem(arguments[0]);', KEY)).toBeNull();
  });

  test('closing the window ends the process with status 0 and leaves no process behind', async ({ app }) => {
    await app.waitForText('Vorn Keldra');
    expect(await app.close()).toBe(0);
    expect(app.running).toBe(false);
  });
});
