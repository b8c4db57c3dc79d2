// Saves notes as the learner types, and never loses one.
//
// Every change is kept at once in web storage, under the signed-in account, as a draft:
// the text with the note it belongs to and the version it was written on. A draft is
// sent a moment after the last key (or at once when the learner leaves), and leaves the
// storage only when the service has acknowledged exactly that text. While the service
// cannot be reached the draft is sent again with growing pauses, and a draft found in
// storage at start (a crash, a restart, a sign-out) is sent again when the service
// answers. Updates carry the version they were written on, so a retry never applies
// twice, and a note changed elsewhere in the meantime comes back as a conflict that
// shows both texts rather than one silently replacing the other.

import type { Note } from './notes';
import { NOTE_MAX_CHARS } from './notes';
import { ServiceError } from './service';

export type SaveState = 'idle' | 'saving' | 'saved' | 'retrying' | 'conflict' | 'failed';

export interface Conflict {
  mine: string;
  theirs: string;
  version: number;
}

export interface SaveStatus {
  state: SaveState;
  /** With 'failed': what went wrong, in words. */
  message?: string;
  /** With 'conflict'. */
  conflict?: Conflict;
}

/** What is kept on the device until the service has it. */
export interface Draft {
  key: string;
  slug: string;
  /** Null for a free note. */
  questionId: string | null;
  /** Null until the service has created the note. */
  noteId: number | null;
  /** The version the text was written on; null when it must be read first. */
  version: number | null;
  text: string;
}

/** The note a draft starts from. */
export interface NoteBase {
  slug: string;
  questionId: string | null;
  noteId: number | null;
  version: number | null;
}

export interface NoteSaverService {
  createNote(slug: string, note: { text: string; questionId?: string | null }): Promise<Note>;
  updateNote(id: number, change: { text: string; version: number }): Promise<Note>;
  getNote(id: number): Promise<Note>;
}

export interface NoteSaverOptions {
  service: NoteSaverService;
  /** Whose drafts these are: each account has its own. */
  account: string;
  /** Null keeps drafts in memory only. */
  storage: Storage | null;
  /** The pause after the last key before a draft is sent. */
  debounceMs?: number;
  /** Pauses between attempts while the service cannot be reached; the last repeats. */
  backoffMs?: readonly number[];
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export const DRAFTS_KEY_PREFIX = 'vornkeldra.notes.unsent.v1.';
export const DEFAULT_DEBOUNCE_MS = 1000;
export const DEFAULT_BACKOFF_MS: readonly number[] = [1000, 2000, 4000, 8000, 15000, 30000];

export const saveStateTexts: Readonly<Record<SaveState, string>> = {
  idle: '',
  saving: 'Saving…',
  saved: 'Saved',
  retrying: 'Not saved — retrying',
  conflict: 'Changed elsewhere — choose what to keep',
  failed: 'Not saved',
};

/** The status line under an editor. */
export function saveStatusText(status: SaveStatus): string {
  const text = saveStateTexts[status.state];
  return status.state === 'failed' && status.message ? `${text}: ${status.message}` : text;
}

export const questionNoteKey = (slug: string, questionId: string) => `q:${slug}:${questionId}`;
export const freeNoteKey = (id: number) => `n:${id}`;

/** The key a saved note's draft lives under: one per question, else one per note. */
export function noteKey(slug: string, note: Pick<Note, 'id' | 'questionId'>): string {
  return note.questionId === null ? freeNoteKey(note.id) : questionNoteKey(slug, note.questionId);
}

export const codePoints = (text: string) => Array.from(text).length;

interface Runtime {
  status: SaveStatus;
  timer: unknown;
  inFlight: boolean;
  /** Another send is wanted once the one in flight has answered. */
  again: boolean;
  attempt: number;
}

function isDraft(value: unknown): value is Draft {
  if (typeof value !== 'object' || value === null) return false;
  const d = value as Record<string, unknown>;
  return (
    typeof d.key === 'string' &&
    typeof d.slug === 'string' &&
    typeof d.text === 'string' &&
    (d.questionId === null || typeof d.questionId === 'string') &&
    (d.noteId === null || typeof d.noteId === 'number') &&
    (d.version === null || typeof d.version === 'number')
  );
}

function retriable(error: unknown): boolean {
  if (!(error instanceof ServiceError)) return true;
  return error.status === 0 || error.status >= 500 || error.status === 429;
}

export class NoteSaver {
  readonly #service: NoteSaverService;
  readonly #storage: Storage | null;
  readonly #storageKey: string;
  readonly #debounceMs: number;
  readonly #backoffMs: readonly number[];
  readonly #setTimer: (run: () => void, ms: number) => unknown;
  readonly #clearTimer: (timer: unknown) => void;
  readonly #drafts = new Map<string, Draft>();
  readonly #runtime = new Map<string, Runtime>();
  /** The service's last known state of each note this saver has seen, by key. */
  readonly #known = new Map<string, Note>();
  readonly #listeners = new Set<(key: string) => void>();

