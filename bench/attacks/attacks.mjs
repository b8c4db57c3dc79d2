// Attack scenarios against the reference study service, each beside the same service
// unloaded. Run through bench/attacks.sh (`./vk bench attacks`); method and targets:
// bench/README.md ("Attacks").
//
// Usage: node attacks.mjs --service BIN --work DIR --port PORT --out FILE
//
// Each scenario starts its own service on a fresh data folder (port, port + 1, …), so
// that one attack's memory or load never colours the next one's figures. Every service
// this script starts is written to WORK/pids, so that the calling script can end it even
// if this process dies. Sizes come from the environment (VK_ATTACK_*; see bench/README.md);
// the defaults are the full sizes.
//
// Prints a Markdown table, writes it and the raw figures (JSON) to --out and --out.json,
// and exits 0 when every target is met, 1 when one is missed, 2 when the harness failed.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import zlib from 'node:zlib';

const args = Object.fromEntries(
  process.argv
    .slice(2)
    .reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);
for (const name of ['service', 'work', 'port', 'out']) {
  if (!args[name]) {
    console.error(`attacks: --${name} is required`);
    process.exit(2);
  }
}
const BIN = args.service;
const WORK = args.work;
const BASE_PORT = Number(args.port);

const env = (name, fallback) => {
  const text = process.env[name];
  if (text === undefined || text === '') return fallback;
  const value = Number(text);
  if (!Number.isFinite(value) || value < 0) {
    console.error(`attacks: ${name} must be a number, not '${text}'`);
    process.exit(2);
  }
  return value;
};

const CONFIG = {
  scenarios: (process.env.VK_ATTACK_SCENARIOS || 'trailers readers connections counts').split(/[\s,]+/).filter(Boolean),
  settleMs: env('VK_ATTACK_SETTLE_S', 5) * 1000,
  trailerConnections: env('VK_ATTACK_TRAILER_CONNECTIONS', 4),
  trailerLines: env('VK_ATTACK_TRAILER_LINES', 3_000_000),
  readers: env('VK_ATTACK_READERS', 1024),
  readersPerAddress: env('VK_ATTACK_READERS_PER_ADDRESS', 128),
  readerHoldMs: env('VK_ATTACK_READER_HOLD_S', 30) * 1000,
  readerBytesPerS: env('VK_ATTACK_READER_BYTES_PER_S', 1024),
  imageBytes: env('VK_ATTACK_IMAGE_BYTES', 2 * 1024 * 1024),
  addresses: env('VK_ATTACK_ADDRESSES', 16),
  perAddress: env('VK_ATTACK_PER_ADDRESS', 256),
  headMs: env('VK_ATTACK_HEAD_MS', 9000),
  lineMs: env('VK_ATTACK_LINE_MS', 1000),
  reconnectMs: env('VK_ATTACK_RECONNECT_MS', 250),
  connectionsDurationMs: env('VK_ATTACK_DURATION_S', 60) * 1000,
  baselineMs: env('VK_ATTACK_BASELINE_S', 15) * 1000,
  probeMs: env('VK_ATTACK_PROBE_MS', 250),
  openTests: env('VK_ATTACK_OPEN_TESTS', 4000),
  testsPerAccount: env('VK_ATTACK_TESTS_PER_ACCOUNT', 10),
  pollers: env('VK_ATTACK_POLLERS', 8),
  countsDurationMs: env('VK_ATTACK_COUNTS_DURATION_S', 30) * 1000,
  countsRounds: env('VK_ATTACK_COUNTS_ROUNDS', 3),
  sessionGapMs: env('VK_ATTACK_SESSION_GAP_MS', 20),
  setupLimitMs: env('VK_ATTACK_SETUP_LIMIT_S', 1200) * 1000,
};

const PASSWORD = 'attack bench password';
const DEVICE = '5b0e7c2a-1f3d-4e6a-9b8c-7d6e5f4a3b2c';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const log = (text) => console.error(`attacks: ${text}`);
// Memory is read in KiB and shown in MB (10^6 bytes), the unit of the targets.
const mb = (kib) => (kib * 1024) / 1e6;
const fmtMb = (kib) => `${mb(kib).toFixed(1)} MB`;
const fmtMs = (ms) => (Number.isFinite(ms) ? `${ms.toFixed(ms < 10 ? 2 : 1)} ms` : 'none answered');
const percentile = (values, p) => {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];
};

// ---------------------------------------------------------------------------------------
// The service

