// The QBank mini-app as a person sees it: signed in against the stub, and the
// frame, tabs and section card read off the page in one go.
import type { App } from './app.ts';
import { SETTLED } from './page-scripts.ts';
import { signIn } from './people.ts';
import { loginResult, reply, sampleUser, type StubService } from './stub.ts';

export const SESSION_CHECK = 'GET /api/auth/session';

/**
 * Signs in through the sign-in screen with the stub answering as the service
 * would, and waits for the library. The stub also accepts the session check
 * that every later `open` starts with.
 */
export async function signInAgainstStub(app: App, stub: StubService): Promise<void> {
  stub.on('POST /api/auth/login', reply.json(loginResult()));
  stub.on(SESSION_CHECK, reply.json({ user: sampleUser() }));
  stub.on('GET /api/downloads', reply.json({ qbanks: [] }));
  await app.open('/auth');
  await signIn(app, 'ada', 'secret-password');
}

export interface Tab {
  label: string;
  href: string;
  current: boolean;
  /** Computed fill; "rgba(0, 0, 0, 0)" when the tab has none. */
  background: string;
  /** White text on the accent fill with its 1px inner outline. */
  looksSelected: boolean;
}

export interface MiniAppView {
  /** Elements that set `--qb-accent` inline, and the value on the first. */
  accentBoxes: number;
  accent: string;
  /** The frame's inline background, as written. */
  glow: string;
  /** Whether anything above the frame sees the variable. */
  accentAboveFrame: boolean;
  headings1: string[];
  title: string;
  tagline: string;
  badge: { text: string; background: string };
  navLabel: string | null;
  tabs: Tab[];
  eyebrow: { text: string; color: string };
  heading: string;
  paragraph: string;
  emphasis: { text: string; isSlate200: boolean };
  box: { text: string; border: string };
}

const READ_MINI_APP = String.raw`
const norm = (s) => (s || '').replace(/\s+/g, ' ').trim();
const accentBoxes = [...document.querySelectorAll('[style]')].filter((e) => e.style.getPropertyValue('--qb-accent') !== '');
const frame = accentBoxes[0];
if (!frame) return null;
const h1 = frame.querySelector('h1');
const h2 = frame.querySelector('main h2');
const nav = frame.querySelector('nav');
const para = h2 && h2.nextElementSibling;
const span = para && para.querySelector('span');
const probe = document.createElement('span');
probe.style.color = 'var(--color-slate-200)';
document.body.append(probe);
const slate200 = getComputedStyle(probe).color;
probe.remove();
const badge = h1 && h1.parentElement.previousElementSibling;
// Utility classes stack empty shadows beside the real one; they draw nothing.
const shadows = (el) =>
  getComputedStyle(el).boxShadow.split(/,(?![^(]*\))/).map((s) => s.trim())
    .filter((s) => s !== 'none' && s !== 'rgba(0, 0, 0, 0) 0px 0px 0px 0px').join(', ');
// What the current tab should look like, worked out by the webview from the written recipe.
const model = document.createElement('a');
model.style.background = 'color-mix(in srgb, var(--qb-accent) 35%, #0f172a)';
model.style.boxShadow = 'inset 0 0 0 1px color-mix(in srgb, var(--qb-accent) 50%, transparent)';
frame.append(model);
const selected = { background: getComputedStyle(model).backgroundColor, shadow: shadows(model) };
model.remove();
const box = para && para.nextElementSibling;
return {
  accentBoxes: accentBoxes.length,
  accent: frame.style.getPropertyValue('--qb-accent'),
  glow: frame.getAttribute('style').match(/background:\s*([^;]*)/)?.[1] ?? '',
  accentAboveFrame: getComputedStyle(frame.parentElement).getPropertyValue('--qb-accent').trim() !== '',
  headings1: [...document.querySelectorAll('h1')].map((e) => norm(e.innerText)),
  title: norm(h1 && h1.innerText),
  tagline: norm(h1 && h1.nextElementSibling && h1.nextElementSibling.innerText),
  badge: { text: norm(badge && badge.innerText), background: badge ? getComputedStyle(badge).backgroundColor : '' },
  navLabel: nav && nav.getAttribute('aria-label'),
  tabs: nav
    ? [...nav.querySelectorAll('a')].map((a) => ({
        label: norm(a.innerText),
        href: a.getAttribute('href'),
        current: a.getAttribute('aria-current') === 'page',
        background: getComputedStyle(a).backgroundColor,
        looksSelected:
          getComputedStyle(a).backgroundColor === selected.background &&
          shadows(a) === selected.shadow &&
          getComputedStyle(a).color === 'rgb(255, 255, 255)',
      }))
    : [],
  // The study sections' headings stand first, with no eyebrow above them.
  eyebrow: {
    text: norm(h2 && h2.previousElementSibling && h2.previousElementSibling.textContent),
    color: h2 && h2.previousElementSibling ? getComputedStyle(h2.previousElementSibling).color : '',
  },
  heading: norm(h2 && h2.innerText),
  paragraph: norm(para && para.textContent),
  emphasis: { text: norm(span && span.textContent), isSlate200: !!span && getComputedStyle(span).color === slate200 },
  box: { text: norm(box && box.innerText), border: box ? getComputedStyle(box).borderTopStyle + ' ' + getComputedStyle(box).borderTopColor : '' },
};
`;

/** Waits for the mini-app frame and reads it. */
export async function readMiniApp(app: App): Promise<MiniAppView> {
  await app.waitUntilPage('return !!document.querySelector("nav[aria-label] a[aria-current], main h2");');
  // Tabs fade between looks; read them once the fade is over.
  await app.waitUntilPage(SETTLED);
  const view = await app.run<MiniAppView | null>(READ_MINI_APP);
  if (!view) throw new Error(`No QBank mini-app on the page; it shows:\n${(await app.text()).slice(0, 500)}`);
  return view;
}

/** The labels of the tabs marked as the current section. */
export const currentTabs = (view: MiniAppView) => view.tabs.filter((t) => t.current).map((t) => t.label);

/**
 * Elements that see `--qb-accent`, and style rules that define it, on the
 * current page. Both are empty everywhere outside the mini-app.
 */
export async function accentDefinitions(app: App): Promise<{ elements: string[]; rules: string[] }> {
  return app.run(String.raw`
    const elements = [document.documentElement, ...document.querySelectorAll('*')]
      .filter((e) => getComputedStyle(e).getPropertyValue('--qb-accent').trim() !== '')
      .map((e) => e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.split(' ')[0] : ''));
    const rules = [];
    const walk = (list) => {
      for (const rule of list) {
        if (rule.style && rule.style.getPropertyValue('--qb-accent') !== '') rule.selectorText ? rules.push(rule.selectorText) : rules.push(rule.cssText.slice(0, 80));
        if (rule.cssRules) walk(rule.cssRules);
      }
    };
    for (const sheet of document.styleSheets) {
      try { walk(sheet.cssRules); } catch { rules.push('unreadable sheet ' + sheet.href); }
    }
    return { elements, rules };
  `);
}
