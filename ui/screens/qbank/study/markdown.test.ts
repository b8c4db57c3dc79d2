// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import { renderInline, renderMarkdown } from './markdown';

// What a hostile or careless bank file could carry.
const payloads = [
  '<script>alert(1)</script>',
  '<img src=x onerror="alert(1)">',
  '<svg onload="alert(1)"><circle r="1"/></svg>',
  '<a href="javascript:alert(1)">click</a>',
  '[click](javascript:alert(1))',
  '[click](JaVaScRiPt:alert(1))',
  '[click](&#106;avascript:alert(1))',
  '<a href="data:text/html,<script>alert(1)</script>">x</a>',
  '<iframe src="https://example.test"></iframe>',
  '<p onclick="alert(1)" style="color:red">text</p>',
  '<div onmouseover="alert(1)">hover</div>',
  '<form action="https://example.test"><input name=x></form>',
  '<style>body{display:none}</style>',
  '<math><mi xlink:href="javascript:alert(1)">x</mi></math>',
  '<object data="x.swf"></object>',
  '<body onload=alert(1)>',
  '<span data-x="1" id="stem">text</span>',
];

function parse(html: string): HTMLElement {
  const box = document.createElement('div');
  box.innerHTML = html;
  return box;
}

describe('Markdown sanitiser', () => {
  test.each(payloads)('%s', (payload) => {
    for (const html of [renderMarkdown(payload), renderInline(payload)]) {
      const box = parse(html);
      const all = [...box.querySelectorAll('*')];
      expect(
        box.querySelector('script, iframe, object, form, input, style, svg, math, img, div, body'),
      ).toBeNull();
      for (const el of all) {
        for (const attr of [...el.attributes]) {
          expect(attr.name, html).not.toMatch(/^on|^style$|^id$|^data-|^src$/i);
          if (attr.name === 'href') expect(attr.value, html).toMatch(/^https?:\/\//i);
        }
      }
      expect(html.toLowerCase()).not.toContain('javascript:');
    }
  });

  test('keeps what question text needs', () => {
    const html = renderMarkdown(
      '**Bold** and *italic*, H<sub>2</sub>O, Ca<sup>2+</sup>.\n\n' +
        '- one\n- two\n\n' +
        '| Lab | Value |\n|---|---|\n| Na | 128 mEq/L |\n\n' +
        'See [the guideline](https://example.test/g).',
    );
    const box = parse(html);
    expect(box.querySelector('strong')?.textContent).toBe('Bold');
    expect(box.querySelector('em')?.textContent).toBe('italic');
    expect(box.querySelector('sub')?.textContent).toBe('2');
    expect(box.querySelector('sup')?.textContent).toBe('2+');
    expect(box.querySelectorAll('li')).toHaveLength(2);
    expect(box.querySelector('td:last-child')?.textContent).toBe('128 mEq/L');
    const link = box.querySelector('a');
    expect(link?.getAttribute('href')).toBe('https://example.test/g');
    expect(link?.getAttribute('target')).toBe('_blank');
    expect(link?.getAttribute('rel')).toBe('noopener noreferrer');
  });

  test('an image stands as its alt text, escaped, and loads nothing', () => {
    const box = parse(renderMarkdown('![Chest X-ray <b>"PA"</b>](cxr-1.png)'));
    expect(box.querySelector('img')).toBeNull();
    expect(box.textContent).toContain('[Chest X-ray <b>"PA"</b>]');
    expect(box.querySelector('b')).toBeNull();
  });

  test('an option renders inline, without a paragraph', () => {
    expect(renderInline('*Furosemide*')).toBe('<em>Furosemide</em>');
    expect(renderMarkdown('')).toBe('');
  });
});