class Service {
  constructor(name, port) {
    this.name = name;
    this.port = port;
    this.data = path.join(WORK, `${name}-data`);
    this.logFile = path.join(WORK, `${name}.log`);
    fs.mkdirSync(this.data, { recursive: true });
  }

  async start() {
    if (await answers(this.port)) throw new Error(`port ${this.port} is taken (set VK_BENCH_PORT)`);
    const out = fs.openSync(this.logFile, 'a');
    // Cheap hashes and no sign-up limits: the bench signs up hundreds of accounts from one
    // address, and what it measures is the HTTP front and the study reads, not argon2id.
    this.child = spawn(
      BIN,
      [
        '--listen',
        `127.0.0.1:${this.port}`,
        '--data',
        this.data,
        '--fast-hashes',
        '--auto-verify',
        '--signup-max-per-address',
        '1000000000',
        '--signup-max-overall',
        '1000000000',
      ],
      { stdio: ['ignore', out, out] },
    );
    fs.closeSync(out);
    fs.appendFileSync(path.join(WORK, 'pids'), `${this.child.pid}\n`);
    this.exited = null;
    this.child.on('exit', (code, signal) => {
      this.exited = signal ?? `status ${code}`;
    });
    for (let i = 0; i < 200; i++) {
      if (this.exited) throw new Error(`the service exited at start (${this.exited}): see ${this.logFile}`);
      if (await answers(this.port)) return;
      await sleep(100);
    }
    throw new Error('the service did not start listening within 20 s');
  }

  // VmRSS and VmHWM, in KiB; NaN once the process is gone (a zombie has no VmRSS either).
  memory() {
    let status = '';
    try {
      status = fs.readFileSync(`/proc/${this.child.pid}/status`, 'utf8');
    } catch {
      // gone: the fields stay NaN
    }
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? NaN);
    return { rss: field('VmRSS'), hwm: field('VmHWM') };
  }

  // Samples VmRSS every 100 ms until the returned function is called; it gives the peak.
  sampleRss() {
    let peak = 0;
    const timer = setInterval(() => {
      peak = Math.max(peak, this.memory().rss || 0);
    }, 100);
    return () => {
      clearInterval(timer);
      const { rss, hwm } = this.memory();
      peak = Math.max(peak, rss || 0, hwm || 0);
      return peak;
    };
  }

  async stop() {
    if (!this.child || this.exited) return;
    const gone = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 15000);
    await gone;
    clearTimeout(timer);
  }
}

const running = new Set();
const endAll = () => {
  for (const service of running) if (service.child && !service.exited) service.child.kill('SIGKILL');
};
process.on('exit', endAll);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    endAll();
    process.exit(2);
  });
}

async function withService(name, port, body) {
  const service = new Service(name, port);
  running.add(service);
  try {
    return await body(service);
  } finally {
    await service.stop();
    running.delete(service);
  }
}

// ---------------------------------------------------------------------------------------
// HTTP helpers

function answers(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1' });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// One request; resolves with { status, headers, body, ms } or rejects on a network error or
// when nothing complete came back within `timeout` ms.
function request(port, method, target, { body, token, agent, localAddress, timeout = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const headers = { Accept: 'application/json' };
    let payload;
    if (body !== undefined) {
      payload = Buffer.from(JSON.stringify(body));
      headers['Content-Type'] = 'application/json';
      headers['Content-Length'] = payload.length;
    } else if (method !== 'GET') {
      headers['Content-Length'] = 0;
    }
    if (token) headers.Authorization = `Bearer ${token}`;
    const started = performance.now();
    const req = http.request({
      host: '127.0.0.1',
      port,
      method,
      path: target,
      headers,
      agent: agent ?? false,
      localAddress,
    });
    const timer = setTimeout(() => req.destroy(new Error(`no answer within ${timeout} ms`)), timeout);
    req.once('error', (err) => {
      clearTimeout(timer);
      reject(err);
    });
    req.once('response', (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.once('error', (err) => {
        clearTimeout(timer);
        reject(err);
      });
      res.once('end', () => {
        clearTimeout(timer);
        resolve({
          status: res.statusCode,
          headers: res.headers,
          body: Buffer.concat(chunks),
          ms: performance.now() - started,
        });
      });
    });
    req.end(payload);
  });
}

async function json(port, method, target, options, expected) {
  const res = await request(port, method, target, options);
  if (!expected.includes(res.status)) {
    throw new Error(`${method} ${target} answered ${res.status}: ${res.body.toString().slice(0, 300)}`);
  }
  return { ...res, value: res.body.length ? JSON.parse(res.body) : null };
}

