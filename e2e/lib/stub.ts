// A stand-in for the study service that answers each endpoint the way a test
// scripts it, including failures the reference service never produces: an
// HTML error page from a proxy, an empty body, a slow or silent answer.
import http from 'node:http';
import type { Socket } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';
import { SERVICE_HOST, SERVICE_PORT } from './paths.ts';
import { isListening } from './proc.ts';

export interface Reply {
  status?: number;
  /** Sent as JSON with Content-Type application/json. */
  json?: unknown;
  /** Sent as is; `contentType` names its type. */
  body?: string;
  contentType?: string;
  /** The reason phrase; Node's standard one when not given. */
  statusText?: string;
  headers?: Record<string, string>;
  /** Wait this long before answering. */
  delayMs?: number;
  /** Never answer; the connection stays open until the stub stops. */
  hang?: boolean;
}

export interface RecordedRequest {
  method: string;
  path: string;
  /** The query string's parameters. */
  query: URLSearchParams;
  headers: http.IncomingHttpHeaders;
  body: string;
  /** The body parsed as JSON, or undefined when it is not JSON. */
  json: unknown;
  at: number;
}

type Script = Reply | ((req: RecordedRequest) => Reply | Promise<Reply>);

/** Ready-made replies. */
export const reply = {
  json: (json: unknown, status = 200): Reply => ({ status, json }),
  /** The service's error body: `error` is the text shown to the user. */
  error: (status: number, message: string, code?: string, details?: unknown): Reply => ({
    status,
    json: { error: message, ...(code === undefined ? {} : { code }), ...(details === undefined ? {} : { details }) },
  }),
  html: (status: number, html: string): Reply => ({ status, body: html, contentType: 'text/html' }),
  empty: (status = 204): Reply => ({ status }),
  delayed: (delayMs: number, r: Reply): Reply => ({ ...r, delayMs }),
  hang: (): Reply => ({ hang: true }),
};

export const PROXY_502_PAGE =
  '<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n' +
  '<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n';

export class StubService {
  readonly requests: RecordedRequest[] = [];
  readonly preflights: RecordedRequest[] = [];
  private readonly scripts = new Map<string, Script[]>();
  private readonly sockets = new Set<Socket>();
  private stopped = false;

  private constructor(
    private readonly server: http.Server,
    readonly port: number,
  ) {}

  /** Starts listening on the test build's service address (or `port`). */
  static async start(port = SERVICE_PORT): Promise<StubService> {
    const server = http.createServer();
    // The stub never closes a connection first: a socket closed by the server side
    // lingers in TIME_WAIT on this port and can keep the next server (the reference
    // service, or the next stub) from binding it for a minute. Clients close their
    // connections; at stop the rest are reset, which leaves nothing behind.
    server.keepAliveTimeout = 0;
    const stub = new StubService(server, port);
    server.on('connection', (socket) => {
      stub.sockets.add(socket);
      socket.on('close', () => stub.sockets.delete(socket));
    });
    server.on('request', (req, res) => void stub.handle(req, res));
    // Connections that another server on this port closed itself stay in TIME_WAIT for
    // up to a minute; a bind refused for them is waited out, a live listener is not.
    const deadline = Date.now() + 70_000;
    let told = false;
    for (;;) {
      const error = await new Promise<NodeJS.ErrnoException | null>((resolve) => {
        const onError = (err: NodeJS.ErrnoException) => resolve(err);
        server.once('error', onError);
        server.listen(port, SERVICE_HOST, () => {
          server.off('error', onError);
          resolve(null);
        });
      });
      if (!error) break;
      if (error.code !== 'EADDRINUSE') throw error;
      if (await isListening(SERVICE_HOST, port)) {
        throw new Error(
          `The stub service cannot listen on ${SERVICE_HOST}:${port}: something else already does ` +
            '(a reference service, or a process left by another test run)',
        );
      }
      if (Date.now() > deadline) {
        throw new Error(
          `The stub service could not listen on ${SERVICE_HOST}:${port} for 70 s although nothing listens there`,
        );
      }
      if (!told) {
        told = true;
        console.warn(
          `e2e: ${SERVICE_HOST}:${port} is still held by connections the reference service closed ` +
            '(TIME_WAIT); the stub waits for the port',
        );
      }
      await sleep(500);
    }
    return stub;
  }

