import { expect, test } from 'vitest';
import type { ArticleSummary } from '$core/study';
import { groupArticles } from './grouping';

const article = (id: string, title: string, system: string, subject: string): ArticleSummary => ({
  id,
  title,
  system,
  subject,
  updated: '2026-12-17',
});

test('articles by system, then subject, each in the order of names', () => {
  const systems = new Map([
    ['renal-urinary', 'Renal & urinary'],
    ['cardiovascular', 'Cardiovascular'],
  ]);
  const subjects = new Map([
    ['pharmacology', 'Pharmacology'],
    ['pathology', 'Pathology'],
  ]);
  const groups = groupArticles(
    [
      article('a', 'Nephrotic syndrome', 'renal-urinary', 'pathology'),
      article('b', 'Diuretics', 'renal-urinary', 'pharmacology'),
      article('c', 'Acute kidney injury', 'renal-urinary', 'pathology'),
      article('d', 'Heart failure', 'cardiovascular', 'pharmacology'),
      article('e', 'Poisoning', 'toxic-environmental', 'pharmacology'),
    ],
    systems,
    subjects,
  );
  expect(
    groups.map((g) => [g.name, g.subjects.map((s) => [s.name, s.articles.map((a) => a.id)])]),
  ).toEqual([
    ['Cardiovascular', [['Pharmacology', ['d']]]],
    [
      'Renal & urinary',
      [
        ['Pathology', ['c', 'a']],
        ['Pharmacology', ['b']],
      ],
    ],
    // A code the lists do not name still shows, in words.
    ['Toxic environmental', [['Pharmacology', ['e']]]],
  ]);
  expect(groupArticles([], systems, subjects)).toEqual([]);
});
