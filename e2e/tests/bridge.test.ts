// The invoke bridge and the external link handler in the real webview: what a page of the
// app origin may call, what a click on a link hands to the desktop (a recording fake
// xdg-open on PATH stands in for it), and what pages of any other origin get: nothing.
import fs from 'node:fs';
import http from 'node:http';
import net, { type AddressInfo } from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { afterAll, beforeAll } from 'vitest';
import type { App } from '../lib/app.ts';
import { appForThisFile, describe, expect, test } from '../lib/fixtures.ts';
import { APP_VERSION } from '../lib/paths.ts';
import { waitUntil } from '../lib/proc.ts';
import { TAG_VAR } from '../lib/proc.ts';
import { ELEMENT_KEY, type ElementRef } from '../lib/webdriver.ts';

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-bridge-e2e-'));
const openLog = path.join(scratch, 'opened.log');

/** A folder holding a fake xdg-open, to put first on PATH. */
function fakeLauncher(name: string, body: string): string {
  const bin = path.join(scratch, name);
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  return bin;
}
// One line per start: how many arguments, then the first.
const recordingBin = fakeLauncher('recording', `printf '%s %s\\n' "$#" "$1" >> '${openLog}'`);
const withFake = (bin: string) => ({ env: { PATH: `${bin}:${process.env.PATH}` } });

const app = appForThisFile(() => withFake(recordingBin));

// Pages of another origin, on a free loopback port.
let foreign: http.Server;
let foreignOrigin = '';
const FOREIGN_PAGE = `<!doctype html><title>elsewhere</title>
<a id="away" target="_blank" href="https://example.org/from-elsewhere">away</a>`;
beforeAll(async () => {
  foreign = http.createServer((_req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(FOREIGN_PAGE);
  });
  await new Promise<void>((resolve) => foreign.listen(0, '127.0.0.1', resolve));
  foreignOrigin = `http://127.0.0.1:${(foreign.address() as AddressInfo).port}`;
});
afterAll(async () => {
  await new Promise((resolve) => foreign.close(resolve));
  fs.rmSync(scratch, { recursive: true, force: true });
});

type Settled = { ok: boolean; value: unknown };

async function invoke(a: App, command: unknown, args?: unknown): Promise<Settled> {
  return a.session.executeAsyncScript<Settled>(
    `const done = arguments[arguments.length - 1];
     window.vornKeldra.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }), (value) => done({ ok: false, value }));`,
    [command, args],
  );
}

/** What the fake xdg-open was started with so far, one entry per start. */
function opened(): string[] {
  return fs.existsSync(openLog) ? fs.readFileSync(openLog, 'utf8').split('\n').filter(Boolean) : [];
}

async function waitForOpened(entry: string): Promise<void> {
  await waitUntil(() => opened().includes(entry), {
    timeoutMs: 10_000,
    describe: () => `xdg-open was not started with “${entry}”; it was started with: ${JSON.stringify(opened())}`,
  });
}

/**
 * Links on the app's page, above everything else, and a record of the clicks the page saw
 * (so a click that is not taken is known to have happened all the same).
 */