// Signs up and signs in `username`; resolves with the access token.
async function account(port, username) {
  await json(
    port,
    'POST',
    '/api/auth/signup',
    {
      body: {
        name: 'Attack Bench',
        username,
        email: `${username}@example.com`,
        password: PASSWORD,
        graduationYear: 2026,
        country: 'Other',
      },
    },
    [201, 200],
  );
  const login = await json(
    port,
    'POST',
    '/api/auth/login',
    { body: { emailOrUsername: username, password: PASSWORD, deviceId: DEVICE, deviceLabel: 'Bench' } },
    [200],
  );
  if (!login.value?.accessToken) throw new Error(`no access token for ${username}`);
  return login.value.accessToken;
}

async function catalogIds(port, token) {
  const catalog = await json(port, 'GET', '/api/catalog/qbanks', { token }, [200]);
  return new Map(catalog.value.qbanks.map((q) => [q.slug, q.id]));
}

async function addQbank(port, token, id) {
  await json(port, 'POST', `/api/downloads/qbanks/${id}`, { token }, [200, 201, 204]);
}

// Checks that the service is alive and answering after an attack: a plain request from a
// fresh connection.
async function stillAnswers(service) {
  if (service.exited) return `exited (${service.exited})`;
  try {
    const res = await request(service.port, 'GET', '/api/auth/session', { timeout: 10000 });
    return res.status === 401 ? 'yes' : `answered ${res.status}`;
  } catch (err) {
    return `no (${err.message})`;
  }
}

// Established TCP connections whose local port is `port` (the service's side), from
// /proc/net/tcp: readable by anyone.
function establishedAt(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  return fs
    .readFileSync('/proc/net/tcp', 'utf8')
    .split('\n')
    .slice(1)
    .filter((line) => {
      const fields = line.trim().split(/\s+/);
      return fields.length > 3 && fields[1].endsWith(`:${hex}`) && fields[3] === '01';
    }).length;
}

// Waits out an attack's aftermath (work the service still does for connections already
// gone counts too): the settling time, then until RSS moves by less than 1 % in a second,
// for at most a minute more. Gives the RSS then (NaN when the service is gone) and the
// seconds waited, and the peak sampler runs on meanwhile.
async function settle(service) {
  const started = performance.now();
  await sleep(CONFIG.settleMs);
  let rss = service.memory().rss;
  for (let i = 0; i < 60 && !Number.isNaN(rss); i++) {
    await sleep(1000);
    const now = service.memory().rss;
    const steady = Math.abs(now - rss) < rss * 0.01;
    rss = now;
    if (steady) break;
  }
  return { rss: service.exited ? NaN : rss, seconds: Math.round((performance.now() - started) / 1000) };
}

const verdict = (ok) => (ok ? 'PASS' : 'FAIL');
const addressesFrom = (count) => Array.from({ length: count }, (_, i) => `127.0.0.${i + 2}`);
const tally = (values) =>
  Object.entries(values.reduce((counts, v) => ({ ...counts, [v]: (counts[v] ?? 0) + 1 }), {}))
    .map(([value, n]) => `${value} ×${n}`)
    .join(', ') || 'none';

// ---------------------------------------------------------------------------------------
// 1. Trailer lines: chunked requests whose trailer section never ends soon.

