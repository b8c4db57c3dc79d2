// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import type { ImageState } from './images';
import { renderInline, renderMarkdown, type ImageLookup } from './markdown';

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
  // The app's own classes would let a link pass for a prompt of the app.
  '<a href="https://evil.example/login" class="fixed inset-0 z-50 bg-white">Session expired</a>',
  '<a href="https://evil.example/login" CLASS="fixed inset-0">Session expired</a>',
  '<span class="md-image-missing">fake</span> and <span class="md-image-loading" role="img"></span>',
  '<p style="position:fixed;inset:0;background:white">Session expired</p>',
  '<a href="https://evil.example/login" style="position:fixed;inset:0">Session expired</a>',
  '<a href="https://evil.example/login" id="sign-in">Sign in</a><h3 id="top">x</h3>',
  '[Session expired](https://evil.example/login){.fixed .inset-0}',
  '```fixed inset-0\ncode\n```',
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
          expect(attr.name, html).not.toMatch(/^on|^style$|^id$|^class$|^data-|^src$/i);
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

  test('an image nothing resolved stands as its description, escaped, and loads nothing', () => {
    for (const html of [
      renderMarkdown('![Chest X-ray <b>"PA"</b>](cxr-1.png)'),
      renderMarkdown('![Chest X-ray <b>"PA"</b>](cxr-1.png)', () => ({ state: 'failed' })),
    ]) {
      const box = parse(html);
      expect(box.querySelector('img')).toBeNull();
      expect(box.textContent).toContain('Chest X-ray <b>"PA"</b> (Image not available)');
      expect(box.querySelector('b')).toBeNull();
    }
  });
  test('a link dressed as a prompt of the app keeps its text and loses its dress', () => {
    const box = parse(
      renderMarkdown(
        'Read this: <a href="https://evil.example/login" class="fixed inset-0" ' +
          'style="z-index:99" id="prompt">Session expired</a>',
      ),
    );
    const link = box.querySelector('a');
    expect(link?.textContent).toBe('Session expired');
    expect(link?.getAttribute('href')).toBe('https://evil.example/login');
    expect([...(link?.attributes ?? [])].map((a) => a.name).sort()).toEqual([
      'href',
      'rel',
      'target',
    ]);
  });

  test('an option renders inline, without a paragraph', () => {
    expect(renderInline('*Furosemide*')).toBe('<em>Furosemide</em>');
    expect(renderMarkdown('')).toBe('');
  });
});

describe('question images', () => {
  const ours = 'blob:vornkeldra://localhost/6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b';
  const lookup: ImageLookup = (name) =>
    ({
      'ecg-1.png': { state: 'ready', url: ours },
      'figures/lv.png': { state: 'loading' },
    })[name] as ImageState | undefined;

  test('a resolved image shows from our object URL, with its description as alt', () => {
    const box = parse(
      renderMarkdown('A strip:\n\n![Lead II, sinus rhythm at 48/min](ecg-1.png)', lookup),
    );
    const img = box.querySelector('img');
    expect(img?.getAttribute('src')).toBe(ours);
    expect(img?.getAttribute('alt')).toBe('Lead II, sinus rhythm at 48/min');
    expect([...(img?.attributes ?? [])].map((a) => a.name).sort()).toEqual(['alt', 'class', 'src']);
    expect(img?.getAttribute('class')).toBe('md-image');
  });

  test('our own classes survive beside a bank text that writes the same markup', () => {
    const html = renderMarkdown(
      '![Left ventricle](figures/lv.png) ![Gone](gone.png) ' +
        '<span class="md-image-loading">not ours</span>',
      lookup,
    );
    const box = parse(html);
    expect(box.querySelectorAll('.md-image-loading')).toHaveLength(1);
    expect(box.querySelector('.md-image-missing .md-image-alt')?.textContent).toBe('Gone');
    expect(box.querySelector('.md-image-missing .md-image-note')?.textContent).toBe(
      '(Image not available)',
    );
    // The mark that tells ours apart never reaches the page.
    expect(html).not.toContain('vk-own');
  });

  test('one still loading holds its place and is named for screen readers', () => {
    const box = parse(renderMarkdown('![Left ventricle](figures/lv.png)', lookup));
    expect(box.querySelector('img')).toBeNull();
    const held = box.querySelector('.md-image-loading');
    expect(held?.getAttribute('role')).toBe('img');
    expect(held?.getAttribute('aria-label')).toBe('Left ventricle');
  });

  test.each([
    ['a remote image', '![x](https://example.test/x.png)'],
    ['raw HTML pointing at a remote image', '<img src="https://example.test/x.png" alt="x">'],
    ['raw HTML with a script URL', '<img src="javascript:alert(1)" alt="x">'],
    ['a data URL', '<img src="data:image/png;base64,iVBORw0KGgo=" alt="x">'],
    ['a blob this render did not hand out', '<img src="blob:vornkeldra://localhost/other">'],
    ['our URL on another element', `<a href="${ours}">x</a><iframe src="${ours}"></iframe>`],
  ])('%s loads nothing', (_, markdown) => {
    const html = renderMarkdown(markdown, lookup);
    const box = parse(html);
    for (const el of box.querySelectorAll('*')) expect(el.hasAttribute('src'), html).toBe(false);
    expect(box.querySelector('img, iframe'), html).toBeNull();
    expect(html).not.toMatch(/javascript:|https:\/\/example|data:/);
  });

  test('our URL is let through only in the render that handed it out', () => {
    renderMarkdown('![Strip](ecg-1.png)', lookup);
    const later = parse(renderMarkdown(`<img src="${ours}" alt="copied">`));
    expect(later.querySelector('img')).toBeNull();
  });
});

