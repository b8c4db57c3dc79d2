// A flashcard made from a question: the front asks for the educational objective (its
// second half hidden as a cloze, which the learner rewrites as they like), the back holds
// the correct option and the objective. And the way back: the ended test in which the
// learner met the card's question, to open it there in review.

import type { Item, Review, TestSummary } from '$core/study';

export interface CardDraft {
  front: string;
  back: string;
  tags: string[];
  /** The bank's id of the question the card is made from. */
  questionId?: string;
}

// Where a statement turns from what it is about to what it says of it.
const turns = [', ', '; ', ' because ', ' is ', ' are ', ' causes ', ' requires '];
// A turn this early is still the subject ("Croup, with barking cough, …").
const MIN_LEAD = 15;

function firstSentence(text: string): string {
  const flat = text.replace(/\s+/g, ' ').trim();
  const end = /[.!?](\s|$)/.exec(flat);
  return end ? flat.slice(0, end.index + 1) : flat;
}

/**
 * The objective as a prompt: its first sentence with what follows the first turn hidden
 * ("Right upper quadrant ultrasonography is {{c1::the first imaging test …}}.").
 */
export function objectivePrompt(objective: string): string {
  const sentence = firstSentence(objective);
  const stop = /[.!?]$/.test(sentence) ? sentence.at(-1)! : '';
  const body = stop ? sentence.slice(0, -1) : sentence;
  if (body === '') return '';
  // Braces or a double colon would end the cloze early; such a text is asked whole.
  if (/\{\{|\}\}|::/.test(body)) return `What is the key point? ${sentence}`;
  let at = -1;
  let width = 0;
  for (const turn of turns) {
    const found = body.indexOf(turn, MIN_LEAD);
    if (found >= 0 && (at < 0 || found < at)) {
      at = found;
      width = turn.length;
    }
  }
  if (at < 0 || at + width >= body.length) return `{{c1::${body}}}${stop}`;
  const cut = at + width;
  // The space before the cloze stays outside it.
  const lead = body.slice(0, cut);
  return `${lead}{{c1::${body.slice(cut)}}}${stop}`;
}

/** The card a question suggests once its key is shown; null while it is hidden. */
export function draftFromQuestion(item: Item): CardDraft | null {
  const key = item.answer;
  if (!key) return null;
  const option = item.options.find((o) => o.letter === key.correctChoice);
  const answer = option
    ? `**${key.correctChoice}. ${option.text.trim()}**`
    : `**${key.correctChoice}**`;
  const objective = key.objective.trim();
  return {
    front: objectivePrompt(objective),
    back: objective === '' ? answer : `${answer}\n\n${objective}`,
    tags: [],
    questionId: item.id,
  };
}

export interface QuestionLookup {
  listTests(slug: string): Promise<{ tests: TestSummary[] }>;
  getReview(id: string): Promise<Review>;
}

// Enough for every learner's history of one bank without reading all of it on one click.
const MAX_TESTS = 40;

/**
 * The newest ended test holding question `questionId` and its number there, or null when
 * no ended test holds it (the question may be in a test still running).
 */
export async function findQuestionInReview(
  lookup: QuestionLookup,
  slug: string,
  questionId: string,
): Promise<{ testId: string; n: number } | null> {
  const { tests } = await lookup.listTests(slug);
  const ended = tests
    .filter((t) => t.state === 'ended')
    .sort((a, b) => (b.endedAt ?? '').localeCompare(a.endedAt ?? ''))
    .slice(0, MAX_TESTS);
  for (const test of ended) {
    const review = await lookup.getReview(test.id);
    const item = review.items.find((i) => i.id === questionId);
    if (item) return { testId: test.id, n: item.n };
  }
  return null;
}
