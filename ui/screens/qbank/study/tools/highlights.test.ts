// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import { renderMarkdown } from '../markdown';
import {
  addRange,
  highlightHtml,
  normalise,
  removeAt,
  selectionRange,
  toggleRange,
  shownText,
  textOffset,
} from './highlights';

const r = (start: number, end: number) => ({ start, end });

function marked(html: string): string[] {
  const template = document.createElement('template');
  template.innerHTML = html;
  return [...template.content.querySelectorAll('mark')].map((m) => m.textContent ?? '');
}

function joinedMarks(html: string): string[] {
  // Marks of one range that cross element borders, read back as one piece each.
  const template = document.createElement('template');
  template.innerHTML = html;
  const pieces = new Map<string, string>();
  for (const mark of template.content.querySelectorAll<HTMLElement>('mark')) {
    const key = `${mark.dataset.start}-${mark.dataset.end}`;
    pieces.set(key, (pieces.get(key) ?? '') + mark.textContent);
  }
  return [...pieces.values()];
}

describe('highlight ranges', () => {
  test.each([
    ['overlapping', [r(2, 6), r(4, 9)], [r(2, 9)]],
    ['touching', [r(0, 3), r(3, 5)], [r(0, 5)]],
    ['one inside another', [r(1, 10), r(3, 4)], [r(1, 10)]],
    ['apart, out of order', [r(8, 9), r(0, 2)], [r(0, 2), r(8, 9)]],
    ['empty and reversed dropped', [r(4, 4), r(6, 5), r(1, 2)], [r(1, 2)]],
  ])('%s', (_, given, expected) => {
    expect(normalise(given)).toEqual(expected);
  });

  test('adding joins with what is there; removing takes only the range clicked', () => {
    let ranges = addRange([], r(5, 10));
    ranges = addRange(ranges, r(20, 25));
    ranges = addRange(ranges, r(8, 12));
    expect(ranges).toEqual([r(5, 12), r(20, 25)]);
    expect(removeAt(ranges, 11)).toEqual([r(20, 25)]);
    expect(removeAt(ranges, 12)).toEqual(ranges); // end is not inside
    expect(removeAt(ranges, 15)).toEqual(ranges);
    // Selecting inside a highlight and highlighting again takes it away; across, adds.
    expect(toggleRange(ranges, r(6, 8))).toEqual([r(20, 25)]);
    expect(toggleRange(ranges, r(10, 21))).toEqual([r(5, 25)]);
  });
});

describe('drawing highlights in rendered Markdown', () => {
  test('ranges count the shown text, so markup neither splits nor shifts them', () => {
    const html = renderMarkdown('Hemoglobin is **9.1 g/dL** and *LDH* 780 U/L.');
    const text = shownText(template(html));
    expect(text.trimEnd()).toBe('Hemoglobin is 9.1 g/dL and LDH 780 U/L.');
    const start = text.indexOf('9.1');
    const end = text.indexOf('LDH') + 3;
    const drawn = highlightHtml(html, [r(start, end)]);
    expect(joinedMarks(drawn)).toEqual(['9.1 g/dL and LDH']);
    // The markup is still there around the marks, and the text unchanged.
    expect(drawn).toContain('<strong>');
    expect(drawn).toContain('<em>');
    expect(shownText(template(drawn))).toBe(text);
  });

  test('text that looks like markup is text: escaped, counted as shown and never made live', () => {
    const html = renderMarkdown('Shown as is: &lt;b onclick=x&gt; and 5 &lt; 7 &amp; 8');
    const text = shownText(template(html));
    expect(text.trimEnd()).toBe('Shown as is: <b onclick=x> and 5 < 7 & 8');
    const start = text.indexOf('<b');
    const drawn = highlightHtml(html, [r(start, start + '<b onclick=x>'.length)]);
    expect(marked(drawn)).toEqual(['<b onclick=x>']);
    const back = template(drawn);
    expect(back.querySelector('b')).toBeNull();
    expect(back.querySelector('[onclick]')).toBeNull();
  });

  test('image placeholders are not counted, so loading an image moves nothing', () => {
    const missing = renderMarkdown('Before ![an X-ray](xray.png) after', () => ({
      state: 'failed',
    }));
    const plain = renderMarkdown('Before after');
    expect(shownText(template(missing))).toBe(shownText(template(plain)).replace(' ', '  '));
    const drawn = highlightHtml(missing, [r(8, 13)]);
    expect(marked(drawn)).toEqual(['after']);
  });

  test('ranges past the text are cut to it, and none leaves the html as it was', () => {
    const html = renderMarkdown('Short stem.');
    expect(marked(highlightHtml(html, [r(6, 500)]))).toEqual(['stem.']);
    expect(highlightHtml(html, [])).toBe(html);
  });

  test('a selection across markup gives the range of the shown text', () => {
    document.body.innerHTML = renderMarkdown('Give **potassium** chloride slowly.');
    const root = document.body.firstElementChild!;
    const strong = root.querySelector('strong')!;
    const selection = window.getSelection()!;
    const range = document.createRange();
    range.setStart(strong.firstChild!, 3); // "as|sium"
    range.setEnd(root.lastChild!, 9); // " chloride|"
    selection.removeAllRanges();
    selection.addRange(range);
    const text = shownText(root);
    const found = selectionRange(root, selection)!;
    expect(text.slice(found.start, found.end)).toBe('assium chloride');
    // A position between elements counts the text before it.
    expect(textOffset(root, root, 0)).toBe(0);
    expect(textOffset(root, root, root.childNodes.length)).toBe(text.length);
    expect(textOffset(root, document.head, 0)).toBeNull();
    selection.removeAllRanges();
    expect(selectionRange(root, selection)).toBeNull();
  });
});

function template(html: string): DocumentFragment {
  const t = document.createElement('template');
  t.innerHTML = html;
  return t.content;
}
