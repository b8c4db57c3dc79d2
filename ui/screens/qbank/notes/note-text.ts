// Texts the Notes section draws from notes: the search terms and where they match, a
// short excerpt around the first match, a free note's title and the exported file.
// Matching follows the service's search: a word of the text matches when it begins with
// a term, with case and accents ignored, so the learner sees why each note was found.

import type { Note } from '$core/notes';

export interface MatchRange {
  /** UTF-16 offsets into the text: [start, end). */
  start: number;
  end: number;
}

const wordChar = /[\p{L}\p{N}]/u;

/** Lower case without accents, one code point at a time ("É" gives "e"). */
function fold(codePoint: string): string {
  return codePoint.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

/** The words of a query, folded and each once. */
export function searchTerms(query: string): string[] {
  const terms = new Set<string>();
  for (const word of query.split(/[^\p{L}\p{N}\p{M}]+/u)) {
    const folded = Array.from(word).map(fold).join('');
    if (folded !== '') terms.add(folded);
  }
  return [...terms];
}

/**
 * Where the words that begin with one of `terms` sit in `text`: whole words, in order,
 * never overlapping.
 */
export function findMatches(text: string, terms: readonly string[]): MatchRange[] {
  const wanted = terms.flatMap((term) => searchTerms(term));
  if (wanted.length === 0 || text === '') return [];
  // The folded text, and for each of its UTF-16 units the offset in `text` it came from.
  let folded = '';
  const from: number[] = [];
  let offset = 0;
  for (const point of text) {
    const part = fold(point);
    for (let i = 0; i < part.length; i++) from.push(offset);
    folded += part;
    offset += point.length;
  }
  from.push(text.length);

  const ranges: MatchRange[] = [];
  let i = 0;
  while (i < folded.length) {
    if (!wordChar.test(folded[i]) || (i > 0 && wordChar.test(folded[i - 1]))) {
      i++;
      continue;
    }
    let end = i;
    while (end < folded.length && wordChar.test(folded[end])) end++;
    if (wanted.some((term) => folded.startsWith(term, i))) {
      ranges.push({ start: from[i], end: from[end] });
    }
    i = end;
  }
  return ranges;
}

const escapes: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => escapes[c]);
}

/** `text` as HTML, every character escaped, the matching words in `<mark>`. */
export function markMatches(text: string, terms: readonly string[]): string {
  let html = '';
  let at = 0;
  for (const { start, end } of findMatches(text, terms)) {
    html += escapeHtml(text.slice(at, start));
    html += `<mark class="vk-match">${escapeHtml(text.slice(start, end))}</mark>`;
    at = end;
  }
  return html + escapeHtml(text.slice(at));
}

/**
 * At most `max` characters of `text` on one line, starting a little before the first
 * match when it lies further in, with "…" where it was cut.
 */
export function excerpt(text: string, terms: readonly string[], max = 220): string {
  const flat = text.replace(/\s+/g, ' ').trim();
  if (flat.length <= max) return flat;
  const first = findMatches(flat, terms)[0];
  let start = 0;
  if (first && first.end > max - 20) {
    start = Math.max(0, first.start - 40);
    const space = flat.indexOf(' ', start);
    if (space !== -1 && space < first.start) start = space + 1;
  }
  const end = Math.min(flat.length, start + max);
  return (start > 0 ? '…' : '') + flat.slice(start, end).trimEnd() + (end < flat.length ? '…' : '');
}

/** A free note's title: its first line with text, without Markdown's heading marks. */
export function noteTitle(text: string): string {
  const line = text.split('\n').find((l) => l.trim() !== '') ?? '';
  const plain = line
    .replace(/^\s*(#{1,6}\s+|[-*+]\s+|>\s*)/, '')
    .replace(/\*\*|__|[*`]/g, '')
    .trim();
  const points = Array.from(plain);
  return points.length > 80 ? points.slice(0, 79).join('') + '…' : plain || 'Untitled note';
}

const day = (iso: string) => /^\d{4}-\d{2}-\d{2}/.exec(iso)?.[0] ?? iso;

/** Every note as one Markdown file, in the order given (newest edit first). */
export function notesMarkdown(title: string, notes: readonly Note[], exportedAt: string): string {
  const parts = [
    `# ${title} — notes`,
    `${notes.length === 1 ? '1 note' : `${notes.length} notes`}, newest edit first. Exported ${day(exportedAt)}.`,
  ];
  for (const note of notes) {
    const heading = note.question
      ? `## Question ${note.question.id}`
      : `## ${noteTitle(note.text).replace(/\n/g, ' ')}`;
    const lines = [heading, `_Last edited ${day(note.updatedAt)}_`];
    if (note.question?.firstLine) lines.push(`> ${note.question.firstLine}`);
    lines.push(note.text.trim());
    parts.push(lines.join('\n\n'));
  }
  return parts.join('\n\n') + '\n';
}

/** The file name offered in the save dialog. */
export const exportFileName = (slug: string) => `${slug}-notes.md`;
