import { afterEach, describe, expect, test, vi } from 'vitest';
import type { LoginResult, User } from './records';
import { DEVICE_ID_KEY, SESSION_KEY, createSessionStore } from './session';
import { MemoryStorage, throwingStorage } from './test-storage';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// Carries a member the UI never reads: it must survive the round trip.
const ada: User = {
  name: 'Ada Quill',
  username: 'ada_q',
  email: 'ada@example.test',
  graduationYear: 2027,
  country: 'Ireland',
  licence: { number: 'IE-4411' },
};

const login: LoginResult = { accessToken: 'tok-A', refreshToken: 'ref-A', user: ada };

function stored(storage: Storage): unknown {
  const text = storage.getItem(SESSION_KEY);
  return text === null ? null : JSON.parse(text);
}

function snapshot(view: ReturnType<typeof createSessionStore>['view']) {
  const { accessToken, user, authenticated, bootstrapped, bootError } = view;
  return { accessToken, user, authenticated, bootstrapped, bootError };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('restoring the stored session', () => {
  const userJson = JSON.stringify(ada);
  test.each([
    ['no record', undefined, null, null, false],
    ['an empty record text', '', null, null, false],
    ['corrupt JSON', '{"accessToken":"tok-A",', null, null, false],
    ['JSON that is not an object', '"tok-A"', null, null, false],
    ['a JSON array', '["tok-A"]', null, null, false],
    [
      'a full record',
      `{"accessToken":"tok-A","refreshToken":"r","user":${userJson}}`,
      'tok-A',
      ada,
      true,
    ],
    ['a token without a user', '{"accessToken":"tok-A","refreshToken":"r"}', 'tok-A', null, false],
    ['a user without a token', `{"user":${userJson}}`, null, ada, false],
    ['an empty token', `{"accessToken":"","user":${userJson}}`, '', ada, false],
    ['members of the wrong type', '{"accessToken":42,"user":"ada"}', null, null, false],
  ])('%s', (_, text, accessToken, user, authenticated) => {
    const storage = new MemoryStorage(text === undefined ? {} : { [SESSION_KEY]: text });
    const store = createSessionStore({ storage });

    expect(snapshot(store.view)).toEqual({
      accessToken,
      user,
      authenticated,
      bootstrapped: false,
      bootError: null,
    });
    expect(store.getAccessToken()).toBe(accessToken);
    // Nothing is cleaned up behind the user's back: the next sign-in overwrites it.
    expect(storage.getItem(SESSION_KEY)).toBe(text ?? null);
  });

  test('happens once, when the store is created', () => {
    const storage = new MemoryStorage();
    const store = createSessionStore({ storage });
    storage.setItem(SESSION_KEY, JSON.stringify(login));

    expect(store.view.authenticated).toBe(false);
    expect(store.loadStoredSession()).toEqual(login);
  });

  test('a corrupt record is replaced by the next sign-in', () => {
    const storage = new MemoryStorage({ [SESSION_KEY]: 'not json at all' });
    const store = createSessionStore({ storage });
    store.setSession(login);

    expect(stored(storage)).toEqual(login);
    expect(createSessionStore({ storage }).view.authenticated).toBe(true);
  });
});

describe('writing the stored session', () => {
  test.each([
    [
      'all three members, in order, user kept whole',
      login,
      `{"accessToken":"tok-A","refreshToken":"ref-A","user":${JSON.stringify(ada)}}`,
    ],
    [
      'no refresh token: the member is left out',
      { accessToken: 'tok-A', user: ada },
      `{"accessToken":"tok-A","user":${JSON.stringify(ada)}}`,
    ],
    [
      'a null refresh token is written as null',
      { accessToken: 'tok-A', refreshToken: null, user: ada },
      `{"accessToken":"tok-A","refreshToken":null,"user":${JSON.stringify(ada)}}`,
    ],
    [
      'members given out of order are written in order',
      { user: ada, refreshToken: 'ref-A', accessToken: 'tok-A' },
      `{"accessToken":"tok-A","refreshToken":"ref-A","user":${JSON.stringify(ada)}}`,
    ],
  ])('setSession: %s', (_, result, text) => {
    const storage = new MemoryStorage();
    const store = createSessionStore({ storage });
    store.setSession(result as LoginResult);

    expect(storage.getItem(SESSION_KEY)).toBe(text);
    expect(snapshot(store.view)).toMatchObject({
      accessToken: 'tok-A',
      user: ada,
      authenticated: true,
    });
  });

  test('setUser replaces the user and stores it while both tokens are held', () => {
    const storage = new MemoryStorage();
    const store = createSessionStore({ storage });
    store.setSession(login);
    const renamed = { ...ada, name: 'Ada Q. Quill' };
    store.setUser(renamed);

    expect(store.view.user).toBe(renamed);
    expect(stored(storage)).toEqual({ ...login, user: renamed });
  });

  test('after a login without a refresh token, setUser changes memory only', () => {
    const storage = new MemoryStorage();
    const store = createSessionStore({ storage });
    store.setSession({ accessToken: 'tok-A', user: ada });
    const before = storage.getItem(SESSION_KEY);
    store.setUser({ ...ada, country: 'Other' });

    expect(store.view.user?.country).toBe('Other');
    expect(storage.getItem(SESSION_KEY)).toBe(before);
  });

  test('a restored token without a user gets its user from setUser and is stored again', () => {
    const storage = new MemoryStorage({
      [SESSION_KEY]: '{"accessToken":"tok-A","refreshToken":"ref-A"}',
    });
    const store = createSessionStore({ storage });
    expect(store.view.authenticated).toBe(false);
    store.setUser(ada);

    expect(store.view.authenticated).toBe(true);
    expect(stored(storage)).toEqual(login);
  });

  test('clearSession removes the record but keeps the device id and the boot flags', () => {
    const storage = new MemoryStorage();
    const store = createSessionStore({ storage });
    const deviceId = store.getDeviceId();
    store.setSession(login);
    store.setBootstrapped(true);
    store.setBootError('notice');
    store.clearSession();

    expect(snapshot(store.view)).toEqual({
      accessToken: null,
      user: null,
      authenticated: false,
      bootstrapped: true,
      bootError: 'notice',
    });
    expect(storage.toJSON()).toEqual({ [DEVICE_ID_KEY]: deviceId });
    expect(store.getDeviceId()).toBe(deviceId);
  });
});

describe('malformed answers never pass for a session', () => {
  test.each([
    ['nothing', null],
    ['an empty object', {}],
    ['no user', { accessToken: 'tok-B', refreshToken: 'ref-B' }],
    ['an empty token', { accessToken: '', refreshToken: 'ref-B', user: ada }],
    ['a user that is not an object', { accessToken: 'tok-B', user: 'ada' }],
  ])('setSession with %s throws and keeps the current session', (_, result) => {
    const storage = new MemoryStorage();
    const store = createSessionStore({ storage });
    store.setSession(login);
    const before = storage.getItem(SESSION_KEY);

    expect(() => store.setSession(result as unknown as LoginResult)).toThrow(TypeError);
    expect(store.getAccessToken()).toBe('tok-A');
    expect(store.view.user).toBe(ada);
    expect(storage.getItem(SESSION_KEY)).toBe(before);
  });

  test.each([undefined, null, 'ada', ['ada']])('setUser(%j) throws and keeps the user', (user) => {
    const storage = new MemoryStorage();
    const store = createSessionStore({ storage });
    store.setSession(login);

    expect(() => store.setUser(user as unknown as User)).toThrow(TypeError);
    expect(store.view.user).toBe(ada);
    expect(stored(storage)).toEqual(login);
  });
});

describe('device id', () => {
  test('is made once, stored as plain text, and returned unchanged afterwards', () => {
    const storage = new MemoryStorage();
    const store = createSessionStore({ storage });
    const first = store.getDeviceId();

    expect(first).toMatch(UUID_V4);
    expect(store.getDeviceId()).toBe(first);
    expect(storage.getItem(DEVICE_ID_KEY)).toBe(first);
    // A later page load of the same installation.
    expect(createSessionStore({ storage }).getDeviceId()).toBe(first);
  });

  test.each([
    ['an existing id is kept as stored', 'kept-as-is', 'kept-as-is'],
    ['an empty value is replaced', '', 'fresh-id'],
  ])('%s', (_, value, expected) => {
    const storage = new MemoryStorage({ [DEVICE_ID_KEY]: value });
    const store = createSessionStore({ storage, randomUUID: () => 'fresh-id' });

    expect(store.getDeviceId()).toBe(expected);
    expect(storage.getItem(DEVICE_ID_KEY)).toBe(expected);
  });

  test('without storage a new id is made on every call', () => {
    const store = createSessionStore({ storage: null });
    const a = store.getDeviceId();
    const b = store.getDeviceId();

    expect(a).toMatch(UUID_V4);
    expect(b).toMatch(UUID_V4);
    expect(a).not.toBe(b);
  });
});

describe('unavailable storage', () => {
  test('a storage that throws on every call leaves everything working in memory', () => {
    const store = createSessionStore({ storage: throwingStorage });

    expect(store.view.authenticated).toBe(false);
    expect(store.loadStoredSession()).toBeNull();
    expect(store.getDeviceId()).toMatch(UUID_V4);
    store.setSession(login);
    expect(store.view.authenticated).toBe(true);
    store.setUser({ ...ada, name: 'Ada' });
    expect(store.view.user?.name).toBe('Ada');
    store.clearSession();
    expect(store.view.authenticated).toBe(false);
  });

  test('a full storage keeps the session in memory and still hands out a device id', () => {
    const storage = new MemoryStorage();
    storage.setItem = () => {
      throw new DOMException('Quota exceeded', 'QuotaExceededError');
    };
    const store = createSessionStore({ storage, randomUUID: () => 'fresh-id' });
    store.setSession(login);

    expect(store.view.authenticated).toBe(true);
    expect(storage.length).toBe(0);
    expect(store.getDeviceId()).toBe('fresh-id');
  });

  test.each([
    [
      'a localStorage that throws when touched',
      () =>
        Object.defineProperty(globalThis, 'localStorage', {
          configurable: true,
          get: () => {
            throw new DOMException('denied', 'SecurityError');
          },
        }),
    ],
    ['no localStorage at all', () => vi.stubGlobal('localStorage', undefined)],
  ])('the default storage copes with %s', (_, arrange) => {
    const original = Object.getOwnPropertyDescriptor(globalThis, 'localStorage');
    try {
      arrange();
      const store = createSessionStore();
      store.setSession(login);
      expect(store.view.authenticated).toBe(true);
      expect(store.getDeviceId()).toMatch(UUID_V4);
    } finally {
      if (original) Object.defineProperty(globalThis, 'localStorage', original);
      else delete (globalThis as { localStorage?: Storage }).localStorage;
    }
  });

  test('the default storage is globalThis.localStorage', () => {
    const storage = new MemoryStorage({ [SESSION_KEY]: JSON.stringify(login) });
    vi.stubGlobal('localStorage', storage);
    const store = createSessionStore();

    expect(store.view.user).toEqual(ada);
    store.clearSession();
    expect(storage.getItem(SESSION_KEY)).toBeNull();
  });
});

describe('change notification', () => {
  test('subscribers hear each real change and nothing else', () => {
    const store = createSessionStore({ storage: new MemoryStorage() });
    const seen: boolean[] = [];
    const stop = store.view.subscribe((view) => seen.push(view.authenticated));

    store.setSession(login);
    store.setBootError(null); // already null: no change
    store.setBootstrapped(true);
    store.clearSession();
    stop();
    store.setSession(login);

    expect(seen).toEqual([false, true, true, false]);
  });

  test('the view is read-only', () => {
    const store = createSessionStore({ storage: null });
    expect(() => {
      (store.view as { accessToken: string | null }).accessToken = 'forged';
    }).toThrow(TypeError);
    expect(store.view.accessToken).toBeNull();
  });
});
