import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { LoginResult, User } from './records';
import {
  DEVICE_REVOKED_NOTICE,
  ServiceError,
  defaultDeviceLabel,
  deviceLabelFor,
  downloadQbank,
  getCatalogBooks,
  getCatalogQbanks,
  getCatalogVideos,
  getDownloads,
  getServiceBaseUrl,
  getSession,
  login,
  logout,
  serviceRequest,
  signup,
  updateMe,
} from './service';
import {
  SESSION_KEY,
  clearSession,
  getAccessToken,
  getDeviceId,
  session,
  setBootError,
  setSession,
} from './session';

const BASE = 'https://study.example.test';

vi.mock('./config', () => ({ serviceBaseUrl: 'https://study.example.test', siteUrl: '' }));

// The session store restores from localStorage when it is first imported.
const storage = await vi.hoisted(async () => {
  const { MemoryStorage } = await import('./test-storage');
  const storage = new MemoryStorage();
  Object.defineProperty(globalThis, 'localStorage', { value: storage, configurable: true });
  return storage;
});

const ada: User = {
  name: 'Ada Quill',
  username: 'ada_q',
  email: 'ada@example.test',
  graduationYear: 2027,
  country: 'Ireland',
};
const signedIn: LoginResult = { accessToken: 'tok-A', refreshToken: 'ref-A', user: ada };

const WEBKITGTK_LINUX =
  'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15';

interface Sent {
  url: string;
  method: string;
  headers: Headers;
  body: string | undefined;
  credentials: RequestCredentials | undefined;
}

let sent: Sent[];

function json(value: unknown, status = 200, statusText = ''): Response {
  return new Response(JSON.stringify(value), {
    status,
    statusText,
    headers: { 'Content-Type': 'application/json' },
  });
}

function text(body: string | null, status: number, statusText = ''): Response {
  return new Response(body, { status, statusText });
}

/** Stubs fetch with one answer (a Response, or an Error to reject with) for every call. */
function answer(reply: Response | Error | (() => Response | Promise<Response>)): void {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      sent.push({
        url,
        method: init.method ?? 'GET',
        headers: new Headers(init.headers),
        body: init.body as string | undefined,
        credentials: init.credentials,
      });
      if (reply instanceof Error) throw reply;
      return typeof reply === 'function' ? reply() : reply.clone();
    }),
  );
}

async function failure(call: Promise<unknown>): Promise<ServiceError> {
  const error = await call.then(
    () => expect.unreachable('the call should have failed'),
    (error: unknown) => error,
  );
  expect(error).toBeInstanceOf(ServiceError);
  return error as ServiceError;
}

