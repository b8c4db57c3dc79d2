// The highlights of a test's items as the learner changes them: shown at once, sent to
// the service whole, and taken back with a message when the service refuses. A newer
// change of the same item wins over the answer to an older one still on its way.

import type { HighlightRange } from '$core/study';
import { errorText } from '../format';
import { normalise } from './highlights';

export interface HighlightService {
  setHighlights(
    id: string,
    n: number,
    ranges: HighlightRange[],
  ): Promise<{ n: number; highlights: HighlightRange[] }>;
}

export class HighlightStore {
  #changed = $state<Record<number, HighlightRange[]>>({});
  #sent: Record<number, number> = {};
  /** The last change that failed, with the item it was for. */
  error = $state<{ n: number; message: string } | null>(null);

  constructor(
    private readonly testId: string,
    private readonly service: HighlightService,
  ) {}

  /** The item's highlights: the learner's latest, or the service's when untouched. */
  of(item: { n: number; highlights?: HighlightRange[] }): HighlightRange[] {
    return this.#changed[item.n] ?? item.highlights ?? [];
  }

  async set(
    item: { n: number; highlights?: HighlightRange[] },
    ranges: HighlightRange[],
  ): Promise<void> {
    const n = item.n;
    const before = this.of(item);
    const wanted = normalise(ranges);
    this.#changed[n] = wanted;
    if (this.error?.n === n) this.error = null;
    const ticket = (this.#sent[n] ?? 0) + 1;
    this.#sent[n] = ticket;
    try {
      const stored = await this.service.setHighlights(this.testId, n, wanted);
      if (this.#sent[n] === ticket) this.#changed[n] = stored.highlights;
    } catch (e) {
      if (this.#sent[n] !== ticket) return;
      this.#changed[n] = before;
      this.error = { n, message: errorText(e, 'Could not save the highlight. Try again.') };
    }
  }
}
