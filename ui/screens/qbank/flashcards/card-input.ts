// What the card editor checks before it sends: the limits the service holds to, so a
// learner hears what is wrong at once and keeps every word typed.

export const MAX_TEXT = 20_000;
export const MAX_TAGS = 20;
export const MAX_TAG = 50;

/** Length in characters as a person counts them (code points), as the service does. */
export function textLength(text: string): number {
  let n = 0;
  for (const _ of text) n += 1;
  return n;
}

/**
 * Tags from what was typed: separated by commas or new lines, trimmed, and the same tag
 * in another case kept once (the first spelling wins).
 */
export function parseTags(text: string): { tags: string[]; error: string | null } {
  const seen = new Set<string>();
  const tags: string[] = [];
  for (const piece of text.split(/[,\n]/)) {
    const tag = piece.trim();
    if (tag === '') continue;
    const key = tag.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    tags.push(tag);
  }
  const long = tags.find((t) => textLength(t) > MAX_TAG);
  if (long)
    return { tags, error: `The tag “${long.slice(0, 20)}…” is longer than ${MAX_TAG} characters.` };
  if (tags.length > MAX_TAGS) return { tags, error: `A card takes at most ${MAX_TAGS} tags.` };
  return { tags, error: null };
}

export interface CardInputProblem {
  field: 'front' | 'back' | 'tags';
  message: string;
}

/** The first thing wrong with a card as typed, or null. */
export function checkCard(front: string, back: string, tagText: string): CardInputProblem | null {
  if (front.trim() === '') return { field: 'front', message: 'Write something on the front.' };
  if (textLength(front) > MAX_TEXT) {
    return {
      field: 'front',
      message: `The front is longer than ${MAX_TEXT.toLocaleString('en-GB')} characters.`,
    };
  }
  if (textLength(back) > MAX_TEXT) {
    return {
      field: 'back',
      message: `The back is longer than ${MAX_TEXT.toLocaleString('en-GB')} characters.`,
    };
  }
  const { error } = parseTags(tagText);
  return error ? { field: 'tags', message: error } : null;
}
