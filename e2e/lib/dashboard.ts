// What a learner reads off the library screen: the cards, the picker's rows and
// whether a menu or dialog is open.
import type { App } from './app.ts';

/** Card titles in the order shown. A card reads "QBANK", then its title, then its description. */
export function cardTitles(app: App): Promise<string[]> {
  return app.run<string[]>(`
    return [...document.querySelectorAll('[role=tabpanel] li button')]
      .map((card) => card.innerText.split('\\n').map((line) => line.trim()).filter(Boolean)[1]);`);
}

/** Row titles of the open picker. A row reads its badge, its title, its description and "Add". */
export function pickerRows(app: App): Promise<string[]> {
  return app.run<string[]>(`
    return [...document.querySelectorAll('[role=dialog] li button')]
      .map((row) => row.innerText.split('\\n').map((line) => line.trim()).filter(Boolean)[1]);`);
}

export function menuIsOpen(app: App): Promise<boolean> {
  return app.run<boolean>(`return document.querySelector('[role=menu]') !== null;`);
}

export function dialogIsOpen(app: App): Promise<boolean> {
  return app.run<boolean>(`return document.querySelector('[role=dialog]') !== null;`);
}

/** Starts noting whether a text ever appears on screen, however briefly. */
export function watchForText(app: App, text: string): Promise<void> {
  return app.run(
    `const wanted = arguments[0];
     window.__vkSeen = window.__vkSeen || {};
     const look = () => { if (document.body.innerText.includes(wanted)) window.__vkSeen[wanted] = true; };
     look();
     new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true });`,
    text,
  );
}

/**
 * Starts noting whether a text is on screen in any frame the webview draws: what a person
 * could see, unlike a text put into the page and replaced before the next frame.
 */
export function watchFramesForText(app: App, text: string): Promise<void> {
  return app.run(
    `const wanted = arguments[0];
     window.__vkDrawn = window.__vkDrawn || {};
     const look = () => {
       if (document.body.innerText.includes(wanted)) window.__vkDrawn[wanted] = true;
       requestAnimationFrame(look);
     };
     requestAnimationFrame(look);`,
    text,
  );
}

export function sawTextDrawn(app: App, text: string): Promise<boolean> {
  return app.run<boolean>(`return !!(window.__vkDrawn && window.__vkDrawn[arguments[0]]);`, text);
}

export function sawText(app: App, text: string): Promise<boolean> {
  return app.run<boolean>(`return !!(window.__vkSeen && window.__vkSeen[arguments[0]]);`, text);
}

/** The accessible name (aria-label, else text) of the element that has the focus. */
export function focused(app: App): Promise<string> {
  return app.run<string>(`
    const el = document.activeElement;
    return ((el && (el.getAttribute('aria-label') || el.innerText)) || '').replace(/\\s+/g, ' ').trim();`);
}

/** Presses Tab until the control named `name` has the focus, as a keyboard user would. */
export async function tabTo(app: App, name: string, most = 25): Promise<void> {
  for (let i = 0; i < most; i++) {
    if ((await focused(app)) === name) return;
    await app.press('\uE004');
  }
  throw new Error(`Tab never reached “${name}” in ${most} presses; the focus is on “${await focused(app)}”`);
}
