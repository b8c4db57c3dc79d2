// A small W3C WebDriver client: only the commands the suite uses, each with a
// time limit, so a driver or browser that stops answering fails the test with
// a message instead of hanging the run.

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

export class WebDriverClient {
  constructor(
    readonly baseUrl: string,
    readonly commandTimeoutMs = DEFAULT_COMMAND_TIMEOUT_MS,
  ) {}

  async request<T = unknown>(
    method: 'GET' | 'POST' | 'DELETE',
    path: string,
    body?: unknown,
    timeoutMs = this.commandTimeoutMs,
  ): Promise<T> {
    const command = `${method} ${path}`;
    let response: Response;
    try {
      response = await fetch(this.baseUrl + path, {
        method,
        headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeoutMs),
      });
    } catch (err) {
      const e = err as Error;
      if (e.name === 'TimeoutError' || e.name === 'AbortError') {
        throw new DriverUnreachableError(
          command,
          `WebDriver ${command} got no answer within ${timeoutMs / 1000} s`,
        );
      }
      const cause = (e.cause as Error | undefined)?.message ?? e.message;
      throw new DriverUnreachableError(
        command,
        `WebDriver ${command} could not reach the driver at ${this.baseUrl}: ${cause}`,
      );
    }
    let text: string;
    try {
      text = await response.text();
    } catch (err) {
      throw new DriverUnreachableError(
        command,
        `WebDriver ${command} lost the driver's answer: ${(err as Error).message}`,
      );
    }
    let parsed: { value?: unknown } = {};
    try {
      parsed = text ? JSON.parse(text) : {};
    } catch {
      throw new WebDriverError(command, 'unreadable answer', text.slice(0, 500), response.status);
    }
    const value = parsed.value as { error?: string; message?: string } | undefined;
    if (!response.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
      throw new WebDriverError(
        command,
        value?.error ?? 'unknown error',
        value?.message ?? text.slice(0, 500),
        response.status,
      );
    }
    return parsed.value as T;
  }

  async status(timeoutMs = 2000): Promise<{ ready: boolean; message?: string }> {
    return this.request('GET', '/status', undefined, timeoutMs);
  }

  async newSession(capabilities: Record<string, unknown>, timeoutMs: number): Promise<Session> {
    const value = await this.request<{ sessionId: string; capabilities: Record<string, unknown> }>(
      'POST',
      '/session',
      { capabilities: { alwaysMatch: capabilities } },
      timeoutMs,
    );
    return new Session(this, value.sessionId, value.capabilities);
  }
}

export class Session {
  constructor(
    readonly client: WebDriverClient,
    readonly id: string,
    readonly capabilities: Record<string, unknown>,
  ) {}

  private cmd<T = unknown>(
    method: 'GET' | 'POST' | 'DELETE',
    path: string,
    body?: unknown,
    timeoutMs?: number,
  ): Promise<T> {
    return this.client.request<T>(method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  delete(timeoutMs?: number): Promise<unknown> {
    return this.cmd('DELETE', '', undefined, timeoutMs);
  }

  setTimeouts(t: { script?: number; pageLoad?: number; implicit?: number }): Promise<unknown> {
    return this.cmd('POST', '/timeouts', t);
  }

  navigateTo(url: string): Promise<unknown> {
    return this.cmd('POST', '/url', { url });
  }

  currentUrl(): Promise<string> {
    return this.cmd('GET', '/url');
  }

  title(): Promise<string> {
    return this.cmd('GET', '/title');
  }

  executeScript<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  executeAsyncScript<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  findElements(using: string, value: string): Promise<ElementRef[]> {
    return this.cmd('POST', '/elements', { using, value });
  }

  elementClick(el: ElementRef): Promise<unknown> {
    return this.cmd('POST', `/element/${el[ELEMENT_KEY]}/click`, {});
  }

  elementClear(el: ElementRef): Promise<unknown> {
    return this.cmd('POST', `/element/${el[ELEMENT_KEY]}/clear`, {});
  }

  elementSendKeys(el: ElementRef, text: string): Promise<unknown> {
    return this.cmd('POST', `/element/${el[ELEMENT_KEY]}/value`, { text });
  }

  elementText(el: ElementRef): Promise<string> {
    return this.cmd('GET', `/element/${el[ELEMENT_KEY]}/text`);
  }

  /** A PNG of the viewport, base64. */
  screenshot(): Promise<string> {
    return this.cmd('GET', '/screenshot');
  }

  windowRect(): Promise<WindowRect> {
    return this.cmd('GET', '/window/rect');
  }

  setWindowRect(rect: Partial<WindowRect>): Promise<WindowRect> {
    return this.cmd('POST', '/window/rect', rect);
  }

  /** Closes the current window, as its close button would. */
  closeWindow(): Promise<unknown> {
    return this.cmd('DELETE', '/window');
  }
}
