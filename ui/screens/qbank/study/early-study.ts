// The study screens' first requests, started by their routes' loads as the navigation
// begins (see `$core/early-request`), so the router's wait covers them and a screen
// usually appears with its data rather than its loading line.

import { EarlyRequest, takeEarly } from '$core/early-request';
import { getQBank } from '$core/qbanks';
import { session } from '$core/session';

// How long opening a study screen may keep the screen being left; below what a click takes
// to feel slow. A slower service shows the screen's loading line as before.
export const STUDY_GRACE_MS = 100;
// Taken by the screen only if at most this old: a hover may start a load long before the
// click, and a screen opened later shows things as they are then.
const EARLY_MAX_AGE_MS = 3000;

const keyOf = (token: string, name: string) => `${token}\n${name}`;

/**
 * Starts `ask` for the screen named `name` (what it shows, e.g. "review 12") of QBank
 * `slug`, and waits for its answer at most `STUDY_GRACE_MS`. Nothing is asked before
 * the boot gate has checked the stored session (until then only the gate talks to the
 * service), when signed out, or for a QBank the UI does not know: then the screen asks
 * for itself once it mounts, as it always could.
 */
export async function startStudyRequest<T>(
  slug: string,
  name: string,
  ask: () => Promise<T>,
): Promise<EarlyRequest<T> | null> {
  if (!session.bootstrapped || !session.authenticated || !getQBank(slug)) return null;
  const early = new EarlyRequest(keyOf(session.accessToken!, name), ask);
  await early.settled(STUDY_GRACE_MS);
  return early;
}

/**
 * The early answer when it is recent and made for this session and screen, else `ask`.
 * Taken once: "Try again" asks anew.
 */
export function takeStudyRequest<T>(
  early: EarlyRequest<T> | null | undefined,
  name: string,
  ask: () => Promise<T>,
  now: number = Date.now(),
): Promise<T> {
  const token = session.accessToken;
  return takeEarly(early, token === null ? null : keyOf(token, name), ask, EARLY_MAX_AGE_MS, now);
}