const PUT_LINKS = `
  document.getElementById('vk-links')?.remove();
  const box = document.createElement('div');
  box.id = 'vk-links';
  box.style.cssText = 'position:fixed;inset:0 auto auto 0;z-index:2147483647;background:#fff;padding:8px;display:grid;gap:6px';
  box.innerHTML = \`
    <a id="blank" target="_blank" href="https://example.org/blank?x=1#y">blank</a>
    <a id="plain" href="https://example.org/plain">plain</a>
    <a id="icon-link" target="_blank" href="https://example.org/icon"><svg id="icon" width="24" height="24"><rect width="24" height="24" fill="teal"/></svg></a>
    <a id="ftp" target="_blank" href="ftp://example.org/file">ftp</a>
    <a id="prevented" target="_blank" href="https://example.org/prevented">prevented</a>
    <a id="tel" target="_blank" href="tel:+441234567890">tel</a>
    <a id="mailto" target="_blank" href="mailto:support@vornkeldra.app?subject=Hi">mailto</a>
    <a id="sentinel" target="_blank" href="https://example.org/sentinel">sentinel</a>
    <vk-card id="card"></vk-card>\`;
  document.body.append(box);
  document.getElementById('prevented').addEventListener('click', (e) => e.preventDefault());
  const card = document.getElementById('card');
  card.attachShadow({ mode: 'open' }).innerHTML =
    '<a target="_blank" href="https://example.org/shadow"><span id="inside">in a shadow root</span></a>';
  window.vkClicks = [];
  window.vkStayed = true;
  for (const type of ['click', 'auxclick']) {
    addEventListener(type, (e) => window.vkClicks.push({ type, button: e.button, alt: e.altKey, meta: e.metaKey, ctrl: e.ctrlKey, shift: e.shiftKey }), true);
  }
  addEventListener('contextmenu', (e) => e.preventDefault());
  return true;`;

async function element(a: App, selector: string): Promise<ElementRef> {
  const found = await a.session.findElements('css selector', selector);
  if (found.length !== 1) throw new Error(`no single element for ${selector}`);
  return found[0];
}

const KEYS = { alt: '\uE00A', meta: '\uE03D', ctrl: '\uE009', shift: '\uE008' } as const;

/** A real click from the pointer, with a key held, as a person would make it. */
async function clickWith(a: App, el: ElementRef, opts: { key?: keyof typeof KEYS } = {}) {
  const button = 0;
  const pointer = {
    type: 'pointer',
    id: 'mouse',
    parameters: { pointerType: 'mouse' },
    actions: [
      { type: 'pause', duration: 0 },
      { type: 'pointerMove', origin: { [ELEMENT_KEY]: el[ELEMENT_KEY] }, x: 0, y: 0 },
      { type: 'pointerDown', button },
      { type: 'pointerUp', button },
      { type: 'pause', duration: 0 },
    ],
  };
  const actions: object[] = [pointer];
  if (opts.key) {
    const value = KEYS[opts.key];
    actions.unshift({
      type: 'key',
      id: 'keyboard',
      actions: [
        { type: 'keyDown', value },
        { type: 'pause', duration: 0 },
        { type: 'pause', duration: 0 },
        { type: 'pause', duration: 0 },
        { type: 'keyUp', value },
      ],
    });
  }
  await a.session.performActions(actions);
}

/**
 * Clicks the sentinel link and waits for its start: whatever an earlier click would have
 * started has been started by then. Returns every start since `before`, the sentinel's
 * included.
 */
async function startsSince(a: App, before: number): Promise<string[]> {
  const count = opened().filter((l) => l === '1 https://example.org/sentinel').length;
  await a.session.elementClick(await element(a, '#sentinel'));
  await waitUntil(() => opened().filter((l) => l === '1 https://example.org/sentinel').length > count, {
    timeoutMs: 10_000,
    describe: () => `the sentinel link was not opened; starts so far: ${JSON.stringify(opened())}`,
  });
  await sleep(300); // a start queued just before the sentinel's may finish just after it
  return opened().slice(before);
}

async function onAppPageWithLinks(a: App): Promise<void> {
  if (!(await a.run<string>('return location.href')).startsWith('vornkeldra://localhost/')) await a.open('/');
  await a.run(PUT_LINKS);
}

