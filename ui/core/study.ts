// The study service's QBank operations: counts, tests, items, answers, review and
// performance. They go through `serviceRequest` like every other call, so a refused
// session ends here the same way.

import { serviceRequest } from './service';

export type TestMode = 'tutor' | 'timed';
export type Pool = 'unused' | 'incorrect' | 'marked' | 'all';
export type TestStateName = 'running' | 'suspended' | 'ended';
export type Letter = 'A' | 'B' | 'C' | 'D' | 'E';

export interface PoolCounts {
  total: number;
  unused: number;
  incorrect: number;
  marked: number;
}

export interface GroupCounts extends PoolCounts {
  /** A code of the fixed subject or system list. */
  code: string;
  name: string;
}

export interface PairCounts extends PoolCounts {
  subject: string;
  system: string;
}

export interface QbankCounts {
  /** The bank is the built-in sample content. */
  sample: boolean;
  total: PoolCounts;
  subjects: GroupCounts[];
  systems: GroupCounts[];
  /** Every subject × system pair that holds questions. */
  pairs: PairCounts[];
}

export interface NewTest {
  mode: TestMode;
  pool: Pool;
  /** Codes; empty means every subject. */
  subjects: string[];
  /** Codes; empty means every system. */
  systems: string[];
  count: number;
  /** An article's id: only the questions that link to it ("Questions on this topic"). */
  article?: string;
}

export interface Score {
  correct: number;
  answered: number;
  total: number;
}

export interface Clock {
  limitMs: number;
  usedMs: number;
  running: boolean;
}

export interface TestItemState {
  n: number;
  answered: boolean;
  choice: Letter | null;
  marked: boolean;
  /** Null while the key is hidden. */
  correct: boolean | null;
  /** Time shown, summed over visits. */
  timeMs: number;
  /** Other learners' median time on the question; null until the test has ended or when none. */
  peerMedianTimeMs: number | null;
}

export interface TestState {
  id: string;
  qbank: string;
  mode: TestMode;
  pool: Pool;
  subjects: string[];
  systems: string[];
  count: number;
  state: TestStateName;
  createdAt: string;
  endedAt: string | null;
  /** Null for tutor tests. */
  clock: Clock | null;
  /** Null while hidden. */
  score: Score | null;
  items: TestItemState[];
}

export interface Option {
  letter: Letter;
  /** Markdown. */
  text: string;
}

export interface AnswerKey {
  /** Whether this item's choice was right; false when unanswered. */
  correct: boolean;
  correctChoice: Letter;
  explanation: string;
  objective: string;
  /** Each letter's share (0–1) of every learner's answers to the question. */
  shares: Partial<Record<Letter, number>>;
  answers: number;
  /** Other learners' median time on the question; null when none. */
  peerMedianTimeMs: number | null;
}

/** Highlighted characters [start, end) of a stem's text as shown (after Markdown). */
export interface HighlightRange {
  start: number;
  end: number;
}

export interface Item {
  n: number;
  /** The bank's own id of the question. */
  id: string;
  /** Markdown. */
  stem: string;
  options: Option[];
  images: unknown[];
  choice: Letter | null;
  marked: boolean;
  /** Time shown so far, summed over visits. */
  timeMs: number;
  /** Sorted and apart, as the service stores them. */
  highlights: HighlightRange[];
  /** Null until the key may be shown. */
  answer: AnswerKey | null;
  /** The library articles the question links to; empty until the key may be shown. */
  articles?: ArticleLink[];
}

/** An article as a question names it. */
export interface ArticleLink {
  id: string;
  title: string;
}

/** One entry of a QBank's Medical library. */
export interface ArticleSummary {
  id: string;
  title: string;
  /** A code of the fixed subject list. */
  subject: string;
  /** A code of the fixed system list. */
  system: string;
  /** YYYY-MM-DD. */
  updated: string;
  /** With a search: plain text of the body around the match, "…" where cut. */
  snippet?: string;
  /** With a search: the query's words as matched, lower-case and without accents. */
  terms?: string[];
}

export interface ArticleHeading {
  level: number;
  text: string;
  slug: string;
}

export interface Article {
  id: string;
  title: string;
  subject: string;
  system: string;
  updated: string;
  /** Markdown. */
  body: string;
  references: string[];
  headings: ArticleHeading[];
  /** Live questions that link to the article. */
  questionCount: number;
}

export interface Review {
  test: TestState;
  items: Item[];
}

export interface TestSummary {
  id: string;
  mode: TestMode;
  pool: Pool;
  count: number;
  state: TestStateName;
  createdAt: string;
  endedAt: string | null;
  score: Score | null;
}

