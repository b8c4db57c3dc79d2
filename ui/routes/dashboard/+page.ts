import * as service from '$core/service';
import { session } from '$core/session';
import { startLibraryRequest } from '$screens/dashboard/library';
import type { PageLoad } from './$types';

// How long going to the library may keep the screen a learner is leaving, so that the
// library arrives with its cards rather than "Loading library…" for a frame. Below what a
// click takes to feel slow; a slower service shows the loading line as before.
const LIBRARY_GRACE_MS = 100;

// Runs as the navigation begins, or already when the pointer rests on a link here. Not
// before the stored session has been checked: until then the boot gate alone talks to the
// service, and the screen asks for itself once it mounts.
export const load: PageLoad = async () => {
  if (!session.bootstrapped || !session.authenticated) return { library: null };
  const library = startLibraryRequest(service, session.accessToken!);
  await library.settled(LIBRARY_GRACE_MS);
  return { library };
};
