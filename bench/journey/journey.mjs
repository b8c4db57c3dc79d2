// A learner's journey through the library, timed inside the page with
// performance.now(), in our host and in Chromium side by side: the same UI bundle,
// the same reference service. Started by bench/journey.sh, which provides Xvfb and
// VK_BENCH_WORK. Plain W3C WebDriver over HTTP, so the benchmark needs no packages.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const WORK = process.env.VK_BENCH_WORK ?? fs.mkdtempSync('/tmp/vk-journey-');
const RUNS = Number(process.env.VK_BENCH_RUNS ?? 7);
// What the test build was made with (CMake writes it there).
const BUILD = JSON.parse(fs.readFileSync(path.join(ROOT, 'build-test', 'settings.json'), 'utf8'));
const HOST_BIN = BUILD.app;
// VK_BENCH_BASELINE=PATH: another test build of the host (made with the same service URL,
// e.g. an older commit's) runs as a third contender, for an A/B under the same load.
const BASELINE_BIN = process.env.VK_BENCH_BASELINE || null;
// VK_BENCH_SERVICE=PATH: another build of the reference service, made for the same address.
const SERVICE_BIN = process.env.VK_BENCH_SERVICE || BUILD.service;
const DIST = path.join(ROOT, 'build-test', 'ui-dist');
// The test build's bundle calls the service here; Chromium loads that same bundle.
const SERVICE_URL = BUILD.serviceUrl.replace(/\/+$/, '');
const SERVICE_HOST = new URL(SERVICE_URL).hostname;
const SERVICE_PORT = Number(new URL(SERVICE_URL).port);
const CHROMIUM = fs.existsSync('/usr/lib/chromium/chromium') ? '/usr/lib/chromium/chromium' : '/usr/bin/chromium';
const BIG_LIBRARY = 500;
// More than a 900 × 640 window shows (three rows of four at most).
const WINDOW_OF_CARDS = 12;

const children = new Set();
function start(bin, args, env = {}) {
  // A group of its own, so that ending it also ends the browser a driver started.
  const child = spawn(bin, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let errors = '';
  child.stderr.on('data', (d) => (errors = (errors + d).slice(-4000)));
  child.recentErrors = () => errors;
  children.add(child);
  child.on('exit', () => children.delete(child));
  return child;
}
const signalGroup = (child, signal) => {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // Already gone.
  }
};
async function stop(child) {
  if (child.exitCode === null && child.signalCode === null) {
    const ended = new Promise((resolve) => child.once('exit', resolve));
    signalGroup(child, 'SIGTERM');
    const timer = setTimeout(() => signalGroup(child, 'SIGKILL'), 5000);
    await ended;
    clearTimeout(timer);
  }
  // Whatever the group left behind.
  signalGroup(child, 'SIGKILL');
}
process.on('exit', () => children.forEach((c) => signalGroup(c, 'SIGKILL')));

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitFor(what, probe, timeoutMs = 15000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe().catch(() => undefined);
    if (value) return value;
    if (Date.now() > until) throw new Error(`${what} did not happen within ${timeoutMs / 1000} s`);
    await sleep(50);
  }
}

const listening = (port) =>
  new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });

// ---- the bundle over loopback HTTP, with the start page for every unknown path ----

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
};
function serveBundle(port) {
  const server = http.createServer((req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = path.join(DIST, path.normalize(pathname));
    if (!file.startsWith(DIST) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      file = path.join(DIST, 'index.html');
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server)));
}

// ---- the reference service and its accounts ----

async function startService(dataDir, allowOrigin) {
  if (await listening(SERVICE_PORT)) throw new Error(`something already listens on ${SERVICE_URL}`);
  const child = start(SERVICE_BIN, [
    '--listen',
    `${SERVICE_HOST}:${SERVICE_PORT}`,
    '--data',
    dataDir,
    '--auto-verify',
    '--fast-hashes',
    // Every round signs up accounts from this one address, more than a real one may.
    '--signup-max-per-address',
    '1000000',
    '--allow-origin',
    allowOrigin,
  ]);
  await waitFor('the reference service listening', () => listening(SERVICE_PORT));
  return child;
}

