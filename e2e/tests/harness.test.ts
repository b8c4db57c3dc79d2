// The harness's own promises: a scripted stub answers as told, nothing the
// harness starts outlives it, and a driver or app that stops answering fails
// a test with a message instead of hanging the run.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { inject } from 'vitest';
import { App } from '../lib/app.ts';
import { describe, expect, reply, PROXY_502_PAGE, test } from '../lib/fixtures.ts';
import { APP_ORIGIN, DEFAULT_APP_BIN, E2E_DIR, SERVICE_URL } from '../lib/paths.ts';
import { Tracked, isAlive, processesWithEnv, waitUntil } from '../lib/proc.ts';
import { StubService } from '../lib/stub.ts';
import { call } from '../lib/http.ts';
import { DriverUnreachableError, ELEMENT_KEY, WebDriverClient, WebDriverError } from '../lib/webdriver.ts';

const fromApp = { Origin: APP_ORIGIN };

describe('stub service', () => {
  test.for([
    {
      name: 'a JSON error with a code',
      reply: reply.error(401, 'Invalid credentials.', 'INVALID_CREDENTIALS'),
      status: 401,
      type: 'application/json',
      body: '{"error":"Invalid credentials.","code":"INVALID_CREDENTIALS"}',
    },
    {
      name: 'a proxy’s 502 HTML page',
      reply: reply.html(502, PROXY_502_PAGE),
      status: 502,
      type: 'text/html',
      body: PROXY_502_PAGE,
    },
    { name: 'an empty 204', reply: reply.empty(204), status: 204, type: null, body: '' },
    {
      name: 'a delayed answer',
      reply: reply.delayed(300, reply.json({ user: { name: 'x' } })),
      status: 200,
      type: 'application/json',
      body: '{"user":{"name":"x"}}',
    },
  ])('answers with $name, allowing the app origin', async (c, { stub }) => {
    stub.on('POST /api/auth/login', c.reply);
    const res = await call(`${SERVICE_URL}/api/auth/login`, {
      method: 'POST',
      headers: { ...fromApp, 'Content-Type': 'application/json' },
      body: '{"emailOrUsername":"ada"}',
    });
    expect(res.status).toBe(c.status);
    expect(res.headers['content-type']).toBe(c.type ?? undefined);
    expect(res.headers['access-control-allow-origin']).toBe(APP_ORIGIN);
    expect(res.text).toBe(c.body);
    expect(stub.requestsTo('POST /api/auth/login').map((r) => r.json)).toEqual([{ emailOrUsername: 'ada' }]);
  });

  test('lets the preflight of a request with a token and a JSON body through, and keeps it apart', async ({ stub }) => {
    const res = await call(`${SERVICE_URL}/api/me`, {
      method: 'OPTIONS',
      headers: {
        ...fromApp,
        'Access-Control-Request-Method': 'PATCH',
        'Access-Control-Request-Headers': 'authorization,content-type',
      },
    });
    expect(res.status).toBe(204);
    expect(res.headers['access-control-allow-origin']).toBe(APP_ORIGIN);
    expect(res.headers['access-control-allow-methods']).toContain('PATCH');
    expect(res.headers['access-control-allow-headers']).toBe('authorization,content-type');
    expect(stub.preflights).toHaveLength(1);
    expect(stub.requests).toHaveLength(0);
  });

  test('answers in the scripted order, repeats the last answer, and says when nothing was scripted', async ({
    stub,
  }) => {
    stub.on('GET /api/auth/session', reply.error(500, 'first'), reply.json({ user: null }));
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await call(`${SERVICE_URL}/api/auth/session`)).status);
    expect(statuses).toEqual([500, 200, 200]);

    const res = await call(`${SERVICE_URL}/api/downloads`);
    expect(res.status).toBe(404);
    expect(JSON.parse(res.text)).toMatchObject({ code: 'STUB_UNSCRIPTED' });
  });

  test('a hung answer is dropped when the stub stops, and then nothing listens', async ({ stub }) => {
    stub.on('GET /api/auth/session', reply.hang());
    const pending = call(`${SERVICE_URL}/api/auth/session`).then(
      () => 'answered',
      () => 'dropped',
    );
    await waitUntil(() => stub.requests.length === 1, { timeoutMs: 5000, describe: () => 'request not seen' });
    await stub.stop();
    expect(await pending).toBe('dropped');
    await expect(call(`${SERVICE_URL}/api/auth/session`)).rejects.toThrow(/ECONNREFUSED/);
  });

  test('refuses to start when the port is taken, saying so', async ({ stub }) => {
    await expect(StubService.start(stub.port)).rejects.toThrow(/already does/);
  });
});

