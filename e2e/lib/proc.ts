// Process bookkeeping for the harness. Every process the harness starts carries
// two marker variables in its environment (inherited by everything it spawns in
// turn), so that whatever escapes the parent/child tree — a WebKit helper
// reparented to init, a daemon that called setsid — can still be found and
// ended by its PID.
import { spawn, type ChildProcess, type StdioOptions } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import { setTimeout as sleep } from 'node:timers/promises';

export const RUN_VAR = 'VK_E2E_RUN';
export const TAG_VAR = 'VK_E2E_TAG';

export interface ProcInfo {
  pid: number;
  ppid: number;
  name: string;
}

/** A snapshot of the processes visible in /proc. */
export function listProcesses(): ProcInfo[] {
  const out: ProcInfo[] = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat: string;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // gone between readdir and read
    }
    // The name sits in parentheses and may itself contain spaces or ")".
    const open = stat.indexOf('(');
    const close = stat.lastIndexOf(')');
    const rest = stat.slice(close + 2).split(' ');
    if (rest[0] === 'Z') continue; // a zombie is already dead; its parent just has not reaped it
    out.push({ pid: Number(entry), ppid: Number(rest[1]), name: stat.slice(open + 1, close) });
  }
  return out;
}

export function isAlive(pid: number): boolean {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

/** All processes below `root` in the parent/child tree, deepest last. */
export function descendantsOf(root: number, procs = listProcesses()): ProcInfo[] {
  const byParent = new Map<number, ProcInfo[]>();
  for (const p of procs) {
    const list = byParent.get(p.ppid) ?? [];
    list.push(p);
    byParent.set(p.ppid, list);
  }
  const found: ProcInfo[] = [];
  const queue = [root];
  while (queue.length > 0) {
    for (const child of byParent.get(queue.shift()!) ?? []) {
      found.push(child);
      queue.push(child.pid);
    }
  }
  return found;
}

/** Processes whose environment holds `name=value` exactly. */
export function processesWithEnv(name: string, value?: string): ProcInfo[] {
  const prefix = value === undefined ? `${name}=` : `${name}=${value}`;
  return listProcesses().filter((p) => {
    if (p.pid === process.pid) return false;
    let environ: string;
    try {
      environ = fs.readFileSync(`/proc/${p.pid}/environ`, 'latin1');
    } catch {
      return false;
    }
    return environ.split('\0').some((kv) => (value === undefined ? kv.startsWith(prefix) : kv === prefix));
  });
}

export function describeProcesses(procs: ProcInfo[]): string {
  return procs.map((p) => `${p.pid} (${p.name})`).join(', ');
}

function signal(pid: number, sig: NodeJS.Signals): void {
  try {
    process.kill(pid, sig);
  } catch {
    // already gone
  }
}

/**
 * Ends the given processes by PID: SIGTERM, then SIGKILL for whatever is still
 * there after `graceMs`. Resolves with the processes that were still running
 * when it was called.
 */
export async function endProcesses(procs: ProcInfo[], graceMs = 3000): Promise<ProcInfo[]> {
  const running = procs.filter((p) => isAlive(p.pid));
  for (const p of running) signal(p.pid, 'SIGTERM');
  const deadline = Date.now() + graceMs;
  while (running.some((p) => isAlive(p.pid)) && Date.now() < deadline) await sleep(50);
  const stubborn = running.filter((p) => isAlive(p.pid));
  for (const p of stubborn) signal(p.pid, 'SIGKILL');
  const killDeadline = Date.now() + 3000;
  while (stubborn.some((p) => isAlive(p.pid)) && Date.now() < killDeadline) await sleep(50);
  const immortal = stubborn.filter((p) => isAlive(p.pid));
  if (immortal.length > 0) {
    throw new Error(`could not end ${describeProcesses(immortal)} even with SIGKILL`);
  }
  return running;
}

let serial = 0;

export interface SpawnOptions {
  runTag: string;
  env?: NodeJS.ProcessEnv;
  cwd?: string;
  /** Keep this many characters of combined stdout and stderr for error messages. */
  keepOutput?: number;
  stdio?: StdioOptions;
}

export interface ExitInfo {
  code: number | null;
  signal: NodeJS.Signals | null;
}

/** A process started by the harness, with its own tag for leftover detection. */
export class Tracked {
  readonly child: ChildProcess;
  readonly pid: number;
  readonly tag: string;
  exit: ExitInfo | null = null;
  readonly exited: Promise<ExitInfo>;
  private output = '';

  constructor(
    readonly name: string,
    command: string,
    args: string[],
    options: SpawnOptions,
  ) {
    this.tag = `${options.runTag}/${process.pid}/${++serial}`;
    const keep = options.keepOutput ?? 16384;
    this.child = spawn(command, args, {
      cwd: options.cwd,
      env: {
        ...process.env,
        ...options.env,
        [RUN_VAR]: options.runTag,
        [TAG_VAR]: this.tag,
      },
      stdio: options.stdio ?? ['ignore', 'pipe', 'pipe'],
    });
    const collect = (chunk: Buffer) => {
      this.output = (this.output + chunk.toString('utf8')).slice(-keep);
    };
    this.child.stdout?.on('data', collect);
    this.child.stderr?.on('data', collect);
    this.exited = new Promise((resolve) => {
      this.child.on('exit', (code, sig) => {
        this.exit = { code, signal: sig };
        resolve(this.exit);
      });
      this.child.on('error', (err) => {
        this.output += `\n[${name} could not start: ${err.message}]`;
        this.exit = { code: null, signal: null };
        resolve(this.exit);
      });
    });
    if (this.child.pid === undefined) {
      // spawn failed synchronously (e.g. ENOENT); the 'error' event carries the reason
      this.pid = -1;
    } else {
      this.pid = this.child.pid;
    }
  }

  get running(): boolean {
    return this.exit === null && this.pid > 0;
  }

  recentOutput(): string {
    return this.output;
  }

  /** Everything this process started that is still running, wherever it went. */
  family(): ProcInfo[] {
    const procs = listProcesses();
    const seen = new Map<number, ProcInfo>();
    const self = procs.find((p) => p.pid === this.pid);
    if (self && this.running) seen.set(self.pid, self);
    for (const p of descendantsOf(this.pid, procs)) seen.set(p.pid, p);
    for (const p of processesWithEnv(TAG_VAR, this.tag)) seen.set(p.pid, p);
    return [...seen.values()];
  }

  /** Ends this process and everything it started, by PID. */
  async stop(graceMs = 3000): Promise<ProcInfo[]> {
    const ended = await endProcesses(this.family(), graceMs);
    await Promise.race([this.exited, sleep(2000)]);
    return ended;
  }
}

/** A TCP port on the loopback interface that nothing listens on right now. */
export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as net.AddressInfo;
      server.close(() => resolve(port));
    });
  });
}

export async function isListening(host: string, port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = net.connect({ host, port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

export class TimeoutError extends Error {}

/**
 * Polls `probe` until it returns something other than undefined/false, or fails
 * with `describe()`'s text once `timeoutMs` has passed.
 */
export async function waitUntil<T>(
  probe: () => T | undefined | false | Promise<T | undefined | false>,
  {
    timeoutMs,
    intervalMs = 100,
    describe,
  }: {
    timeoutMs: number;
    intervalMs?: number;
    describe: () => string | Promise<string>;
  },
): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== false) return value as T;
    if (Date.now() >= deadline) throw new TimeoutError(await describe());
    await sleep(intervalMs);
  }
}

/** Text for an exit: "status 3" or "signal SIGSEGV". */
export function describeExit(exit: ExitInfo): string {
  if (exit.signal) return `signal ${exit.signal}`;
  if (exit.code !== null && exit.code > 128) {
    const name = Object.entries(os.constants.signals).find(([, n]) => n === exit.code! - 128)?.[0];
    return name ? `status ${exit.code} (signal ${name})` : `status ${exit.code}`;
  }
  return `status ${exit.code}`;
}
