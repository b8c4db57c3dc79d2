import { describe, expect, test } from 'vitest';
import { keyAction, keyHelp, toolKeyAction, type KeyPress } from './keys';

describe('question keyboard', () => {
  test.each<[string, KeyPress, ReturnType<typeof keyAction>]>([
    ['a letter chooses', { key: 'c' }, { kind: 'choose', letter: 'C' }],
    ['a capital letter chooses', { key: 'E' }, { kind: 'choose', letter: 'E' }],
    ['a digit chooses', { key: '1' }, { kind: 'choose', letter: 'A' }],
    ['5 is E', { key: '5' }, { kind: 'choose', letter: 'E' }],
    ['Enter submits', { key: 'Enter', targetTag: 'INPUT' }, { kind: 'submit' }],
    ['right arrow moves on', { key: 'ArrowRight' }, { kind: 'next' }],
    ['N moves on', { key: 'n' }, { kind: 'next' }],
    ['left arrow moves back', { key: 'ArrowLeft' }, { kind: 'previous' }],
    ['P moves back', { key: 'P' }, { kind: 'previous' }],
    ['M marks', { key: 'm' }, { kind: 'mark' }],
    // Left to the page:
    ['up stays with the radio group', { key: 'ArrowUp' }, null],
    ['6 is no option', { key: '6' }, null],
    ['F is no option', { key: 'f' }, null],
    ['0 is no option', { key: '0' }, null],
    ['Enter on a button presses the button', { key: 'Enter', targetTag: 'button' }, null],
    ['Enter on a link follows it', { key: 'Enter', targetTag: 'A' }, null],
    ['typing in a field', { key: 'a', targetEditable: true }, null],
    ['a text area', { key: 'n', targetTag: 'TEXTAREA' }, null],
    ['Ctrl+C copies', { key: 'c', ctrlKey: true }, null],
    ['Alt+Left is the back gesture', { key: 'ArrowLeft', altKey: true }, null],
    ['Meta+M', { key: 'm', metaKey: true }, null],
    ['Tab moves focus', { key: 'Tab' }, null],
  ])('%s', (_, press, action) => {
    expect(keyAction(press)).toEqual(action);
  });

  test('letters beyond the options of a question do nothing', () => {
    expect(keyAction({ key: 'd' }, 4)).toEqual({ kind: 'choose', letter: 'D' });
    expect(keyAction({ key: 'e' }, 4)).toBeNull();
    expect(keyAction({ key: '5' }, 4)).toBeNull();
  });
});

describe('tool keys', () => {
  test.each<[string, KeyPress, ReturnType<typeof toolKeyAction>]>([
    ['L opens the lab values', { key: 'l' }, { kind: 'open', tool: 'labs' }],
    ['K opens the calculator', { key: 'K' }, { kind: 'open', tool: 'calculator' }],
    ['? opens the keys', { key: '?' }, { kind: 'open', tool: 'keys' }],
    ['H highlights', { key: 'h', targetTag: 'INPUT' }, { kind: 'highlight' }],
    ['typing L in the lab search', { key: 'l', targetEditable: true }, null],
    ['Ctrl+L', { key: 'l', ctrlKey: true }, null],
    ['an answer key', { key: 'a' }, null],
  ])('%s', (_, press, action) => {
    expect(toolKeyAction(press)).toEqual(action);
  });

  test('no key both answers and opens a tool, and the help names every key that acts', () => {
    const listed = keyHelp.flatMap((g) => g.entries.flatMap((e) => e.keys)).join(' ');
    for (const code of Array.from({ length: 95 }, (_, i) => String.fromCharCode(32 + i))) {
      const answer = keyAction({ key: code });
      const tool = toolKeyAction({ key: code });
      expect(answer && tool, code).toBeFalsy();
      if (tool && code !== '?') expect(listed, code).toContain(code.toUpperCase());
    }
  });
});
