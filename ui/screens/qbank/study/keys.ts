// The question screen's keyboard: A–E or 1–5 choose, Enter submits, the left and
// right arrows or P and N move, M marks. Up and down stay with the radio group,
// which moves the choice with them natively.

import type { Letter } from '$core/study';

export type KeyAction =
  | { kind: 'choose'; letter: Letter }
  | { kind: 'submit' }
  | { kind: 'next' }
  | { kind: 'previous' }
  | { kind: 'mark' };

export interface KeyPress {
  key: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
  /** The tag name of the focused element, upper or lower case. */
  targetTag?: string;
  /** The focused element takes typing (a text field or an editable box). */
  targetEditable?: boolean;
}

const letters: readonly Letter[] = ['A', 'B', 'C', 'D', 'E'];

/**
 * The action for a key press, or null to leave the key to the page. `optionCount`
 * limits the letters to those the question has.
 */
export function keyAction(press: KeyPress, optionCount = 5): KeyAction | null {
  if (press.ctrlKey || press.altKey || press.metaKey || press.targetEditable) return null;
  const tag = (press.targetTag ?? '').toUpperCase();
  if (tag === 'TEXTAREA' || tag === 'SELECT') return null;
  const key = press.key;
  if (key === 'Enter') {
    // A focused button or link does its own thing with Enter.
    return tag === 'BUTTON' || tag === 'A' ? null : { kind: 'submit' };
  }
  if (key === 'ArrowRight') return { kind: 'next' };
  if (key === 'ArrowLeft') return { kind: 'previous' };
  if (key.length !== 1) return null;
  const upper = key.toUpperCase();
  if (upper === 'N') return { kind: 'next' };
  if (upper === 'P') return { kind: 'previous' };
  if (upper === 'M') return { kind: 'mark' };
  let index = letters.indexOf(upper as Letter);
  if (index < 0 && upper >= '1' && upper <= '5') index = Number(upper) - 1;
  if (index >= 0 && index < optionCount) return { kind: 'choose', letter: letters[index] };
  return null;
}

/**
 * Keys the window itself answers on every screen: the host zooms the whole window
 * (80 %–200 %, kept across starts) and the page never sees these presses.
 */
export const zoomKeys: readonly { keys: string; does: string }[] = [
  { keys: 'Ctrl + +', does: 'Zoom in' },
  { keys: 'Ctrl + −', does: 'Zoom out' },
  { keys: 'Ctrl + 0', does: 'Back to 100 %' },
];
