// The check of a stored session before any screen is shown. The root layout calls
// `bootstrap` once when it first mounts and shows the Starting screen until
// `session.bootstrapped` turns true; screens and guards created after that see the
// session as it was left here: confirmed and refreshed, absent, or just cleared.

import { DEVICE_REVOKED_NOTICE, ServiceError, getSession } from './service';
import { clearSession, getAccessToken, setBootError, setBootstrapped, setUser } from './session';

export { DEVICE_REVOKED_NOTICE };

export interface BootOptions {
  /** The path the UI started at. */
  path: string;
  /** The router's navigation (SvelteKit's `goto`); awaited when it returns a promise. */
  navigate: (path: string) => unknown;
}

let running: Promise<void> | undefined;

/** Runs the check once per page load; later calls share the first run. */
export function bootstrap(options: BootOptions): Promise<void> {
  running ??= check(options);
  return running;
}

async function check({ path, navigate }: BootOptions): Promise<void> {
  setBootError(null);
  if (!getAccessToken()) {
    setBootstrapped(true);
    return;
  }
  try {
    const answer = await getSession();
    setUser(answer?.user);
  } catch (error) {
    // Any failure ends the session, an unreachable service included: the app has
    // nothing to show offline, and a stale session would only fail screen by screen.
    clearSession();
    const revoked = error instanceof ServiceError && error.code === 'DEVICE_REVOKED';
    setBootError(revoked ? DEVICE_REVOKED_NOTICE : null);
    if (!path.startsWith('/auth')) {
      try {
        await navigate('/auth');
      } catch (failure) {
        // The sign-in screen's guards still apply once the frames are shown.
        console.error('Could not open the sign-in screen after the session check', failure);
      }
    }
  }
  setBootstrapped(true);
}