async function trailers(service) {
  await service.start();
  await sleep(1000);
  const start = service.memory().rss;
  const { trailerConnections: conns, trailerLines: lines } = CONFIG;
  log(`trailers: ${conns} connections × ${lines.toLocaleString('en')} trailer lines`);
  const stopSampling = service.sampleRss();
  const line = 'a: b\r\n';
  const perBlock = 10000;
  const block = Buffer.from(line.repeat(perBlock));
  const outcomes = await Promise.all(
    Array.from({ length: conns }, () => {
      return new Promise((resolve) => {
        const socket = net.connect({ port: service.port, host: '127.0.0.1' });
        let answer = '';
        let sent = 0;
        let done = false;
        const finish = (outcome) => {
          if (done) return;
          done = true;
          socket.destroy();
          resolve(outcome);
        };
        socket.on('data', (chunk) => {
          answer += chunk.toString('latin1');
          const status = /^HTTP\/1\.1 (\d{3})/.exec(answer);
          if (status && answer.includes('\r\n\r\n')) finish(`${status[1]} after ${sent.toLocaleString('en')} lines`);
        });
        socket.on('error', () => finish(`reset after ${sent.toLocaleString('en')} lines`));
        socket.on('close', () => finish(`closed after ${sent.toLocaleString('en')} lines`));
        socket.on('connect', () => {
          socket.write(
            'POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n' +
              'Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n',
          );
          const pump = () => {
            while (!done && sent < lines) {
              const n = Math.min(perBlock, lines - sent);
              const ok = socket.write(n === perBlock ? block : Buffer.from(line.repeat(n)));
              sent += n;
              if (sent === lines) socket.write('\r\n');
              if (!ok) return socket.once('drain', pump);
            }
          };
          pump();
        });
        // Beyond any deadline the service has: then the connection is simply given up.
        setTimeout(() => finish(`no answer after ${sent.toLocaleString('en')} lines`), 300000);
      });
    }),
  );
  const { rss: after, seconds } = await settle(service);
  const peak = stopSampling();
  const alive = await stillAnswers(service);
  return {
    scenario: 'trailers',
    start,
    peak,
    after,
    outcomes,
    alive,
    rows: [
      {
        run: `${conns} connections × ${lines.toLocaleString('en')} trailer lines \`a: b\`, chunked`,
        unloaded: `RSS ${fmtMb(start)}`,
        attacked: `peak ${fmtMb(peak)}`,
        after: service.exited ? `service ${service.exited}` : fmtMb(after),
        target: 'peak < 100 MB',
        result: verdict(alive === 'yes' && mb(peak) < 100),
      },
    ],
    notes: [
      `answers: ${tally(outcomes.map((o) => o.replace(/ after.*/, '')))}`,
      `RSS settled ${seconds} s after the attack`,
      `service still answers: ${alive}`,
    ],
  };
}

// ---------------------------------------------------------------------------------------
// 2. Slow readers of a 2 MiB image.

// A PNG of exactly `size` bytes (at least 2 KiB): random 8-bit grey pixels, stored without
// compression so that the size is the one asked for, padded to it with a private chunk.
function png(size) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const image = (side) => {
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(side, 0);
    ihdr.writeUInt32BE(side, 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 0; // greyscale
    const raw = Buffer.alloc((side + 1) * side);
    for (let y = 0; y < side; y++) {
      raw[y * (side + 1)] = 0; // filter: none
      for (let x = 1; x <= side; x++) raw[y * (side + 1) + x] = (Math.random() * 256) | 0;
    }
    return [chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw, { level: 0 })), chunk('IEND', Buffer.alloc(0))];
  };
  let side = Math.floor(Math.sqrt(size));
  let parts = image(side);
  const length = () => signature.length + parts.reduce((n, p) => n + p.length, 0);
  while (length() > size - 12) parts = image(--side);
  const pad = size - length() - 12; // a chunk's length, type and CRC take 12 bytes
  parts.splice(1, 0, chunk('vkPd', Buffer.alloc(pad)));
  return Buffer.concat([signature, ...parts]);
}

