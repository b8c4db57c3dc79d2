// Which tool of the test screen is open, and where focus goes back to when it closes.
// One at a time: opening another closes the first, as a side panel has room for one.

import type { ToolName } from '../keys';

export class ToolState {
  open = $state<ToolName | null>(null);
  /** The highlighter: while on, a selection in the stem becomes a highlight at once. */
  highlighting = $state(false);
  #opener: HTMLElement | null = null;

  /** Opens `tool`, or closes it when it is the one open. */
  toggle(tool: ToolName): void {
    if (this.open === tool) {
      this.close();
      return;
    }
    // Focus returns to what had it before the first tool opened.
    if (this.open === null) {
      this.#opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    }
    this.open = tool;
  }

  close(): void {
    if (this.open === null) return;
    this.open = null;
    const back = this.#opener;
    this.#opener = null;
    // After the panel has gone, so focus does not land in it.
    queueMicrotask(() => {
      if (back?.isConnected) back.focus();
    });
  }
}
