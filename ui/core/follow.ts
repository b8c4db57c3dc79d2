import { goto } from '$app/navigation';
import { immediateDestination } from './links';

/** A link's click handler that goes to an in-app address straight away (see links.ts). */
export function followNow(event: MouseEvent & { currentTarget: HTMLAnchorElement }): void {
  const to = immediateDestination(event, event.currentTarget, location.href);
  if (to === null) return;
  event.preventDefault();
  void goto(to);
}
