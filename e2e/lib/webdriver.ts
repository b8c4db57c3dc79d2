// The suite's WebDriver session, on the `webdriver` package: only the commands
// the suite uses, each with a time limit and a single attempt, and every
// failure turned into one of two plain errors (the driver refused, or it did
// not answer), so a driver or browser that stops answering fails the test with
// a message instead of hanging the run.
import logger from '@wdio/logger';
import WebDriver, { type Client } from 'webdriver';

// The package and its helpers log every session and command to standard output;
// the suite says what failed itself. WDIO_LOG_LEVEL=info brings the logs back.
logger.setLogLevelsConfig({}, 'silent');

export const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export type ElementRef = { [ELEMENT_KEY]: string };

export interface WindowRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** An error answered by the driver, with its W3C error code. */
export class WebDriverError extends Error {
  constructor(
    readonly command: string,
    readonly error: string,
    readonly detail: string,
    readonly status: number,
  ) {
    super(`WebDriver ${command} failed with ${error} (HTTP ${status}): ${detail}`);
  }
}

/** The driver did not answer in time, or could not be reached at all. */
export class DriverUnreachableError extends Error {
  constructor(
    readonly command: string,
    message: string,
  ) {
    super(message);
  }
}

export const DEFAULT_COMMAND_TIMEOUT_MS = 30_000;

/** A refusal read straight off the driver's answer, before the package interprets it. */
class Refusal extends Error {
  constructor(
    readonly status: number,
    readonly error: string,
    readonly detail: string,
  ) {
    super(`${error}: ${detail}`);
  }
}

type Answer = { statusCode: number; body?: unknown };

/**
 * Sees every answer first. The package takes a 404 "no such element" for a
 * result and keeps no HTTP status on the errors it raises, so a refusal is
 * thrown from here with all of it; the package's own errors then only ever
 * mean that no usable answer came. The package also counts a 2xx answer whose
 * value has an `error` member as failed, so page scripts must not return
 * results with that member (ours say `failure`).
 */
function refuseErrors(answer: Answer): Answer {
  const value = (answer.body as { value?: unknown } | undefined)?.value as
    { error?: unknown; message?: unknown } | null | undefined;
  const error = value && typeof value === 'object' && typeof value.error === 'string' ? value.error : undefined;
  if (answer.statusCode >= 200 && answer.statusCode < 300 && error === undefined) {
    // A success without a value would otherwise count as a failure of the package's own kind.
    return value === undefined ? { statusCode: answer.statusCode, body: { value: null } } : answer;
  }
  const detail =
    value && typeof value === 'object' && typeof value.message === 'string'
      ? value.message
      : JSON.stringify(answer.body ?? '').slice(0, 500);
  throw new Refusal(answer.statusCode, error ?? 'unknown error', detail);
}

// Codes the package's request errors carry when the time limit ran out.
const NO_ANSWER = new Set(['ETIMEDOUT', 'UND_ERR_CONNECT_TIMEOUT', 'UND_ERR_HEADERS_TIMEOUT', 'UND_ERR_BODY_TIMEOUT']);

// GET /status needs no session, but the package sends commands only through a
// client bound to one.
const NO_SESSION = 'no-session';

export class WebDriverClient {
  private readonly url: URL;

  constructor(
    readonly baseUrl: string,
    readonly commandTimeoutMs = DEFAULT_COMMAND_TIMEOUT_MS,
  ) {
    this.url = new URL(baseUrl);
  }

  private options(timeoutMs: number, transformResponse: (answer: Answer) => Answer = refuseErrors) {
    return {
      protocol: this.url.protocol.slice(0, -1),
      hostname: this.url.hostname,
      port: Number(this.url.port),
      path: '/',
      // One attempt: a retry would only double the wait before the test hears of it.
      connectionRetryTimeout: timeoutMs,
      connectionRetryCount: 0,
      logLevel: 'silent' as const,
      transformResponse,
    };
  }

  /** A client for an open session whose commands each get `timeoutMs`. */
  attach(sessionId: string, capabilities: Record<string, unknown>, timeoutMs: number): Client {
    return WebDriver.attachToSession({ ...this.options(timeoutMs), sessionId, capabilities });
  }

  /** Runs one command, turning the package's failures into ours. */
  async send<T>(command: string, timeoutMs: number, run: () => Promise<T>): Promise<T> {
    try {
      return await run();
    } catch (err) {
      throw this.explain(command, timeoutMs, err);
    }
  }

  private explain(command: string, timeoutMs: number, err: unknown): unknown {
    if (err instanceof Refusal) return new WebDriverError(command, err.error, err.detail, err.status);
    // The package's request errors carry the URL asked; an answer that was not
    // JSON keeps its status and body, a request without an answer the code of why.
    const e = err as { url?: unknown; code?: unknown; statusCode?: unknown; body?: unknown };
    if (!(e.url instanceof URL)) return err;
    if (typeof e.statusCode === 'number') {
      return new WebDriverError(command, 'unreadable answer', String(e.body ?? '').slice(0, 500), e.statusCode);
    }
    if (typeof e.code === 'string' && NO_ANSWER.has(e.code)) {
      return new DriverUnreachableError(command, `WebDriver ${command} got no answer within ${timeoutMs / 1000} s`);
    }
    const why = typeof e.code === 'string' ? `: ${e.code}` : '';
    return new DriverUnreachableError(
      command,
      `WebDriver ${command} could not reach the driver at ${this.baseUrl}${why}`,
    );
  }

