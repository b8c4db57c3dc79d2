// The signed-in state of the UI and the installation's device id, mirrored to
// local storage so a session survives a restart.
//
// Screens read the `session` view (`session.authenticated`, `session.user`, …): its
// getters are reactive inside Svelte components and effects, and it also honours the
// store contract, so `$session` works and plain code can `session.subscribe(fn)`.
// Changes go only through the operations exported below. The stored record is
// read once, when this module is first imported; nothing here talks to the service.
//
// Storage failures (no storage, a throwing storage, corrupt JSON) are never reported:
// the state then simply lives in memory for this page load.

import { createSubscriber } from 'svelte/reactivity';
import type { LoginResult, StoredSession, User } from './records';

export const SESSION_KEY = 'vornkeldra.session.v1';
export const DEVICE_ID_KEY = 'vornkeldra.deviceId';

export interface SessionView {
  readonly accessToken: string | null;
  readonly user: User | null;
  readonly bootstrapped: boolean;
  readonly bootError: string | null;
  /** A non-empty access token and a user are both present. */
  readonly authenticated: boolean;
  /** Store contract: `run` gets the view now and after every change. */
  subscribe(run: (view: SessionView) => void): () => void;
}

export interface SessionStore {
  readonly view: SessionView;
  loadStoredSession(): StoredSession | null;
  storeSession(record: StoredSession | null): void;
  getAccessToken(): string | null;
  getDeviceId(): string;
  setSession(result: LoginResult): void;
  setUser(user: User): void;
  clearSession(): void;
  setBootstrapped(value: boolean): void;
  setBootError(message: string | null): void;
}

export interface SessionStoreOptions {
  /** Web storage to mirror into; null means none. Defaults to `globalThis.localStorage`. */
  storage?: Storage | null;
  /** Source of device ids; defaults to `crypto.randomUUID`. */
  randomUUID?: () => string;
}

interface State {
  accessToken: string | null;
  refreshToken: string | null;
  user: User | null;
  bootstrapped: boolean;
  bootError: string | null;
}

// Merely touching `localStorage` throws where the page may not use storage.
function defaultStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

function nonEmpty(value: string | null): value is string {
  return typeof value === 'string' && value !== '';
}

export function createSessionStore(options: SessionStoreOptions = {}): SessionStore {
  const storage = options.storage === undefined ? defaultStorage() : options.storage;
  const randomUUID = options.randomUUID ?? (() => globalThis.crypto.randomUUID());

  function read(key: string): string | null {
    try {
      return storage ? storage.getItem(key) : null;
    } catch {
      return null;
    }
  }

  function write(key: string, value: string | null): void {
    if (!storage) return;
    try {
      if (value === null) storage.removeItem(key);
      else storage.setItem(key, value);
    } catch {
      // Full or locked storage: the state stays in memory for this page load.
    }
  }

  function loadStoredSession(): StoredSession | null {
    const text = read(SESSION_KEY);
    if (!text) return null;
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      return null;
    }
    return isObject(value) ? (value as StoredSession) : null;
  }

  function storeSession(record: StoredSession | null): void {
    if (record === null) {
      write(SESSION_KEY, null);
      return;
    }
    // Rebuilt so the members always land in this order, whatever the caller passed.
    const ordered: StoredSession = {
      accessToken: record.accessToken,
      refreshToken: record.refreshToken,
      user: record.user,
    };
    write(SESSION_KEY, JSON.stringify(ordered));
  }

  const restored = loadStoredSession();
  const state: State = {
    accessToken: textOrNull(restored?.accessToken),
    refreshToken: textOrNull(restored?.refreshToken),
    user: isObject(restored?.user) ? (restored.user as User) : null,
    bootstrapped: false,
    bootError: null,
  };

  const listeners = new Set<() => void>();
  // Inside a component or effect, reading a getter subscribes that reader; outside, it is a no-op.
  const track = createSubscriber((update) => {
    listeners.add(update);
    return () => listeners.delete(update);
  });

  function change(patch: Partial<State>): void {
    let changed = false;
    for (const [key, value] of Object.entries(patch) as [keyof State, unknown][]) {
      if (state[key] !== value) {
        (state as unknown as Record<keyof State, unknown>)[key] = value;
        changed = true;
      }
    }
    if (!changed) return;
    for (const listener of [...listeners]) listener();
  }

  const view: SessionView = Object.freeze({
    get accessToken() {
      track();
      return state.accessToken;
    },
    get user() {
      track();
      return state.user;
    },
    get bootstrapped() {
      track();
      return state.bootstrapped;
    },
    get bootError() {
      track();
      return state.bootError;
    },
    get authenticated() {
      track();
      return nonEmpty(state.accessToken) && state.user !== null;
    },
    subscribe(run: (view: SessionView) => void) {
      const listener = () => run(view);
      listeners.add(listener);
      run(view);
      return () => {
        listeners.delete(listener);
      };
    },
  });

  return {
    view,
    loadStoredSession,
    storeSession,

    getAccessToken: () => state.accessToken,

    getDeviceId() {
      const stored = read(DEVICE_ID_KEY);
      if (stored) return stored;
      const id = randomUUID();
      write(DEVICE_ID_KEY, id);
      return id;
    },

    setSession(result) {
      // A login answer without a token or a user must not pass for a sign-in: the
      // caller gets an error to show and the current session stays as it was.
      if (
        !isObject(result) ||
        !nonEmpty(textOrNull(result.accessToken)) ||
        !isObject(result.user)
      ) {
        throw new TypeError('The login answer holds no access token or no user.');
      }
      change({
        accessToken: result.accessToken,
        refreshToken: textOrNull(result.refreshToken),
        user: result.user,
      });
      storeSession({
        accessToken: result.accessToken,
        refreshToken: result.refreshToken,
        user: result.user,
      });
    },

    setUser(user) {
      if (!isObject(user)) throw new TypeError('The service answered without a user record.');
      change({ user });
      // After a login that brought no refresh token the new user lives in memory only.
      if (nonEmpty(state.accessToken) && nonEmpty(state.refreshToken)) {
        storeSession({
          accessToken: state.accessToken,
          refreshToken: state.refreshToken,
          user,
        });
      }
    },

    clearSession() {
      change({ accessToken: null, refreshToken: null, user: null });
      storeSession(null);
    },

    setBootstrapped(value) {
      change({ bootstrapped: value });
    },

    setBootError(message) {
      change({ bootError: message });
    },
  };
}

// The page's one store, restored as the UI starts, before any frame or screen exists.
const store = createSessionStore();

export const session: SessionView = store.view;
export const {
  loadStoredSession,
  storeSession,
  getAccessToken,
  getDeviceId,
  setSession,
  setUser,
  clearSession,
  setBootstrapped,
  setBootError,
} = store;
