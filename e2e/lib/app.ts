// The app under test, driven the way a person uses it: open a path, fill a
// field, click a labelled button, read what is on screen. Each App is one run
// of the executable (through WebKitWebDriver and bin/run-app.sh) with its own
// data directory; `restart()` starts the next run on the same data.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { APP_BIN, APP_ORIGIN, APP_WRAPPER, ARTIFACTS_DIR, BROWSER_NAME, DRIVER_BIN } from './paths.ts';
import {
  Tracked,
  TAG_VAR,
  describeExit,
  describeProcesses,
  endProcesses,
  freePort,
  isAlive,
  processesWithEnv,
  waitUntil,
  type ExitInfo,
  type ProcInfo,
} from './proc.ts';
import {
  DESCRIBE_CONTROLS,
  FIND_CONTROL,
  FIND_FIELD,
  FIND_OPTION,
  FIND_TEXT,
  KEEP_PRESENTING,
  NEXT_FRAMES,
  PAGE_FETCH,
  SETTLED,
  STOP_PRESENTING,
  VISIBLE_TEXT,
} from './page-scripts.ts';
import {
  DriverUnreachableError,
  WebDriverClient,
  WebDriverError,
  type ElementRef,
  type Session,
  type WindowRect,
} from './webdriver.ts';

export interface LaunchOptions {
  runTag: string;
  display: string;
  /** Reuse this XDG_DATA_HOME to keep the storage of an earlier run. */
  dataHome?: string;
  binary?: string;
  /** Limit for the session request; a binary without automation never answers it. */
  sessionTimeoutMs?: number;
  /** Extra environment for the driver and the app. */
  env?: Record<string, string>;
  /** Every App launched with these options (restarts included) is added here. */
  registry?: App[];
}

export interface PageResponse {
  status: number;
  url: string;
  headers: Record<string, string>;
  text: string;
  size: number;
  /** The first bytes of the body in hex. */
  head: string;
}

const WAIT_MS = 10_000;

/** The app ended while the test still expected it to run. */
export class AppExitedError extends Error {}
/** Something the harness started was still running after the app closed. */
export class LeftoverProcessError extends Error {}

function tail(text: string, lines = 30): string {
  const all = text.trimEnd().split('\n');
  return all.slice(-lines).join('\n');
}

function readIfExists(file: string): string | null {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
}

export function exitFromStatus(status: number): ExitInfo {
  return { code: status, signal: null };
}

export class App {
  /** Set once the test has closed the window (or the harness has ended the app). */
  private closing = false;
  /** Set once an unexpected exit has been reported to the test by a failing helper. */
  private exitReported = false;
  private disposed = false;
  /** Where the last screenshot of this run goes, under e2e/artifacts/. */
  shotName?: string;

  private constructor(
    readonly options: LaunchOptions,
    readonly dataHome: string,
    private readonly scratch: string,
    private readonly stateDir: string,
    private readonly driver: Tracked,
    readonly session: Session,
    readonly pid: number,
  ) {}

