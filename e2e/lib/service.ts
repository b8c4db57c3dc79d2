// The real reference study service, started on the test build's service
// address with a database of its own for each test.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { SERVICE_BIN, SERVICE_HOST, SERVICE_PORT, SERVICE_URL } from './paths.ts';
import { call } from './http.ts';
import type { NewAccount } from './people.ts';
import { Tracked, describeExit, isListening, waitUntil } from './proc.ts';

export interface ServiceOptions {
  runTag: string;
  /** Accounts are usable at once, without following the e-mailed link. */
  autoVerify?: boolean;
}

export class ReferenceService {
  private constructor(
    private proc: Tracked,
    readonly dataDir: string,
    private readonly args: string[],
    private readonly runTag: string,
  ) {}

  static available(): boolean {
    return fs.existsSync(SERVICE_BIN);
  }

  static async start(options: ServiceOptions): Promise<ReferenceService> {
    if (!ReferenceService.available()) {
      throw new Error(`The reference service is missing at ${SERVICE_BIN}; build the vorn-keldra-service target`);
    }
    if (await isListening(SERVICE_HOST, SERVICE_PORT)) {
      throw new Error(
        `Something already listens on ${SERVICE_HOST}:${SERVICE_PORT}; the reference service cannot start there`,
      );
    }
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-e2e-service-'));
    const args = ['--listen', `${SERVICE_HOST}:${SERVICE_PORT}`, '--data', dataDir];
    if (options.autoVerify) args.push('--auto-verify');
    const proc = new Tracked('vorn-keldra-service', SERVICE_BIN, args, { runTag: options.runTag });
    const service = new ReferenceService(proc, dataDir, args, options.runTag);
    await service.listening().catch(async (err) => {
      await service.stop();
      throw err;
    });
    return service;
  }

  private listening(): Promise<unknown> {
    const proc = this.proc;
    return waitUntil(async () => (proc.running ? isListening(SERVICE_HOST, SERVICE_PORT) : undefined), {
      timeoutMs: 10_000,
      intervalMs: 50,
      describe: () =>
        proc.running
          ? `The reference service did not listen on ${SERVICE_URL} within 10 s`
          : `The reference service exited at start with ${proc.exit && describeExit(proc.exit)}:\n${proc.recentOutput()}`,
    });
  }

  /** Stops the service and keeps its data, for `startAgain`: an outage as a client sees it. */
  async halt(): Promise<void> {
    await this.proc.stop();
  }

  /**
   * Starts the service again on the same data with `extra` options added, e.g. the test
   * build's `--seconds-per-question`, so a timed block runs out while a test watches.
   */
  async restartWith(extra: string[]): Promise<void> {
    await this.halt();
    this.args.push(...extra);
    await this.startAgain();
  }

  /** Starts the service again on the same address and data after `halt`. */
  async startAgain(): Promise<void> {
    if (this.proc.running) return;
    this.proc = new Tracked('vorn-keldra-service', SERVICE_BIN, this.args, { runTag: this.runTag });
    await this.listening();
  }

  get running(): boolean {
    return this.proc.running;
  }

  /** Everything the service printed so far (the last 16 KiB). */
  log(): string {
    return this.proc.recentOutput();
  }

  /** The e-mails the service has sent, oldest first, as raw text. */
  outbox(): string[] {
    const dir = path.join(this.dataDir, 'outbox');
    if (!fs.existsSync(dir)) return [];
    return fs
      .readdirSync(dir)
      .filter((f) => f.endsWith('.eml'))
      .map((f) => path.join(dir, f))
      .sort((a, b) => fs.statSync(a).mtimeMs - fs.statSync(b).mtimeMs)
      .map((f) => fs.readFileSync(f, 'utf8'));
  }

  /** The verification link of the newest e-mail sent to `address`. */
  async verificationLink(address: string, timeoutMs = 5000): Promise<string> {
    return waitUntil(
      () => {
        const mails = this.outbox().filter((m) => m.toLowerCase().includes(address.toLowerCase()));
        const mail = mails[mails.length - 1];
        return mail
          ?.split(/\r?\n/)
          .find((line) => /^https?:\/\/\S+$/.test(line.trim()))
          ?.trim();
      },
      {
        timeoutMs,
        describe: () =>
          `No verification e-mail with a link for ${address} arrived in ${this.dataDir}/outbox ` +
          `(${this.outbox().length} e-mails there)`,
      },
    );
  }

  /** One call to the service's API from outside the app, as another client would make it. */
  async api(method: string, apiPath: string, body?: unknown, token?: string): Promise<{ status: number; json: any }> {
    const headers: Record<string, string> = { Accept: 'application/json' };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (token) headers.Authorization = `Bearer ${token}`;
    const res = await call(SERVICE_URL + apiPath, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    let json: unknown = null;
    try {
      json = res.text ? JSON.parse(res.text) : null;
    } catch {
      json = { raw: res.text };
    }
    return { status: res.status, json };
  }

  /**
   * Follows a link from an e-mail as a person does: opens it in a browser, then
   * presses the one button of the page it shows. The answer is the button's, or the
   * page's when it has no button.
   */
  async follow(link: string): Promise<{ status: number; text: string }> {
    const page = await call(link);
    const form = /<form method="post" action="([^"]*)">/.exec(page.text);
    const token = /name="token" value="([^"]*)"/.exec(page.text);
    if (page.status !== 200 || !form || !token) return { status: page.status, text: page.text };
    const pressed = await call(new URL(decodeEntities(form[1]), link).href, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ token: decodeEntities(token[1]) }).toString(),
    });
    return { status: pressed.status, text: pressed.text };
  }

  /** Signs an account up and verifies it, so it can sign in. */
  async createAccount(account: NewAccount): Promise<void> {
    const signup = await this.api('POST', '/api/auth/signup', account);
    if (signup.status < 200 || signup.status > 299) {
      throw new Error(`Sign-up of ${account.username} failed: ${signup.status} ${JSON.stringify(signup.json)}`);
    }
    const verified = await this.follow(await this.verificationLink(account.email));
    if (verified.status < 200 || verified.status > 299) {
      throw new Error(`Verifying ${account.email} failed: ${verified.status} ${verified.text.slice(0, 300)}`);
    }
  }

  /** Stops the service by its PID and removes its data. */
  async stop(): Promise<void> {
    await this.proc.stop();
    fs.rmSync(this.dataDir, { recursive: true, force: true });
  }
}

/** The few entities the service's pages escape in attribute values. */
function decodeEntities(text: string): string {
  return text
    .replace(/&quot;/g, '"')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&');
}