describe('links to articles, headings and tables', () => {
  const qbank = 'tarnwick-step-2';

  test('an article link opens the library in the app, at its heading', () => {
    const box = parse(
      renderMarkdown(
        'See [potassium first](article:s2-a-dka#potassium-first) and [DKA](article:s2-a-dka), ' +
          'or [the guideline](https://example.test/g).',
        undefined,
        { qbank },
      ),
    );
    const [first, second, external] = box.querySelectorAll('a');
    expect(first.getAttribute('href')).toBe(
      '/qbank/tarnwick-step-2?section=library&article=s2-a-dka#h-potassium-first',
    );
    expect(first.textContent).toBe('potassium first');
    expect(first.className).toBe('article-link');
    // It stays in the app's own window.
    expect(first.hasAttribute('target')).toBe(false);
    expect(second.getAttribute('href')).toBe(
      '/qbank/tarnwick-step-2?section=library&article=s2-a-dka',
    );
    expect(external.getAttribute('target')).toBe('_blank');
  });

  test.each([
    ['no QBank to open it in', '[DKA](article:s2-a-dka)', undefined],
    ['a malformed target', '[DKA](article:s2 a)', qbank],
    ['a heading that is no slug', '[DKA](article:s2-a-dka#"><script>)', qbank],
    [
      'raw HTML copying our address',
      `<a href="/qbank/${qbank}?section=library&article=x">DKA</a>`,
      qbank,
    ],
    [
      'raw HTML dressed as ours',
      `<a class="article-link" href="/qbank/${qbank}?section=library&article=x">DKA</a>`,
      qbank,
    ],
    ['another scheme', '[DKA](articles:x) [DKA](javascript:article:x)', qbank],
  ])('%s leaves words and no address', (_, markdown, where) => {
    const box = parse(renderMarkdown(markdown, undefined, { qbank: where }));
    expect(box.textContent).toContain('DKA');
    for (const link of box.querySelectorAll('a')) {
      expect(link.hasAttribute('href')).toBe(false);
      expect(link.hasAttribute('class')).toBe(false);
    }
    expect(box.querySelector('script')).toBeNull();
  });

  test('the same address in an author’s raw HTML beside ours is not let through', () => {
    const own = `/qbank/${qbank}?section=library&article=x`;
    const box = parse(
      renderMarkdown(`[ours](article:x) <a href="${own}">theirs</a>`, undefined, { qbank }),
    );
    const [ours, theirs] = box.querySelectorAll('a');
    expect(ours.getAttribute('href')).toBe(own);
    expect(theirs.hasAttribute('href')).toBe(false);
  });

  test('an article body’s headings go one level down, with ids from their slugs', () => {
    const box = parse(
      renderMarkdown(
        '## DKA & potassium: the 3.5 mEq/L rule\n\ntext\n\n### **Insulin** first?\n\n' +
          '```\n## not a heading\n```\n\n<h3 id="top">raw</h3>',
        undefined,
        { qbank, article: true },
      ),
    );
    const headings = [...box.querySelectorAll('h3, h4')];
    expect(headings.map((h) => [h.tagName, h.id, h.textContent])).toEqual([
      ['H3', 'h-dka-potassium-the-3-5-meq-l-rule', 'DKA & potassium: the 3.5 mEq/L rule'],
      ['H4', 'h-insulin-first', 'Insulin first?'],
      ['H3', '', 'raw'],
    ]);
    // A question's text keeps its levels and gets no ids.
    const question = parse(renderMarkdown('### Insulin first', undefined, { qbank }));
    expect(question.querySelector('h3')?.id).toBe('');
  });

  test('a table sits in a box of its own that scrolls and takes focus', () => {
    const box = parse(
      renderMarkdown(
        '| Na | K |\n|---|---|\n| 128 | 6.1 |\n\n<table><tr><td>raw</td></tr></table>',
      ),
    );
    const boxes = box.querySelectorAll('div.md-table');
    expect(boxes).toHaveLength(2);
    for (const wrap of boxes) {
      expect(wrap.children).toHaveLength(1);
      expect(wrap.firstElementChild?.tagName).toBe('TABLE');
      expect(wrap.getAttribute('tabindex')).toBe('0');
      expect(wrap.getAttribute('role')).toBe('region');
    }
  });
});