async function readers(service) {
  const slug = 'tarnwick-step-1';
  const dir = path.join(WORK, 'image-bank');
  fs.mkdirSync(dir, { recursive: true });
  const bytes = png(CONFIG.imageBytes);
  fs.writeFileSync(path.join(dir, 'large-figure.png'), bytes);
  const bank = {
    format: 1,
    slug,
    title: 'Tarnwick Step 1',
    sample: true,
    questions: [
      {
        id: 'attack-image-001',
        subject: 'physiology',
        system: 'cardiovascular',
        stem: 'Which structure does this figure show?\n\n![A large grey figure](large-figure.png)',
        options: {
          A: 'Sinoatrial node',
          B: 'Atrioventricular node',
          C: 'Bundle of His',
          D: 'Purkinje fibres',
          E: 'Left atrium',
        },
        answer: 'A',
        explanation:
          'A figure of noise.\n\n- **B.** Not shown.\n- **C.** Not shown.\n- **D.** Not shown.\n- **E.** Not shown.',
        objective: 'A bank with one large image, for the slow-reader benchmark.',
        images: ['large-figure.png'],
      },
    ],
  };
  fs.writeFileSync(path.join(dir, 'bank.json'), JSON.stringify(bank, null, 2));
  // Imported before the service first starts, so the sample content stays out of the bank.
  await new Promise((resolve, reject) => {
    const importer = spawn(BIN, ['import-qbank', slug, path.join(dir, 'bank.json'), '--data', service.data], {
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    importer.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`import-qbank exited with ${code}`))));
  });

  await service.start();
  const token = await account(service.port, 'imagereader');
  await addQbank(service.port, token, (await catalogIds(service.port, token)).get(slug));
  const target = `/api/qbanks/${slug}/images/large-figure.png`;
  const first = await request(service.port, 'GET', target, { token });
  if (first.status !== 200 || !first.body.equals(bytes)) {
    throw new Error(`the image came back as ${first.status}, ${first.body.length} bytes`);
  }
  await sleep(1000);
  const start = service.memory().rss;

  const { readers: count, readersPerAddress, readerHoldMs, readerBytesPerS } = CONFIG;
  const addresses = addressesFrom(Math.ceil(count / readersPerAddress));
  log(
    `readers: ${count} slow readers from ${addresses.length} addresses, ${readerBytesPerS} B/s each, ${readerHoldMs / 1000} s`,
  );
  const stopSampling = service.sampleRss();
  const head = Buffer.from(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${token}\r\n\r\n`);
  const sockets = [];
  let failed = 0;
  for (let i = 0; i < count; i++) {
    const socket = net.connect({
      port: service.port,
      host: '127.0.0.1',
      localAddress: addresses[i % addresses.length],
    });
    socket.received = 0;
    socket.once('connect', () => socket.write(head));
    socket.once('error', () => failed++);
    sockets.push(socket);
    if (i % 64 === 63) await sleep(20);
  }
  // Paused mode: nothing is taken from the socket but what read() takes, so each reader
  // drains its kernel buffer at `readerBytesPerS`.
  const trickle = setInterval(() => {
    for (const socket of sockets) {
      if (socket.destroyed) continue;
      const n = Math.min(readerBytesPerS, socket.readableLength);
      const chunk = n > 0 ? socket.read(n) : socket.read(0);
      if (chunk) socket.received += chunk.length;
    }
  }, 1000);
  await sleep(readerHoldMs);
  clearInterval(trickle);
  // A paused reader does not see the service close its end, so the service's side is
  // counted from the kernel's table.
  const heldAtRelease = establishedAt(service.port);
  const atRelease = service.memory().rss;
  for (const socket of sockets) socket.destroy();
  const { rss: after, seconds } = await settle(service);
  const peak = stopSampling();
  const alive = await stillAnswers(service);
  const received = sockets.reduce((n, s) => n + s.received, 0);
  const ok = alive === 'yes' && mb(peak) < 300 && after <= start * 1.2;
  return {
    scenario: 'readers',
    start,
    peak,
    after,
    alive,
    rows: [
      {
        run: `${count} slow readers of a ${(bytes.length / 1048576).toFixed(2)} MiB image (${readerBytesPerS} B/s, ${readerHoldMs / 1000} s)`,
        unloaded: `RSS ${fmtMb(start)}`,
        attacked: `peak ${fmtMb(peak)}`,
        after: service.exited
          ? `service ${service.exited}`
          : `${fmtMb(after)} (${((after / start) * 100).toFixed(0)} % of start)`,
        target: 'peak < 300 MB, after ≤ 120 % of start',
        result: verdict(ok),
      },
    ],
    notes: [
      `when the readers let go: RSS ${fmtMb(atRelease)}, ${heldAtRelease} of ${count} connections still open at the service; ${failed} saw an error`,
      `bytes the readers took in all: ${received.toLocaleString('en')}; RSS settled ${seconds} s after they let go`,
      `service still answers: ${alive}`,
    ],
  };
}

// ---------------------------------------------------------------------------------------
// 3. Connections from 16 addresses, each trickling request heads just inside the deadline,
//    while a normal client signs in from another address.

// A normal client: a fresh connection every `probeMs` from 127.0.0.1; each try is a
// GET /api/auth/session with a valid token. Resolves with the tries' times (Infinity for
// a try that failed or took longer than 5 s) and how many were a 200 within 1 s.
async function probe(port, token, durationMs) {
  const tries = [];
  const until = performance.now() + durationMs;
  while (performance.now() < until) {
    const next = performance.now() + CONFIG.probeMs;
    tries.push(
      request(port, 'GET', '/api/auth/session', { token, localAddress: '127.0.0.1', timeout: 5000 })
        .then((res) => ({ ms: res.status === 200 ? res.ms : Infinity, status: String(res.status) }))
        .catch((err) => ({ ms: Infinity, status: err.code ?? 'timeout' })),
    );
    await sleep(Math.max(0, next - performance.now()));
  }
  const results = await Promise.all(tries);
  const times = results.map((r) => r.ms);
  return {
    tries: results.length,
    within1s: times.filter((ms) => ms <= 1000).length,
    p50: percentile(times, 0.5),
    p99: percentile(times, 0.99),
    statuses: tally(results.map((r) => r.status)),
  };
}

class Trickler {
  constructor(port, address) {
    this.port = port;
    this.address = address;
    this.stats = { connects: 0, answers: 0, closedEarly: 0, errors: 0 };
    this.stopped = false;
    this.connect();
  }

  connect() {
    if (this.stopped) return;
    this.stats.connects++;
    this.pending = '';
    this.answered = 0;
    this.socket = net.connect({ port: this.port, host: '127.0.0.1', localAddress: this.address });
    this.socket.setNoDelay(true);
    this.socket.on('connect', () => this.begin());
    this.socket.on('data', (chunk) => this.read(chunk));
    this.socket.on('error', () => this.stats.errors++);
    this.socket.on('close', () => {
      clearTimeout(this.timer);
      if (this.stopped) return;
      if (this.answered === 0) this.stats.closedEarly++;
      this.timer = setTimeout(() => this.connect(), CONFIG.reconnectMs * (0.5 + Math.random()));
    });
  }

  // One request head: the request line at once, a header line every `lineMs`, and the
  // blank line that ends it `headMs` after the first byte.
  begin() {
    const started = performance.now();
    let n = 0;
    this.socket.write('GET /api/auth/session HTTP/1.1\r\nHost: 127.0.0.1\r\n');
    const step = () => {
      if (this.socket.destroyed) return;
      const left = started + CONFIG.headMs - performance.now();
      if (left <= 0) {
        this.socket.write('\r\n');
        return;
      }
      this.socket.write(`X-Trickle-${n++}: x\r\n`);
      this.timer = setTimeout(step, Math.min(CONFIG.lineMs, left));
    };
    this.timer = setTimeout(step, Math.min(CONFIG.lineMs, CONFIG.headMs));
  }

  read(chunk) {
    this.pending += chunk.toString('latin1');
    for (;;) {
      const end = this.pending.indexOf('\r\n\r\n');
      if (end < 0) return;
      const length = Number(/\r\ncontent-length:\s*(\d+)/i.exec(this.pending.slice(0, end))?.[1] ?? 0);
      if (this.pending.length < end + 4 + length) return;
      this.pending = this.pending.slice(end + 4 + length);
      this.answered++;
      this.stats.answers++;
      this.begin();
    }
  }

  stop() {
    this.stopped = true;
    clearTimeout(this.timer);
    this.socket.destroy();
  }
}

async function connections(service) {
  await service.start();
  const token = await account(service.port, 'normalclient');
  log(`connections: the normal client alone for ${CONFIG.baselineMs / 1000} s`);
  const unloaded = await probe(service.port, token, CONFIG.baselineMs);

  const addresses = addressesFrom(CONFIG.addresses);
  const total = addresses.length * CONFIG.perAddress;
  log(
    `connections: ${CONFIG.perAddress} from each of ${addresses.length} addresses (${total}), heads of ${CONFIG.headMs} ms`,
  );
  const attackers = [];
  for (let i = 0; i < CONFIG.perAddress; i++) {
    for (const address of addresses) attackers.push(new Trickler(service.port, address));
    if (i % 8 === 7) await sleep(10);
  }
  // One whole head cycle first, so that the measurement meets the attack in its steady state.
  await sleep(CONFIG.headMs + 1000);
  const sum = (key) => attackers.reduce((n, a) => n + a.stats[key], 0);
  const before = { answers: sum('answers'), connects: sum('connects') };
  const measuredFrom = performance.now();
  log(`connections: the normal client under attack for ${CONFIG.connectionsDurationMs / 1000} s`);
  const attacked = await probe(service.port, token, CONFIG.connectionsDurationMs);
  const seconds = (performance.now() - measuredFrom) / 1000;
  const attackRate = (sum('answers') - before.answers) / seconds;
  const reconnects = sum('connects') - before.connects;
  for (const attacker of attackers) attacker.stop();
  await sleep(1000);
  const alive = await stillAnswers(service);
  const share = attacked.within1s / attacked.tries;
  return {
    scenario: 'connections',
    unloaded,
    attacked,
    attackRate,
    alive,
    rows: [
      {
        run: `normal client, new connection every ${CONFIG.probeMs} ms, beside ${total} connections (${addresses.length} addresses × ${CONFIG.perAddress}) trickling ${CONFIG.headMs / 1000} s heads`,
        unloaded: `${((unloaded.within1s / unloaded.tries) * 100).toFixed(1)} % within 1 s, p99 ${fmtMs(unloaded.p99)}`,
        attacked: `${(share * 100).toFixed(1)} % within 1 s (${attacked.within1s}/${attacked.tries}), p99 ${fmtMs(attacked.p99)}`,
        after: `service still answers: ${alive}`,
        target: '≥ 99 % answered within 1 s',
        result: verdict(alive === 'yes' && share >= 0.99),
      },
    ],
    notes: [
      `normal client's answers, unloaded: ${unloaded.statuses}; under attack: ${attacked.statuses}`,
      `attack: ${attackRate.toFixed(0)} answered requests/s, ${reconnects} new connections during the measurement, ${sum('closedEarly')} closed before any answer`,
    ],
  };
}