  constructor(options: NoteSaverOptions) {
    this.#service = options.service;
    this.#storage = options.storage;
    this.#storageKey = DRAFTS_KEY_PREFIX + options.account;
    this.#debounceMs = options.debounceMs ?? DEFAULT_DEBOUNCE_MS;
    this.#backoffMs = options.backoffMs ?? DEFAULT_BACKOFF_MS;
    this.#setTimer = options.setTimer ?? ((run, ms) => globalThis.setTimeout(run, ms));
    this.#clearTimer =
      options.clearTimer ??
      ((timer) => globalThis.clearTimeout(timer as ReturnType<typeof setTimeout>));
    for (const draft of this.#load()) this.#drafts.set(draft.key, draft);
  }

  /** Calls `run` with the key whose draft or status changed. */
  subscribe(run: (key: string) => void): () => void {
    this.#listeners.add(run);
    return () => this.#listeners.delete(run);
  }

  /** Drafts the service does not have yet. */
  get unsent(): number {
    return this.#drafts.size;
  }

  draft(key: string): Draft | undefined {
    return this.#drafts.get(key);
  }

  drafts(): Draft[] {
    return [...this.#drafts.values()];
  }

  status(key: string): SaveStatus {
    return this.#runtime.get(key)?.status ?? { state: 'idle' };
  }

  /** The service's last known state of the note under `key`. */
  known(key: string): Note | undefined {
    return this.#known.get(key);
  }

  /** Tells the saver what the service holds, as read by a screen. */
  know(key: string, note: Note): void {
    this.#known.set(key, note);
    const draft = this.#drafts.get(key);
    // A draft made before the note was known (offline, on a question) takes its id; the
    // version stays unknown, so its text is checked against the service's before a write.
    if (draft && draft.noteId === null) {
      draft.noteId = note.id;
      draft.version = null;
      this.#store();
    }
  }

  /** The text an editor shows: the unsent draft, else the service's. */
  textOf(key: string): string | null {
    return this.#drafts.get(key)?.text ?? this.#known.get(key)?.text ?? null;
  }

  /** The learner changed the text under `key`; it is kept now and sent after a pause. */
  edit(key: string, base: NoteBase, text: string): void {
    const runtime = this.#run(key);
    let draft = this.#drafts.get(key);
    if (!draft) {
      const known = this.#known.get(key);
      draft = {
        key,
        slug: base.slug,
        questionId: base.questionId,
        noteId: known?.id ?? base.noteId,
        version: known?.version ?? base.version,
        text,
      };
      this.#drafts.set(key, draft);
    }
    draft.text = text;
    if (text.trim() === '') {
      // Nothing to send: a note holds some text. A new one is simply not created; a
      // saved one keeps its last text until it is deleted.
      const saved = draft.noteId !== null;
      this.#drafts.delete(key);
      this.#cancel(runtime);
      this.#store();
      this.#set(
        key,
        saved
          ? { state: 'failed', message: 'a note needs some text (delete it in Notes instead).' }
          : { state: 'idle' },
      );
      return;
    }
    this.#store();
    const problem = this.#invalid(text);
    if (problem) {
      this.#cancel(runtime);
      this.#set(key, { state: 'failed', message: problem });
      return;
    }
    if (runtime.status.state === 'conflict') return;
    if (runtime.status.state !== 'retrying') {
      this.#set(key, { state: 'saving' });
      this.#cancel(runtime);
      runtime.timer = this.#setTimer(() => {
        runtime.timer = undefined;
        void this.#send(key);
      }, this.#debounceMs);
    }
  }

