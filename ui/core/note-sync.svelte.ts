// The page's one note saver, for the signed-in account, and a reactive view of it for
// the screens. Drafts left from an earlier run are sent as soon as an account is known,
// again whenever the page comes back online, and everything is sent at once as the page
// goes away.

import { NoteSaver, unsentDrafts, type NoteBase, type SaveStatus } from './note-saver';
import * as notes from './notes';
import { session } from './session';

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

class NoteSync {
  #tick = $state(0);
  #saver: NoteSaver | null = null;
  #account: string | null = null;
  #unsubscribe: (() => void) | null = null;
  #listening = false;

  /** Starts (or stops) saving for `account`; null when no one is signed in. */
  use(account: string | null): void {
    if (account === this.#account) return;
    this.#unsubscribe?.();
    this.#saver?.dispose();
    this.#saver = null;
    this.#unsubscribe = null;
    this.#account = account;
    if (account !== null) {
      const saver = new NoteSaver({ service: notes, account, storage: storage() });
      this.#saver = saver;
      this.#unsubscribe = saver.subscribe(() => this.#tick++);
      this.#listen();
      void saver.flushAll();
    }
    this.#tick++;
  }

  /** The saver of the account signed in now, started if it was not yet. */
  ensure(): NoteSaver | null {
    const user = session.authenticated ? session.user : null;
    this.use(user ? user.username : null);
    return this.#saver;
  }

  get saver(): NoteSaver | null {
    void this.#tick;
    return this.#saver;
  }

  status(key: string): SaveStatus {
    void this.#tick;
    return this.#saver?.status(key) ?? { state: 'idle' };
  }

  /** Notes of `account` that the service does not have yet, also with no saver running. */
  unsentFor(account: string): number {
    void this.#tick;
    if (account === this.#account && this.#saver) return this.#saver.unsent;
    return unsentDrafts(storage(), account);
  }

  edit(key: string, base: NoteBase, text: string): void {
    this.#saver?.edit(key, base, text);
  }

  flush(key: string): void {
    void this.#saver?.flush(key);
  }

  #listen(): void {
    if (this.#listening || typeof window === 'undefined') return;
    this.#listening = true;
    window.addEventListener('pagehide', () => void this.#saver?.flushAll());
    window.addEventListener('online', () => void this.#saver?.flushAll());
  }
}

export const noteSync = new NoteSync();
