// The one way the UI talks to the study service. Every operation is a single
// `serviceRequest`, which adds the session's bearer token, speaks JSON and turns
// every refusal or unreachable service into a `ServiceError`, whose `message` is
// meant to be shown to the user as it is. A call made with the session (`auth`)
// that the service refuses with 401 or "DEVICE_REVOKED" ends the session here, and
// leaves the sign-in screen the reason when it was another device; screens only
// react to `session.authenticated` turning false.

import { serviceBaseUrl } from './config';
import type { LoginResult, QbankItem, User } from './records';
import { clearSession, getAccessToken, getDeviceId, setBootError } from './session';

/** Shown on the sign-in screen after the service ended the session for another device. */
export const DEVICE_REVOKED_NOTICE =
  'You were signed out because this account was used on another device.';

export class ServiceError extends Error {
  /** HTTP status; 0 when no response arrived. */
  readonly status: number;
  /** The error body's `code`, or "NETWORK_ERROR"; absent when the service gave none. */
  declare readonly code?: string;
  /** The error body's `details`; absent when the service gave none. */
  declare readonly details?: unknown;

  constructor(message: string, status: number, code?: string, details?: unknown) {
    super(message);
    this.name = 'ServiceError';
    this.status = status;
    // Left off entirely, not set to undefined, when the service gave none.
    if (code !== undefined) this.code = code;
    if (details !== undefined) this.details = details;
  }
}

export interface RequestOptions {
  method?: string;
  /** Laid over the default headers. */
  headers?: Record<string, string>;
  /** Any JSON value, sent as its JSON text. */
  body?: unknown;
  /** False for calls made without a session: no token, and a refusal leaves the session alone. */
  auth?: boolean;
  /** 'blob' for a binary answer (an image): a success is the body as a Blob, not JSON. */
  as?: 'json' | 'blob';
}

export function getServiceBaseUrl(): string {
  return serviceBaseUrl;
}

function member(value: unknown, name: string): unknown {
  return typeof value === 'object' && value !== null
    ? (value as Record<string, unknown>)[name]
    : undefined;
}

function parseBody(text: string): unknown {
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    // Proxies and crashed back ends answer in HTML or plain text; keep it readable.
    return { error: text };
  }
}

export async function serviceRequest<T = unknown>(
  path: string,
  options: RequestOptions = {},
): Promise<T> {
  const { method = 'GET', headers: extra, body, auth = true, as = 'json' } = options;
  const base = getServiceBaseUrl();

  const headers = new Headers({ Accept: 'application/json' });
  for (const [name, value] of Object.entries(extra ?? {})) headers.set(name, value);
  if (body !== undefined) headers.set('Content-Type', 'application/json');
  const token = auth ? getAccessToken() : null;
  if (token) headers.set('Authorization', `Bearer ${token}`);

  let response: Response;
  try {
    response = await globalThis.fetch(base + path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      credentials: 'omit',
    });
  } catch (error) {
    const reason = error instanceof Error && error.message ? error.message : 'Network error';
    throw new ServiceError(`Could not reach server (${base}). ${reason}`, 0, 'NETWORK_ERROR');
  }

  if (as === 'blob' && response.status >= 200 && response.status <= 299) {
    return (await response.blob()) as T;
  }
  // A failure while reading is left as it is: it is not the service's answer.
  const value = parseBody(await response.text());

  if (response.status < 200 || response.status > 299) {
    const code = member(value, 'code');
    const revoked = code === 'DEVICE_REVOKED';
    if (auth && (revoked || response.status === 401)) {
      // Several calls may be refused for one ended session; a plain 401 arriving after
      // it has ended must not take away the reason another call brought.
      const live = getAccessToken() !== null;
      clearSession();
      if (revoked) setBootError(DEVICE_REVOKED_NOTICE);
      else if (live) setBootError(null);
    }
    const error = member(value, 'error');
    const message =
      typeof error === 'string' && error !== '' ? error : response.statusText || 'Request failed';
    throw new ServiceError(
      message,
      response.status,
      typeof code === 'string' ? code : undefined,
      member(value, 'details'),
    );
  }
  return value as T;
}

