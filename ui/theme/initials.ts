/** The parts of a user record that the initials are drawn from. */
export interface InitialsSource {
  name?: string | null;
  username?: string | null;
}

/**
 * Up to two upper-case letters standing in for a missing avatar picture: the
 * first letters of the first two words of the name, else the first two letters
 * of a one-word name or of the user name, else "?".
 */
export function initials(user: InitialsSource | null | undefined): string {
  const text = firstFilled(user?.name, user?.username) ?? '?';
  const words = text.split(/\s+/).filter((word) => word !== '');
  // Code points, not UTF-16 units, so a letter outside the BMP is never cut in half.
  const letters =
    words.length >= 2 ? firstChars(words[0], 1) + firstChars(words[1], 1) : firstChars(text, 2);
  return letters.toUpperCase();
}

function firstFilled(...values: (string | null | undefined)[]): string | undefined {
  for (const value of values) {
    const trimmed = typeof value === 'string' ? value.trim() : '';
    if (trimmed !== '') return trimmed;
  }
  return undefined;
}

function firstChars(text: string, count: number): string {
  return Array.from(text).slice(0, count).join('');
}