  async status(timeoutMs = 2000): Promise<{ ready?: boolean; message?: string }> {
    return this.send('status', timeoutMs, () => this.attach(NO_SESSION, {}, timeoutMs).status());
  }

  async newSession(capabilities: Record<string, unknown>, timeoutMs: number): Promise<Session> {
    const command = 'newSession';
    // The package replaces a failed session request by an error of its own words only.
    let refusal: Refusal | undefined;
    const started = performance.now();
    let client: Client;
    try {
      client = await WebDriver.newSession({
        ...this.options(timeoutMs, (answer) => {
          try {
            return refuseErrors(answer);
          } catch (err) {
            refusal = err as Refusal;
            throw err;
          }
        }),
        capabilities: {
          // Plain W3C WebDriver, as the driver knows it: no BiDi socket asked for.
          alwaysMatch: { ...capabilities, 'wdio:enforceWebDriverClassic': true },
          firstMatch: [{}],
        },
      });
    } catch (err) {
      if (refusal) throw new WebDriverError(command, refusal.error, refusal.detail, refusal.status);
      if (performance.now() - started >= timeoutMs) {
        throw new DriverUnreachableError(command, `WebDriver ${command} got no answer within ${timeoutMs / 1000} s`);
      }
      throw new DriverUnreachableError(
        command,
        `WebDriver ${command} could not reach the driver at ${this.baseUrl}: ${(err as Error).message}`,
      );
    }
    return new Session(this, client.sessionId, client.capabilities as Record<string, unknown>);
  }
}

export class Session {
  private readonly driver: Client;

  constructor(
    readonly client: WebDriverClient,
    readonly id: string,
    readonly capabilities: Record<string, unknown>,
  ) {
    this.driver = client.attach(id, capabilities, client.commandTimeoutMs);
  }

  private send<T>(command: string, run: (driver: Client) => Promise<T>, timeoutMs?: number): Promise<T> {
    const driver = timeoutMs === undefined ? this.driver : this.client.attach(this.id, this.capabilities, timeoutMs);
    return this.client.send(command, timeoutMs ?? this.client.commandTimeoutMs, () => run(driver));
  }

  delete(timeoutMs?: number): Promise<void> {
    return this.send('deleteSession', (d) => d.deleteSession(), timeoutMs);
  }

  setTimeouts(t: { script?: number; pageLoad?: number; implicit?: number }): Promise<void> {
    return this.send('setTimeouts', (d) => d.setTimeouts(t.implicit, t.pageLoad, t.script));
  }

  navigateTo(url: string): Promise<void> {
    return this.send('navigateTo', (d) => d.navigateTo(url));
  }

  currentUrl(): Promise<string> {
    return this.send('getUrl', (d) => d.getUrl());
  }

  title(): Promise<string> {
    return this.send('getTitle', (d) => d.getTitle());
  }

  executeScript<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return this.send('executeScript', (d) => d.executeScript(script, args as object[]));
  }

  executeAsyncScript<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return this.send('executeAsyncScript', (d) => d.executeAsyncScript(script, args as object[]));
  }

  findElements(using: string, value: string): Promise<ElementRef[]> {
    return this.send('findElements', (d) => d.findElements(using, value) as Promise<ElementRef[]>);
  }

  elementClick(el: ElementRef): Promise<void> {
    return this.send('elementClick', (d) => d.elementClick(el[ELEMENT_KEY]));
  }

  elementClear(el: ElementRef): Promise<void> {
    return this.send('elementClear', (d) => d.elementClear(el[ELEMENT_KEY]));
  }

  elementSendKeys(el: ElementRef, text: string): Promise<void> {
    return this.send('elementSendKeys', (d) => d.elementSendKeys(el[ELEMENT_KEY], text));
  }

  elementText(el: ElementRef): Promise<string> {
    return this.send('getElementText', (d) => d.getElementText(el[ELEMENT_KEY]));
  }

  /** W3C input actions (keys, pointer), run in order; then every key and button is let go. */
  async performActions(actions: object[]): Promise<void> {
    await this.send('performActions', (d) => d.performActions(actions));
    await this.send('releaseActions', (d) => d.releaseActions());
  }

  /** Scripts and clicks go to this frame (an iframe element) from now on; null is the top. */
  switchToFrame(frame: ElementRef | null): Promise<void> {
    return this.send('switchToFrame', (d) => d.switchToFrame(frame));
  }

  /** A PNG of the viewport, base64. */
  screenshot(): Promise<string> {
    return this.send('takeScreenshot', (d) => d.takeScreenshot());
  }

  windowRect(): Promise<WindowRect> {
    return this.send('getWindowRect', (d) => d.getWindowRect());
  }

  /** A part left out stays as it is. */
  setWindowRect(rect: Partial<WindowRect>): Promise<WindowRect> {
    return this.send('setWindowRect', (d) =>
      d.setWindowRect(rect.x ?? null, rect.y ?? null, rect.width ?? null, rect.height ?? null),
    );
  }

  /** Closes the current window, as its close button would. */
  closeWindow(): Promise<void> {
    return this.send('closeWindow', (d) => d.closeWindow());
  }
}
