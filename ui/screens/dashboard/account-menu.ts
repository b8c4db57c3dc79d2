// The account menu's rules that do not need a DOM.

export interface MenuItem {
  label: string;
  href: string;
}

/** Each label is also the title of the page it opens. */
export const accountMenuItems: readonly MenuItem[] = [
  { label: 'Profile update', href: '/dashboard/profile' },
  { label: 'App settings', href: '/dashboard/settings' },
  { label: 'Check for update', href: '/dashboard/updates' },
  { label: 'About the app', href: '/dashboard/about' },
  { label: 'Contact us', href: '/dashboard/contact' },
  { label: 'Feedback', href: '/dashboard/feedback' },
];

interface Container {
  contains(other: never): boolean;
}

/**
 * Whether a click anywhere in the window closes the open menu: only one that lands
 * outside the menu's root. A click inside that hits no control (the identity block,
 * the padding) keeps it open.
 */
export function clickClosesMenu(open: boolean, root: Container | null, target: unknown): boolean {
  if (!open || root === null) return false;
  return !(target !== null && typeof target === 'object' && root.contains(target as never));
}
