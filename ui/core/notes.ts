// The study service's notes: a learner's notebook per QBank, one note per question at
// most, and free notes beside them. Every call goes through `serviceRequest`, so a
// refused session ends here the same way as anywhere else.

import { serviceRequest } from './service';

/** A note's text may hold at most this many characters (code points). */
export const NOTE_MAX_CHARS = 20_000;

export interface NoteQuestion {
  id: string;
  /** The stem's first line, plain, cut with "…" past 160 characters. */
  firstLine: string;
}

export interface Note {
  id: number;
  /** Null for a free note. */
  questionId: string | null;
  question: NoteQuestion | null;
  /** Markdown. */
  text: string;
  version: number;
  createdAt: string;
  updatedAt: string;
  /** With a search only: the query's words as the service matched them. */
  terms?: string[];
}

export interface NoteQuery {
  /** Full-text search: words and word prefixes. */
  q?: string;
  questionId?: string;
}

// Slugs and ids each go into the path as exactly one segment, so a "." or ".." cannot
// reach another endpoint.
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

const notesPath = (slug: string) => `/api/qbanks/${segment(slug)}/notes`;
const notePath = (id: number) => `/api/notes/${segment(id)}`;

/** Newest edit first. */
export function listNotes(slug: string, query: NoteQuery = {}): Promise<{ notes: Note[] }> {
  return call(() => {
    const params = new URLSearchParams();
    if (query.q !== undefined && query.q.trim() !== '') params.set('q', query.q);
    if (query.questionId !== undefined) params.set('questionId', query.questionId);
    const search = params.toString();
    return search === '' ? notesPath(slug) : `${notesPath(slug)}?${search}`;
  });
}

/** A second note on the same question answers 409 "NOTE_EXISTS" with `details.id`. */
export function createNote(
  slug: string,
  note: { text: string; questionId?: string | null },
): Promise<Note> {
  const body =
    note.questionId === undefined || note.questionId === null
      ? { text: note.text }
      : { text: note.text, questionId: note.questionId };
  return call(() => notesPath(slug), { method: 'POST', body });
}

export function getNote(id: number): Promise<Note> {
  return call(() => notePath(id));
}

/** A stale `version` answers 409 "NOTE_CONFLICT" with the current text and version. */
export function updateNote(id: number, change: { text: string; version: number }): Promise<Note> {
  return call(() => notePath(id), { method: 'PUT', body: change });
}

export function deleteNote(id: number): Promise<void> {
  return call<unknown>(() => notePath(id), { method: 'DELETE' }).then(() => undefined);
}