  /** Sends the draft under `key` now: the learner is leaving it. */
  flush(key: string): Promise<void> {
    const runtime = this.#runtime.get(key);
    if (runtime?.status.state === 'conflict' || runtime?.status.state === 'failed') {
      return Promise.resolve();
    }
    return this.#send(key);
  }

  /** Sends every draft now: at start, on leaving the page, when the service is back. */
  async flushAll(): Promise<void> {
    await Promise.all([...this.#drafts.keys()].map((key) => this.flush(key)));
  }

  /** Ends a conflict with the text the learner chose to keep. */
  resolve(key: string, text: string): Promise<void> {
    const runtime = this.#run(key);
    const draft = this.#drafts.get(key);
    const conflict = runtime.status.conflict;
    if (!draft || runtime.status.state !== 'conflict' || !conflict) return Promise.resolve();
    draft.version = conflict.version;
    if (text === conflict.theirs) {
      const known = this.#known.get(key);
      if (known) this.#known.set(key, { ...known, text, version: conflict.version });
      this.#drafts.delete(key);
      this.#store();
      this.#set(key, { state: 'saved' });
      return Promise.resolve();
    }
    draft.text = text;
    this.#store();
    this.#set(key, { state: 'saving' });
    return this.#send(key);
  }

  /** Stops every timer; drafts stay in storage for the next start. */
  dispose(): void {
    for (const runtime of this.#runtime.values()) this.#cancel(runtime);
    this.#listeners.clear();
  }

  #invalid(text: string): string | null {
    if (codePoints(text) > NOTE_MAX_CHARS) return 'a note holds at most 20,000 characters.';
    return null;
  }

  #run(key: string): Runtime {
    let runtime = this.#runtime.get(key);
    if (!runtime) {
      runtime = {
        status: { state: 'idle' },
        timer: undefined,
        inFlight: false,
        again: false,
        attempt: 0,
      };
      this.#runtime.set(key, runtime);
    }
    return runtime;
  }

  #cancel(runtime: Runtime): void {
    if (runtime.timer !== undefined) this.#clearTimer(runtime.timer);
    runtime.timer = undefined;
  }

