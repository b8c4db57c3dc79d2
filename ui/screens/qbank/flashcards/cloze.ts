// Cloze deletions in a card's front: `{{c1::text}}` or `{{c1::text::hint}}`. A note with
// clozes 1 and 2 is two cards; the card for N hides cloze N as "[…]" (or "[hint]") and
// shows every other cloze as its text; its back shows the whole text with cloze N
// emphasised. The service counts the numbers; how a side reads is decided here.
//
// A cloze may hold braces of its own ("{{c1::f(x) = {x}}}") and other clozes
// ("{{c1::the {{c2::loop}} of Henle}}"). What only looks like one (no number, c0, a single
// colon, never closed) stays text as it was written.

import { CLOZE_ANSWER, CLOZE_BLANK, CLOZE_END } from '../study/markdown';

export type Segment =
  | { kind: 'text'; text: string }
  | { kind: 'cloze'; n: number; hint: string | null; body: Segment[] };

const OPEN = /^\{\{c(\d+)::/;

interface Parsed {
  body: Segment[];
  hint: string | null;
  /** Index just past the closing "}}". */
  end: number;
}

function pushText(into: Segment[], text: string): void {
  if (text === '') return;
  const last = into.at(-1);
  if (last?.kind === 'text') last.text += text;
  else into.push({ kind: 'text', text });
}

// The body of a cloze whose "{{cN::" ends just before `start`; null when it never closes.
function parseBody(text: string, start: number): Parsed | null {
  const body: Segment[] = [];
  let depth = 0;
  let i = start;
  let run = '';
  while (i < text.length) {
    const open = depth === 0 ? cloze(text, i) : null;
    if (open) {
      pushText(body, run);
      run = '';
      body.push(open.segment);
      i = open.end;
      continue;
    }
    const c = text[i];
    if (c === '{') {
      depth += 1;
    } else if (c === '}' && depth > 0) {
      depth -= 1;
    } else if (depth === 0 && text.startsWith('}}', i)) {
      pushText(body, run);
      return { body, hint: null, end: i + 2 };
    } else if (depth === 0 && text.startsWith('::', i)) {
      // The hint runs to the closing braces; it is plain text.
      const close = text.indexOf('}}', i + 2);
      if (close < 0) return null;
      pushText(body, run);
      return { body, hint: text.slice(i + 2, close), end: close + 2 };
    }
    run += c;
    i += 1;
  }
  return null;
}

function cloze(text: string, at: number): { segment: Segment; end: number } | null {
  if (!text.startsWith('{{c', at)) return null;
  const match = OPEN.exec(text.slice(at, at + 16));
  if (!match) return null;
  const n = Number(match[1]);
  if (!Number.isSafeInteger(n) || n < 1) return null;
  const parsed = parseBody(text, at + match[0].length);
  if (!parsed) return null;
  return { segment: { kind: 'cloze', n, hint: parsed.hint, body: parsed.body }, end: parsed.end };
}

/** The text as plain runs and clozes, nested ones inside their outer cloze. */
export function parseCloze(text: string): Segment[] {
  const out: Segment[] = [];
  let run = '';
  let i = 0;
  while (i < text.length) {
    const found = text[i] === '{' ? cloze(text, i) : null;
    if (found) {
      pushText(out, run);
      run = '';
      out.push(found.segment);
      i = found.end;
    } else {
      run += text[i];
      i += 1;
    }
  }
  pushText(out, run);
  return out;
}

/** The cloze numbers of a text, ascending, each once: one card for each. */
export function clozeNumbers(text: string): number[] {
  const found = new Set<number>();
  const walk = (segments: Segment[]) => {
    for (const s of segments) {
      if (s.kind === 'cloze') {
        found.add(s.n);
        walk(s.body);
      }
    }
  };
  walk(parseCloze(text));
  return [...found].sort((a, b) => a - b);
}

const MARKS = /[\uE000-\uE002]/g;

// A hint is shown as written: no punctuation in it may start a link, an address, an
// entity or emphasis, so every ASCII punctuation mark is escaped.
function literal(text: string): string {
  return text.replace(/[!-/:-@[-`{-~]/g, '\\$&');
}

function render(segments: Segment[], n: number | null, reveal: boolean): string {
  let out = '';
  for (const s of segments) {
    if (s.kind === 'text') out += s.text;
    else if (s.n !== n) out += render(s.body, n, reveal);
    else if (reveal) out += CLOZE_ANSWER + render(s.body, n, reveal) + CLOZE_END;
    else out += CLOZE_BLANK + literal(`[${s.hint ?? '…'}]`) + CLOZE_END;
  }
  return out;
}

/** What a card shows: `front` before the answer, `back` with it, `extra` beneath the back. */
export interface CardFaces {
  front: string;
  back: string;
  extra: string | null;
}

/**
 * A card's sides as Markdown, its clozes marked for `renderCardMarkdown`. A plain card
 * shows its front on both sides and its back beneath; a cloze card's back is the
 * note's back text, shown beneath the revealed front.
 */
export function cardFaces(card: { front: string; back: string; cloze: number | null }): CardFaces {
  const segments = parseCloze(card.front.replace(MARKS, ''));
  const back = card.back.replace(MARKS, '');
  const extra = back.trim() === '' ? null : back;
  return {
    front: render(segments, card.cloze, false),
    back: render(segments, card.cloze, true),
    extra,
  };
}

/** One line of a card for lists: the front as asked, Markdown and cloze marks dropped. */
export function cardSummary(card: { front: string; cloze: number | null }, max = 140): string {
  const text = render(parseCloze(card.front.replace(MARKS, '')), card.cloze, false)
    .replace(/\\(.)/g, '$1')
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '[$1]')
    .replace(/[*_`#>]/g, '')
    .replace(MARKS, '')
    .replace(/\s+/g, ' ')
    .trim();
  return text.length > max ? `${text.slice(0, max - 1)}…` : text;
}
