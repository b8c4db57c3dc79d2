import { describe, expect, test } from 'vitest';
import type { Note } from '$core/notes';
import { excerpt, markMatches, notesMarkdown, noteTitle, searchTerms } from './note-text';

describe('search highlighting', () => {
  test.each([
    [
      'a word',
      'Hyperkalemia peaks T waves',
      ['peaks'],
      'Hyperkalemia <mark class="vk-match">peaks</mark> T waves',
    ],
    [
      'a prefix marks the whole word',
      'Cardiac tamponade',
      ['card'],
      '<mark class="vk-match">Cardiac</mark> tamponade',
    ],
    ['only at the start of a word', 'pericarditis', ['card'], 'pericarditis'],
    ['case ignored', 'ADDISON crisis', ['addison'], '<mark class="vk-match">ADDISON</mark> crisis'],
    [
      'accents in the text',
      'Ménière disease',
      ['meniere'],
      '<mark class="vk-match">Ménière</mark> disease',
    ],
    [
      'accents in the term',
      'Meniere disease',
      ['Ménière'],
      '<mark class="vk-match">Meniere</mark> disease',
    ],
    [
      'several terms, each where it is',
      'Low Na, high K: think adrenal',
      ['adren', 'high'],
      'Low Na, <mark class="vk-match">high</mark> K: think <mark class="vk-match">adrenal</mark>',
    ],
    [
      'HTML in the note stays text',
      '<b>x</b> & "dose" <script>',
      ['dose', 'script'],
      '&lt;b&gt;x&lt;/b&gt; &amp; &quot;<mark class="vk-match">dose</mark>&quot; &lt;<mark class="vk-match">script</mark>&gt;',
    ],
    [
      'a term that is markup matches nothing',
      'a <mark> b',
      ['<mark>'],
      'a &lt;<mark class="vk-match">mark</mark>&gt; b',
    ],
    ['no match', 'Graves disease', ['hashimoto'], 'Graves disease'],
    ['no terms', 'it’s <fine>', [], 'it’s &lt;fine&gt;'],
  ])('%s', (_rule, text, terms, html) => {
    expect(markMatches(text, terms)).toBe(html);
  });

  test('search terms are the folded words of the query, each once', () => {
    expect(searchTerms('  Ménière  MENIERE, k+ "dose"')).toEqual(['meniere', 'k', 'dose']);
    expect(searchTerms(' ,; ')).toEqual([]);
  });

  test('the excerpt starts near the first match of a long note', () => {
    const long = `${'filler '.repeat(60)}the key fact is hypokalemia ${'after '.repeat(60)}`;
    const shown = excerpt(long, ['hypokal'], 120);
    expect(shown.startsWith('…')).toBe(true);
    expect(shown.endsWith('…')).toBe(true);
    expect(shown).toContain('hypokalemia');
    expect(Array.from(shown).length).toBeLessThanOrEqual(122);
    expect(excerpt('short\n\nnote', ['x'])).toBe('short note');
  });
});

describe('the exported file', () => {
  const base = { version: 1, createdAt: '2026-12-01T10:00:00Z' };
  const notes: Note[] = [
    {
      ...base,
      id: 2,
      questionId: 's1-014',
      question: { id: 's1-014', firstLine: 'A 54-year-old man …' },
      text: 'Think **Addison**.\n',
      updatedAt: '2026-12-16T09:00:00Z',
    },
    {
      ...base,
      id: 1,
      questionId: null,
      question: null,
      text: '# Renal\n- RTA 1',
      updatedAt: '2026-12-15T09:00:00Z',
    },
  ];

  test('holds every note in the order given, question notes with their question', () => {
    expect(notesMarkdown('Tarnwick Step 1', notes, '2026-12-17T03:00:00Z')).toBe(
      [
        '# Tarnwick Step 1 — notes',
        '2 notes, newest edit first. Exported 2026-12-17.',
        '## Question s1-014',
        '_Last edited 2026-12-16_',
        '> A 54-year-old man …',
        'Think **Addison**.',
        '## Renal',
        '_Last edited 2026-12-15_',
        '# Renal\n- RTA 1',
      ].join('\n\n') + '\n',
    );
  });

  test('a free note is titled by its first line with text', () => {
    expect(noteTitle('\n\n## Potassium  \nmore')).toBe('Potassium');
    expect(noteTitle('   ')).toBe('Untitled note');
    expect(noteTitle('- the **hypokalemia** `K+` list')).toBe('the hypokalemia K+ list');
    expect(Array.from(noteTitle('x'.repeat(200))).length).toBe(80);
  });
});