  static async launch(options: LaunchOptions): Promise<App> {
    const binary = options.binary ?? APP_BIN;
    if (!fs.existsSync(binary)) {
      throw new Error(`The app's test build is missing at ${binary}: build it with ./vk build`);
    }
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-e2e-'));
    const dataHome = options.dataHome ?? path.join(scratch, 'data');
    const stateDir = path.join(scratch, 'state');
    for (const dir of [dataHome, stateDir]) fs.mkdirSync(dir, { recursive: true });

    const port = await freePort();
    const driver = new Tracked('WebKitWebDriver', DRIVER_BIN, [`--port=${port}`], {
      runTag: options.runTag,
      env: {
        DISPLAY: options.display,
        XDG_DATA_HOME: dataHome,
        // Keep GTK's and WebKit's other per-user files out of the real home too.
        XDG_CACHE_HOME: path.join(scratch, 'cache'),
        XDG_CONFIG_HOME: path.join(scratch, 'config'),
        VK_E2E_STATE_DIR: stateDir,
        VK_E2E_APP_BIN: binary,
        ...options.env,
      },
    });
    const fail = async (message: string): Promise<never> => {
      const appLog = readIfExists(path.join(stateDir, 'app.log')) ?? '';
      const exit = readIfExists(path.join(stateDir, 'app.exit'));
      await driver.stop(1000);
      fs.rmSync(scratch, { recursive: true, force: true });
      let text = message;
      if (exit !== null) text += `\nThe app exited with ${describeExit(exitFromStatus(Number(exit)))}.`;
      if (appLog.trim()) text += `\nLast lines of the app's output:\n${tail(appLog)}`;
      if (driver.recentOutput().trim()) {
        text += `\nLast lines of WebKitWebDriver's output:\n${tail(driver.recentOutput(), 15)}`;
      }
      throw new Error(text);
    };

    const client = new WebDriverClient(`http://127.0.0.1:${port}`);
    try {
      await waitUntil(
        async () => {
          if (!driver.running) return undefined;
          return (await client.status(1000).catch(() => undefined))?.ready;
        },
        {
          timeoutMs: 10_000,
          describe: () => 'WebKitWebDriver did not become ready within 10 s',
          intervalMs: 50,
        },
      ).catch(async (err) => {
        if (!driver.running)
          return fail(`WebKitWebDriver exited at start (${driver.exit && describeExit(driver.exit)})`);
        throw err;
      });
    } catch (err) {
      return fail((err as Error).message);
    }

    const sessionTimeoutMs = options.sessionTimeoutMs ?? 30_000;
    let session: Session;
    try {
      session = await client.newSession(
        {
          browserName: BROWSER_NAME,
          'webkitgtk:browserOptions': { binary: APP_WRAPPER, args: ['--automation'] },
        },
        sessionTimeoutMs,
      );
    } catch (err) {
      const why =
        err instanceof DriverUnreachableError ? `within ${sessionTimeoutMs / 1000} s` : `(${(err as Error).message})`;
      const hint =
        `The app did not accept a WebDriver session ${why}: is ${binary} a test build ` +
        '(VK_TEST_BUILD=ON) that enables automation when given --automation?';
      return fail(hint);
    }

    const pidText = readIfExists(path.join(stateDir, 'app.pid'));
    if (pidText === null) return fail('The driver opened a session but the app wrapper never ran');
    const app = new App(options, dataHome, scratch, stateDir, driver, session, Number(pidText));
    options.registry?.push(app);
    await app.guard('set timeouts', () => session.setTimeouts({ script: 30_000, pageLoad: 30_000, implicit: 0 }));
    return app;
  }

  // ---- state of the process ----

  /** The app's exit status once it has ended, else null. */
  exitStatus(): number | null {
    const text = readIfExists(path.join(this.stateDir, 'app.exit'));
    return text === null ? null : Number(text);
  }

  get isClosing(): boolean {
    return this.closing;
  }

  get running(): boolean {
    return this.exitStatus() === null && isAlive(this.pid);
  }

  /** Everything the app printed so far. */
  log(): string {
    return readIfExists(path.join(this.stateDir, 'app.log')) ?? '';
  }

  /** True when the app ended without the test closing it and no helper has said so yet. */
  get endedUnnoticed(): boolean {
    return !this.closing && !this.exitReported && !this.running;
  }

  describeUnexpectedExit(during: string): string {
    const status = this.exitStatus();
    const how = status === null ? 'vanished' : `exited with ${describeExit(exitFromStatus(status))}`;
    const log = this.log().trim();
    return `The app ${how} ${during}.` + (log ? `\nLast lines of its output:\n${tail(log)}` : '\nIt printed nothing.');
  }

  /**
   * Runs a WebDriver command; when it fails because the app is gone, the test
   * gets that plain fact instead of the driver's error.
   */
  private async guard<T>(what: string, run: () => Promise<T>): Promise<T> {
    try {
      return await run();
    } catch (err) {
      if (!this.closing && !this.running) {
        // Give the wrapper a moment to record the status of a process that just died.
        await waitUntil(() => this.exitStatus() !== null, {
          timeoutMs: 1000,
          describe: () => '',
        }).catch(() => undefined);
        this.exitReported = true;
        throw new AppExitedError(this.describeUnexpectedExit(`while the test tried to ${what}`));
      }
      throw err;
    }
  }

