// SvelteKit's router lets a frame and a task go by before it follows a link, so that a
// busy page can show the press first. Our screens are drawn within a frame of the
// router's change, so for the links people use to leave a screen that wait is only a
// frame of delay; these helpers follow such links at once.

export type LinkClick = Pick<
  MouseEvent,
  'button' | 'metaKey' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'defaultPrevented'
>;

export type LinkTarget = { href: string; target: string; hasAttribute(name: string): boolean };

/**
 * The in-app address a click on a link should go to straight away, or null when the
 * click is not ours to take over: another button or a modifier (open elsewhere, save),
 * a link meant for another window or a download, or one that leaves the page's origin
 * (`here` is the page's address).
 */
export function immediateDestination(
  click: LinkClick,
  link: LinkTarget,
  here: string,
): string | null {
  if (click.defaultPrevented || click.button !== 0) return null;
  if (click.metaKey || click.ctrlKey || click.shiftKey || click.altKey) return null;
  if ((link.target && link.target !== '_self') || link.hasAttribute('download')) return null;
  let url: URL;
  let page: URL;
  try {
    url = new URL(link.href, here);
    page = new URL(here);
  } catch {
    return null;
  }
  // Scheme and host rather than `origin`: the app's own scheme has an opaque origin.
  if (url.protocol !== page.protocol || url.host !== page.host) return null;
  return url.pathname + url.search + url.hash;
}
