// The page's one grade queue per account, shared by every screen that grades or reads it.

import { gradeCard } from '$core/cards';
import { GradeQueue } from './grade-queue';

const queues = new Map<string, GradeQueue>();

// Merely touching `localStorage` throws where the page may not use storage.
function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function gradesFor(account: string): GradeQueue {
  let queue = queues.get(account);
  if (!queue) {
    queue = new GradeQueue({
      storage: storage(),
      account,
      send: (g) => gradeCard(g.cardId, g.grade, g.reviewId, g.tzOffset),
    });
    queues.set(account, queue);
  }
  return queue;
}
