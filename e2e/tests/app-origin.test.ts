// The bundle as the real webview gets it from the app scheme: the start page,
// its window, what the page's own fetch() sees for each kind of path, and the
// fonts.
import { appForThisFile, describe, expect, test } from '../lib/fixtures.ts';
import { APP_ORIGIN } from '../lib/paths.ts';
import type { PageResponse } from '../lib/app.ts';

const app = appForThisFile();

const START_PAGE = /^\s*<!doctype html>/i;
const PNG_MAGIC = '89504e470d0a1a0a';
const WOFF2_MAGIC = '774f4632'; // "wOF2"

function expectAppOriginHeaders(res: PageResponse) {
  expect(res.headers['access-control-allow-origin']).toBe(APP_ORIGIN);
  expect(res.headers['content-security-policy']).toBeUndefined();
  expect(res.headers['content-security-policy-report-only']).toBeUndefined();
}

describe('start page', () => {
  test('loads from the app origin with the title “Vorn Keldra”, as a secure context', async () => {
    const a = app();
    await a.open('/');
    expect(await a.title()).toBe('Vorn Keldra');
    const page = await a.run<{ href: string; secure: boolean; uuid: string; lang: string }>(
      'return { href: location.href, secure: isSecureContext, uuid: crypto.randomUUID(), lang: document.documentElement.lang };',
    );
    expect(page.href.startsWith(`${APP_ORIGIN}/`)).toBe(true);
    expect(page.secure).toBe(true);
    expect(page.uuid).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(page.lang).toBe('en');
  });

  test('sits in a window whose inner size is 900 × 640', async () => {
    const size = await app().run<{ w: number; h: number }>('return { w: innerWidth, h: innerHeight };');
    expect(size).toEqual({ w: 900, h: 640 });
  });
});

describe('the first screen’s code', () => {
  // Every file is a round trip through the app-origin handler before the first paint, and
  // the test screens' Markdown and sanitiser are the bundle's largest chunk.
  test('the start page’s scripts and all they import are a handful of files, none of the study screens’ code', async () => {
    const a = app();
    await a.open('/');
    const todo = await a.run<string[]>(
      `return [...document.querySelectorAll('link[rel=modulepreload]')].map((l) => l.href);`,
    );
    const seen = new Map<string, string>();
    while (todo.length > 0) {
      const url = todo.pop()!;
      if (seen.has(url)) continue;
      const res = await a.fetch(url);
      expect(res.status, url).toBe(200);
      seen.set(url, res.text);
      // Static imports only: import("…") is what a later screen asks for.
      for (const m of res.text.matchAll(/(?:\bfrom|\bimport)\s*["']([^"']+\.js)["']/g)) {
        todo.push(new URL(m[1], url).href);
      }
    }
    expect(seen.size).toBeGreaterThan(0);
    expect(seen.size, [...seen.keys()].join('\n')).toBeLessThanOrEqual(8);
    for (const [url, text] of seen) expect(text, url).not.toContain('DOMPurify');
  });
});

describe('what the page’s fetch() gets', () => {
  async function reference(body: 'start page' | 'version file'): Promise<string> {
    const res = await app().fetch(body === 'start page' ? '/index.html' : '/_app/version.json');
    expect(res.status).toBe(200);
    return res.text;
  }

  test('the start page and the version file themselves', async () => {
    const a = app();
    const index = await a.fetch('/index.html');
    expect(index.status).toBe(200);
    expect(index.headers['content-type']).toBe('text/html');
    expect(index.text).toMatch(START_PAGE);
    expectAppOriginHeaders(index);

    const version = await a.fetch('/_app/version.json');
    expect(version.headers['content-type']).toBe('application/json');
    expect(JSON.parse(version.text)).toEqual({ version: expect.any(String) });
    expectAppOriginHeaders(version);
  });

  test.for([
    { path: '/', body: 'start page', type: 'text/html' },
    { path: '/dashboard', body: 'start page', type: 'text/html' },
    { path: '/dashboard/', body: 'start page', type: 'text/html' },
    { path: '/qbank/any-slug', body: 'start page', type: 'text/html' },
    { path: '/index', body: 'start page', type: 'text/html' },
    { path: '/_app/immutable/chunks/no-such-chunk.js', body: 'start page', type: 'text/html' },
    { path: '/_app/version.json?x#y', body: 'version file', type: 'application/json' },
    { path: '/%5Fapp/version.json', body: 'version file', type: 'application/json' },
  ])('$path gives the $body as $type', async ({ path, body, type }) => {
    const res = await app().fetch(path);
    expect(res.status).toBe(200);
    expect(res.headers['content-type']).toBe(type);
    expect(res.text).toBe(await reference(body as 'start page' | 'version file'));
    expectAppOriginHeaders(res);
  });

  test('a fetch the page cannot make fails with the page’s own reason', async () => {
    // Port 9 (discard) has no listener here.
    await expect(app().fetch('http://127.0.0.1:9/')).rejects.toThrow(
      "The page's fetch of http://127.0.0.1:9/ failed: TypeError: Load failed",
    );
  });

  test('a POST to a bundle path gets the same answer as a GET', async () => {
    const res = await app().fetch('/_app/version.json', { method: 'POST', body: 'ignored' });
    expect(res.status).toBe(200);
    expect(res.headers['content-type']).toBe('application/json');
    expect(res.text).toBe(await reference('version file'));
  });

  test('the icon, the scripts and the style sheets the start page links come with their own types', async () => {
    const a = app();
    const links = await a.run<{ scripts: string[]; sheets: string[] }>(`
      const hrefs = (sel) => [...document.querySelectorAll(sel)].map((l) => l.href);
      return { scripts: hrefs('link[rel=modulepreload]'), sheets: hrefs('link[rel=stylesheet]') };`);
    expect(links.scripts.length).toBeGreaterThan(0);
    expect(links.sheets.length).toBeGreaterThan(0);

    const icon = await a.fetch('/favicon.png');
    expect(icon.headers['content-type']).toBe('image/png');
    expect(icon.head).toBe(PNG_MAGIC);
    expectAppOriginHeaders(icon);

    for (const [urls, type] of [
      [links.scripts, 'text/javascript'],
      [links.sheets, 'text/css'],
    ] as const) {
      for (const url of urls) {
        expect(url.startsWith(`${APP_ORIGIN}/_app/immutable/`), url).toBe(true);
        const res = await a.fetch(url);
        expect(res.status, url).toBe(200);
        expect(res.headers['content-type'], url).toBe(type);
        expectAppOriginHeaders(res);
      }
    }
  });
});