async function api(method, apiPath, body, token) {
  const res = await fetch(SERVICE_URL + apiPath, {
    method,
    headers: {
      'Content-Type': 'application/json',
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json().catch(() => null);
  if (!res.ok) throw new Error(`${method} ${apiPath}: ${res.status} ${JSON.stringify(json)}`);
  return json;
}

let accounts = 0;
/** A verified account owning the given QBanks, the first id on top of the library. */
async function accountOwning(ids) {
  const username = `bench_${process.pid}_${++accounts}`;
  const password = 'journey password';
  await api('POST', '/api/auth/signup', {
    name: 'Bench Learner',
    username,
    email: `${username}@example.com`,
    password,
    graduationYear: 2027,
    country: 'United States',
  });
  const { accessToken } = await api('POST', '/api/auth/login', {
    emailOrUsername: username,
    password,
    deviceId: '00000000-0000-4000-8000-000000000000',
    deviceLabel: 'Bench',
  });
  for (const id of [...ids].reverse()) await api('POST', `/api/downloads/qbanks/${id}`, undefined, accessToken);
  return { username, password };
}

/** Fills the catalog up to `total` QBanks, straight into the stopped service's database. */
function growCatalog(dataDir, total) {
  const db = fs.readdirSync(dataDir).find((f) => /\.(db|sqlite3?)$/.test(f));
  if (!db) throw new Error(`no database file in ${dataDir}`);
  const rows = [];
  for (let i = 5; i <= total; i++) {
    const n = String(i).padStart(3, '0');
    rows.push(`(${i}, 'bench-qbank-${n}', 'Bench QBank ${n}', 'A QBank for the benchmark, number ${n}.', '#0d9488', ${i})`);
  }
  execFileSync('sqlite3', [
    path.join(dataDir, db),
    `INSERT INTO qbanks (id, slug, title, description, accent, position) VALUES ${rows.join(',')};`,
  ]);
}

// ---- WebDriver ----

class Browser {
  static async open(kind, { httpOrigin, dataDir }) {
    const port = await freePort();
    const env = { XDG_DATA_HOME: dataDir, XDG_CACHE_HOME: path.join(dataDir, 'cache'), XDG_CONFIG_HOME: path.join(dataDir, 'config') };
    const webkit = kind === 'host' || kind === 'baseline';
    const driver =
      webkit
        ? start('/usr/bin/WebKitWebDriver', [`--port=${port}`], env)
        : start('chromedriver', [`--port=${port}`, ...(process.env.VK_BENCH_DRIVER_LOG ? ['--verbose', `--log-path=${process.env.VK_BENCH_DRIVER_LOG}`] : [])], env);
    const base = `http://127.0.0.1:${port}`;
    await waitFor(`${kind}'s driver ready`, async () => (await (await fetch(`${base}/status`)).json()).value?.ready);
    const capabilities =
      webkit
        ? {
            browserName: 'vorn-keldra',
            'webkitgtk:browserOptions': { binary: kind === 'baseline' ? BASELINE_BIN : HOST_BIN, args: ['--automation'] },
          }
        : {
            browserName: 'chrome',
            'goog:chromeOptions': {
              binary: CHROMIUM,
              args: [
                `--app=${httpOrigin}/`,
                '--window-size=900,640',
                `--user-data-dir=${path.join(dataDir, 'chromium')}`,
                '--no-first-run',
                '--no-default-browser-check',
                ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
              ],
            },
          };
    const res = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ capabilities: { alwaysMatch: capabilities } }),
      signal: AbortSignal.timeout(45000),
    }).catch(async (err) => {
      await stop(driver);
      throw new Error(`${kind}: no session within 45 s (${err.message})`);
    });
    const json = await res.json().catch((err) => ({ value: String(err) }));
    if (!res.ok) {
      await stop(driver);
      throw new Error(`${kind}: no session: ${JSON.stringify(json.value)}\n${driver.recentErrors()}`);
    }
    const browser = new Browser(kind, driver, `${base}/session/${json.value.sessionId}`);
    await browser.call('POST', '/timeouts', { script: 60000, pageLoad: 30000 });
    return browser;
  }

  constructor(kind, driver, session) {
    this.kind = kind;
    this.driver = driver;
    this.session = session;
  }

  async call(method, suffix, body) {
    const res = await fetch(this.session + suffix, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(90000),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${this.kind}: ${method} ${suffix}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  run(script, ...args) {
    return this.call('POST', '/execute/sync', { script, args });
  }

  /** Runs `act` in the page and answers the milliseconds until `done` holds in a drawn frame. */
  async timed(act, done) {
    return (await this.timedMany(act, [done]))[0];
  }

  /** The same for several conditions met one after the other: one time each. */
  async timedMany(act, conditions) {
    const times = await this.call('POST', '/execute/async', {
      script: `
        const finish = arguments[arguments.length - 1];
        const conditions = [${conditions.map((c) => `() => { ${c} }`).join(', ')}];
        const times = [];
        const t0 = performance.now();
        window.__vkStepStart = t0;
        window.__vkSeen = [];
        (() => { ${act} })();
        const look = () => {
          if (performance.now() - t0 > 30000) return finish(null);
          if (!conditions[times.length]()) return requestAnimationFrame(look);
          window.__vkSeen.push(performance.now() - t0);
          // The frame that shows it has been laid out and is being drawn.
          requestAnimationFrame(() => {
            times.push(performance.now() - t0);
            if (times.length === conditions.length) finish(times);
            else look();
          });
        };
        requestAnimationFrame(look);`,
      args: [],
    });
    if (!times) throw new Error(`${this.kind}: a step did not finish: ${conditions.join(' then ')}`);
    return times;
  }

  /**
   * Runs `act` and counts animation frames from the moment `since` first holds until `done`
   * holds: 1 means the new state is in the first frame drawn after that moment. Answers the
   * frame count and the milliseconds from the act until that frame has been drawn.
   */
  async framesUntil(act, done, since = 'return true;') {
    const result = await this.call('POST', '/execute/async', {
      script: `
        const finish = arguments[arguments.length - 1];
        const ready = () => { ${since} };
        const shown = () => { ${done} };
        let frames = 0;
        const t0 = performance.now();
        (() => { ${act} })();
        const look = () => {
          if (performance.now() - t0 > 30000) return finish(null);
          if (ready()) frames++;
          if (!shown()) return requestAnimationFrame(look);
          requestAnimationFrame(() => finish({ frames, ms: performance.now() - t0 }));
        };
        requestAnimationFrame(look);`,
      args: [],
    });
    if (!result) throw new Error(`${this.kind}: a step did not finish: ${done}`);
    return result;
  }

  async waitUntil(what, condition) {
    await waitFor(what, () => this.run(`return !!(${condition});`), 20000);
  }

  async close() {
    await this.call('DELETE', '').catch(() => undefined);
    await stop(this.driver);
  }
}

// ---- the journey ----

const CARDS = `document.querySelectorAll('[role=tabpanel] li button')`;
const ADD_BUTTON = `[...document.querySelectorAll('main button')].find((b) => /^\\+\\s*Add$/.test(b.innerText.trim()))`;

async function signIn(browser, origin, account, expectedCards) {
  await browser.call('POST', '/url', { url: `${origin}/auth` });
  await browser.waitUntil('the sign-in form', `document.querySelector('input[name=password]')`);
  await browser.run(
    `const set = (name, value) => {
       const input = document.querySelector('input[name=' + name + ']');
       input.value = value;
       input.dispatchEvent(new Event('input', { bubbles: true }));
     };
     set('username', arguments[0]);
     set('password', arguments[1]);`,
    account.username,
    account.password,
  );
  return browser.timed(
    `document.querySelector('form button[type=submit]').click();`,
    `return ${CARDS}.length === ${expectedCards};`,
  );
}

async function journey(browser, origin, account) {
  const times = {};
  times['sign in → first card'] = await signIn(browser, origin, account, 3);
  times['open picker → rows'] = await browser.timed(
    `${ADD_BUTTON}.click();`,
    `return document.querySelectorAll('[role=dialog] li button').length > 0;`,
  );
  times['add → new card'] = await browser.timed(
    `document.querySelector('[role=dialog] li button').click();`,
    `return !document.querySelector('[role=dialog]') && ${CARDS}.length === 4;`,
  );
  times['library → QBank → back'] = await browser.timed(
    `window.__vkBack = false;
     [...${CARDS}].find((b) => b.innerText.includes('Tarnwick Step 1')).click();
     // Back once the QBank page has been drawn, as a person would: the frame that first
     // holds its back link is laid out in one animation frame and painted before the next.
     let drawn = false;
     const back = () => {
       const sections = document.querySelector('nav[aria-label="QBank sections"]');
       const link = sections && sections.closest('header').querySelector('a[href="/dashboard"]');
       if (!link || !drawn) {
         drawn = !!link;
         return requestAnimationFrame(back);
       }
       window.__vkBack = true;
       link.click();
     };
     requestAnimationFrame(back);`,
    `return window.__vkBack && location.pathname === '/dashboard' && ${CARDS}.length === 4;`,
  );
  return times;
}

/**
 * A test's next question, which the question screen fetched ahead, against a jump to a
 * question it has not fetched: the time until the new question is drawn.
 */
async function studySteps(browser, origin, account) {
  await signIn(browser, origin, account, 3);
  const id = await browser.call('POST', '/execute/async', {
    script: `
      const finish = arguments[arguments.length - 1];
      const { accessToken } = JSON.parse(localStorage.getItem('vornkeldra.session.v1'));
      fetch(arguments[0] + '/api/qbanks/tarnwick-step-2/tests', {
        method: 'POST',
        headers: { Authorization: 'Bearer ' + accessToken, 'Content-Type': 'application/json' },
        body: JSON.stringify({ mode: 'tutor', pool: 'all', subjects: [], systems: [], count: 10 }),
      }).then((r) => r.json()).then((t) => finish(t.id), (e) => finish(null));`,
    args: [SERVICE_URL],
  });
  if (!id) throw new Error(`${browser.kind}: could not create a test`);
  await browser.call('POST', '/url', { url: `${origin}/qbank/tarnwick-step-2/test/${id}?n=1` });
  const item = (n) => `document.querySelector('article[aria-label="Question ${n}"]')`;
  await browser.waitUntil('question 1', item(1));
  // Time for the fetch ahead to land, as a learner reading the question gives it.
  await sleep(500);
  const next = await browser.framesUntil(
    `window.dispatchEvent(new KeyboardEvent('keydown', { key: 'n' }));`,
    `return !!${item(2)};`,
  );
  await sleep(500);
  // Frames are counted from the moment the service's answer for question 8 has been read.
  await browser.run(`
    window.__vkAnswered = false;
    const text = Response.prototype.text;
    Response.prototype.text = function () {
      const url = this.url;
      return text.call(this).then((body) => {
        if (url.endsWith('/items/8')) window.__vkAnswered = true;
        return body;
      });
    };`);
  const jump = await browser.framesUntil(
    `document.querySelectorAll('nav[aria-label="Questions"] button')[7].click();`,
    `return !!${item(8)};`,
    `return window.__vkAnswered;`,
  );
  const cards = await flashcardSteps(browser, origin);
  return { 'next question (fetched ahead) → drawn': next, 'jump to one not fetched → drawn': jump, ...cards };
}

/**
 * The day's flashcards: Space shows the back, and 3 grades it Good and shows the next card,
 * which is already in the page: the time until each is drawn.
 */
async function flashcardSteps(browser, origin) {
  const made = await browser.call('POST', '/execute/async', {
    script: `
      const finish = arguments[arguments.length - 1];
      const { accessToken } = JSON.parse(localStorage.getItem('vornkeldra.session.v1'));
      const make = (i) => fetch(arguments[0] + '/api/qbanks/tarnwick-step-2/cards', {
        method: 'POST',
        headers: { Authorization: 'Bearer ' + accessToken, 'Content-Type': 'application/json' },
        body: JSON.stringify({ front: 'Card ' + i + ': loop diuretics block {{c1::NKCC2}}', back: 'In the thick ascending limb.', tags: [] }),
      }).then((r) => r.ok);
      Promise.all([1, 2, 3].map(make)).then((ok) => finish(ok.every(Boolean)), () => finish(false));`,
    args: [SERVICE_URL],
  });
  if (!made) throw new Error(`${browser.kind}: could not make flashcards`);
  await browser.call('POST', '/url', { url: `${origin}/qbank/tarnwick-step-2?section=flashcards` });
  const showButton = `document.querySelector('button[aria-keyshortcuts="Space Enter"]')`;
  const grades = `document.querySelector('[aria-label="Grade this card"]')`;
  await browser.waitUntil('a card of the queue', showButton);
  await sleep(300);
  const back = await browser.framesUntil(
    `document.body.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }));`,
    `return !!${grades};`,
  );
  await sleep(300);
  const shown = `(document.querySelector('article[aria-label="Card"]')?.innerText ?? '')`;
  const before = await browser.run(`return ${shown};`);
  const next = await browser.framesUntil(
    `document.body.dispatchEvent(new KeyboardEvent('keydown', { key: '3', bubbles: true }));`,
    `return !!${showButton} && ${shown} !== ${JSON.stringify(before)};`,
  );
  return { 'show back → drawn': back, 'grade → next card drawn': next };
}

/**
 * A test made in the builder and answered: the time until its question 1 is drawn, until
 * a timed block's choice shows as saved, and until a tutor Submit draws the explanation.
 */
async function testSteps(browser, origin, account) {
  await signIn(browser, origin, account, 3);
  const QUESTION_1 = `document.querySelector('article[aria-label="Question 1"] .md')`;
  const create = async (mode) => {
    await browser.call('POST', '/url', { url: `${origin}/qbank/tarnwick-step-2` });
    await browser.waitUntil('the builder', `document.querySelector('form button[type=submit]:not([disabled])')`);
    await browser.run(
      `document.querySelector('input[name=mode][value="' + arguments[0] + '"]').click();
       const size = document.getElementById('test-size');
       size.value = '5';
       size.dispatchEvent(new Event('input', { bubbles: true }));`,
      mode,
    );
    // The builder takes its new values in the next frame.
    await sleep(200);
    return browser.timed(`document.querySelector('form button[type=submit]').click();`, `return !!${QUESTION_1};`);
  };
  const option = (letter) =>
    `document.querySelector('[role=radiogroup] input[value="${letter}"]').closest('label').click();`;
  const times = {};
  const timeline = async (label) => {
    if (!process.env.VK_BENCH_TIMELINE) return;
    const t = await browser.run(`const t0 = window.__vkStepStart;
      return { seen: window.__vkSeen, entries: performance.getEntriesByType('resource').filter((e) => e.startTime >= t0 - 1)
        .map((e) => [e.name.replace(/^.*?(\\/api|\\/_app)/, '$1').slice(0, 60), Math.round(e.startTime - t0), Math.round(e.responseEnd - t0), Math.round(e.requestStart ? e.requestStart - t0 : -1)]) };`);
    console.error(`${browser.kind} ${label}: seen ${JSON.stringify(t.seen?.map(Math.round))} ${JSON.stringify(t.entries)}`);
  };
  times['create a test → question 1 drawn'] = await create('timed');
  await timeline('create');
  await sleep(300);
  times['a timed choice → "saved" shown'] = await browser.timed(
    option('B'),
    `return document.body.innerText.includes('Answer saved.');`,
  );
  await timeline('saved');
  await create('tutor');
  await sleep(300);
  await browser.run(option('B'));
  await browser.waitUntil('a choice', `document.querySelector('[role=radiogroup] input:checked')`);
  times['a tutor Submit → explanation drawn'] = await browser.timed(
    `[...document.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Submit').click();`,
    `return !!document.getElementById('key-heading');`,
  );
  await timeline('submit');
  return times;
}

/**
 * Typing a note beside a question in review, through real key presses: for each key, the
 * time from its keydown to the next animation frame (the frame that draws it), and every
 * frame's length while typing and while the autosave a second after the last key runs,
 * until "Saved" is drawn. All timed in the page.
 */
async function notesTyping(browser, origin, account, keys = 60) {
  await signIn(browser, origin, account, 3);
  const id = await browser.call('POST', '/execute/async', {
    script: `
      const finish = arguments[arguments.length - 1];
      const { accessToken } = JSON.parse(localStorage.getItem('vornkeldra.session.v1'));
      const call = (path, body) => fetch(arguments[0] + path, {
        method: 'POST',
        headers: { Authorization: 'Bearer ' + accessToken, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      }).then((r) => r.json());
      call('/api/qbanks/tarnwick-step-2/tests', { mode: 'tutor', pool: 'all', subjects: [], systems: [], count: 2 })
        .then((t) => call('/api/tests/' + t.id + '/end').then(() => finish(t.id)), () => finish(null));`,
    args: [SERVICE_URL],
  });
  if (!id) throw new Error(`${browser.kind}: could not create a test`);
  await browser.call('POST', '/url', { url: `${origin}/qbank/tarnwick-step-2/test/${id}/review?n=1` });
  await browser.waitUntil('the review', `document.querySelector('button[aria-label^="Note"]')`);
  await browser.run(`document.querySelector('button[aria-label^="Note"]').click();`);
  await browser.waitUntil('the note editor', `document.activeElement?.matches('textarea[data-note-text]')`);
  await sleep(500);
  await browser.run(`
    const state = (window.__vkTyping = { keys: [], frames: [], savedAt: null, stop: false });
    const field = document.querySelector('textarea[data-note-text]');
    field.addEventListener('keydown', () => state.keys.push({ down: performance.now(), frame: null }), true);
    const tick = (t) => {
      const now = performance.now();
      state.frames.push(now);
      for (const k of state.keys) if (k.frame === null && k.down <= now) k.frame = now;
      const saved = document.querySelector('[data-save-state]');
      if (state.savedAt === null && state.keys.length >= ${keys} && saved?.dataset.saveState === 'saved') state.savedAt = now;
      if (!state.stop) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`);
  // A steady typist: a key every 120 ms.
  const actions = [];
  for (let i = 0; i < keys; i++) {
    const ch = 'typing a note beside the question '[i % 34];
    actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch }, { type: 'pause', duration: 120 });
  }
  await browser.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await browser.waitUntil('"Saved"', `window.__vkTyping.savedAt !== null`);
  await sleep(300);
  const result = await browser.run(`
    const s = window.__vkTyping;
    s.stop = true;
    const gaps = [];
    for (let i = 1; i < s.frames.length; i++) gaps.push({ at: s.frames[i], ms: s.frames[i] - s.frames[i - 1] });
    const lastKey = s.keys[s.keys.length - 1].down;
    return {
      keyToFrame: s.keys.filter((k) => k.frame !== null).map((k) => k.frame - k.down),
      typingFrames: gaps.filter((g) => g.at <= lastKey + 50).map((g) => g.ms),
      saveFrames: gaps.filter((g) => g.at > lastKey + 50 && g.at <= s.savedAt + 50).map((g) => g.ms),
    };`);
  return result;
}

