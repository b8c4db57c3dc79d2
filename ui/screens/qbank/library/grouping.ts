// The library's list: articles by system, then by subject, each level in the order of
// the names a learner reads.

import type { ArticleSummary } from '$core/study';

export interface SubjectGroup {
  code: string;
  name: string;
  articles: ArticleSummary[];
}

export interface SystemGroup {
  code: string;
  name: string;
  subjects: SubjectGroup[];
}

/** A code's name from the fixed lists, or the code in words when the list lacks it. */
export function nameOf(names: ReadonlyMap<string, string>, code: string): string {
  const name = names.get(code);
  if (name) return name;
  const words = code.replace(/-/g, ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}

const byName = (a: { name: string }, b: { name: string }) => a.name.localeCompare(b.name, 'en');

export function groupArticles(
  articles: readonly ArticleSummary[],
  systemNames: ReadonlyMap<string, string>,
  subjectNames: ReadonlyMap<string, string>,
): SystemGroup[] {
  const systems = new Map<string, Map<string, ArticleSummary[]>>();
  for (const article of articles) {
    let subjects = systems.get(article.system);
    if (!subjects) systems.set(article.system, (subjects = new Map()));
    let list = subjects.get(article.subject);
    if (!list) subjects.set(article.subject, (list = []));
    list.push(article);
  }
  return [...systems]
    .map(([code, subjects]) => ({
      code,
      name: nameOf(systemNames, code),
      subjects: [...subjects]
        .map(([subject, list]) => ({
          code: subject,
          name: nameOf(subjectNames, subject),
          articles: [...list].sort((a, b) => a.title.localeCompare(b.title, 'en')),
        }))
        .sort(byName),
    }))
    .sort(byName);
}