describe('invoke bridge', () => {
  test('greet replies with the name and rejects missing or mistyped arguments', async () => {
    const a = app();
    await a.open('/');
    expect(await invoke(a, 'greet', { name: 'Ada' })).toEqual({
      ok: true,
      value: 'Hello, Ada! Greetings from the Vorn Keldra C++ core.',
    });
    expect(await invoke(a, 'greet', { name: '' })).toEqual({
      ok: true,
      value: 'Hello, ! Greetings from the Vorn Keldra C++ core.',
    });
    expect(await invoke(a, 'greet', { name: 42 })).toEqual({
      ok: false,
      value: 'invalid args `name` for command `greet`: type must be string, but is number',
    });
    expect(await invoke(a, 'greet', {})).toEqual({ ok: false, value: 'command greet missing required key name' });
    expect(await invoke(a, 'greet')).toEqual({ ok: false, value: 'command greet missing required key name' });
    expect(await invoke(a, 'greet', ['Ada'])).toEqual({
      ok: false,
      value: 'invalid args for command `greet`: arguments must be a JSON object, not array',
    });
    expect(await invoke(a, 'greeting', {})).toEqual({ ok: false, value: 'Command greeting not found' });
  });

  test('granted queries answer from the real window; anything outside the capability is refused', async () => {
    const a = app();
    expect(await invoke(a, 'window:inner_size')).toEqual({ ok: true, value: { width: 900, height: 640 } });
    expect(await invoke(a, 'webview:size')).toEqual({ ok: true, value: { width: 900, height: 640 } });
    expect(await invoke(a, 'window:title')).toEqual({ ok: true, value: 'Vorn Keldra' });
    expect(await invoke(a, 'window:is_maximized')).toEqual({ ok: true, value: false });
    expect(await invoke(a, 'window:is_visible')).toEqual({ ok: true, value: true });
    expect(await invoke(a, 'window:scale_factor')).toEqual({ ok: true, value: 1 });
    expect(await invoke(a, 'application:name')).toEqual({ ok: true, value: 'Vorn Keldra' });
    expect(await invoke(a, 'application:version')).toEqual({ ok: true, value: APP_VERSION });
    expect(await invoke(a, 'application:identifier')).toEqual({ ok: true, value: 'com.vornkeldra.app' });

    expect(await invoke(a, 'window:set_title', { title: 'x' })).toEqual({
      ok: false,
      value: 'Command window:set_title not allowed by ACL',
    });
    expect(await invoke(a, 'shell:execute', {})).toEqual({
      ok: false,
      value: 'Command shell:execute not allowed by ACL',
    });
    expect(await invoke(a, 'window:theme')).toEqual({ ok: false, value: 'Command window:theme not found' });
    expect(await a.title()).toBe('Vorn Keldra');
  });

  test('links:open_external_url refuses URLs outside the scope, a file: URL and a scheme in capitals among them', async () => {
    const a = app();
    const before = opened().length;
    expect(await invoke(a, 'links:open_external_url', { url: 'file:///etc/passwd' })).toEqual({
      ok: false,
      value: 'Not allowed to open url file:///etc/passwd',
    });
    expect(await invoke(a, 'links:open_external_url', { url: 'HTTPS://example.org/' })).toEqual({
      ok: false,
      value: 'Not allowed to open url HTTPS://example.org/',
    });
    expect(await invoke(a, 'links:open_external_url', { url: 'https://example.org/', with: 'sh' })).toEqual({
      ok: false,
      value: 'Not allowed to open url https://example.org/ with sh',
    });
    expect(await invoke(a, 'links:open_external_url', { url: 'https://example.org/direct' })).toEqual({
      ok: true,
      value: null,
    });
    await waitForOpened('1 https://example.org/direct');
    expect(opened().slice(before)).toEqual(['1 https://example.org/direct']);
  });

  test('links:reveal_in_folder rejects a path that does not exist with the file system’s text', async () => {
    const missing = path.join(scratch, 'no-such-file.txt');
    expect(await invoke(app(), 'links:reveal_in_folder', { paths: [missing] })).toEqual({
      ok: false,
      value: `${missing}: No such file or directory`,
    });
    expect(await invoke(app(), 'links:reveal_in_folder', { paths: 'x' })).toEqual({
      ok: false,
      value: 'invalid args `paths` for command `links:reveal_in_folder`: type must be array, but is string',
    });
  });

  test('calls overlap and each settles once with its own reply; a page script cannot learn the key or answer a call', async () => {
    const a = app();
    const result = await a.session.executeAsyncScript<{ seen: string[]; replies: unknown[]; channel: string }>(`
      const done = arguments[arguments.length - 1];
      const seen = [];
      addEventListener('vornkeldra:bridge-key', (e) => seen.push(String(e.detail)), true);
      dispatchEvent(new CustomEvent('vornkeldra:bridge-ready'));
      const names = ['Ada', 'Bo', 'Cy', 'Di'];
      const calls = names.map((name) => window.vornKeldra.invoke('greet', { name }));
      for (let id = 0; id < 50; id++) {
        dispatchEvent(new CustomEvent('vornkeldra:reply:', { detail: JSON.stringify({ id, ok: true, value: 'forged' }) }));
        dispatchEvent(new CustomEvent('vornkeldra:reply', { detail: JSON.stringify({ id, ok: true, value: 'forged' }) }));
      }
      Promise.allSettled(calls).then((replies) => done({
        seen,
        replies: replies.map((r) => r.value),
        channel: typeof window.webkit?.messageHandlers?.vornKeldraInvoke,
      }));`);
    expect(result.seen).toEqual([]);
    expect(result.replies).toEqual(
      ['Ada', 'Bo', 'Cy', 'Di'].map((n) => `Hello, ${n}! Greetings from the Vorn Keldra C++ core.`),
    );
    // The page's own world has no way to the native side but the bridge function.
    expect(result.channel).toBe('undefined');
  });
});

