import { describe, expect, it, vi } from 'vitest';
import { deferred } from '$core/test-deferred';
import { ServiceError, type SignupFields } from '$core/service';
import type { LoginResult } from '$core/records';
import {
  SIGN_IN_FALLBACK,
  SIGN_UP_FALLBACK,
  backToSignIn,
  chooseMode,
  initialAuthState,
  signIn,
  signUp,
  type AuthDeps,
} from './auth-actions';

const loginResult: LoginResult = {
  accessToken: 'access',
  refreshToken: 'refresh',
  user: {
    name: 'Ada Lovelace',
    username: 'ada',
    email: 'ada@example.org',
    graduationYear: 2027,
    country: 'United Kingdom',
  },
};

const signupFields: SignupFields = {
  name: 'Ada Lovelace',
  username: 'ada_l',
  email: ' Ada@Example.org ',
  password: 'correct horse',
  graduationYear: 2027,
  country: 'United States',
};

function fakeDeps(overrides: Partial<AuthDeps> = {}) {
  const deps = {
    login: vi.fn<AuthDeps['login']>(async () => loginResult),
    signup: vi.fn<AuthDeps['signup']>(async () => ({})),
    setSession: vi.fn<AuthDeps['setSession']>(),
    navigate: vi.fn<AuthDeps['navigate']>(async () => {}),
  };
  return Object.assign(deps, overrides) as typeof deps;
}

describe('signing in', () => {
  it('sends the fields untrimmed, stores the session, then opens the dashboard', async () => {
    const deps = fakeDeps();
    const state = initialAuthState();
    state.error = 'an earlier failure';

    const pending = signIn(state, { emailOrUsername: ' ada ', password: ' pw ' }, deps);
    expect(state).toMatchObject({ busy: true, error: null });
    await pending;

    expect(deps.login).toHaveBeenCalledWith({ emailOrUsername: ' ada ', password: ' pw ' });
    expect(deps.setSession).toHaveBeenCalledWith(loginResult);
    expect(deps.navigate).toHaveBeenCalledWith('/dashboard');
    expect(deps.setSession.mock.invocationCallOrder[0]).toBeLessThan(
      deps.navigate.mock.invocationCallOrder[0],
    );
    expect(state).toMatchObject({ busy: false, error: null });
  });

  it.each([
    [
      'the service refuses',
      () => new ServiceError('Invalid credentials', 401),
      'Invalid credentials',
    ],
    [
      'the service is unreachable',
      () => new ServiceError('Could not reach server (http://x). Load failed', 0, 'NETWORK_ERROR'),
      'Could not reach server (http://x). Load failed',
    ],
    ['something else fails', () => new TypeError('Load failed'), SIGN_IN_FALLBACK],
  ])('shows the right text when %s, and stays on the screen', async (_case, failure, shown) => {
    const deps = fakeDeps({ login: vi.fn(async () => Promise.reject(failure())) });
    const state = initialAuthState();

    await signIn(state, { emailOrUsername: 'ada', password: 'pw' }, deps);

    expect(state).toMatchObject({ busy: false, error: shown });
    expect(deps.setSession).not.toHaveBeenCalled();
    expect(deps.navigate).not.toHaveBeenCalled();
  });

  it.each([
    ['offers the mailed link', { retryAfter: 60, signInLink: true }, true],
    ['is a plain lock', { retryAfter: 900 }, false],
    ['says signInLink in another way', { retryAfter: 60, signInLink: 'yes' }, false],
  ])(
    'shows the sign-in link notice only when the refusal %s',
    async (_case, details, linkShown) => {
      const refusal = new ServiceError(
        'Too many failed sign-in attempts.',
        429,
        'RATE_LIMITED',
        details,
      );
      const deps = fakeDeps({ login: vi.fn(async () => Promise.reject(refusal)) });
      const state = initialAuthState();

      await signIn(state, { emailOrUsername: 'ada', password: 'pw' }, deps);

      expect(state).toMatchObject({
        busy: false,
        signInLinkShown: linkShown,
        error: linkShown ? null : 'Too many failed sign-in attempts.',
      });
    },
  );

  it('puts the sign-in link notice away on the next try or a tab switch', async () => {
    const refusal = new ServiceError('Slowed', 429, 'RATE_LIMITED', { signInLink: true });
    const login = vi.fn<AuthDeps['login']>(async () => Promise.reject(refusal));
    const deps = fakeDeps({ login });
    const state = initialAuthState();
    await signIn(state, { emailOrUsername: 'ada', password: 'pw' }, deps);
    expect(state.signInLinkShown).toBe(true);

    chooseMode(state, 'sign-up');
    expect(state.signInLinkShown).toBe(false);

    chooseMode(state, 'sign-in');
    await signIn(state, { emailOrUsername: 'ada', password: 'pw' }, deps);
    login.mockImplementationOnce(async () => loginResult);
    const again = signIn(state, { emailOrUsername: 'ada', password: 'pw' }, deps);
    expect(state.signInLinkShown).toBe(false);
    await again;
    expect(deps.navigate).toHaveBeenCalledWith('/dashboard');
  });

  it('treats a login answer the session refuses as a failed sign-in', async () => {
    const deps = fakeDeps({
      setSession: vi.fn(() => {
        throw new TypeError('The login answer holds no access token or no user.');
      }),
    });
    const state = initialAuthState();

    await signIn(state, { emailOrUsername: 'ada', password: 'pw' }, deps);

    expect(state).toMatchObject({ busy: false, error: SIGN_IN_FALLBACK });
    expect(deps.navigate).not.toHaveBeenCalled();
  });

  it('does not report a failed sign-in when only the navigation fails', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const deps = fakeDeps({ navigate: vi.fn(async () => Promise.reject(new Error('aborted'))) });
    const state = initialAuthState();

    await signIn(state, { emailOrUsername: 'ada', password: 'pw' }, deps);

    expect(deps.setSession).toHaveBeenCalled();
    expect(state).toMatchObject({ busy: false, error: null });
    log.mockRestore();
  });
});

