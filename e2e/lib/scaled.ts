// The reference service scaled out on the test build's service address: PostgreSQL, two
// instances and nginx in front (tests/lib/scaled_service.sh). Accounts are verified at
// sign-up; every answer names the instance that made it (X-Vk-Instance).
import path from 'node:path';
import { ROOT, SERVICE_BIN, SERVICE_HOST, SERVICE_PORT, SERVICE_URL } from './paths.ts';
import { call } from './http.ts';
import type { NewAccount } from './people.ts';
import { Tracked, describeExit, waitUntil } from './proc.ts';

const SCRIPT = path.join(ROOT, 'tests', 'lib', 'scaled_service.sh');

export interface ScaledAnswer {
  status: number;
  json: any;
  instance: string;
}

export class ScaledService {
  private constructor(private readonly proc: Tracked) {}

  static async start(runTag: string, instances = 2): Promise<ScaledService> {
    const proc = new Tracked(
      'scaled service',
      SCRIPT,
      [`${SERVICE_HOST}:${SERVICE_PORT}`, String(instances), SERVICE_BIN, '--auto-verify'],
      { runTag },
    );
    const service = new ScaledService(proc);
    // A new cluster, two instances one after the other and nginx: slower than one service.
    await waitUntil(() => (proc.running ? proc.recentOutput().includes(`ready ${SERVICE_HOST}`) : undefined), {
      timeoutMs: 60_000,
      intervalMs: 100,
      describe: () =>
        proc.running
          ? `The scaled-out service did not get ready on ${SERVICE_URL} within 60 s:\n${proc.recentOutput()}`
          : `The scaled-out service exited at start with ${proc.exit && describeExit(proc.exit)}:\n${proc.recentOutput()}`,
    }).catch(async (err) => {
      await service.stop();
      throw err;
    });
    return service;
  }

  /** One call through the balancer, with the instance that answered it. */
  async api(method: string, apiPath: string, body?: unknown, token?: string): Promise<ScaledAnswer> {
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
    return { status: res.status, json, instance: String(res.headers['x-vk-instance'] ?? '') };
  }

  async createAccount(account: NewAccount): Promise<void> {
    const signup = await this.api('POST', '/api/auth/signup', account);
    if (signup.status !== 201) {
      throw new Error(`Sign-up of ${account.username} failed: ${signup.status} ${JSON.stringify(signup.json)}`);
    }
  }

  /** Stops the balancer, the instances and PostgreSQL, and removes their folder. */
  async stop(): Promise<void> {
    // The script's own stop is the orderly one; whatever is left then goes by PID.
    if (this.proc.running) this.proc.child.kill('SIGTERM');
    await Promise.race([this.proc.exited, new Promise((resolve) => setTimeout(resolve, 20_000))]);
    await this.proc.stop();
  }
}
