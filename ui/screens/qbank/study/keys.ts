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

// Every key of the test screen, as the keyboard help ("?") lists them. Each feature adds
// its own group here; the help shows them all, in this order.

export interface KeyHelpEntry {
  /** The keys, each as written on the key cap. */
  keys: string[];
  does: string;
}

export interface KeyHelpGroup {
  title: string;
  entries: KeyHelpEntry[];
}

export const answerKeys: KeyHelpGroup = {
  title: 'Answering and moving',
  entries: [
    { keys: ['A–E', '1–5'], does: 'Choose an option' },
    { keys: ['Enter'], does: 'Submit the chosen option (tutor mode)' },
    { keys: ['←', 'P'], does: 'Previous question' },
    { keys: ['→', 'N'], does: 'Next question' },
    { keys: ['M'], does: 'Mark or unmark the question' },
    { keys: ['Right-click'], does: 'Strike an option out, or back in' },
  ],
};

export type ToolName = 'labs' | 'calculator' | 'keys';
export type ToolAction = { kind: 'open'; tool: ToolName } | { kind: 'highlight' };

export const toolKeys: KeyHelpGroup = {
  title: 'Tools',
  entries: [
    { keys: ['L'], does: 'Open or close the lab values' },
    { keys: ['K'], does: 'Open or close the calculator' },
    { keys: ['H'], does: 'Highlight the text selected in the question' },
    { keys: ['?'], does: 'Open or close this list of keys' },
    { keys: ['Esc'], does: 'Close the open tool' },
  ],
};

export const calculatorKeys: KeyHelpGroup = {
  title: 'In the calculator',
  entries: [
    { keys: ['0–9', '.'], does: 'Type a number' },
    { keys: ['+', '-', '*', '/'], does: 'Add, subtract, multiply, divide' },
    { keys: ['Enter', '='], does: 'Show the result' },
    { keys: ['%'], does: 'Percent' },
    { keys: ['Backspace'], does: 'Delete the last digit' },
    { keys: ['C', 'Delete'], does: 'Clear' },
  ],
};

/**
 * Keys the window itself answers on every screen: the host zooms the whole window
 * (80 %–200 %, kept across starts) and the page never sees these presses.
 */
export const zoomKeys: KeyHelpGroup = {
  title: 'Zoom (every screen)',
  entries: [
    { keys: ['Ctrl + +'], does: 'Zoom in' },
    { keys: ['Ctrl + −'], does: 'Zoom out' },
    { keys: ['Ctrl + 0'], does: 'Back to 100 %' },
  ],
};

export const keyHelp: KeyHelpGroup[] = [answerKeys, toolKeys, calculatorKeys, zoomKeys];

/**
 * The tool for a key press outside a text field, or null to leave the key alone. The
 * answer keys (A–E, 1–5, N, P, M) never name a tool.
 */
export function toolKeyAction(press: KeyPress): ToolAction | null {
  if (press.ctrlKey || press.altKey || press.metaKey || press.targetEditable) return null;
  const tag = (press.targetTag ?? '').toUpperCase();
  if (tag === 'TEXTAREA' || tag === 'SELECT') return null;
  if (press.key === '?') return { kind: 'open', tool: 'keys' };
  const upper = press.key.length === 1 ? press.key.toUpperCase() : '';
  if (upper === 'L') return { kind: 'open', tool: 'labs' };
  if (upper === 'K') return { kind: 'open', tool: 'calculator' };
  if (upper === 'H') return { kind: 'highlight' };
  return null;
}
