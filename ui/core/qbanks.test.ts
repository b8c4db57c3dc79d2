import { describe, expect, it } from 'vitest';
import { currentSection, getQBank, qbankBadge, qbankSections, studyScreen } from './qbanks';

describe('getQBank', () => {
  it('knows exactly the three Tarnwick QBanks, with their titles, accents and taglines', () => {
    expect(['tarnwick-step-1', 'tarnwick-step-2', 'tarnwick-step-3'].map(getQBank)).toEqual([
      {
        slug: 'tarnwick-step-1',
        title: 'Tarnwick Step 1',
        accent: '#0d9488',
        tagline: 'Foundations — empty shell ready for content.',
      },
      {
        slug: 'tarnwick-step-2',
        title: 'Tarnwick Step 2',
        accent: '#2563eb',
        tagline: 'Clinical — empty shell ready for content.',
      },
      {
        slug: 'tarnwick-step-3',
        title: 'Tarnwick Step 3',
        accent: '#c2410c',
        tagline: 'Advanced — empty shell ready for content.',
      },
    ]);
  });

  const unknown: [string, string][] = [
    ['another case', 'Tarnwick-Step-1'],
    ['upper case', 'TARNWICK-STEP-2'],
    ['the empty text', ''],
    ['a QBank only the service knows', 'halden-pharmacology'],
    ['a slug with a trailing slash', 'tarnwick-step-1/'],
    ['a slug with spaces around it', ' tarnwick-step-1 '],
    ['a number the registry does not hold', 'tarnwick-step-4'],
    ['a prototype member', 'constructor'],
    ['the prototype itself', '__proto__'],
    ['an inherited method', 'toString'],
  ];

  it.each(unknown)('gives null for %s', (_what, slug) => {
    expect(getQBank(slug)).toBeNull();
  });

  it('hands out records that cannot be changed for everyone', () => {
    const record = getQBank('tarnwick-step-1')!;
    expect(() => {
      (record as { title: string }).title = 'Changed';
    }).toThrow(TypeError);
    expect(getQBank('tarnwick-step-1')!.title).toBe('Tarnwick Step 1');
  });
});

describe('qbankSections', () => {
  it('lists the five sections in tab order', () => {
    expect(qbankSections).toEqual([
      { id: 'dashboard', label: 'Dashboard' },
      { id: 'stats', label: 'Stats' },
      { id: 'library', label: 'Medical library' },
      { id: 'flashcards', label: 'Flashcards' },
      { id: 'notes', label: 'Notes' },
    ]);
  });
});

describe('qbankBadge', () => {
  const cases: [string, string, string][] = [
    ['the built-in titles end in their step number', 'Tarnwick Step 2', '2'],
    ['a longer last word gives its first two characters', 'Halden Pharmacology', 'Ph'],
    ['case is kept', 'step one', 'on'],
    ['a one-word title uses that word', 'Anatomy', 'An'],
    ['runs of mixed white space split like one space', 'Board \t\n Review', 'Re'],
    ['trailing white space does not empty the badge', 'Tarnwick Step 3  ', '3'],
    ['an empty title gives "QB"', '', 'QB'],
    ['a title of only white space gives "QB"', '   ', 'QB'],
    ['characters outside the BMP are not split', 'Step 𝒜𝒷𝒸', '𝒜𝒷'],
  ];

  it.each(cases)('%s', (_rule, title, expected) => {
    expect(qbankBadge(title)).toBe(expected);
  });
});

describe('currentSection', () => {
  // [section parameter, id the tabs compare with, label the section view shows]
  const cases: [string | null | undefined, string, string][] = [
    [null, 'dashboard', 'Dashboard'],
    [undefined, 'dashboard', 'Dashboard'],
    ['', 'dashboard', 'Dashboard'],
    ['dashboard', 'dashboard', 'Dashboard'],
    ['stats', 'stats', 'Stats'],
    ['library', 'library', 'Medical library'],
    ['flashcards', 'flashcards', 'Flashcards'],
    ['notes', 'notes', 'Notes'],
    // Unlisted or wrongly cased: no tab matches, the view uses the Dashboard wording.
    ['Stats', 'Stats', 'Dashboard'],
    ['LIBRARY', 'LIBRARY', 'Dashboard'],
    ['medical library', 'medical library', 'Dashboard'],
    [' stats', ' stats', 'Dashboard'],
    ['constructor', 'constructor', 'Dashboard'],
  ];

  it.each(cases)('section=%j marks tab %j and reads %j', (param, id, label) => {
    expect(currentSection(param)).toEqual({ id, label });
  });

  it.each([
    [null, 'dashboard'],
    ['stats', 'stats'],
    ['Stats', 'dashboard'],
    ['library', null],
    ['notes', null],
  ] as const)('section=%j shows the %j study screen', (param, screen) => {
    expect(studyScreen(param)).toBe(screen);
  });

  it('marks at most one tab, and none for an unlisted value', () => {
    const marked = (param: string) =>
      qbankSections.filter((section) => section.id === currentSection(param).id).map((s) => s.id);
    expect(marked('')).toEqual(['dashboard']);
    expect(marked('library')).toEqual(['library']);
    expect(marked('Stats')).toEqual([]);
  });
});
