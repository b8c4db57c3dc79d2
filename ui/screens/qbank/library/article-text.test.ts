// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import {
  articleHref,
  headingSlug,
  highlightMatches,
  imageNames,
  readArticleHref,
  readArticleLink,
  searchTerms,
} from './article-text';

describe('heading slugs, as the service names headings', () => {
  test.each([
    ['Causes', 'causes'],
    ['DKA & potassium: the 3.5 mEq/L rule', 'dka-potassium-the-3-5-meq-l-rule'],
    ['  --Hereditary  spherocytosis--  ', 'hereditary-spherocytosis'],
    ['**G6PD** deficiency', 'g6pd-deficiency'],
    // Outside ASCII every character separates, as in the service: no transliteration.
    ['Ménière’s disease', 'm-ni-re-s-disease'],
    ['β-blockers', 'blockers'],
    ['Renin–angiotensin–aldosterone', 'renin-angiotensin-aldosterone'],
    ['—', ''],
  ])('%s → %s', (text, slug) => {
    expect(headingSlug(text)).toBe(slug);
  });
});

describe('article links', () => {
  test.each([
    ['article:s2-a-dka', { id: 's2-a-dka', heading: null }],
    ['article:s2-a-dka#potassium-first', { id: 's2-a-dka', heading: 'potassium-first' }],
    ['article:', null],
    ['article:#causes', null],
    ['article:a b', null],
    ['article:x#Causes', null],
    ['article:x#', null],
    ['article:../tests', null],
    ['https://example.test/article:x', null],
    ['ARTICLE:x', null],
  ])('%s', (href, target) => {
    expect(readArticleLink(href)).toEqual(target);
  });

  test('the in-app address reads back to the same article and heading', () => {
    const href = articleHref('tarnwick-step-2', 's2-a-dka', 'potassium-first');
    expect(href).toBe('/qbank/tarnwick-step-2?section=library&article=s2-a-dka#h-potassium-first');
    expect(readArticleHref(href)).toEqual({ id: 's2-a-dka', heading: 'potassium-first' });
    expect(readArticleHref(articleHref('tarnwick-step-2', 'x.1'))).toEqual({
      id: 'x.1',
      heading: null,
    });
    for (const other of [
      '/qbank/tarnwick-step-2?section=notes&article=x',
      '/qbank/tarnwick-step-2/test/4?section=library&article=x',
      'https://example.test/',
      '/qbank/tarnwick-step-2?section=library&article=%3Cscript%3E',
    ]) {
      expect(readArticleHref(other), other).toBeNull();
    }
  });
});

describe('search highlighting', () => {
  test('terms are the words of a query, lower-case, accents gone, each once', () => {
    expect(searchTerms('  Potass  Café-au-LAIT potass ')).toEqual(['potass', 'cafe', 'au', 'lait']);
    expect(searchTerms('"*" -- OR:')).toEqual(['or']);
    expect(searchTerms('')).toEqual([]);
  });

  test.each([
    [
      'prefix of a word',
      'Hyperkalemia and potassium',
      ['potass'],
      'Hyperkalemia and <mark>potassium</mark>',
    ],
    [
      'case',
      'POTASSIUM, Potassium',
      ['potassium'],
      '<mark>POTASSIUM</mark>, <mark>Potassium</mark>',
    ],
    ['accents in the text', 'Ménière disease', ['meniere'], '<mark>Ménière</mark> disease'],
    ['accents in the term', 'Meniere disease', ['ménière'], '<mark>Meniere</mark> disease'],
    ['only at the start of a word', 'hypokalemia', ['kalemia'], 'hypokalemia'],
    [
      'several terms',
      'DKA: insulin lowers K',
      ['dka', 'k'],
      '<mark>DKA</mark>: insulin lowers <mark>K</mark>',
    ],
    ['no terms', 'a < b', [], 'a &lt; b'],
  ])('%s', (_, text, terms, html) => {
    expect(highlightMatches(text, terms)).toBe(html);
  });

  test('the text stays escaped, inside and outside a match', () => {
    const html = highlightMatches('<img src=x onerror=alert(1)> "potassium" & <b>', [
      'potassium',
      'img',
    ]);
    const box = document.createElement('div');
    box.innerHTML = html;
    expect(box.querySelectorAll('*')).toHaveLength(2);
    expect([...box.querySelectorAll('mark')].map((m) => m.textContent)).toEqual([
      'img',
      'potassium',
    ]);
    expect(box.textContent).toBe('<img src=x onerror=alert(1)> "potassium" & <b>');
  });
});

test('the images a body shows, each once', () => {
  expect(
    imageNames('![ECG](ecg-1.png) text ![Film](figures/cxr.jpeg "t") ![again](ecg-1.png)'),
  ).toEqual(['ecg-1.png', 'figures/cxr.jpeg']);
});
