// The Flashcards section's own screens, named in the address beside the section
// (`?section=flashcards&view=cards`), so each can be linked, reloaded and gone back to.

export type FlashcardsView = 'review' | 'cards' | 'new' | 'edit' | 'figures' | 'settings';

export const flashcardTabs: readonly { view: FlashcardsView; label: string }[] = [
  { view: 'review', label: 'Review' },
  { view: 'cards', label: 'Cards' },
  { view: 'new', label: 'New card' },
  { view: 'figures', label: 'Figures' },
  { view: 'settings', label: 'Settings' },
];

const views = new Set<string>(['review', 'cards', 'new', 'edit', 'figures', 'settings']);

/** The view of `?view=` (the queue when absent or unknown) and the card of `?card=`. */
export function flashcardsView(params: URLSearchParams): {
  view: FlashcardsView;
  card: number | null;
} {
  const asked = params.get('view') ?? '';
  const card = /^[1-9]\d{0,15}$/.test(params.get('card') ?? '') ? Number(params.get('card')) : null;
  const view = views.has(asked) ? (asked as FlashcardsView) : 'review';
  // Editing needs a card; without one it is the list.
  if (view === 'edit' && card === null) return { view: 'cards', card: null };
  return { view, card: view === 'edit' ? card : null };
}

export function flashcardsHref(
  slug: string,
  view: FlashcardsView = 'review',
  card?: number,
): string {
  const base = `/qbank/${encodeURIComponent(slug)}?section=flashcards`;
  if (view === 'review') return base;
  return `${base}&view=${view}${card === undefined ? '' : `&card=${card}`}`;
}