export interface SignupFields {
  name: string;
  username: string;
  email: string;
  password: string;
  graduationYear: number;
  country: string;
}

export interface Credentials {
  emailOrUsername: string;
  password: string;
  /** Overrides the label guessed from the user agent when non-empty. */
  deviceLabel?: string;
}

export type ProfileChanges = Partial<Pick<User, 'name' | 'graduationYear' | 'country'>> &
  Record<string, unknown>;

export function signup(fields: SignupFields): Promise<unknown> {
  return serviceRequest('/api/auth/signup', { method: 'POST', body: fields, auth: false });
}

export function login(credentials: Credentials): Promise<LoginResult> {
  // The caller's members first, then the device: the service binds the session to it.
  const {
    deviceId: _ignored,
    deviceLabel,
    ...rest
  } = credentials as Credentials & {
    deviceId?: unknown;
  };
  const body = {
    ...rest,
    deviceId: getDeviceId(),
    deviceLabel:
      typeof deviceLabel === 'string' && deviceLabel !== '' ? deviceLabel : defaultDeviceLabel(),
  };
  return serviceRequest<LoginResult>('/api/auth/login', { method: 'POST', body, auth: false });
}

export function getSession(): Promise<{ user: User }> {
  return serviceRequest('/api/auth/session');
}

/** Ends the session locally whatever the service says; never fails. */
export async function logout(): Promise<void> {
  try {
    await serviceRequest('/api/auth/logout', { method: 'POST' });
  } catch {
    // The service may already have forgotten the session, or be unreachable.
  } finally {
    // Signing out is the learner's own doing: the sign-in screen gives no reason.
    clearSession();
    setBootError(null);
  }
}

export function updateMe(changes: ProfileChanges): Promise<{ user: User }> {
  return serviceRequest('/api/me', { method: 'PATCH', body: changes });
}

export function getDownloads(): Promise<{ qbanks: QbankItem[] }> {
  return serviceRequest('/api/downloads');
}

export function getCatalogQbanks(): Promise<{ qbanks: QbankItem[] }> {
  return serviceRequest('/api/catalog/qbanks');
}

export function getCatalogBooks(): Promise<unknown> {
  return serviceRequest('/api/catalog/books');
}

export function getCatalogVideos(): Promise<unknown> {
  return serviceRequest('/api/catalog/videos');
}

export function downloadQbank(id: QbankItem['id']): Promise<{ qbank: QbankItem }> {
  const segment = String(id);
  // URL parsing folds dot segments (even percent-encoded ones) into the path, so "."
  // or ".." would post to a different endpoint; an empty id would too.
  if (segment === '' || segment === '.' || segment === '..') {
    return Promise.reject(new TypeError(`Not a usable QBank id: "${segment}".`));
  }
  return serviceRequest(`/api/downloads/qbanks/${encodeURIComponent(segment)}`, {
    method: 'POST',
  });
}

const deviceLabels: [RegExp, string][] = [
  [/android/i, 'Android'],
  [/iphone|ipad|ipod/i, 'iOS'],
  [/windows/i, 'Windows'],
  [/mac os|macintosh/i, 'macOS'],
  [/linux/i, 'Linux'],
];

/** The label for a user-agent text; "Unknown device" when there is none. */
export function deviceLabelFor(userAgent: string | null | undefined): string {
  if (typeof userAgent !== 'string' || userAgent === '') return 'Unknown device';
  return deviceLabels.find(([pattern]) => pattern.test(userAgent))?.[1] ?? 'Desktop';
}

/** The label the service shows for this installation in its device list. */
export function defaultDeviceLabel(): string {
  return deviceLabelFor(globalThis.navigator?.userAgent);
}