/**
 * From an account page back to the library: the time until the cards that fill the
 * window are drawn, and until every card is in the page.
 */
async function libraryRedraw(browser, origin, account, owned) {
  await signIn(browser, origin, account, owned);
  await browser.run(`document.querySelector('[aria-haspopup=menu]').click();`);
  await browser.run(`document.querySelector('a[href="/dashboard/about"]').click();`);
  await browser.waitUntil('the About page', `location.pathname === '/dashboard/about' && document.querySelector('h1')`);
  const [window, all] = await browser.timedMany(`document.querySelector('header a[href="/dashboard"]').click();`, [
    `return ${CARDS}.length >= ${Math.min(owned, WINDOW_OF_CARDS)};`,
    `return ${CARDS}.length === ${owned};`,
  ]);
  return { window, all };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (ms) => `${ms.toFixed(0)} ms`;

async function main() {
  const httpPort = await freePort();
  const httpOrigin = `http://127.0.0.1:${httpPort}`;
  const server = await serveBundle(httpPort);
  const origins = { host: BUILD.appOrigin, baseline: BUILD.appOrigin, chromium: httpOrigin };
  // VK_BENCH_ONLY=chromium (or host) narrows a run down while looking into one side.
  const contenders = (process.env.VK_BENCH_ONLY ?? (BASELINE_BIN ? 'host,baseline,chromium' : 'host,chromium')).split(',');
  const perKind = () => Object.fromEntries(['host', 'baseline', 'chromium'].map((k) => [k, []]));
  let runs = 0;
  const session = async (kind, use) => {
    let browser;
    // Under load Chromium now and then never answers its driver's first call; a second
    // start is a fair retry, since nothing has been timed yet.
    for (let attempt = 1; !browser; attempt++) {
      try {
        browser = await Browser.open(kind, { httpOrigin, dataDir: path.join(WORK, `${kind}-${++runs}`) });
      } catch (err) {
        if (attempt >= 3) throw err;
        console.error(`bench: ${kind} did not start (${err.message.split('\n')[0]}); trying again`);
      }
    }
    try {
      return await use(browser);
    } finally {
      await browser.close();
    }
  };

  // VK_BENCH_PHASES=library (or journey, study, tests, notes) runs one part alone.
  // VK_BENCH_TIMELINE=1 prints, after each step of the tests phase, the requests it made
  // (start and end, ms from the act; the host's own scheme's files do not appear) and when
  // it was first seen.
  const phases = (process.env.VK_BENCH_PHASES ?? 'journey,tests,library,study,notes').split(',');

  // The journey, on the service's own catalog.
  const steps = {};
  let service = await startService(path.join(WORK, 'service'), httpOrigin);
  for (let round = 0; phases.includes('journey') && round < RUNS; round++) {
    // Each round alternates who goes first, so neither always meets a warmer machine.
    for (const kind of round % 2 ? [...contenders].reverse() : contenders) {
      const account = await accountOwning([1, 2, 3]);
      const times = await session(kind, (b) => journey(b, origins[kind], account));
      for (const [step, ms] of Object.entries(times)) ((steps[step] ??= perKind())[kind]).push(ms);
      console.error(`bench: round ${round + 1} ${kind}: ${Object.values(times).map(fmt).join(', ')}`);
    }
  }

  // Building a test and answering it, timed and tutor: steps of the same table.
  for (let round = 0; phases.includes('tests') && round < RUNS; round++) {
    for (const kind of round % 2 ? [...contenders].reverse() : contenders) {
      const account = await accountOwning([1, 2, 3]);
      const times = await session(kind, (b) => testSteps(b, origins[kind], account));
      for (const [step, ms] of Object.entries(times)) ((steps[step] ??= perKind())[kind]).push(ms);
      console.error(`bench: round ${round + 1} ${kind} (tests): ${Object.values(times).map(fmt).join(', ')}`);
    }
  }

  // Moving between the questions of a test.
  const study = {};
  for (let round = 0; phases.includes('study') && round < RUNS; round++) {
    for (const kind of round % 2 ? [...contenders].reverse() : contenders) {
      const account = await accountOwning([1, 2, 3]);
      const times = await session(kind, (b) => studySteps(b, origins[kind], account));
      for (const [step, t] of Object.entries(times)) ((study[step] ??= perKind())[kind]).push(t);
      const each = Object.values(times).map((t) => `${fmt(t.ms)} (frame ${t.frames})`);
      console.error(`bench: round ${round + 1} ${kind}: ${each.join(', ')}`);
    }
  }

  // Typing a note and its autosave, in our host alone: nothing to compare it with.
  const typing = [];
  for (let round = 0; phases.includes('notes') && round < RUNS; round++) {
    const account = await accountOwning([1, 2, 3]);
    const t = await session('host', (b) => notesTyping(b, origins.host, account));
    typing.push(t);
    console.error(
      `bench: round ${round + 1} host (notes): key → frame median ${fmt(median(t.keyToFrame))}, ` +
        `longest typing frame ${fmt(Math.max(...t.typingFrames))}, longest autosave frame ${fmt(Math.max(0, ...t.saveFrames))}`,
    );
  }
  await stop(service);

  // Cards drawn for a library of 3 and one of 500, on a catalog grown to 500.
  const bigDir = path.join(WORK, 'service-500');
  service = await startService(bigDir, httpOrigin);
  await stop(service);
  growCatalog(bigDir, BIG_LIBRARY);
  service = await startService(bigDir, httpOrigin);
  const allIds = Array.from({ length: BIG_LIBRARY }, (_, i) => i + 1);
  const redraw = Object.fromEntries(['host', 'baseline', 'chromium'].map((k) => [k, { 3: [], [BIG_LIBRARY]: [] }]));
  for (let round = 0; phases.includes('library') && round < RUNS; round++) {
    for (const kind of round % 2 ? [...contenders].reverse() : contenders) {
      for (const owned of [3, BIG_LIBRARY]) {
        const account = await accountOwning(owned === 3 ? [1, 2, 3] : allIds);
        const times = await session(kind, (b) => libraryRedraw(b, origins[kind], account, owned));
        redraw[kind][owned].push(times);
        console.error(
          `bench: round ${round + 1} ${kind}: library of ${owned}: window drawn in ${fmt(times.window)}, all cards in ${fmt(times.all)}`,
        );
      }
    }
  }
  await stop(service);
  server.close();

  const rows = [];
  console.log(`Journey, medians of ${RUNS} rounds (ms, timed in the page)\n`);
  console.log('| Step | host | Chromium --app | host ÷ Chromium | target ≤ 1.0 |');
  console.log('|---|---|---|---|---|');
  for (const [step, t] of Object.entries(steps)) {
    const ratio = median(t.host) / median(t.chromium);
    rows.push(ratio <= 1.0);
    console.log(`| ${step} | ${fmt(median(t.host))} | ${fmt(median(t.chromium))} | ${ratio.toFixed(2)} | ${ratio <= 1.0 ? 'PASS' : 'FAIL'} |`);
  }
  if (phases.includes('library')) {
    console.log(`\n| Library drawn after coming back | 3 QBanks | ${BIG_LIBRARY} QBanks: window drawn | ${BIG_LIBRARY} ÷ 3 | target ≤ 1.5 (host) | ${BIG_LIBRARY} QBanks: all in the page |`);
    console.log('|---|---|---|---|---|---|');
    for (const kind of contenders) {
      const small = median(redraw[kind][3].map((t) => t.all));
      const big = median(redraw[kind][BIG_LIBRARY].map((t) => t.window));
      const all = median(redraw[kind][BIG_LIBRARY].map((t) => t.all));
      const ratio = big / small;
      const verdict = kind === 'host' ? (ratio <= 1.5 ? 'PASS' : 'FAIL') : '—';
      console.log(`| ${kind} | ${fmt(small)} | ${fmt(big)} | ${ratio.toFixed(2)} | ${verdict} | ${fmt(all)} |`);
    }
  }
  if (Object.keys(study).length > 0) {
    // "frame k" is the frame after the answer (or, fetched ahead, after the key) that
    // first shows the question; 1 is the first frame drawn after it.
    console.log('\n| Test question | host | host: frame shown (each round) | Chromium --app | Chromium: frame shown |');
    console.log('|---|---|---|---|---|');
    for (const [step, t] of Object.entries(study)) {
      const ms = (xs) => (xs.length ? fmt(median(xs.map((x) => x.ms))) : '—');
      const frames = (xs) => (xs.length ? xs.map((x) => x.frames).join(' ') : '—');
      console.log(`| ${step} | ${ms(t.host)} | ${frames(t.host)} | ${ms(t.chromium)} | ${frames(t.chromium)} |`);
    }
  }
  if (typing.length > 0) {
    const all = (pick) => typing.flatMap(pick);
    const keys = all((t) => t.keyToFrame).sort((a, b) => a - b);
    const over = (xs) => xs.filter((ms) => ms > 16.7 + 4).length;
    console.log(`\n| Typing a note (host, ${typing.length} rounds of 60 keys) | median | 95th percentile | longest | frames over 20.7 ms |`);
    console.log('|---|---|---|---|---|');
    console.log(`| key → next frame | ${fmt(median(keys))} | ${fmt(keys[Math.floor(keys.length * 0.95)])} | ${fmt(keys.at(-1))} | — |`);
    for (const [name, xs] of [['frame while typing', all((t) => t.typingFrames)], ['frame while autosaving', all((t) => t.saveFrames)]]) {
      const sorted = [...xs].sort((a, b) => a - b);
      console.log(`| ${name} | ${fmt(median(sorted))} | ${fmt(sorted[Math.floor(sorted.length * 0.95)])} | ${fmt(sorted.at(-1))} | ${over(sorted)} of ${sorted.length} |`);
    }
  }
  if (BASELINE_BIN) {
    // The A/B: each step's median in this build against the baseline build, same rounds.
    console.log(`\nA/B against ${BASELINE_BIN}\n`);
    console.log('| Step | host | baseline | host ÷ baseline |');
    console.log('|---|---|---|---|');
    const ab = (step, host, base) => {
      if (!host.length || !base.length) return;
      console.log(`| ${step} | ${fmt(median(host))} | ${fmt(median(base))} | ${(median(host) / median(base)).toFixed(2)} |`);
    };
    for (const [step, t] of Object.entries(steps)) ab(step, t.host, t.baseline);
    if (phases.includes('library')) {
      ab('library of 3 drawn', redraw.host[3].map((t) => t.all), redraw.baseline[3].map((t) => t.all));
      ab(`library of ${BIG_LIBRARY}: window drawn`, redraw.host[BIG_LIBRARY].map((t) => t.window), redraw.baseline[BIG_LIBRARY].map((t) => t.window));
      ab(`library of ${BIG_LIBRARY}: all in the page`, redraw.host[BIG_LIBRARY].map((t) => t.all), redraw.baseline[BIG_LIBRARY].map((t) => t.all));
    }
    for (const [step, t] of Object.entries(study)) ab(step, t.host.map((x) => x.ms), t.baseline.map((x) => x.ms));
  }
  console.log(`\nRaw: ${JSON.stringify({ steps, redraw, study, typing })}`);
}

main().then(
  () => process.exit(0),
  (err) => {
    console.error(`bench: ${err.stack ?? err}`);
    process.exit(1);
  },
);
