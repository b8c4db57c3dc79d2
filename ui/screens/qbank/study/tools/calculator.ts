// A basic four-function calculator, run one key at a time the way a desk calculator
// does: each operator applies to the result so far (2 + 3 × 4 = 20), a second operator
// in a row replaces the first, and = repeats nothing. Results are rounded to 12
// significant digits, so 0.1 + 0.2 shows 0.3 and not the binary float's tail.

export type Operator = '+' | '−' | '×' | '÷';

export interface CalcState {
  /** What the display shows. */
  display: string;
  /** The result so far, waiting for the operator's second number. */
  held: number | null;
  operator: Operator | null;
  /** The next digit starts a new number instead of extending the display. */
  fresh: boolean;
  /** The display holds an error message; any key starts over. */
  error: boolean;
  /** The unrounded value of a result on the display, so a chain keeps full precision. */
  exact: number | null;
}

export const divideByZeroText = 'Cannot divide by zero';
export const overflowText = 'Too large';
const maxDigits = 15;

export const initialCalc: CalcState = {
  display: '0',
  held: null,
  operator: null,
  fresh: true,
  error: false,
  exact: null,
};

const operatorKeys: Record<string, Operator> = {
  '+': '+',
  '-': '−',
  '−': '−',
  '*': '×',
  x: '×',
  X: '×',
  '×': '×',
  '/': '÷',
  '÷': '÷',
};

/** The calculator's name for a keyboard key, or null when the key is not one of its own. */
export function calcKey(key: string): string | null {
  if (/^[0-9]$/.test(key) || key === '.' || key === ',') return key === ',' ? '.' : key;
  if (key in operatorKeys) return operatorKeys[key];
  if (key === '=' || key === 'Enter') return '=';
  if (key === 'Backspace') return '⌫';
  if (key === 'Delete' || key === 'c' || key === 'C') return 'C';
  if (key === '%') return '%';
  if (key === 'n' || key === 'N' || key === '±') return '±';
  return null;
}

function format(value: number): string {
  if (!Number.isFinite(value)) return overflowText;
  const rounded = Number(value.toPrecision(12));
  if (Object.is(rounded, -0)) return '0';
  if (Math.abs(rounded) >= 1e15 || (rounded !== 0 && Math.abs(rounded) < 1e-9)) {
    return rounded.toExponential().replace('e+', 'e');
  }
  return String(rounded);
}

function apply(a: number, op: Operator, b: number): number | null {
  if (op === '+') return a + b;
  if (op === '−') return a - b;
  if (op === '×') return a * b;
  return b === 0 ? null : a / b;
}

const valueOf = (state: CalcState) => state.exact ?? Number(state.display);

function settle(state: CalcState): CalcState | { failed: string } {
  if (state.held === null || state.operator === null) return state;
  const result = apply(state.held, state.operator, valueOf(state));
  if (result === null) return { failed: divideByZeroText };
  const shown = format(result);
  if (shown === overflowText) return { failed: overflowText };
  return { ...state, display: shown, held: null, operator: null, exact: result };
}

function failed(message: string): CalcState {
  return { ...initialCalc, display: message, error: true };
}

/** The state after one calculator key (as named by `calcKey`); unknown keys change nothing. */
export function press(state: CalcState, key: string): CalcState {
  if (state.error) {
    if (key === 'C' || key === '⌫') return initialCalc;
    state = initialCalc;
  }
  if (/^[0-9]$/.test(key)) {
    if (state.fresh) return { ...state, display: key, fresh: false, exact: null };
    if (state.display.replace(/[-.]/g, '').length >= maxDigits) return state;
    return { ...state, display: state.display === '0' ? key : state.display + key };
  }
  if (key === '.') {
    if (state.fresh) return { ...state, display: '0.', fresh: false, exact: null };
    return state.display.includes('.') ? state : { ...state, display: state.display + '.' };
  }
  if (key === '⌫') {
    if (state.fresh) return state;
    const shorter = state.display.slice(0, -1);
    return { ...state, display: shorter === '' || shorter === '-' ? '0' : shorter };
  }
  if (key === 'C') return initialCalc;
  if (key === '±') {
    if (state.display === '0') return state;
    const display = state.display.startsWith('-') ? state.display.slice(1) : '-' + state.display;
    return { ...state, display, exact: state.exact === null ? null : -state.exact };
  }
  if (key === '%') {
    // A percentage of the number held: 200 + 10 % is 200 + 20; alone, 10 % is 0.1.
    const value = valueOf(state);
    const base = state.held !== null && (state.operator === '+' || state.operator === '−');
    const result = base ? (state.held! * value) / 100 : value / 100;
    return { ...state, display: format(result), fresh: true, exact: result };
  }
  if (key === '+' || key === '−' || key === '×' || key === '÷') {
    // Another operator straight after one only changes it.
    if (state.fresh && state.operator !== null) return { ...state, operator: key };
    const settled = settle(state);
    if ('failed' in settled) return failed(settled.failed);
    return { ...settled, held: valueOf(settled), operator: key, fresh: true };
  }
  if (key === '=') {
    const settled = settle(state);
    if ('failed' in settled) return failed(settled.failed);
    return { ...settled, fresh: true };
  }
  return state;
}

/** The state after each key of a sequence, for a line typed or pasted at once. */
export function pressAll(keys: Iterable<string>, state: CalcState = initialCalc): CalcState {
  for (const key of keys) {
    const name = calcKey(key);
    if (name) state = press(state, name);
  }
  return state;
}