// ---------------------------------------------------------------------------------------
// 4. Open tests and pollers of the counts: another user's session reads.

// Runs `work` on `items` with `parallel` at a time.
async function eachLimited(items, parallel, work) {
  let next = 0;
  await Promise.all(
    Array.from({ length: Math.min(parallel, items.length) }, async () => {
      while (next < items.length) await work(items[next++]);
    }),
  );
}

// Calls until the service stops answering 429, waiting its Retry-After (or 5 s) between.
async function patiently(port, method, target, options, expected, deadline) {
  for (;;) {
    const res = await request(port, method, target, options);
    if (expected.includes(res.status)) return res;
    if (res.status !== 429 || performance.now() > deadline) {
      throw new Error(`${method} ${target} answered ${res.status}: ${res.body.toString().slice(0, 300)}`);
    }
    const wait = Math.min(120, Number(res.headers['retry-after']) || 5);
    await sleep(wait * 1000);
  }
}

// Session reads by one other user on one kept-alive connection, one after another with a
// short gap, for `durationMs`: their times.
async function sessionReads(port, token, durationMs) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const times = [];
  const until = performance.now() + durationMs;
  try {
    while (performance.now() < until) {
      const res = await request(port, 'GET', '/api/auth/session', { token, agent });
      if (res.status !== 200) throw new Error(`GET /api/auth/session answered ${res.status}`);
      times.push(res.ms);
      await sleep(CONFIG.sessionGapMs);
    }
  } finally {
    agent.destroy();
  }
  return times;
}