  /**
   * Scripts the answers of one endpoint, e.g. on('POST /api/auth/login', reply.json({…})).
   * Several replies are used in turn, the last one again for every later call.
   */
  on(route: string, ...replies: Script[]): this {
    if (replies.length === 0) throw new Error('on() needs at least one reply');
    this.scripts.set(normaliseRoute(route), replies);
    return this;
  }

  /** The requests made to one endpoint ("POST /api/auth/login"), preflights aside. */
  requestsTo(route: string): RecordedRequest[] {
    const wanted = normaliseRoute(route);
    return this.requests.filter((r) => `${r.method} ${r.path}` === wanted);
  }

  private async handle(req: http.IncomingMessage, res: http.ServerResponse): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const body = Buffer.concat(chunks).toString('utf8');
    let json: unknown;
    try {
      json = body ? JSON.parse(body) : undefined;
    } catch {
      json = undefined;
    }
    const url = new URL(req.url ?? '/', `http://${SERVICE_HOST}`);
    const recorded: RecordedRequest = {
      method: req.method ?? 'GET',
      path: url.pathname,
      query: url.searchParams,
      headers: req.headers,
      body,
      json,
      at: Date.now(),
    };

    const cors: Record<string, string> = {
      'Access-Control-Allow-Origin': req.headers.origin ?? '*',
      Vary: 'Origin',
    };
    if (recorded.method === 'OPTIONS') {
      this.preflights.push(recorded);
      res.writeHead(204, {
        ...cors,
        'Access-Control-Allow-Methods': 'GET, POST, PATCH, PUT, DELETE, OPTIONS',
        'Access-Control-Allow-Headers':
          (req.headers['access-control-request-headers'] as string | undefined) ??
          'Authorization, Content-Type, Accept',
        'Access-Control-Max-Age': '0',
      });
      res.end();
      return;
    }
    this.requests.push(recorded);

    const route = `${recorded.method} ${recorded.path}`;
    const queue = this.scripts.get(route);
    let script: Script;
    if (!queue) {
      script = reply.error(404, `The stub service has no answer scripted for ${route}`, 'STUB_UNSCRIPTED');
    } else {
      script = queue.length > 1 ? queue.shift()! : queue[0];
    }
    const answer = typeof script === 'function' ? await script(recorded) : script;

    if (answer.hang) return; // closed when the stub stops
    if (answer.delayMs) await sleep(answer.delayMs);
    if (this.stopped || res.destroyed) return;

    const headers: Record<string, string> = { ...cors, ...answer.headers };
    let payload = '';
    if (answer.json !== undefined) {
      payload = JSON.stringify(answer.json);
      headers['Content-Type'] = 'application/json';
    } else if (answer.body !== undefined) {
      payload = answer.body;
      headers['Content-Type'] = answer.contentType ?? 'text/plain; charset=utf-8';
    }
    const status = answer.status ?? 200;
    if (answer.statusText !== undefined) res.statusMessage = answer.statusText;
    res.writeHead(status, headers);
    res.end(payload);
  }

  /** Stops listening and drops open connections, hung ones included. */
  async stop(): Promise<void> {
    if (this.stopped) return;
    this.stopped = true;
    // Reset first: close() would end idle connections gracefully, from this side.
    for (const socket of this.sockets) socket.resetAndDestroy();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }
}

function normaliseRoute(route: string): string {
  const [method, ...rest] = route.trim().split(/\s+/);
  if (!method || rest.length !== 1 || !rest[0].startsWith('/')) {
    throw new Error(`A route reads like "POST /api/auth/login", not "${route}"`);
  }
  return `${method.toUpperCase()} ${rest[0]}`;
}

// ---- records as the service sends them ----

export function sampleUser(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: 'u-1',
    name: 'Ada Lovelace',
    username: 'ada',
    email: 'ada@example.com',
    graduationYear: 2027,
    country: 'United Kingdom',
    ...overrides,
  };
}

export function loginResult(user = sampleUser()): Record<string, unknown> {
  return { accessToken: 'stub-access-token', refreshToken: 'stub-refresh-token', user };
}