  /**
   * A script that only reads (or writes idempotently): when the document it
   * ran in was replaced meanwhile, it runs again in the new one.
   */
  private async script<T>(what: string, run: () => Promise<T>): Promise<T> {
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.guard(what, run);
      } catch (err) {
        const swapped =
          err instanceof WebDriverError && (err.error === 'no such frame' || /unload|navigat/i.test(err.detail));
        if (!swapped || attempt >= 30) throw err;
        await sleep(100);
      }
    }
  }

  // ---- what a person does ----

  /** Goes to a path of the app origin, as typing it into an address bar would. */
  async open(pathname: string): Promise<void> {
    const url = APP_ORIGIN + pathname;
    await this.guard(`open ${pathname}`, () => this.session.navigateTo(url));
    // The driver may report an earlier load as done; wait for the document we asked for.
    await this.waitUntilPage(
      `const nav = performance.getEntriesByType('navigation')[0];
       return document.readyState === 'complete' && !!nav && nav.name === new URL(arguments[0]).href;`,
      WAIT_MS,
      url,
    );
  }

  /** The path part of the current location. */
  async path(): Promise<string> {
    return this.script('read the location', () => this.session.executeScript<string>('return location.pathname;'));
  }

  async title(): Promise<string> {
    return this.script('read the title', () => this.session.title());
  }

  /** Everything visible on the page, as text. */
  async text(): Promise<string> {
    return this.script('read the page', () => this.session.executeScript<string>(VISIBLE_TEXT));
  }

  async waitForText(text: string, timeoutMs = WAIT_MS): Promise<void> {
    let last = '';
    await waitUntil(
      async () => {
        last = await this.text();
        return last.includes(text);
      },
      {
        timeoutMs,
        describe: async () =>
          `Timed out after ${timeoutMs / 1000} s waiting for the text “${text}” at ` +
          `${await this.path().catch(() => '?')}; the page shows:\n${last.slice(0, 800)}`,
      },
    );
  }

  async waitForNoText(text: string, timeoutMs = WAIT_MS): Promise<void> {
    let last = '';
    await waitUntil(
      async () => {
        last = await this.text();
        return !last.includes(text);
      },
      {
        timeoutMs,
        describe: () => `“${text}” was still on the page after ${timeoutMs / 1000} s:\n${last.slice(0, 800)}`,
      },
    );
  }

  async waitForPath(pathname: string, timeoutMs = WAIT_MS): Promise<void> {
    let last = '';
    await waitUntil(
      async () => {
        last = await this.path();
        return last === pathname;
      },
      {
        timeoutMs,
        describe: async () =>
          `Timed out after ${timeoutMs / 1000} s waiting to reach ${pathname}; still at ${last}, showing:\n` +
          (await this.text().catch(() => '?')).slice(0, 800),
      },
    );
  }

  /** Waits until a script in the page returns true. */
  async waitUntilPage(script: string, timeoutMs = WAIT_MS, ...args: unknown[]): Promise<void> {
    await waitUntil(() => this.run<boolean>(script, ...args), {
      timeoutMs,
      describe: () => `The page did not reach \`${script}\` within ${timeoutMs / 1000} s`,
    });
  }

  private async find(
    kind: string,
    script: string,
    label: string,
    timeoutMs: number,
    extra: unknown[] = [],
  ): Promise<ElementRef> {
    return waitUntil(
      async () =>
        (await this.script(`find the ${kind} “${label}”`, () =>
          this.session.executeScript<ElementRef | null>(script, [label, ...extra]),
        )) ?? undefined,
      {
        timeoutMs,
        describe: async () =>
          `No ${kind} labelled “${label}” appeared within ${timeoutMs / 1000} s at ` +
          `${await this.path().catch(() => '?')}. On screen: ` +
          (await this.session.executeScript<string>(DESCRIBE_CONTROLS).catch(() => '?')),
      },
    );
  }

  /** The form field with this label. */
  field(label: string, timeoutMs = WAIT_MS): Promise<ElementRef> {
    return this.find('field', FIND_FIELD, label, timeoutMs);
  }

  /** The button, link or tab with this text or accessible name. */
  control(label: string, timeoutMs = WAIT_MS): Promise<ElementRef> {
    return this.find('button or link', FIND_CONTROL, label, timeoutMs);
  }

  /** The tab with this name. */
  tab(label: string, timeoutMs = WAIT_MS): Promise<ElementRef> {
    return this.find('tab', FIND_CONTROL, label, timeoutMs, ['tab']);
  }

  /**
   * Finds an element and acts on it; when the page re-renders in between (the
   * element went stale), finds it again, as a person would simply look again.
   */
  private async withElement<T>(
    what: string,
    find: () => Promise<ElementRef>,
    act: (el: ElementRef) => Promise<T>,
  ): Promise<T> {
    for (let attempt = 1; ; attempt++) {
      const el = await find();
      try {
        return await this.guard(what, () => act(el));
      } catch (err) {
        const stale =
          err instanceof WebDriverError &&
          (err.error === 'stale element reference' || err.error === 'no such frame' || /unload/i.test(err.detail));
        if (!stale || attempt >= 5) throw err;
        await sleep(100);
      }
    }
  }

  /** Replaces the field's value by typing. */
  async fill(label: string, value: string): Promise<void> {
    await this.withElement(
      `fill “${label}”`,
      () => this.field(label),
      async (el) => {
        await this.session.elementClear(el);
        if (value !== '') await this.session.elementSendKeys(el, value);
      },
    );
  }

  /** Types into the field without clearing it first; "\uE007" is Enter. */
  async type(label: string, keys: string): Promise<void> {
    await this.withElement(
      `type into “${label}”`,
      () => this.field(label),
      (el) => this.session.elementSendKeys(el, keys),
    );
  }

  /** Picks an option of a drop-down by its text. */
  async choose(label: string, option: string): Promise<void> {
    const findOption = async () => {
      const select = await this.field(label);
      const el = await this.session.executeScript<ElementRef | null>(FIND_OPTION, [select, option]);
      if (!el) throw new Error(`The drop-down “${label}” has no option “${option}”`);
      return el;
    };
    await this.withElement(`choose “${option}”`, findOption, (el) => this.session.elementClick(el));
  }

  /** Clicks the button or link with this name (a tab only when nothing else has it). */
  async click(label: string): Promise<void> {
    await this.withElement(
      `click “${label}”`,
      () => this.control(label),
      (el) => this.session.elementClick(el),
    );
  }

  /** Clicks the text itself, wherever it stands (a heading, a line of a menu). */
  async clickText(text: string): Promise<void> {
    await this.withElement(
      `click the text “${text}”`,
      () => this.find('text', FIND_TEXT, text, WAIT_MS),
      (el) => this.session.elementClick(el),
    );
  }

  /** Presses a key where the focus is: "\uE00C" Escape, "\uE004" Tab, "\uE007" Enter. */
  async press(key: string): Promise<void> {
    await this.guard(`press ${JSON.stringify(key)}`, () =>
      this.session.performActions([
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            { type: 'keyDown', value: key },
            { type: 'keyUp', value: key },
          ],
        },
      ]),
    );
  }

  /** Presses a key with a modifier held, e.g. "\uE009" (Control) and "z". */
  async pressWith(modifier: string, key: string): Promise<void> {
    await this.guard(`press ${JSON.stringify(key)} with ${JSON.stringify(modifier)}`, () =>
      this.session.performActions([
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            { type: 'keyDown', value: modifier },
            { type: 'keyDown', value: key },
            { type: 'keyUp', value: key },
            { type: 'keyUp', value: modifier },
          ],
        },
      ]),
    );
  }

  async selectTab(label: string): Promise<void> {
    await this.withElement(
      `select the tab “${label}”`,
      () => this.tab(label),
      (el) => this.session.elementClick(el),
    );
  }

  /** The current value of a field. */
  async valueOf(label: string): Promise<string> {
    return this.withElement(
      `read “${label}”`,
      () => this.field(label),
      (el) => this.session.executeScript<string>('return arguments[0].value;', [el]),
    );
  }

  /** Whether the field passes the form's own validation rules. */
  async isValid(label: string): Promise<boolean> {
    return this.withElement(
      `check “${label}”`,
      () => this.field(label),
      (el) => this.session.executeScript<boolean>('return arguments[0].checkValidity();', [el]),
    );
  }

  /** Runs a script in the page; `arguments` holds `args`. */
  async run<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.script('run a script in the page', () => this.session.executeScript<T>(script, args));
  }

  /** fetch() from the page, resolving with what the page's script sees. */
  async fetch(url: string, init?: Record<string, unknown>): Promise<PageResponse> {
    const result = await this.guard(`fetch ${url}`, () =>
      this.session.executeAsyncScript<PageResponse | { failure: string }>(PAGE_FETCH, [url, init ?? null]),
    );
    if ('failure' in result) throw new Error(`The page's fetch of ${url} failed: ${result.failure}`);
    return result;
  }

  async windowRect(): Promise<WindowRect> {
    return this.guard('read the window size', () => this.session.windowRect());
  }

  async resize(width: number, height: number): Promise<WindowRect> {
    return this.guard('resize the window', () => this.session.setWindowRect({ width, height }));
  }

  /** Saves a PNG of the window's content under e2e/artifacts/. Returns its path. */
  async screenshot(name: string): Promise<string> {
    // Let finite transitions end first (frames come slowly under Xvfb), so the picture
    // shows the state the page settles in; endless ones (a pulsing tile) are ignored.
    await waitUntil(() => this.run<boolean>(SETTLED), { timeoutMs: 3000, describe: () => '' }).catch(() => undefined);
    await this.session.executeAsyncScript(NEXT_FRAMES).catch(() => undefined);
    await this.run(KEEP_PRESENTING);
    let png: string;
    try {
      png = await this.guard('take a screenshot', () => this.session.screenshot());
    } finally {
      await this.run(STOP_PRESENTING).catch(() => undefined);
    }
    const file = path.join(ARTIFACTS_DIR, `${name}.png`);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.from(png, 'base64'));
    return file;
  }

  /**
   * Closes the window as its close button would and waits for the process to
   * end. Resolves with its exit status; the driver and every helper process
   * are gone afterwards, or this fails saying which were left.
   */
  async close(timeoutMs = 15_000): Promise<number> {
    if (!this.running) {
      this.exitReported = true;
      throw new AppExitedError(this.describeUnexpectedExit('before the test closed its window'));
    }
    // The picture is for people; a failure to take it must not keep the window open.
    if (this.shotName) await this.screenshot(this.shotName).catch(() => undefined);
    this.closing = true;
    // The reply races the process's end; either is fine as long as the process ends.
    await this.session.closeWindow().catch(() => undefined);
    const status = await waitUntil(() => this.exitStatus() ?? undefined, {
      timeoutMs,
      describe: () =>
        `The app was still running ${timeoutMs / 1000} s after its window was closed.` +
        `\nLast lines of its output:\n${tail(this.log())}`,
    }).catch(async (err) => {
      await this.dispose();
      throw err;
    });
    await this.finish();
    return status;
  }

  /** Closes this run and starts the next one on the same data directory. */
  async restart(): Promise<App> {
    const status = await this.close();
    if (status !== 0) {
      throw new Error(`The app exited with ${describeExit(exitFromStatus(status))} when its window was closed`);
    }
    const next = await App.launch({ ...this.options, dataHome: this.dataHome });
    next.shotName = this.shotName;
    return next;
  }

  /** Orderly end after the app has gone: the driver goes, and nothing may stay behind. */
  private async finish(): Promise<void> {
    if (this.disposed) return;
    this.disposed = true;
    await this.session.delete(3000).catch(() => undefined);
    await this.driver.stop(3000);
    // WebKit's helper processes notice their parent's end by themselves; give them a moment.
    let left: ProcInfo[] = [];
    await waitUntil(
      () => {
        left = processesWithEnv(TAG_VAR, this.driver.tag);
        return left.length === 0;
      },
      { timeoutMs: 5000, describe: () => '' },
    ).catch(() => undefined);
    if (left.length > 0) {
      await endProcesses(left);
      throw new LeftoverProcessError(
        `These processes were still running after the app closed, and the harness ended them: ${describeProcesses(left)}`,
      );
    }
  }

  /**
   * Ends everything this run started, whatever state it is in; used after
   * failures and at the end of every test. Never hangs.
   */
  async dispose(): Promise<void> {
    if (this.disposed) return;
    this.disposed = true;
    this.closing = true;
    if (this.running) await this.session.delete(3000).catch(() => undefined);
    const family = this.driver.family();
    for (const p of processesWithEnv(TAG_VAR, this.driver.tag)) {
      if (!family.some((f) => f.pid === p.pid)) family.push(p);
    }
    await endProcesses(family, 2000);
    await sleep(0);
  }

  /** Removes the scratch folder (and the data directory with it, unless it was handed in). */
  removeFiles(): void {
    fs.rmSync(this.scratch, { recursive: true, force: true });
  }
}
