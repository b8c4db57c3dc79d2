// What a learner does on the sign-in screen, in a few reusable steps.
import type { App } from './app.ts';
import type { ReferenceService } from './service.ts';

export interface NewAccount {
  name: string;
  username: string;
  email: string;
  password: string;
  graduationYear: number;
  country: string;
}

let counter = 0;

/** A fresh, valid account; every call gives another user name and e-mail. */
export function newAccount(overrides: Partial<NewAccount> = {}): NewAccount {
  const id = `${Date.now().toString(36)}${(++counter).toString(36)}`;
  return {
    name: 'Ada Lovelace',
    username: `ada_${id}`,
    email: `ada.${id}@example.com`,
    password: 'correct horse battery',
    graduationYear: 2027,
    country: 'United Kingdom',
    ...overrides,
  };
}

export const SESSION_KEY = 'vornkeldra.session.v1';
export const DEVICE_ID_KEY = 'vornkeldra.deviceId';

/** Fills the sign-up form; the "Sign up" tab must be open. */
export async function fillSignUp(app: App, account: NewAccount): Promise<void> {
  await app.fill('Name', account.name);
  await app.fill('Username', account.username);
  await app.fill('Email', account.email);
  await app.fill('Password', account.password);
  await app.fill('Graduation year', String(account.graduationYear));
  await app.choose('Country', account.country);
}

/** Signs in from the sign-in screen and waits for the library. */
export async function signIn(app: App, emailOrUsername: string, password: string): Promise<void> {
  await app.waitForPath('/auth');
  await app.fill('Email or username', emailOrUsername);
  await app.fill('Password', password);
  await app.click('Sign in');
  await app.waitForPath('/dashboard');
}

/** A new, verified account on the reference service, signed in on `app`, which then shows the library. */
export async function signInNewAccount(
  app: App,
  service: ReferenceService,
  overrides: Partial<NewAccount> = {},
): Promise<NewAccount> {
  const account = newAccount(overrides);
  await service.createAccount(account);
  await app.open('/auth');
  await signIn(app, account.username, account.password);
  return account;
}

/** The session record the app keeps in local storage, parsed, or null. */
export async function storedSession(app: App): Promise<Record<string, any> | null> {
  const text = await app.run<string | null>('return localStorage.getItem(arguments[0]);', SESSION_KEY);
  return text === null ? null : JSON.parse(text);
}