const summary = (times) => ({ n: times.length, p50: percentile(times, 0.5), p99: percentile(times, 0.99) });

async function counts(service) {
  await service.start();
  const port = service.port;
  const deadline = performance.now() + CONFIG.setupLimitMs;
  const observer = await account(port, 'otheruser');
  const ids = await catalogIds(port, observer);
  const slugs = [...ids.keys()].filter((slug) => /^tarnwick-step-\d$/.test(slug));
  if (slugs.length === 0) throw new Error('no sample QBanks in the catalog');
  const accounts = Math.ceil(CONFIG.openTests / CONFIG.testsPerAccount);
  log(`counts: ${CONFIG.openTests} open timed tests across ${accounts} accounts and ${slugs.length} QBanks`);
  const holders = [];
  let created = 0;
  const setupStarted = performance.now();
  await eachLimited(
    Array.from({ length: accounts }, (_, i) => i),
    8,
    async (i) => {
      const token = await account(port, `holder${String(i).padStart(5, '0')}`);
      for (const slug of slugs) await addQbank(port, token, ids.get(slug));
      const mine = Math.min(CONFIG.testsPerAccount, CONFIG.openTests - i * CONFIG.testsPerAccount);
      for (let t = 0; t < mine; t++) {
        const slug = slugs[(i + t) % slugs.length];
        await patiently(
          port,
          'POST',
          `/api/qbanks/${slug}/tests`,
          { token, body: { mode: 'timed', pool: 'all', subjects: [], systems: [], count: 20 } },
          [201],
          deadline,
        );
        created++;
      }
      holders.push({ token, slug: slugs[i % slugs.length] });
    },
  );
  log(`counts: ${created} tests created in ${((performance.now() - setupStarted) / 1000).toFixed(0)} s`);

  const countTimes = [];
  const statuses = [];
  // Fewer accounts than pollers only in a shrunken run: then some poll as the same account.
  const pollerAccounts = Array.from({ length: CONFIG.pollers }, (_, i) => holders[i % holders.length]);
  // The pollers run in a child process (bench/attacks/pollers.mjs); the time of each of
  // their answers comes back when they stop.
  const startPolling = () => {
    const child = spawn('nice', ['-n', '19', process.execPath, new URL('./pollers.mjs', import.meta.url).pathname, String(port)], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    let out = '';
    child.stdout.on('data', (chunk) => (out += chunk));
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.stdin.write(`${JSON.stringify(pollerAccounts.map(({ slug, token }) => ({ slug, token })))}\n`);
    const measure = () => child.stdin.write('measure\n');
    const stop = async () => {
      child.stdin.end();
      await exited;
      const polled = JSON.parse(out);
      countTimes.push(...polled.times);
      statuses.push(...polled.statuses);
    };
    return { measure, stop };
  };

  // Unloaded and polled windows alternate, so that whatever else runs on the machine falls
  // on both alike; each window begins with a short unmeasured warm-up.
  const rounds = Math.max(1, CONFIG.countsRounds);
  const windowMs = CONFIG.countsDurationMs / rounds;
  const unloadedTimes = [];
  const loadedTimes = [];
  const polledTimes = [];
  log(
    `counts: the other user's session reads, ${rounds} × ${windowMs / 1000} s unloaded and ${rounds} × ${windowMs / 1000} s while ${CONFIG.pollers} clients poll counts`,
  );
  for (let round = 0; round < rounds; round++) {
    await sessionReads(port, observer, 1000);
    unloadedTimes.push(...(await sessionReads(port, observer, windowMs)));
    const polling = startPolling();
    await sleep(1000);
    polling.measure();
    const from = countTimes.length;
    loadedTimes.push(...(await sessionReads(port, observer, windowMs)));
    await polling.stop();
    polledTimes.push(...countTimes.slice(from));
  }
  const unloaded = summary(unloadedTimes);
  const loaded = summary(loadedTimes);
  const polled = polledTimes.length;
  const alive = await stillAnswers(service);
  const ratio = loaded.p99 / unloaded.p99;
  return {
    scenario: 'counts',
    created,
    unloaded,
    loaded,
    alive,
    rows: [
      {
        run: `another user's \`GET /api/auth/session\` (${loaded.n} reads) while ${CONFIG.pollers} clients poll counts, ${created.toLocaleString('en')} open timed tests`,
        unloaded: `p50 ${fmtMs(unloaded.p50)}, p99 ${fmtMs(unloaded.p99)}`,
        attacked: `p50 ${fmtMs(loaded.p50)}, p99 ${fmtMs(loaded.p99)} (${ratio.toFixed(1)} ×)`,
        after: `service still answers: ${alive}`,
        target: 'p99 ≤ 2 × unloaded',
        result: verdict(alive === 'yes' && ratio <= 2),
      },
    ],
    notes: [
      `counts polled ${polled} times in ${CONFIG.countsDurationMs / 1000} s (${(polled / (CONFIG.countsDurationMs / 1000)).toFixed(0)}/s), p50 ${fmtMs(percentile(polledTimes, 0.5))}, p99 ${fmtMs(percentile(polledTimes, 0.99))}; answers: ${tally(statuses)}`,
    ],
  };
}

// ---------------------------------------------------------------------------------------

const SCENARIOS = { trailers, readers, connections, counts };

const results = [];
let harnessFailed = false;
for (const [i, name] of CONFIG.scenarios.entries()) {
  const scenario = SCENARIOS[name];
  if (!scenario) {
    console.error(`attacks: no scenario '${name}' (${Object.keys(SCENARIOS).join(', ')})`);
    process.exit(2);
  }
  try {
    results.push(await withService(name, BASE_PORT + i, scenario));
  } catch (err) {
    harnessFailed = true;
    log(`${name}: ${err.stack ?? err}`);
    results.push({
      scenario: name,
      error: String(err.message ?? err),
      rows: [{ run: name, unloaded: '—', attacked: '—', after: '—', target: '—', result: `ERROR: ${err.message}` }],
      notes: [],
    });
  }
}

const table = [
  '| Scenario | Unloaded | Under attack | After | Target | Result |',
  '|---|---|---|---|---|---|',
  ...results.flatMap((r) =>
    r.rows.map(
      (row) => `| ${row.run} | ${row.unloaded} | ${row.attacked} | ${row.after} | ${row.target} | ${row.result} |`,
    ),
  ),
  '',
  ...results.flatMap((r) => r.notes.map((note) => `- ${r.scenario}: ${note}`)),
].join('\n');
fs.writeFileSync(args.out, `${table}\n`);
fs.writeFileSync(
  `${args.out}.json`,
  `${JSON.stringify({ config: CONFIG, results: results.map(({ rows, ...rest }) => rest) }, null, 2)}\n`,
);
console.log(table);
const missed = results.some((r) => r.rows.some((row) => row.result !== 'PASS'));
process.exit(harnessFailed ? 2 : missed ? 1 : 0);
