// Which questions of a QBank have a note, for the marks in results and review: the
// service's notes as listed, the drafts still on their way, and what the page's saver has
// delivered since (a draft from an earlier run may land after the list was read).

import { SvelteSet } from 'svelte/reactivity';
import { questionNoteKey } from '$core/note-saver';
import { noteSync } from '$core/note-sync.svelte';
import { listNotes } from '$core/notes';

export class NotedQuestions {
  readonly #saved = new SvelteSet<string>();

  constructor(private readonly slug: string) {}

  async load(): Promise<void> {
    try {
      const { notes } = await listNotes(this.slug);
      for (const note of notes) if (note.questionId !== null) this.#saved.add(note.questionId);
    } catch {
      // Only the marks are missing; the screen works without them.
    }
  }

  add(questionId: string): void {
    this.#saved.add(questionId);
  }

  has(questionId: string | undefined | null): boolean {
    if (!questionId) return false;
    if (this.#saved.has(questionId)) return true;
    const saver = noteSync.saver;
    if (!saver) return false;
    if (saver.known(questionNoteKey(this.slug, questionId))) return true;
    return saver.drafts().some((d) => d.slug === this.slug && d.questionId === questionId);
  }
}
