import { afterEach, describe, expect, test, vi } from 'vitest';
import type { User } from './records';
import { MemoryStorage } from './test-storage';

vi.mock('./config', () => ({ serviceBaseUrl: 'https://study.example.test', siteUrl: '' }));

const KEY = 'vornkeldra.session.v1';
const NOTICE = 'You were signed out because this account was used on another device.';

const ada: User = {
  name: 'Ada Quill',
  username: 'ada_q',
  email: 'ada@example.test',
  graduationYear: 2027,
  country: 'Ireland',
};
const refreshed: User = {
  ...ada,
  name: 'Ada Q. Quill',
  avatarUrl: 'https://cdn.example.test/a.png',
};
const storedSession = JSON.stringify({ accessToken: 'tok-A', refreshToken: 'ref-A', user: ada });

function json(value: unknown, status = 200): Response {
  return new Response(JSON.stringify(value), { status });
}

/**
 * A fresh page load: local storage holding `stored`, the modules imported anew (so the
 * session store restores from it), and fetch answering `reply`.
 */
async function start(stored: string | undefined, reply?: Response | Error) {
  const storage = new MemoryStorage(stored === undefined ? {} : { [KEY]: stored });
  vi.stubGlobal('localStorage', storage);
  const fetch = vi.fn(async () => {
    if (reply === undefined) throw new Error('no request expected');
    if (reply instanceof Error) throw reply;
    return reply;
  });
  vi.stubGlobal('fetch', fetch);
  vi.resetModules();
  const boot = await import('./boot');
  const { session } = await import('./session');
  const navigate = vi.fn(async (_path: string) => {});
  return { boot, session, storage, fetch, navigate };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('boot gate', () => {
  // [situation, stored record, start path, service answer, signed in after, notice, sent to /auth]
  test.each([
    ['no stored session', undefined, '/', undefined, false, null, false],
    ['a corrupt stored session', '{"accessToken":', '/', undefined, false, null, false],
    [
      'a stored user without a token',
      JSON.stringify({ user: ada }),
      '/',
      undefined,
      false,
      null,
      false,
    ],
    [
      'a session the service accepts',
      storedSession,
      '/',
      json({ user: refreshed }),
      true,
      null,
      false,
    ],
    [
      'a token whose user was never stored',
      JSON.stringify({ accessToken: 'tok-A', refreshToken: 'ref-A' }),
      '/dashboard',
      json({ user: refreshed }),
      true,
      null,
      false,
    ],
    [
      'a session refused with 401',
      storedSession,
      '/dashboard',
      json({ error: 'Expired.' }, 401),
      false,
      null,
      true,
    ],
    [
      'a revoked device',
      storedSession,
      '/dashboard/profile',
      json({ error: 'Used elsewhere.', code: 'DEVICE_REVOKED' }, 403),
      false,
      NOTICE,
      true,
    ],
    [
      'a revoked device while already at /auth',
      storedSession,
      '/auth',
      json({ error: 'Used elsewhere.', code: 'DEVICE_REVOKED' }, 401),
      false,
      NOTICE,
      false,
    ],
    ['an unreachable service', storedSession, '/', new TypeError('Load failed'), false, null, true],
    [
      'a server error',
      storedSession,
      '/qbank/tarnwick-step-1',
      json({ error: 'Oops.' }, 500),
      false,
      null,
      true,
    ],
    [
      'a success without a user',
      storedSession,
      '/',
      new Response(null, { status: 204 }),
      false,
      null,
      true,
    ],
  ])('%s', async (_, stored, path, reply, signedIn, notice, toAuth) => {
    const { boot, session, storage, fetch, navigate } = await start(stored, reply);
    await boot.bootstrap({ path, navigate });

    expect(session.bootstrapped).toBe(true);
    expect(session.authenticated).toBe(signedIn);
    expect(session.bootError).toBe(notice);
    expect(navigate.mock.calls).toEqual(toAuth ? [['/auth']] : []);
    expect(fetch).toHaveBeenCalledTimes(reply === undefined ? 0 : 1);
    if (signedIn) {
      // The service's user replaces the stored one, in memory and in storage.
      expect(session.user).toEqual(refreshed);
      expect(JSON.parse(storage.getItem(KEY)!)).toEqual({
        accessToken: 'tok-A',
        refreshToken: 'ref-A',
        user: refreshed,
      });
    } else if (reply !== undefined) {
      expect(storage.getItem(KEY)).toBeNull();
      expect(session.accessToken).toBeNull();
    } else {
      // Nothing was checked, so nothing is thrown away.
      expect(storage.getItem(KEY)).toBe(stored ?? null);
    }
  });

  test('the session check sends the stored token', async () => {
    const { boot, fetch, navigate } = await start(storedSession, json({ user: ada }));
    await boot.bootstrap({ path: '/', navigate });

    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('https://study.example.test/api/auth/session');
    expect(new Headers(init.headers).get('authorization')).toBe('Bearer tok-A');
  });

  test('screens wait for the check, and a refused session is on its way to /auth first', async () => {
    let answer!: (response: Response) => void;
    const { boot, session, navigate } = await start(storedSession);
    vi.stubGlobal('fetch', () => new Promise<Response>((resolve) => (answer = resolve)));
    const seenWhileNavigating: boolean[] = [];
    navigate.mockImplementation(async () => {
      seenWhileNavigating.push(session.bootstrapped);
    });

    const done = boot.bootstrap({ path: '/dashboard', navigate });
    await vi.waitFor(() => expect(answer).toBeDefined());
    expect(session.bootstrapped).toBe(false);
    answer(json({ error: 'Expired.' }, 401));
    await done;

    expect(seenWhileNavigating).toEqual([false]);
    expect(session.bootstrapped).toBe(true);
  });

  test('a notice from an earlier check is cleared when the gate begins', async () => {
    const { boot, session, navigate } = await start(storedSession, json({ user: ada }));
    const { setBootError } = await import('./session');
    setBootError(NOTICE);
    await boot.bootstrap({ path: '/', navigate });

    expect(session.bootError).toBeNull();
  });

  test('a failed navigation still lets the screens appear', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { boot, session, navigate } = await start(storedSession, json({}, 401));
    navigate.mockRejectedValue(new Error('router not ready'));
    await boot.bootstrap({ path: '/dashboard', navigate });

    expect(session.bootstrapped).toBe(true);
    expect(session.authenticated).toBe(false);
    expect(error).toHaveBeenCalledOnce();
  });

  test('runs once per page load, however often it is called', async () => {
    const { boot, fetch, navigate } = await start(storedSession, json({ user: ada }));
    const first = boot.bootstrap({ path: '/', navigate });
    const second = boot.bootstrap({ path: '/dashboard', navigate });

    expect(second).toBe(first);
    await first;
    expect(fetch).toHaveBeenCalledTimes(1);
  });
});