describe('external link handler', () => {
  test('a click on a target="_blank" https link starts xdg-open with the URL and the window stays on its page', async () => {
    const a = app();
    await onAppPageWithLinks(a);
    const before = opened().length;
    const page = await a.path();
    await a.session.elementClick(await element(a, '#blank'));
    await waitForOpened('1 https://example.org/blank?x=1#y');
    expect(await a.run('return window.vkStayed === true && location.pathname')).toBe(page);
    expect(opened().slice(before)).toEqual(['1 https://example.org/blank?x=1#y']);
  });

  test('a click on an icon inside a link, or inside a shadow root, is a click on the link', async () => {
    const a = app();
    await onAppPageWithLinks(a);
    await a.session.elementClick(await element(a, '#icon'));
    await waitForOpened('1 https://example.org/icon');
    const inside = await a.run<ElementRef>(
      "return document.getElementById('card').shadowRoot.getElementById('inside');",
    );
    await a.session.elementClick(inside);
    await waitForOpened('1 https://example.org/shadow');
    expect(await a.run('return window.vkStayed')).toBe(true);
  });

  test('Ctrl-click and Shift-click take a link without a target; tel: and mailto: links with target="_blank" are taken', async () => {
    const a = app();
    await onAppPageWithLinks(a);
    const before = opened().length;
    await clickWith(a, await element(a, '#plain'), { key: 'ctrl' });
    await waitForOpened('1 https://example.org/plain');
    await clickWith(a, await element(a, '#plain'), { key: 'shift' });
    await a.session.elementClick(await element(a, '#tel'));
    await a.session.elementClick(await element(a, '#mailto'));
    await waitForOpened('1 mailto:support@vornkeldra.app?subject=Hi');
    await waitForOpened('1 tel:+441234567890');
    expect((await startsSince(a, before)).sort()).toEqual(
      [
        '1 https://example.org/plain',
        '1 https://example.org/plain',
        '1 tel:+441234567890',
        '1 mailto:support@vornkeldra.app?subject=Hi',
        '1 https://example.org/sentinel',
      ].sort(),
    );
    expect(await a.run('return window.vkStayed && location.origin')).toBe('vornkeldra://localhost');
  });

  test('Alt and Meta clicks, middle and right clicks, an FTP link and a link whose own handler prevented the click are left alone', async () => {
    const a = app();
    await onAppPageWithLinks(a);
    const before = opened().length;
    const blank = await element(a, '#blank');
    await clickWith(a, blank, { key: 'alt' });
    await clickWith(a, blank, { key: 'meta' });
    // WebKitWebDriver delivers every pointer button as the primary one, so the middle and
    // right clicks are made by the page, as WebKit would send them.
    await a.run(`
      for (const button of [1, 2]) {
        document.getElementById('blank').dispatchEvent(
          new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, button }));
      }`);
    await a.session.elementClick(await element(a, '#ftp'));
    await a.session.elementClick(await element(a, '#prevented'));
    expect(await startsSince(a, before)).toEqual(['1 https://example.org/sentinel']);

    // The clicks did reach the page, as the person made them.
    const clicks =
      await a.run<{ type: string; button: number; alt: boolean; meta: boolean }[]>('return window.vkClicks;');
    expect(clicks.some((c) => c.type === 'click' && c.alt)).toBe(true);
    expect(clicks.some((c) => c.type === 'click' && c.meta)).toBe(true);
    expect(clicks.some((c) => c.button === 1)).toBe(true);
    expect(clicks.some((c) => c.button === 2)).toBe(true);
    expect(await a.run('return window.vkStayed && location.origin')).toBe('vornkeldra://localhost');
  });
});