beforeEach(() => {
  sent = [];
  storage.clear();
  clearSession();
  setBootError(null);
  vi.stubGlobal('navigator', { userAgent: WEBKITGTK_LINUX });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('requests', () => {
  const body = (value: unknown) => JSON.stringify(value);
  const fields = {
    name: 'Ada Quill',
    username: 'ada_q',
    email: 'ada@example.test',
    password: 'correct horse',
    graduationYear: 2027,
    country: 'Ireland',
  };
  const changes = { name: 'Ada Q.', graduationYear: 2028, country: 'Other' };

  // [operation, call, method, path, request body, carries the token]
  test.each([
    ['signup', () => signup(fields), 'POST', '/api/auth/signup', body(fields), false],
    ['getSession', () => getSession(), 'GET', '/api/auth/session', undefined, true],
    ['logout', () => logout(), 'POST', '/api/auth/logout', undefined, true],
    ['updateMe', () => updateMe(changes), 'PATCH', '/api/me', body(changes), true],
    ['getDownloads', () => getDownloads(), 'GET', '/api/downloads', undefined, true],
    ['getCatalogQbanks', () => getCatalogQbanks(), 'GET', '/api/catalog/qbanks', undefined, true],
    ['getCatalogBooks', () => getCatalogBooks(), 'GET', '/api/catalog/books', undefined, true],
    ['getCatalogVideos', () => getCatalogVideos(), 'GET', '/api/catalog/videos', undefined, true],
    [
      'downloadQbank',
      () => downloadQbank('q-7'),
      'POST',
      '/api/downloads/qbanks/q-7',
      undefined,
      true,
    ],
  ] as const)('%s', async (_, call, method, path, requestBody, withToken) => {
    setSession(signedIn);
    answer(json({ ok: true }));
    await call();

    expect(sent).toHaveLength(1);
    const [request] = sent;
    expect(request.url).toBe(BASE + path);
    expect(request.method).toBe(method);
    expect(request.body).toBe(requestBody);
    expect(request.credentials).toBe('omit');
    expect(Object.fromEntries(request.headers)).toEqual({
      accept: 'application/json',
      ...(requestBody === undefined ? {} : { 'content-type': 'application/json' }),
      ...(withToken ? { authorization: 'Bearer tok-A' } : {}),
    });
  });

  test('login sends the credentials as typed, then the device id and label', async () => {
    answer(json(signedIn));
    const result = await login({ emailOrUsername: '  Ada_Q ', password: ' pw ' });

    expect(result).toEqual(signedIn);
    expect(sent[0].url).toBe(`${BASE}/api/auth/login`);
    expect(sent[0].headers.has('authorization')).toBe(false);
    expect(sent[0].body).toBe(
      `{"emailOrUsername":"  Ada_Q ","password":" pw ","deviceId":"${getDeviceId()}","deviceLabel":"Linux"}`,
    );
  });

  test.each([
    ['a label of its own is kept, after the device id', 'Ada’s laptop', 'Ada’s laptop'],
    ['an empty label falls back to the user agent', '', 'Linux'],
  ])('login: %s', async (_, deviceLabel, expected) => {
    answer(json(signedIn));
    await login({ deviceLabel, emailOrUsername: 'ada', password: 'pw' });

    expect(sent[0].body).toBe(
      `{"emailOrUsername":"ada","password":"pw","deviceId":"${getDeviceId()}","deviceLabel":"${expected}"}`,
    );
  });

  test('signing out keeps the device id, so the next login sends the same one', async () => {
    answer(json(signedIn));
    await login({ emailOrUsername: 'ada', password: 'pw' });
    setSession(signedIn);
    await logout();
    await login({ emailOrUsername: 'ada', password: 'pw' });

    const ids = [sent[0], sent[2]].map((request) => JSON.parse(request.body!).deviceId);
    expect(ids[0]).toMatch(/^[0-9a-f-]{36}$/);
    expect(ids[1]).toBe(ids[0]);
  });

  test('without a token in the session store, getSession goes out without Authorization', async () => {
    answer(json({ user: ada }));
    await getSession();
    expect(sent[0].headers.has('authorization')).toBe(false);
  });

  test('extra headers lie over the defaults but not over the body type or the token', async () => {
    setSession(signedIn);
    answer(json(null));
    await serviceRequest('/api/x', {
      method: 'PUT',
      body: { a: 1 },
      headers: {
        accept: 'text/plain',
        'X-Trace': '7',
        'Content-Type': 'text/plain',
        Authorization: 'x',
      },
    });

    expect(Object.fromEntries(sent[0].headers)).toEqual({
      accept: 'text/plain',
      'x-trace': '7',
      'content-type': 'application/json',
      authorization: 'Bearer tok-A',
    });
  });

  test('auth: false leaves the token out even while signed in', async () => {
    setSession(signedIn);
    answer(json(null));
    await serviceRequest('/api/x', { auth: false });
    expect(sent[0].headers.has('authorization')).toBe(false);
  });

  test.each([
    ['a text id', 'tarnwick-step-1', 'tarnwick-step-1'],
    ['a number id', 42, '42'],
    ['a slash stays inside the one segment', 'a/b', 'a%2Fb'],
    ['query and fragment characters are escaped', 'x?y#z', 'x%3Fy%23z'],
    ['spaces and non-ASCII are escaped', 'Ærø 1', '%C3%86r%C3%B8%201'],
    ['a dot inside a segment is harmless', '..x', '..x'],
  ])('downloadQbank: %s', async (_, id, segment) => {
    answer(json({ qbank: { id } }));
    await downloadQbank(id);
    expect(sent[0].url).toBe(`${BASE}/api/downloads/qbanks/${segment}`);
  });

  test.each(['', '.', '..'])('downloadQbank refuses the id %j without sending', async (id) => {
    answer(json({}));
    await expect(downloadQbank(id)).rejects.toThrow(TypeError);
    expect(sent).toHaveLength(0);
  });

  test('getServiceBaseUrl is the configured base', () => {
    expect(getServiceBaseUrl()).toBe(BASE);
  });
});

describe('answers', () => {
  test.each([
    ['a JSON body is returned parsed', json({ qbanks: [] }), { qbanks: [] }],
    ['an empty 204 answer gives null', text(null, 204), null],
    ['an empty 200 answer gives null', text('', 200), null],
    ['a JSON null gives null', text('null', 200), null],
    [
      'a body that is not JSON comes back as its raw text',
      text('OK then', 200),
      { error: 'OK then' },
    ],
  ])('%s', async (_, response, expected) => {
    answer(response);
    await expect(serviceRequest('/api/x')).resolves.toEqual(expected);
  });

  test('a failure while reading the body reaches the caller unconverted', async () => {
    const broken = new Response(
      new ReadableStream({
        start(controller) {
          controller.error(new TypeError('stream broke'));
        },
      }),
      { status: 200 },
    );
    answer(() => broken);
    const error = await serviceRequest('/api/x').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TypeError);
    expect(error).not.toBeInstanceOf(ServiceError);
  });
});

describe('failures', () => {
  const html = '<!doctype html><html><body><h1>502 Bad Gateway</h1></body></html>';
  const call = {
    signup: () =>
      signup({
        name: 'A',
        username: 'ada',
        email: 'a@x.test',
        password: '12345678',
        graduationYear: 2027,
        country: 'Other',
      }),
    login: () => login({ emailOrUsername: 'ada', password: 'wrong' }),
    getSession: () => getSession(),
    updateMe: () => updateMe({ name: 'Ada' }),
    getDownloads: () => getDownloads(),
  };

  // [situation, operation, answer, status, code, message, details, session afterwards]
  test.each([
    [
      'no response',
      'getDownloads',
      new TypeError('Load failed'),
      0,
      'NETWORK_ERROR',
      `Could not reach server (${BASE}). Load failed`,
      undefined,
      'kept',
    ],
    [
      'no response, and no text for it',
      'getSession',
      new TypeError(''),
      0,
      'NETWORK_ERROR',
      `Could not reach server (${BASE}). Network error`,
      undefined,
      'kept',
    ],
    [
      'DEVICE_REVOKED with 403',
      'getDownloads',
      json({ error: 'Signed in elsewhere.', code: 'DEVICE_REVOKED' }, 403, 'Forbidden'),
      403,
      'DEVICE_REVOKED',
      'Signed in elsewhere.',
      undefined,
      'cleared',
    ],
    [
      'DEVICE_REVOKED with any status',
      'getSession',
      json({ error: 'Revoked.', code: 'DEVICE_REVOKED' }, 409),
      409,
      'DEVICE_REVOKED',
      'Revoked.',
      undefined,
      'cleared',
    ],
    [
      '401 with a code',
      'getSession',
      json({ error: 'Session expired.', code: 'TOKEN_EXPIRED' }, 401, 'Unauthorized'),
      401,
      'TOKEN_EXPIRED',
      'Session expired.',
      undefined,
      'cleared',
    ],
    [
      '401 without a body',
      'updateMe',
      text(null, 401, 'Unauthorized'),
      401,
      undefined,
      'Unauthorized',
      undefined,
      'cleared',
    ],
    [
      '401 on login: a wrong password',
      'login',
      json({ error: 'Wrong email, username or password.', code: 'BAD_CREDENTIALS' }, 401),
      401,
      'BAD_CREDENTIALS',
      'Wrong email, username or password.',
      undefined,
      'kept',
    ],
    [
      'DEVICE_REVOKED on signup',
      'signup',
      json({ error: 'Device blocked.', code: 'DEVICE_REVOKED' }, 403),
      403,
      'DEVICE_REVOKED',
      'Device blocked.',
      undefined,
      'kept',
    ],
    [
      '403 without DEVICE_REVOKED',
      'getDownloads',
      json({ error: 'Not allowed.', code: 'FORBIDDEN' }, 403),
      403,
      'FORBIDDEN',
      'Not allowed.',
      undefined,
      'kept',
    ],
    [
      'an error with details',
      'signup',
      json({ error: 'Username taken.', code: 'CONFLICT', details: { field: 'username' } }, 409),
      409,
      'CONFLICT',
      'Username taken.',
      { field: 'username' },
      'kept',
    ],
    [
      'a 502 HTML page',
      'getDownloads',
      text(html, 502, 'Bad Gateway'),
      502,
      undefined,
      html,
      undefined,
      'kept',
    ],
    [
      'a 401 plain-text page',
      'getDownloads',
      text('Unauthorized by proxy', 401),
      401,
      undefined,
      'Unauthorized by proxy',
      undefined,
      'cleared',
    ],
    [
      'no body and no status text',
      'getDownloads',
      text(null, 500),
      500,
      undefined,
      'Request failed',
      undefined,
      'kept',
    ],
    [
      'an empty error text falls back to the status text',
      'updateMe',
      json({ error: '' }, 400, 'Bad Request'),
      400,
      undefined,
      'Bad Request',
      undefined,
      'kept',
    ],
    [
      'an error member that is not text falls back to the status text',
      'getDownloads',
      json({ error: { reason: 'x' } }, 503, 'Service Unavailable'),
      503,
      undefined,
      'Service Unavailable',
      undefined,
      'kept',
    ],
  ] as const)('%s', async (_, operation, reply, status, code, message, details, afterwards) => {
    setSession(signedIn);
    const record = storage.getItem(SESSION_KEY);
    answer(reply);
    const error = await failure(call[operation]());

    expect(error.message).toBe(message);
    expect(error.status).toBe(status);
    expect(error.code).toBe(code);
    expect(error.details).toEqual(details);
    expect('code' in error).toBe(code !== undefined);
    expect('details' in error).toBe(details !== undefined);
    if (afterwards === 'kept') {
      expect(getAccessToken()).toBe('tok-A');
      expect(storage.getItem(SESSION_KEY)).toBe(record);
    } else {
      expect(session.authenticated).toBe(false);
      expect(storage.getItem(SESSION_KEY)).toBeNull();
    }
  });

  test('requests already in flight finish with the token they carried', async () => {
    setSession(signedIn);
    const replies: ((response: Response) => void)[] = [];
    answer(() => new Promise<Response>((resolve) => replies.push(resolve)));
    const first = failure(getDownloads());
    const second = failure(getCatalogQbanks());
    await vi.waitFor(() => expect(replies).toHaveLength(2));

    replies[0](json({ error: 'Expired.' }, 401));
    expect((await first).status).toBe(401);
    expect(getAccessToken()).toBeNull();
    replies[1](json({ error: 'Expired.' }, 401));
    expect((await second).status).toBe(401);

    expect(sent.map((request) => request.headers.get('authorization'))).toEqual([
      'Bearer tok-A',
      'Bearer tok-A',
    ]);
    expect(session.authenticated).toBe(false);
  });
});

describe('the reason the sign-in screen gives', () => {
  const revoked = () => json({ error: 'Signed in elsewhere.', code: 'DEVICE_REVOKED' }, 403);
  const expired = () => json({ error: 'Expired.' }, 401);

  // [situation, answers in the order they arrive, notice afterwards]
  test.each([
    ['another device took the session', [revoked], DEVICE_REVOKED_NOTICE],
    ['the token expired', [expired], null],
    [
      'a 401 for the same ended session arrives after the revocation',
      [revoked, expired],
      DEVICE_REVOKED_NOTICE,
    ],
    ['a revocation arrives after a 401 ended it', [expired, revoked], DEVICE_REVOKED_NOTICE],
  ] as const)('%s', async (_, answers, notice) => {
    setSession(signedIn);
    const replies: ((response: Response) => void)[] = [];
    answer(() => new Promise<Response>((resolve) => replies.push(resolve)));
    const calls = answers.map(() => failure(getDownloads()));
    await vi.waitFor(() => expect(replies).toHaveLength(answers.length));
    for (const [i, reply] of answers.entries()) {
      replies[i](reply());
      await calls[i];
    }
    expect(session.authenticated).toBe(false);
    expect(session.bootError).toBe(notice);
  });

  test('a new sign-in that then expires drops the old reason', async () => {
    setBootError(DEVICE_REVOKED_NOTICE);
    setSession(signedIn);
    answer(expired());
    await failure(getDownloads());
    expect(session.bootError).toBeNull();
  });

  test('calls made without the session never give a reason', async () => {
    answer(json({ error: 'Device blocked.', code: 'DEVICE_REVOKED' }, 403));
    await failure(login({ emailOrUsername: 'ada', password: 'pw' }));
    expect(session.bootError).toBeNull();
  });

  test('signing out gives none, even after a revocation', async () => {
    setSession(signedIn);
    answer(json({ error: 'Signed in elsewhere.', code: 'DEVICE_REVOKED' }, 403));
    await logout();
    expect(session.authenticated).toBe(false);
    expect(session.bootError).toBeNull();
  });
});

describe('logout', () => {
  test.each([
    ['the service accepts', json({ ok: true })],
    ['the service refuses', json({ error: 'No session.' }, 500)],
    ['the service is unreachable', new TypeError('Load failed')],
    [
      'the answer cannot be read',
      () => new Response(new ReadableStream({ start: (c) => c.error(new Error('x')) })),
    ],
  ])('ends the session and never fails when %s', async (_, reply) => {
    setSession(signedIn);
    const deviceId = getDeviceId();
    answer(reply);

    await expect(logout()).resolves.toBeUndefined();
    expect(sent[0].headers.get('authorization')).toBe('Bearer tok-A');
    expect(session.authenticated).toBe(false);
    expect(storage.getItem(SESSION_KEY)).toBeNull();
    expect(getDeviceId()).toBe(deviceId);
  });
});

describe('device label', () => {
  test.each([
    ['WebKitGTK on Linux x86_64', WEBKITGTK_LINUX, 'Linux'],
    [
      'Firefox on Linux',
      'Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0',
      'Linux',
    ],
    [
      'Chrome on Windows',
      'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36',
      'Windows',
    ],
    [
      'Safari on macOS',
      'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.1 Safari/605.1.15',
      'macOS',
    ],
    [
      'Safari on iPhone, which also says "Mac OS"',
      'Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1',
      'iOS',
    ],
    [
      'Safari on iPad',
      'Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.6 Mobile/15E148 Safari/604.1',
      'iOS',
    ],
    [
      'Chrome on Android, which also says "Linux"',
      'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Mobile Safari/537.36',
      'Android',
    ],
    ['any letter case', 'custom-agent (LINUX)', 'Linux'],
    [
      'FreeBSD',
      'Mozilla/5.0 (X11; FreeBSD amd64; rv:128.0) Gecko/20100101 Firefox/128.0',
      'Desktop',
    ],
    ['an empty user agent', '', 'Unknown device'],
    ['no user agent', undefined, 'Unknown device'],
  ])('%s', (_, userAgent, label) => {
    expect(deviceLabelFor(userAgent)).toBe(label);
  });

  test('defaultDeviceLabel reads the webview’s user agent', () => {
    vi.stubGlobal('navigator', { userAgent: 'Mozilla/5.0 (Windows NT 10.0)' });
    expect(defaultDeviceLabel()).toBe('Windows');
    vi.stubGlobal('navigator', undefined);
    expect(defaultDeviceLabel()).toBe('Unknown device');
  });
});
