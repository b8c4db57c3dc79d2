// The QBanks this build knows how to draw, and the sections every QBank has.
//
// The study service lists which QBanks a learner owns; what a QBank looks like
// (title, accent, tagline) comes only from here. The two meet at the slug, so a
// slug missing here opens the "Unknown QBank" page even when the service knows it.

export interface QBank {
  /** Identifier used in the URL; equal to the registry key. */
  readonly slug: string;
  readonly title: string;
  /** Six-digit hex colour; the mini-app sets it as `--qb-accent`. */
  readonly accent: string;
  readonly tagline: string;
}

export interface QBankSection {
  /** The value of the `section` query parameter. */
  readonly id: string;
  readonly label: string;
}

const entries: readonly QBank[] = [
  {
    slug: 'tarnwick-step-1',
    title: 'Tarnwick Step 1',
    accent: '#0d9488',
    tagline: 'Foundations — empty shell ready for content.',
  },
  {
    slug: 'tarnwick-step-2',
    title: 'Tarnwick Step 2',
    accent: '#2563eb',
    tagline: 'Clinical — empty shell ready for content.',
  },
  {
    slug: 'tarnwick-step-3',
    title: 'Tarnwick Step 3',
    accent: '#c2410c',
    tagline: 'Advanced — empty shell ready for content.',
  },
].map((entry) => Object.freeze(entry));

// A Map rather than an object literal: "constructor" or "__proto__" must not find anything.
const registry: ReadonlyMap<string, QBank> = new Map(entries.map((entry) => [entry.slug, entry]));

export const qbankSections: readonly QBankSection[] = Object.freeze(
  [
    { id: 'dashboard', label: 'Dashboard' },
    { id: 'stats', label: 'Stats' },
    { id: 'library', label: 'Medical library' },
    { id: 'flashcards', label: 'Flashcards' },
    { id: 'notes', label: 'Notes' },
  ].map((section) => Object.freeze(section)),
);

/** The QBank whose slug equals `slug` exactly (case counts), or null. */
export function getQBank(slug: string): QBank | null {
  return registry.get(slug) ?? null;
}

/**
 * The badge text: the first two characters of the title's last word, case kept;
 * "QB" when there is no such word.
 */
export function qbankBadge(title: string): string {
  // Empty pieces are dropped, so a stray space at the end does not empty the badge.
  const words = title.split(/\s+/).filter((word) => word !== '');
  const last = words.at(-1) ?? '';
  // By code point, so a character outside the BMP is never cut in half.
  const badge = Array.from(last).slice(0, 2).join('');
  return badge === '' ? 'QB' : badge;
}

export interface CurrentSection {
  /** What the tabs compare their `id` with; an unlisted value matches no tab. */
  readonly id: string;
  /** The label the section view shows: the listed section's, or "Dashboard". */
  readonly label: string;
}

const fallbackSection = qbankSections[0];

/** The current section from the `section` query parameter (null when absent). */
export function currentSection(param: string | null | undefined): CurrentSection {
  const id = param ? param : fallbackSection.id;
  const listed = qbankSections.find((section) => section.id === id);
  return { id, label: (listed ?? fallbackSection).label };
}

/**
 * The study screen a section shows: Dashboard and Stats hold them (an unlisted section
 * falls back to the dashboard); the other sections have none.
 */
export function studyScreen(param: string | null | undefined): 'dashboard' | 'stats' | null {
  const current = currentSection(param);
  if (current.id === 'stats') return 'stats';
  return current.label === 'Dashboard' ? 'dashboard' : null;
}