describe('processes', () => {
  test('stopping a process also ends what it started, even a child that left the tree', async () => {
    const runTag = inject('runTag');
    const marker = path.join(fs.mkdtempSync('/tmp/vk-e2e-proc-'), 'escaped.pid');
    // The grandchild starts a new session and is reparented away from its parent.
    const proc = new Tracked(
      'parent',
      'bash',
      ['-c', `setsid sleep 300 & echo $! > ${marker}; trap '' TERM; sleep 300`],
      { runTag },
    );
    const escaped = await waitUntil(() => fs.existsSync(marker) && Number(fs.readFileSync(marker, 'utf8')), {
      timeoutMs: 5000,
      describe: () => 'the child did not start',
    });
    expect(isAlive(escaped)).toBe(true);

    const ended = await proc.stop(500);

    expect(ended.map((p) => p.pid)).toEqual(expect.arrayContaining([proc.pid, escaped]));
    expect(isAlive(proc.pid)).toBe(false); // it ignored SIGTERM, so this took SIGKILL
    expect(isAlive(escaped)).toBe(false);
    expect(processesWithEnv('VK_E2E_TAG', proc.tag)).toEqual([]);
  });
});

// A stand-in driver on a free port: it opens a session when asked, then answers
// the commands as the test tells it.
async function fakeDriver(
  onSession: (res: http.ServerResponse) => void,
  onCommand: (res: http.ServerResponse) => void,
): Promise<{ url: string; requests: () => number; close: () => void }> {
  let requests = 0;
  const server = http.createServer((req, res) => {
    requests += 1;
    req.resume();
    req.on('end', () => (req.method === 'POST' && req.url === '/session' ? onSession : onCommand)(res));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address() as { port: number };
  return {
    url: `http://127.0.0.1:${port}`,
    requests: () => requests,
    close: () => {
      server.closeAllConnections();
      server.close();
    },
  };
}

const json = (status: number, body: unknown) => (res: http.ServerResponse) => {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(body));
};
const opens = json(200, { value: { sessionId: 'x', capabilities: { browserName: 'stand-in' } } });
const never = () => {
  /* never answers */
};
const caps = { browserName: 'stand-in' };

describe('WebDriver client', () => {
  test.for([
    {
      name: 'the session request',
      onSession: never,
      run: (client: WebDriverClient) => client.newSession(caps, 500),
      message: 'WebDriver newSession got no answer within 0.5 s',
      requests: 1,
    },
    {
      name: 'a command',
      onSession: opens,
      run: async (client: WebDriverClient) => (await client.newSession(caps, 5000)).navigateTo('about:blank'),
      message: 'WebDriver navigateTo got no answer within 0.5 s',
      requests: 2,
    },
  ])('a driver that never answers $name fails it with a message naming it', async (c) => {
    const driver = await fakeDriver(c.onSession, never);
    try {
      const err = await c.run(new WebDriverClient(driver.url, 500)).catch((e: unknown) => e);
      expect(err).toBeInstanceOf(DriverUnreachableError);
      expect((err as Error).message).toBe(c.message);
      // Tried once: a retry would hide a silent driver behind several time limits.
      expect(driver.requests()).toBe(c.requests);
    } finally {
      driver.close();
    }
  });

  test.for([
    {
      name: 'a command',
      onSession: opens,
      // The package alone would take this 404 for a result.
      onCommand: json(404, { value: { error: 'no such element', message: 'nothing matched', stacktrace: '' } }),
      run: async (client: WebDriverClient) =>
        (await client.newSession(caps, 5000)).elementClick({ [ELEMENT_KEY]: 'e' }),
      expected: { command: 'elementClick', error: 'no such element', status: 404 },
      detail: 'nothing matched',
    },
    {
      name: 'the session request',
      onSession: json(500, { value: { error: 'session not created', message: 'no such browser', stacktrace: '' } }),
      onCommand: never,
      run: (client: WebDriverClient) => client.newSession(caps, 5000),
      expected: { command: 'newSession', error: 'session not created', status: 500 },
      detail: 'no such browser',
    },
  ])('a driver error on $name keeps its W3C code and message', async (c) => {
    const driver = await fakeDriver(c.onSession, c.onCommand);
    try {
      const err = await c.run(new WebDriverClient(driver.url)).catch((e: unknown) => e);
      expect(err).toBeInstanceOf(WebDriverError);
      expect(err).toMatchObject(c.expected);
      expect((err as Error).message).toContain(c.detail);
    } finally {
      driver.close();
    }
  });
});

describe('launching a binary that never enables automation', () => {
  const cases = [
    { name: 'a stand-in that only sleeps', binary: path.join(E2E_DIR, 'tests/fixtures/never-automates.sh') },
    { name: 'the default build', binary: DEFAULT_APP_BIN },
  ];
  test.for(cases)('fails within the time limit with a hint, leaving nothing behind ($name)', async (c, { skip }) => {
    if (!fs.existsSync(c.binary)) skip(`${c.binary} is not built`);
    const launching = App.launch({
      runTag: inject('runTag'),
      display: inject('display'),
      binary: c.binary,
      sessionTimeoutMs: 4000,
    });
    await expect(launching).rejects.toThrow(/did not accept a WebDriver session .*: is .* a test build/);
    expect(processesWithEnv('VK_E2E_APP_BIN', c.binary)).toEqual([]);
  });
});

describe('with the app', () => {
  test('a crash of the app fails the next step with its exit status', async ({ app }) => {
    process.kill(app.pid, 'SIGSEGV');
    await expect(app.text()).rejects.toThrow(
      /^The app exited with status 139 \(signal SIGSEGV\) while the test tried to read the page/,
    );
  });
});
