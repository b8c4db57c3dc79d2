import * as service from '$core/service';
import { session } from '$core/session';
import { libraryRequestSettled, startLibraryRequest } from '$screens/dashboard/library';

// How long going to the library may keep the screen a learner is leaving, so that the
// library arrives with its cards rather than "Loading library…" for a frame. Below what a
// click takes to feel slow; a slower service shows the loading line as before.
const LIBRARY_GRACE_MS = 100;

// Runs as the navigation begins, or already when the pointer rests on a link here. Not
// before the stored session has been checked: until then the boot gate alone talks to the
// service.
export const load = (): Promise<void> => {
  if (!session.bootstrapped || !session.authenticated) return Promise.resolve();
  startLibraryRequest(service, session.accessToken!);
  return libraryRequestSettled(LIBRARY_GRACE_MS);
};