describe('fonts', () => {
  test('both families come from the bundle: eight WOFF2 faces, and the Latin ones load', async () => {
    const a = app();
    await a.open('/');
    const faces = await a.run<{ family: string; weight: string; display: string }[]>(`
      return [...document.fonts].map((f) => ({
        family: f.family.replace(/^["']|["']$/g, ''), weight: f.weight, display: f.display,
      }));`);
    const families = (name: string) => faces.filter((f) => f.family === name);
    expect(families('DM Sans Variable')).toHaveLength(2);
    expect(families('Source Serif 4 Variable')).toHaveLength(6);
    for (const f of families('DM Sans Variable')) expect(f).toMatchObject({ weight: '100 1000', display: 'swap' });
    for (const f of families('Source Serif 4 Variable'))
      expect(f).toMatchObject({ weight: '200 900', display: 'swap' });

    // Ask for Latin text in each family, as the first screen does.
    const loaded = await a.session.executeAsyncScript<string[] | { failure: string }>(`
      const done = arguments[0];
      Promise.all([document.fonts.load('16px "DM Sans Variable"', 'Vorn'), document.fonts.load('16px "Source Serif 4 Variable"', 'Keldra')])
        .then((sets) => done(sets.flat().map((f) => f.family.replace(/^["']|["']$/g, '') + ' ' + f.status)),
              (e) => done({ failure: String(e) }));`);
    expect(loaded).toEqual(['DM Sans Variable loaded', 'Source Serif 4 Variable loaded']);

    const urls = await a.run<string[]>(`
      const out = [];
      for (const sheet of document.styleSheets) {
        let rules; try { rules = sheet.cssRules; } catch { continue; }
        for (const rule of rules) {
          if (rule instanceof CSSFontFaceRule) {
            const m = /url\\(["']?([^"')]+)["']?\\)/.exec(rule.style.getPropertyValue('src'));
            if (m) out.push(new URL(m[1], sheet.href || location.href).href);
          }
        }
      }
      return out;`);
    expect(urls).toHaveLength(8);
    expect(new Set(urls).size).toBe(8);
    for (const url of urls) {
      expect(url).toMatch(new RegExp(`^${APP_ORIGIN}/_app/immutable/assets/[^/]+\\.woff2$`));
      const res = await a.fetch(url);
      expect(res.headers['content-type'], url).toBe('application/font-woff');
      expect(res.head.slice(0, 8), url).toBe(WOFF2_MAGIC);
    }
  });
});

describe('webview settings', () => {
  test('WebGL and Web Audio are there for the page', async () => {
    const features = await app().run<{ webgl: boolean; audio: boolean }>(`
      const gl = document.createElement('canvas').getContext('webgl');
      return { webgl: !!gl && typeof gl.getParameter(gl.VERSION) === 'string', audio: typeof AudioContext === 'function' };`);
    expect(features).toEqual({ webgl: true, audio: true });
  });

  // WebKit has been seen to crash on view transitions when it does not composite on a
  // GPU; without one the host paints on the CPU, so the app must come through one with
  // its page still answering.
  test('a view transition runs to its end and the page still answers', async () => {
    const outcome = await app().run<string>(`
      const transition = document.startViewTransition(() => { document.body.dataset.vkTransition = 'done'; });
      // A skipped transition never composites; only one that got ready exercised that path.
      return transition.ready.then(
        () => transition.finished.then(() => document.body.dataset.vkTransition, (e) => 'failed: ' + e),
        (e) => 'skipped: ' + e,
      );`);
    expect(outcome).toBe('done');
    expect(await app().run<string>('return document.title;')).toBe('Vorn Keldra');
  });
});
