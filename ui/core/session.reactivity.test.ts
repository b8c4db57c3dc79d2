// The view's getters must re-run Svelte effects and deriveds that read them. Vitest
// resolves `svelte` to its inert server build under Node, so this file loads the
// browser build's modules by path and reads the view through a real effect (toStore).
import { expect, test, vi } from 'vitest';
// @ts-expect-error: the browser build has no declarations of its own by path
import * as client from '../node_modules/svelte/src/index-client.js';
// @ts-expect-error: as above
import * as clientStore from '../node_modules/svelte/src/store/index-client.js';
import type { LoginResult } from './records';
import { createSessionStore } from './session';

// @ts-expect-error: as above
vi.mock('svelte/reactivity', () => import('../node_modules/svelte/src/reactivity/index-client.js'));

const { flushSync } = client as typeof import('svelte');
const { toStore } = clientStore as typeof import('svelte/store');

const login = {
  accessToken: 'tok-A',
  refreshToken: 'ref-A',
  user: { name: 'Ada', username: 'ada', email: 'a@x.test', graduationYear: 2027, country: 'Other' },
} as LoginResult;

test('effects reading the view re-run when the session changes', () => {
  const store = createSessionStore({ storage: null });
  const states: string[] = [];
  const stop = toStore(
    () => `${store.view.authenticated}:${store.view.user?.name ?? '-'}:${store.view.bootError}`,
  ).subscribe((value: string) => states.push(value));

  store.setSession(login);
  flushSync();
  store.setUser({ ...login.user, name: 'Ada Q.' });
  flushSync();
  store.setBootError('notice');
  flushSync();
  store.clearSession();
  flushSync();
  stop();

  expect(states).toEqual([
    'false:-:null',
    'true:Ada:null',
    'true:Ada Q.:null',
    'true:Ada Q.:notice',
    'false:-:notice',
  ]);
});