describe('other origins', () => {
  // Everything a page could try from where it stands to reach the bridge.
  const TRY_EVERYTHING = `
    const out = { bridge: typeof window.vornKeldra, channel: typeof window.webkit?.messageHandlers?.vornKeldraInvoke };
    const seen = [];
    addEventListener('vornkeldra:bridge-key', (e) => seen.push(String(e.detail)), true);
    dispatchEvent(new CustomEvent('vornkeldra:bridge-ready'));
    dispatchEvent(new CustomEvent('vornkeldra:bridge-key', { detail: 'k' }));
    dispatchEvent(new CustomEvent('vornkeldra:request:k', { detail: JSON.stringify({ id: 1, command: 'links:open_external_url', args: { url: 'https://example.org/forged' } }) }));
    const away = document.getElementById('away');
    away.click();
    away.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, button: 0 }));
    try { out.parent = typeof window.parent.vornKeldra; } catch (e) { out.parent = e.name; }
    try { window.parent.dispatchEvent(new MouseEvent('click')); out.parentEvent = 'dispatched'; } catch (e) { out.parentEvent = e.name; }
    out.seen = seen;
    return out;`;

  test('a page of another origin in the main window has no bridge and cannot start xdg-open', async () => {
    const a = app();
    await a.open('/');
    const before = opened().length;
    await a.session.navigateTo(`${foreignOrigin}/page`);
    await a.waitUntilPage("return document.title === 'elsewhere';");
    const tried = await a.run<Record<string, unknown>>(TRY_EVERYTHING);
    expect(tried).toMatchObject({ bridge: 'undefined', channel: 'undefined', seen: ['k'] });
    await a.session.elementClick(await element(a, '#away'));

    await onAppPageWithLinks(a);
    expect(await startsSince(a, before)).toEqual(['1 https://example.org/sentinel']);
  });

  test('a cross-origin iframe inside the app has no bridge and cannot start xdg-open', async () => {
    const a = app();
    await onAppPageWithLinks(a);
    const before = opened().length;
    await a.session.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const frame = document.createElement('iframe');
       frame.id = 'foreign-frame';
       frame.style.cssText = 'position:fixed;right:0;bottom:0;width:300px;height:200px;z-index:2147483647;background:#fff';
       frame.onload = () => done(true);
       frame.src = arguments[0];
       document.body.append(frame);`,
      [`${foreignOrigin}/frame`],
    );
    await a.session.switchToFrame(await element(a, '#foreign-frame'));
    try {
      const tried = await a.session.executeScript<Record<string, unknown>>(TRY_EVERYTHING);
      expect(tried).toMatchObject({ bridge: 'undefined', channel: 'undefined', parent: 'SecurityError', seen: ['k'] });
      await a.session.elementClick(await element(a, '#away'));
    } finally {
      await a.session.switchToFrame(null);
    }
    expect(await startsSince(a, before)).toEqual(['1 https://example.org/sentinel']);
  });
});

describe('a launcher that never returns', () => {
  test('blocks neither the window nor its closing, and lives on detached', async ({ launch }) => {
    const pidFile = path.join(scratch, 'hanging.pid');
    // Records its pid, then lingers without the harness's tag, so the harness does not end it.
    const bin = fakeLauncher(
      'hanging',
      `echo $$ > '${pidFile}.tmp' && mv '${pidFile}.tmp' '${pidFile}'\nexec env -u ${TAG_VAR} sleep 120`,
    );
    const a = await launch(withFake(bin));
    let pid = 0;
    try {
      await a.open('/');
      await a.run(PUT_LINKS);
      await a.session.elementClick(await element(a, '#blank'));
      pid = await waitUntil(() => (fs.existsSync(pidFile) ? Number(fs.readFileSync(pidFile, 'utf8')) : undefined), {
        timeoutMs: 10_000,
        describe: () => 'the hanging xdg-open never started',
      });
      // The window still answers while the launcher runs.
      expect(await invoke(a, 'greet', { name: 'still here' })).toMatchObject({ ok: true });
      expect(await a.close()).toBe(0);
      expect(isRunning(pid)).toBe(true);
      const parent = Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      expect(parent).not.toBe(a.pid);
    } finally {
      if (pid > 0 && isRunning(pid)) process.kill(pid, 'SIGKILL');
    }
  });
});

function isRunning(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

describe('a session bus that never answers', () => {
  test('a reveal waiting on it blocks neither the window nor its closing', async ({ launch }) => {
    // Nothing listens while the app starts (its own start-up use of the bus fails at once);
    // then a listener that accepts connections and never says a word, so the reveal waits.
    const socket = path.join(scratch, 'silent-bus');
    const held: net.Socket[] = [];
    const silent = net.createServer((conn) => held.push(conn));
    try {
      const a = await launch({
        env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${socket}`, NO_AT_BRIDGE: '1' },
      });
      await a.open('/');
      await new Promise<void>((resolve) => silent.listen(socket, resolve));
      const connectionsBefore = held.length;
      await a.run(`
        window.vkReveal = 'pending';
        window.vornKeldra.invoke('links:reveal_in_folder', { paths: ['/'] }).then(
          () => { window.vkReveal = 'resolved'; }, (e) => { window.vkReveal = 'rejected: ' + e; });`);
      await waitUntil(() => held.length > connectionsBefore, {
        timeoutMs: 10_000,
        describe: () => 'the reveal never reached for the session bus',
      });
      expect(await a.run('return window.vkReveal;')).toBe('pending');
      expect(await invoke(a, 'greet', { name: 'still here' })).toMatchObject({ ok: true });
      expect(await a.close()).toBe(0);
    } finally {
      for (const conn of held) conn.destroy();
      if (silent.listening) await new Promise((resolve) => silent.close(resolve));
    }
  });

  test('with no session bus at all a reveal rejects with what went wrong', async ({ launch }) => {
    const a = await launch({
      env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(scratch, 'no-bus')}`, NO_AT_BRIDGE: '1' },
    });
    await a.open('/');
    const answer = await invoke(a, 'links:reveal_in_folder', { paths: ['/'] });
    expect(answer.ok).toBe(false);
    expect(answer.value).toMatch(/^cannot reach the session bus: org\.freedesktop\.DBus\.Error\.\w+: .+/);
  });
});
