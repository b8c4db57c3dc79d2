import { describe, expect, test } from 'vitest';
import { calcKey, divideByZeroText, initialCalc, press, pressAll } from './calculator';

describe('calculator', () => {
  // Keys as typed on a keyboard; the display after the last one.
  test.each([
    ['', '0'],
    ['12+7=', '19'],
    ['9-12=', '-3'],
    ['6*7=', '42'],
    ['7/2=', '3.5'],
    ['2+3*4=', '20'], // each operator applies to the result so far
    ['2+*3=', '6'], // a second operator replaces the first
    ['0.1+0.2=', '0.3'],
    ['1/3=', '0.333333333333'],
    ['1/3*3=', '1'],
    ['..5+.5=', '1'], // a second point is ignored
    ['007=', '7'],
    ['5/0=', divideByZeroText],
    ['5/0=4+1=', '5'], // a key after an error starts over
    ['123\b\b9=', '19'], // Backspace
    ['45c', '0'],
    ['5n+2=', '-3'], // sign change
    ['200+10%=', '220'], // percent of the number held
    ['50%', '0.5'],
    ['50%3', '3'], // a result is replaced by the next number
    ['2=3', '3'],
    ['10-', '10'], // the operator waits for its second number
    ['3*=', '9'], // … or takes the same one again
    ['1,5*2=', '3'], // a comma is a decimal point
    ['99999999*99999999=', '9.99999980000e15'.replace(/0+e/, 'e')],
    ['1234567890123456789', '123456789012345'], // at most 15 digits
    ['0.000001*0.000001=', '1e-12'],
  ])('%j shows %s', (typed, shown) => {
    const keys = [...typed].map((c) => (c === '\b' ? 'Backspace' : c));
    expect(pressAll(keys).display).toBe(shown);
  });

  test('Enter and = both give the result; unknown keys are not the calculator’s', () => {
    expect(pressAll(['4', '+', '4', 'Enter']).display).toBe('8');
    for (const key of ['Escape', 'a', 'Tab', 'ArrowUp', ' ']) expect(calcKey(key)).toBeNull();
    expect(press(initialCalc, 'nonsense')).toEqual(initialCalc);
  });
});