export interface GroupPerformance {
  code: string;
  name: string;
  answered: number;
  correct: number;
  /** Mean share of correct answers among all learners on the same questions; null when none. */
  average: number | null;
}

export interface TestPoint {
  id: string;
  endedAt: string;
  mode: TestMode;
  correct: number;
  total: number;
}

export interface Performance {
  used: number;
  total: number;
  /** Mean time per answered question whose time was kept; null when none. */
  averageTimeMs: number | null;
  overall: { answered: number; correct: number; average: number | null };
  subjects: GroupPerformance[];
  systems: GroupPerformance[];
  tests: TestPoint[];
}

// Slugs come from the route and ids from the service's own answers; each still goes
// into the path as exactly one segment, so a "." or ".." cannot reach another endpoint.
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

const qbankPath = (slug: string) => `/api/qbanks/${segment(slug)}`;
const testPath = (id: string) => `/api/tests/${segment(id)}`;
const itemPath = (id: string, n: number) => `${testPath(id)}/items/${segment(n)}`;

export function getQbankCounts(slug: string): Promise<QbankCounts> {
  return call(() => `${qbankPath(slug)}/counts`);
}

export function createTest(slug: string, test: NewTest): Promise<TestState> {
  return call(() => `${qbankPath(slug)}/tests`, { method: 'POST', body: test });
}

export function getTest(id: string): Promise<TestState> {
  return call(() => testPath(id));
}

export function getItem(id: string, n: number): Promise<Item> {
  return call(() => itemPath(id, n));
}

/**
 * Idempotent on the service: the same choice again returns the same item. In a running
 * timed block another choice replaces it. `timeMs` is the item's time in all so far.
 */
export function answerItem(id: string, n: number, choice: Letter, timeMs?: number): Promise<Item> {
  const body = timeMs === undefined ? { choice } : { choice, timeMs: Math.round(timeMs) };
  return call(() => `${itemPath(id, n)}/answer`, { method: 'POST', body });
}

/** Reports the item's time in all so far; a total, so a retry changes nothing. */
export function spendItemTime(
  id: string,
  n: number,
  timeMs: number,
): Promise<{ n: number; timeMs: number }> {
  return call(() => `${itemPath(id, n)}/time`, {
    method: 'POST',
    body: { timeMs: Math.round(timeMs) },
  });
}

export function markItem(
  id: string,
  n: number,
  marked: boolean,
): Promise<{ n: number; marked: boolean }> {
  return call(() => `${itemPath(id, n)}/mark`, { method: 'POST', body: { marked } });
}

/** Replaces the item's highlights; the service answers them sorted and joined. */
export function setHighlights(
  id: string,
  n: number,
  ranges: HighlightRange[],
): Promise<{ n: number; highlights: HighlightRange[] }> {
  return call(() => `${itemPath(id, n)}/highlights`, { method: 'PUT', body: { ranges } });
}

export function suspendTest(id: string): Promise<TestState> {
  return call(() => `${testPath(id)}/suspend`, { method: 'POST' });
}

export function resumeTest(id: string): Promise<TestState> {
  return call(() => `${testPath(id)}/resume`, { method: 'POST' });
}

export function endTest(id: string): Promise<TestState> {
  return call(() => `${testPath(id)}/end`, { method: 'POST' });
}

export function getReview(id: string): Promise<Review> {
  return call(() => `${testPath(id)}/review`);
}

export function listTests(slug: string): Promise<{ tests: TestSummary[] }> {
  return call(() => `${qbankPath(slug)}/tests`);
}

export function getPerformance(slug: string): Promise<Performance> {
  return call(() => `${qbankPath(slug)}/performance`);
}

/** The QBank's Medical library; with a non-blank `q`, only the articles that match it. */
export function listArticles(slug: string, q?: string): Promise<{ articles: ArticleSummary[] }> {
  const query = q?.trim() ? `?q=${encodeURIComponent(q.trim())}` : '';
  return call(() => `${qbankPath(slug)}/articles${query}`);
}

export function getArticle(slug: string, id: string): Promise<Article> {
  return call(() => `${qbankPath(slug)}/articles/${segment(id)}`);
}

/**
 * The bytes of an image that a question shows, by its name in the bank. The name may
 * hold "/" (sub-folders); each part goes into the path as one segment.
 */
export function getQbankImage(slug: string, name: string): Promise<Blob> {
  return call(() => `${qbankPath(slug)}/images/${name.split('/').map(segment).join('/')}`, {
    as: 'blob',
    headers: { Accept: 'image/*' },
  });
}
