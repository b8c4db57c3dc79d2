import { describe, expect, test } from 'vitest';
import { keyAction, type KeyPress } from './keys';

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
