// What the sign-in screen does with its forms, kept apart from the markup so the
// rules about busy, errors and late answers can be exercised directly. The screen
// passes its reactive state object; these functions only mutate it.

import { defaultCountry } from '$core/countries';
import { ServiceError, type Credentials, type SignupFields } from '$core/service';
import type { LoginResult } from '$core/records';

export type AuthMode = 'sign-in' | 'sign-up';

export interface AuthState {
  mode: AuthMode;
  /** Set after a sign-up went through: the panel then only shows the e-mail notice. */
  verifyShown: boolean;
  /** The address the account was created with, as typed. */
  verifyEmail: string;
  error: string | null;
  /**
   * Set when the service refused this device because the account is being guessed at,
   * and may have mailed the owner a link that lets the device in.
   */
  signInLinkShown: boolean;
  /** One flag for both forms: neither may send while a request runs. */
  busy: boolean;
}

export interface AuthDeps {
  login(credentials: Credentials): Promise<LoginResult>;
  signup(fields: SignupFields): Promise<unknown>;
  setSession(result: LoginResult): void;
  navigate(path: string): unknown;
}

export const SIGN_IN_FALLBACK = 'Could not sign in. Check your connection.';
export const SIGN_UP_FALLBACK = 'Could not create account. Check your connection.';

/** What the learner reads when a new device must be let in by the mailed sign-in link. */
export const SIGN_IN_LINK_TITLE = 'Check your email';
export const SIGN_IN_LINK_TEXT =
  'Someone has been trying wrong passwords on this account, so a new device needs one more ' +
  'step. If your password was right, we have emailed you a sign-in link. Open it, press ' +
  'its button, then come back here and sign in again.';

export function initialAuthState(): AuthState {
  return {
    mode: 'sign-in',
    verifyShown: false,
    verifyEmail: '',
    error: null,
    signInLinkShown: false,
    busy: false,
  };
}

/** A new account most likely graduates this year, so the year field starts there. */
export function initialSignUpFields(today: Date = new Date()): SignupFields {
  return {
    name: '',
    username: '',
    email: '',
    password: '',
    graduationYear: today.getFullYear(),
    country: defaultCountry,
  };
}

/** Switching tabs never cancels a request in flight; its outcome still lands. */
export function chooseMode(state: AuthState, mode: AuthMode): void {
  state.mode = mode;
  state.error = null;
  state.signInLinkShown = false;
}

export function backToSignIn(state: AuthState): void {
  state.verifyShown = false;
  state.mode = 'sign-in';
}

export async function signIn(
  state: AuthState,
  credentials: Credentials,
  deps: AuthDeps,
): Promise<void> {
  if (state.busy) return;
  state.error = null;
  state.signInLinkShown = false;
  state.busy = true;
  try {
    // Sent exactly as typed: a password may well begin or end with a space.
    const result = await deps.login({
      emailOrUsername: credentials.emailOrUsername,
      password: credentials.password,
    });
    deps.setSession(result);
  } catch (error) {
    if (offersSignInLink(error)) {
      state.signInLinkShown = true;
    } else {
      state.error = messageOf(error, SIGN_IN_FALLBACK);
    }
    state.busy = false;
    return;
  }
  // Signed in from here on: a navigation that goes wrong is no failed sign-in, so it
  // must not put a sign-in error on screen.
  try {
    await deps.navigate('/dashboard');
  } catch (error) {
    console.error('Could not open the dashboard after signing in', error);
  } finally {
    state.busy = false;
  }
}

export async function signUp(
  state: AuthState,
  fields: SignupFields,
  deps: AuthDeps,
): Promise<void> {
  if (state.busy) return;
  state.error = null;
  state.busy = true;
  // Taken now: the field stays editable while the request runs.
  const email = fields.email;
  try {
    await deps.signup({
      name: fields.name,
      username: fields.username,
      email,
      password: fields.password,
      graduationYear: fields.graduationYear,
      country: fields.country,
    });
    state.verifyEmail = email;
    state.verifyShown = true;
  } catch (error) {
    state.error = messageOf(error, SIGN_UP_FALLBACK);
  } finally {
    state.busy = false;
  }
}

/** The refusal of a new device while the account is slowed down by others' guesses. */
function offersSignInLink(error: unknown): boolean {
  if (!(error instanceof ServiceError) || error.code !== 'RATE_LIMITED') return false;
  const details = error.details;
  return (
    typeof details === 'object' &&
    details !== null &&
    (details as Record<string, unknown>).signInLink === true
  );
}

function messageOf(error: unknown, fallback: string): string {
  return error instanceof ServiceError ? error.message : fallback;
}

/**
 * The submit handler of a sign-in or sign-up form. The webview has already checked the
 * fields when it runs; the form must never post the page.
 */
export function submitWithoutReload(send: () => void): (event: SubmitEvent) => void {
  return (event) => {
    event.preventDefault();
    send();
  };
}