  #set(key: string, status: SaveStatus): void {
    this.#run(key).status = status;
    for (const listener of [...this.#listeners]) listener(key);
  }

  async #send(key: string): Promise<void> {
    const runtime = this.#run(key);
    const draft = this.#drafts.get(key);
    if (!draft) return;
    if (runtime.inFlight) {
      runtime.again = true;
      return;
    }
    if (draft.text.trim() === '' || this.#invalid(draft.text)) return;
    this.#cancel(runtime);
    runtime.inFlight = true;
    if (runtime.status.state !== 'retrying') this.#set(key, { state: 'saving' });
    const sent = draft.text;
    try {
      await this.#deliver(key, draft, sent);
      runtime.attempt = 0;
    } catch (error) {
      this.#failed(key, runtime, error);
    } finally {
      runtime.inFlight = false;
    }
    if (runtime.again && this.#drafts.has(key)) {
      runtime.again = false;
      const state = runtime.status.state;
      if (state !== 'conflict' && state !== 'failed' && state !== 'retrying') await this.#send(key);
    }
  }

  async #deliver(key: string, draft: Draft, sent: string): Promise<void> {
    let note: Note;
    if (draft.noteId !== null && draft.version === null) {
      // The text was written without knowing the service's: compare before writing.
      const current = await this.#service.getNote(draft.noteId);
      this.#known.set(key, current);
      if (current.text !== sent) {
        this.#conflict(key, draft, current.text, current.version);
        return;
      }
      note = current;
    } else if (draft.noteId === null) {
      try {
        note = await this.#service.createNote(draft.slug, {
          text: sent,
          questionId: draft.questionId,
        });
      } catch (error) {
        const existing = existingId(error);
        if (existing === null) throw error;
        // The question has a note already (written elsewhere, or our earlier attempt
        // arrived and its answer did not): read it, then compare.
        draft.noteId = existing;
        draft.version = null;
        this.#store();
        return this.#deliver(key, draft, sent);
      }
    } else {
      try {
        note = await this.#service.updateNote(draft.noteId, {
          text: sent,
          version: draft.version!,
        });
      } catch (error) {
        if (error instanceof ServiceError && error.code === 'NOTE_CONFLICT') {
          const details = error.details as { text?: unknown; version?: unknown } | undefined;
          const theirs = typeof details?.text === 'string' ? details.text : '';
          const version = typeof details?.version === 'number' ? details.version : null;
          if (version === null) throw error;
          if (theirs === sent) {
            // Our own earlier attempt arrived and its answer was lost.
            draft.version = version;
            this.#acknowledged(key, draft, sent, null);
            return;
          }
          this.#conflict(key, draft, theirs, version);
          return;
        }
        if (error instanceof ServiceError && error.status === 404) {
          // Deleted elsewhere: what the learner wrote becomes a note again.
          draft.noteId = null;
          draft.version = null;
          this.#store();
          return this.#deliver(key, draft, sent);
        }
        throw error;
      }
    }
    this.#acknowledged(key, draft, sent, note);
  }

  #acknowledged(key: string, draft: Draft, sent: string, note: Note | null): void {
    if (note) {
      this.#known.set(key, note);
      draft.noteId = note.id;
      draft.version = note.version;
    }
    if (this.#drafts.get(key) === draft && draft.text === sent) {
      this.#drafts.delete(key);
      this.#store();
      this.#set(key, { state: 'saved' });
      return;
    }
    // Typed on while it travelled: the newer text goes on the new version, after the
    // pause that its last key started (or now, when that pause is already over).
    this.#store();
    const runtime = this.#run(key);
    if (runtime.timer === undefined) runtime.again = true;
  }

  #conflict(key: string, draft: Draft, theirs: string, version: number): void {
    this.#store();
    this.#set(key, { state: 'conflict', conflict: { mine: draft.text, theirs, version } });
  }

  #failed(key: string, runtime: Runtime, error: unknown): void {
    if (retriable(error)) {
      const pause = this.#backoffMs[Math.min(runtime.attempt, this.#backoffMs.length - 1)];
      runtime.attempt += 1;
      this.#set(key, { state: 'retrying' });
      this.#cancel(runtime);
      runtime.timer = this.#setTimer(() => {
        runtime.timer = undefined;
        void this.#send(key);
      }, pause);
      return;
    }
    runtime.attempt = 0;
    const message =
      error instanceof ServiceError && (error.status === 401 || error.code === 'DEVICE_REVOKED')
        ? 'sign in again to send it; it is kept on this device.'
        : error instanceof Error && error.message
          ? error.message
          : 'the service refused it.';
    this.#set(key, { state: 'failed', message });
  }

  #load(): Draft[] {
    let text: string | null = null;
    try {
      text = this.#storage?.getItem(this.#storageKey) ?? null;
    } catch {
      return [];
    }
    if (!text) return [];
    try {
      const value: unknown = JSON.parse(text);
      return Array.isArray(value) ? value.filter(isDraft) : [];
    } catch {
      return [];
    }
  }

  #store(): void {
    if (!this.#storage) return;
    try {
      if (this.#drafts.size === 0) this.#storage.removeItem(this.#storageKey);
      else this.#storage.setItem(this.#storageKey, JSON.stringify([...this.#drafts.values()]));
    } catch {
      // Full or refused storage: the drafts stay in memory for this page load.
    }
  }
}

function existingId(error: unknown): number | null {
  if (!(error instanceof ServiceError) || error.code !== 'NOTE_EXISTS') return null;
  const id = (error.details as { id?: unknown } | undefined)?.id;
  return typeof id === 'number' ? id : null;
}

/** Drafts kept for `account`, read without starting a saver (the sign-out question). */
export function unsentDrafts(storage: Storage | null, account: string): number {
  try {
    const text = storage?.getItem(DRAFTS_KEY_PREFIX + account);
    const value: unknown = text ? JSON.parse(text) : [];
    return Array.isArray(value) ? value.filter(isDraft).length : 0;
  } catch {
    return 0;
  }
}