describe('signing up', () => {
  it('sends every field with a numeric year and shows the address exactly as submitted', async () => {
    const deps = fakeDeps();
    const state = initialAuthState();
    state.mode = 'sign-up';
    const fields = { ...signupFields };

    const pending = signUp(state, fields, deps);
    // The field stays editable while the request runs; the notice names what was sent.
    fields.email = 'changed@example.org';
    await pending;

    expect(deps.signup).toHaveBeenCalledWith(signupFields);
    expect(state).toMatchObject({
      busy: false,
      error: null,
      verifyShown: true,
      verifyEmail: ' Ada@Example.org ',
    });
    expect(deps.setSession).not.toHaveBeenCalled();
    expect(deps.navigate).not.toHaveBeenCalled();
  });

  it.each([
    [
      'the service refuses',
      () => new ServiceError('Username is taken', 409, 'CONFLICT'),
      'Username is taken',
    ],
    ['something else fails', () => new Error('boom'), SIGN_UP_FALLBACK],
  ])('shows the right text when %s', async (_case, failure, shown) => {
    const deps = fakeDeps({ signup: vi.fn(async () => Promise.reject(failure())) });
    const state = initialAuthState();

    await signUp(state, { ...signupFields }, deps);

    expect(state).toMatchObject({ busy: false, error: shown, verifyShown: false });
  });
});

describe('tabs and requests in flight', () => {
  it('lets a sign-up that answers after a tab switch still show the notice', async () => {
    const answer = deferred<unknown>();
    const deps = fakeDeps({ signup: vi.fn(() => answer.promise) });
    const state = initialAuthState();
    chooseMode(state, 'sign-up');

    const pending = signUp(state, { ...signupFields }, deps);
    chooseMode(state, 'sign-in');
    expect(state).toMatchObject({ mode: 'sign-in', busy: true });

    answer.resolve({});
    await pending;
    expect(state).toMatchObject({ verifyShown: true, busy: false });
  });

  it('lets a sign-in that answers after a tab switch still open the dashboard', async () => {
    const answer = deferred<LoginResult>();
    const deps = fakeDeps({ login: vi.fn(() => answer.promise) });
    const state = initialAuthState();

    const pending = signIn(state, { emailOrUsername: 'ada', password: 'pw' }, deps);
    chooseMode(state, 'sign-up');
    answer.resolve(loginResult);
    await pending;

    expect(deps.navigate).toHaveBeenCalledWith('/dashboard');
  });

  it('sends nothing from either form while a request runs', async () => {
    const answer = deferred<LoginResult>();
    const deps = fakeDeps({ login: vi.fn(() => answer.promise) });
    const state = initialAuthState();

    const pending = signIn(state, { emailOrUsername: 'ada', password: 'pw' }, deps);
    await signIn(state, { emailOrUsername: 'ada', password: 'pw' }, deps);
    await signUp(state, { ...signupFields }, deps);
    answer.resolve(loginResult);
    await pending;

    expect(deps.login).toHaveBeenCalledTimes(1);
    expect(deps.signup).not.toHaveBeenCalled();
  });

  it('clears the error on a tab switch and keeps everything else', () => {
    const state = initialAuthState();
    state.error = 'Invalid credentials';
    state.busy = true;

    chooseMode(state, 'sign-up');
    expect(state).toMatchObject({ mode: 'sign-up', error: null, busy: true });
    chooseMode(state, 'sign-in');
    expect(state).toMatchObject({ mode: 'sign-in', error: null });
  });

  it('goes back from the e-mail notice to the sign-in tab', () => {
    const state = initialAuthState();
    state.mode = 'sign-up';
    state.verifyShown = true;
    state.verifyEmail = 'ada@example.org';

    backToSignIn(state);
    expect(state).toMatchObject({ mode: 'sign-in', verifyShown: false });
  });
});
