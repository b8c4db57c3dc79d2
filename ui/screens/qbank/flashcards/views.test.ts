import { describe, expect, test } from 'vitest';
import { flashcardsHref, flashcardsView } from './views';

describe('the section’s views in the address', () => {
  test.each([
    ['', { view: 'review', card: null }],
    ['view=cards', { view: 'cards', card: null }],
    ['view=Cards', { view: 'review', card: null }],
    ['view=edit&card=41', { view: 'edit', card: 41 }],
    ['view=edit', { view: 'cards', card: null }],
    ['view=edit&card=0', { view: 'cards', card: null }],
    ['view=edit&card=4x', { view: 'cards', card: null }],
    ['view=figures&card=41', { view: 'figures', card: null }],
  ])('%s', (query, expected) => {
    expect(flashcardsView(new URLSearchParams(query))).toEqual(expected);
  });

  test('links', () => {
    expect(flashcardsHref('tarnwick-step-1')).toBe('/qbank/tarnwick-step-1?section=flashcards');
    expect(flashcardsHref('tarnwick-step-1', 'edit', 7)).toBe(
      '/qbank/tarnwick-step-1?section=flashcards&view=edit&card=7',
    );
  });
});
