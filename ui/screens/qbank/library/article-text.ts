// The small text rules of the Medical library: how a heading is named, where an
// article lives in the mini-app, how an author's `article:` link is read, and how the
// words a search matched are marked in a title or a snippet.

/**
 * A heading's slug, the name links give it: lower-cased, every run of characters other
 * than a–z and 0–9 one "-", none at either end. The service names headings by the same
 * rule, over the heading's Markdown text; a character outside ASCII is a separator.
 */
export function headingSlug(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
}

// Ids of headings carry a prefix, so an author's heading can never take the name of
// another element of the page, nor a name the page's scripts look up on `window`.
export function headingId(slug: string): string {
  return `h-${slug}`;
}

/** The slug a page hash names ("#h-causes" → "causes"), or null. */
export function slugOfHash(hash: string): string | null {
  const match = /^#?h-([a-z0-9-]+)$/.exec(hash);
  return match ? match[1] : null;
}

export interface ArticleTarget {
  id: string;
  /** A heading's slug; null for the top of the article. */
  heading: string | null;
}

// An article id follows the rules of a question's id.
const ARTICLE_ID = /^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$/;
const SLUG = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;

/** What an author's link names: `article:ID` or `article:ID#slug`; null for anything else. */
export function readArticleLink(href: string): ArticleTarget | null {
  const match = /^article:([^#]*)(?:#(.*))?$/.exec(href);
  if (!match || !ARTICLE_ID.test(match[1])) return null;
  const heading = match[2];
  if (heading !== undefined && !SLUG.test(heading)) return null;
  return { id: match[1], heading: heading ?? null };
}

/** Where the library shows an article, at one of its headings when given. */
export function articleHref(qbank: string, id: string, heading: string | null = null): string {
  const base = `/qbank/${encodeURIComponent(qbank)}?section=library&article=${encodeURIComponent(id)}`;
  return heading ? `${base}#${headingId(heading)}` : base;
}

/** The library's own link read back (`articleHref`'s output), or null for any other. */
export function readArticleHref(href: string): ArticleTarget | null {
  let url: URL;
  try {
    url = new URL(href, 'vornkeldra://localhost/');
  } catch {
    return null;
  }
  const id = url.searchParams.get('article');
  if (
    !/^\/qbank\/[^/]+$/.test(url.pathname) ||
    url.searchParams.get('section') !== 'library' ||
    id === null ||
    !ARTICLE_ID.test(id)
  ) {
    return null;
  }
  return { id, heading: slugOfHash(url.hash) };
}

// Accents come apart from their letters in NFD and are dropped, as the service's index
// drops them, so "Ménière" and "meniere" are the same word.
function fold(word: string): string {
  return word.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

const WORD = /[\p{L}\p{N}\p{M}]+/gu;

/** A query's words as the service matches them: lower-case, without accents, each once. */
export function searchTerms(query: string): string[] {
  const terms: string[] = [];
  for (const [word] of query.matchAll(WORD)) {
    for (const [part] of fold(word).matchAll(WORD)) {
      if (!terms.includes(part)) terms.push(part);
    }
  }
  return terms;
}

const escapes: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => escapes[c]);
}

/**
 * HTML of a plain text with every word that starts with one of `terms` in a <mark>;
 * the comparison ignores case and accents. Everything else is escaped.
 */
export function highlightMatches(text: string, terms: readonly string[]): string {
  const wanted = terms.map(fold).filter((term) => term !== '');
  let out = '';
  let at = 0;
  for (const match of text.matchAll(WORD)) {
    const word = match[0];
    const start = match.index;
    if (!wanted.some((term) => fold(word).startsWith(term))) continue;
    out += escapeHtml(text.slice(at, start)) + `<mark>${escapeHtml(word)}</mark>`;
    at = start + word.length;
  }
  return out + escapeHtml(text.slice(at));
}

/** The bank images an article body shows, by name, each once. */
export function imageNames(markdown: string): string[] {
  const names: string[] = [];
  for (const match of markdown.matchAll(/!\[[^\]]*\]\(\s*<?([^)\s>]+)>?/g)) {
    if (!names.includes(match[1])) names.push(match[1]);
  }
  return names;
}
