// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import { renderCardMarkdown } from '../study/markdown';
import { cardFaces, cardSummary, clozeNumbers, parseCloze } from './cloze';

// The faces with the cloze marks written out, so a case reads as what the learner sees.
function faces(front: string, cloze: number | null, back = '') {
  const f = cardFaces({ front, back, cloze });
  const show = (s: string) =>
    s
      .replace(/\uE000/g, '<?')
      .replace(/\uE001/g, '<!')
      .replace(/\uE002/g, '>');
  return { front: show(f.front), back: show(f.back), extra: f.extra };
}

describe('cloze parsing', () => {
  test.each([
    ['no cloze', 'Plain text', []],
    ['one', 'A {{c1::loop}} diuretic', [1]],
    ['several, out of order and repeated', '{{c3::a}} {{c1::b}} {{c3::c}} {{c12::d}}', [1, 3, 12]],
    ['with a hint', '{{c2::furosemide::drug}}', [2]],
    ['nested', '{{c1::the {{c2::thick}} ascending limb}}', [1, 2]],
    ['braces inside', '{{c1::f(x) = {x}}} and {{c2::{}}}', [1, 2]],
    ['c0 is no cloze', '{{c0::x}}', []],
    ['one colon is no cloze', '{{c1:x}}', []],
    ['no number', '{{c::x}}', []],
    ['upper case C', '{{C1::x}}', []],
    ['never closed', 'a {{c1::open', []],
    ['a space inside the opening', '{{ c1::x}}', []],
    ['single braces', '{c1::x}', []],
  ])('%s', (_, text, numbers) => {
    expect(clozeNumbers(text)).toEqual(numbers);
  });

  test('what only looks like a cloze stays as written', () => {
    for (const text of ['{{c1:x}}', 'a {{c1::open', '{{c0::x}}', 'x}} {{', '{{c1::a::']) {
      expect(parseCloze(text)).toEqual([{ kind: 'text', text }]);
    }
  });

  test('a cloze keeps its braces, its hint and its nested clozes', () => {
    expect(parseCloze('Na {{c1::{K}::ion}}; {{c2::a {{c3::b}} c}}!')).toEqual([
      { kind: 'text', text: 'Na ' },
      { kind: 'cloze', n: 1, hint: 'ion', body: [{ kind: 'text', text: '{K}' }] },
      { kind: 'text', text: '; ' },
      {
        kind: 'cloze',
        n: 2,
        hint: null,
        body: [
          { kind: 'text', text: 'a ' },
          { kind: 'cloze', n: 3, hint: null, body: [{ kind: 'text', text: 'b' }] },
          { kind: 'text', text: ' c' },
        ],
      },
      { kind: 'text', text: '!' },
    ]);
  });
});

describe('card faces', () => {
  const note = '{{c1::Furosemide}} blocks {{c2::NKCC2::transporter}} in the {{c3::TAL}}';

  test.each([
    [1, '<?\\[…\\]> blocks NKCC2 in the TAL', '<!Furosemide> blocks NKCC2 in the TAL'],
    [
      2,
      'Furosemide blocks <?\\[transporter\\]> in the TAL',
      'Furosemide blocks <!NKCC2> in the TAL',
    ],
    [3, 'Furosemide blocks NKCC2 in the <?\\[…\\]>', 'Furosemide blocks NKCC2 in the <!TAL>'],
  ])('card %i hides its own cloze and shows the others', (n, front, back) => {
    expect(faces(note, n)).toEqual({ front, back, extra: null });
  });

  test('nested clozes: the outer card hides all of it, the inner one only its part', () => {
    const text = '{{c1::the {{c2::thick}} limb}}';
    expect(faces(text, 1)).toMatchObject({ front: '<?\\[…\\]>', back: '<!the thick limb>' });
    expect(faces(text, 2)).toMatchObject({
      front: 'the <?\\[…\\]> limb',
      back: 'the <!thick> limb',
    });
  });

  test('a plain card shows its front on both sides and its back beneath', () => {
    expect(faces('What does **NKCC2** carry?', null, 'Na, K, 2 Cl')).toEqual({
      front: 'What does **NKCC2** carry?',
      back: 'What does **NKCC2** carry?',
      extra: 'Na, K, 2 Cl',
    });
    expect(faces('Q', null, '  \n').extra).toBeNull();
  });

  test('marks typed into the text cannot open an emphasis of the app', () => {
    expect(faces('a\uE001b\uE002c {{c1::x}}', 1).front).toBe('abc <?\\[…\\]>');
  });

  test('drawn, the blank and the answer are the app’s own spans; a hint stays text', () => {
    const f = cardFaces({
      front: 'See {{c1::x::[site](https://evil.example) *b*}}',
      back: '',
      cloze: 1,
    });
    const front = document.createElement('div');
    front.innerHTML = renderCardMarkdown(f.front);
    expect(front.querySelector('.cloze-blank')?.textContent).toBe(
      '[[site](https://evil.example) *b*]',
    );
    expect(front.querySelector('a, em')).toBeNull();
    const back = document.createElement('div');
    back.innerHTML = renderCardMarkdown(f.back);
    expect(back.querySelector('.cloze-answer')?.textContent).toBe('x');
    // Written by an author, the same class is dropped.
    const forged = document.createElement('div');
    forged.innerHTML = renderCardMarkdown('<span class="cloze-answer">x</span>');
    expect(forged.querySelector('[class]')).toBeNull();
  });

  test('the list line is the front as asked, without Markdown', () => {
    expect(cardSummary({ front: '**Furosemide** blocks {{c1::NKCC2::what}}', cloze: 1 })).toBe(
      'Furosemide blocks [what]',
    );
    expect(cardSummary({ front: 'x'.repeat(200), cloze: null }, 10)).toBe('xxxxxxxxx…');
  });
});
