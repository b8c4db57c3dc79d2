// The study service's flashcard operations: a QBank's deck, its day's queue, grades and
// their undo, the figures and the deck's settings. Every call goes through
// `serviceRequest`, so a refused session ends here as everywhere else.

import { serviceRequest } from './service';

export type CardState = 'new' | 'learning' | 'review' | 'relearning';
export type Grade = 1 | 2 | 3 | 4;

export interface Card {
  id: number;
  /** Cards made from one cloze note share it. */
  noteId: number;
  /** The cloze number this card asks, or null for a plain card. */
  cloze: number | null;
  /** Markdown, with the note's clozes in it. */
  front: string;
  back: string;
  tags: string[];
  /** The bank's id of the question the card came from; null for a card of one's own. */
  questionId: string | null;
  subject: string | null;
  system: string | null;
  suspended: boolean;
  state: CardState;
  due: string;
  stability: number;
  difficulty: number;
  reps: number;
  lapses: number;
  lastReview: string | null;
  createdAt: string;
  updatedAt: string;
}

/** What each grade would give, in milliseconds until the card is due again. */
export interface Intervals {
  again: number;
  hard: number;
  good: number;
  easy: number;
}

export interface QueueCard extends Card {
  intervals: Intervals;
}

export interface Queue {
  /** The next due cards, at most ten, in the order to show them. */
  cards: QueueCard[];
  /** Left today, after the daily limits. */
  counts: { new: number; learning: number; review: number };
  /** Cards due tomorrow, limits applied. */
  tomorrow: number;
}

export type StateFilter = CardState | 'suspended';
export type DueFilter = 'today' | 'tomorrow' | 'overdue';

export interface CardFilters {
  q?: string;
  tag?: string;
  subject?: string;
  system?: string;
  state?: StateFilter;
  due?: DueFilter;
  limit?: number;
  offset?: number;
}

export interface NewCard {
  front: string;
  back: string;
  tags: string[];
  questionId?: string;
}

export interface CardChanges {
  front?: string;
  back?: string;
  tags?: string[];
  suspended?: boolean;
}

export interface CardStats {
  due: { today: number; tomorrow: number; next30: number[] };
  /** The last 90 days, oldest first, days without reviews included. */
  reviewsPerDay: { date: string; count: number }[];
  /** Share of reviews of mature cards that were not Again; null when there are none. */
  trueRetention: number | null;
  retentionReviews: number;
  states: Record<CardState | 'suspended', number>;
}

export interface DeckSettings {
  newPerDay: number;
  reviewsPerDay: number;
  desiredRetention: number;
  /** Null while the scheduler's defaults apply. */
  parameters: number[] | null;
  reviewCount: number;
}

export type DeckChanges = Partial<Omit<DeckSettings, 'reviewCount'>>;

/** The learner's offset from UTC in minutes east, which decides where their day begins. */
export function tzOffset(date: Date = new Date()): number {
  // `getTimezoneOffset` counts west; 0 is written as 0, not -0.
  return -date.getTimezoneOffset() || 0;
}

// Slugs come from the route and ids from the service; each stays one path segment.
function segment(value: string | number): string {
  const text = String(value);
  if (text === '' || text === '.' || text === '..') {
    throw new TypeError(`Not a usable path segment: "${text}".`);
  }
  return encodeURIComponent(text);
}

function call<T>(path: () => string, options?: Parameters<typeof serviceRequest>[1]): Promise<T> {
  let built: string;
  try {
    built = path();
  } catch (error) {
    return Promise.reject(error);
  }
  return serviceRequest<T>(built, options);
}

function query(values: Record<string, string | number | undefined>): string {
  const params = new URLSearchParams();
  for (const [name, value] of Object.entries(values)) {
    if (value !== undefined && value !== '') params.set(name, String(value));
  }
  const text = params.toString();
  return text === '' ? '' : `?${text}`;
}

const deckPath = (slug: string) => `/api/qbanks/${segment(slug)}/cards`;
const cardPath = (id: number) => `/api/cards/${segment(id)}`;

/** Newest first. */
export function listCards(
  slug: string,
  filters: CardFilters = {},
): Promise<{ cards: Card[]; total: number }> {
  return call(() => deckPath(slug) + query({ ...filters }));
}

/** One card for each cloze number of the front, or one plain card. */
export function createCard(slug: string, card: NewCard): Promise<{ cards: Card[] }> {
  return call(() => deckPath(slug), { method: 'POST', body: card });
}

export function getCard(id: number): Promise<Card> {
  return call(() => cardPath(id));
}

/** Text and tags belong to the note: the answer holds every card of the note after it. */
export function updateCard(id: number, changes: CardChanges): Promise<{ cards: Card[] }> {
  return call(() => cardPath(id), { method: 'PATCH', body: changes });
}

/** Deletes the card's note, every card of it; `restoreCard` takes it back. */
export function deleteCard(id: number): Promise<null> {
  return call(() => cardPath(id), { method: 'DELETE' });
}

export function restoreCard(id: number): Promise<{ cards: Card[] }> {
  return call(() => cardPath(id), { method: 'PATCH', body: { deleted: false } });
}

export function getQueue(slug: string, offset: number = tzOffset()): Promise<Queue> {
  return call(() => `${deckPath(slug)}/queue${query({ tzOffset: offset })}`);
}

/** A repeated `reviewId` answers the first grade again and grades nothing. */
export function gradeCard(
  id: number,
  grade: Grade,
  reviewId: string,
  offset: number = tzOffset(),
): Promise<{ card: Card; reviewId: string }> {
  return call(() => `${cardPath(id)}/reviews`, {
    method: 'POST',
    body: { grade, reviewId, tzOffset: offset },
  });
}

/** Restores the card exactly as it was before its last review. */
export function undoLastReview(id: number): Promise<{ card: Card }> {
  return call(() => `${cardPath(id)}/reviews/last`, { method: 'DELETE' });
}

export function getCardStats(slug: string, offset: number = tzOffset()): Promise<CardStats> {
  return call(() => `${deckPath(slug)}/stats${query({ tzOffset: offset })}`);
}

export function getDeckSettings(slug: string): Promise<DeckSettings> {
  return call(() => `${deckPath(slug)}/settings`);
}

export function updateDeckSettings(slug: string, changes: DeckChanges): Promise<DeckSettings> {
  return call(() => `${deckPath(slug)}/settings`, { method: 'PATCH', body: changes });
}
