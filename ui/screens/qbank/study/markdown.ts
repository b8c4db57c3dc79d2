// Question text is Markdown written by bank authors. It is rendered with marked and
// then cleaned by DOMPurify before it reaches the page: only the tags a question
// needs survive, no script, no event handler, links only to http(s) addresses,
// images only from the object URLs the page made for the bank's own images, and no
// class, style or id from the author: with the app's utility classes a link in a
// bank could dress itself as a full-window prompt of the app.

import DOMPurify from 'dompurify';
import { Marked } from 'marked';
import type { ImageState } from './images';

const escapes: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => escapes[c]);
}

/** What the page knows of a bank image by its name; undefined when it is not one. */
export type ImageLookup = (name: string) => ImageState | undefined;

export const imageFailedText = 'Image not available';

// Set for the length of one synchronous render: the lookup of the text being rendered
// and the object URLs it handed out, the only image sources the sanitiser keeps.
let lookup: ImageLookup | undefined;
const handedOut = new Set<string>();

// Our own elements carry this extra class, new for every render, so the sanitiser can
// tell them from the same markup written into a bank text: only theirs keep a class.
let ownMark = '';

function newOwnMark(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return 'vk-own-' + Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function ownClass(name: string): string {
  return `class="${name} ${ownMark}"`;
}

function imageHtml(name: string, description: string): string {
  const alt = escapeHtml(description);
  const found = lookup?.(name);
  if (found?.state === 'ready') {
    handedOut.add(found.url);
    return `<img ${ownClass('md-image')} src="${escapeHtml(found.url)}" alt="${alt}">`;
  }
  if (found?.state === 'loading') {
    // Space held while it loads, so the options below do not jump when it arrives.
    return `<span ${ownClass('md-image-loading')} role="img" aria-label="${alt}"></span>`;
  }
  return (
    `<span ${ownClass('md-image-missing')}><span ${ownClass('md-image-alt')}>${alt}</span> ` +
    `<span ${ownClass('md-image-note')}>(${imageFailedText})</span></span>`
  );
}

const marked = new Marked({
  gfm: true,
  breaks: false,
  renderer: {
    image({ href, text }) {
      return imageHtml(href, text);
    },
  },
});

const ALLOWED_TAGS = [
  'p',
  'br',
  'strong',
  'em',
  'b',
  'i',
  'u',
  's',
  'del',
  'sub',
  'sup',
  'span',
  'code',
  'pre',
  'blockquote',
  'ul',
  'ol',
  'li',
  'table',
  'thead',
  'tbody',
  'tr',
  'th',
  'td',
  'hr',
  'h3',
  'h4',
  'a',
  'img',
];

const ALLOWED_ATTR = [
  'href',
  'title',
  'class',
  'align',
  'start',
  'colspan',
  'rowspan',
  'src',
  'alt',
  'role',
  'aria-label',
];

let hooked = false;

function purify(html: string): string {
  if (!hooked) {
    // External links open in the desktop's browser (the host hands them over); they
    // never replace the app's own page.
    DOMPurify.addHook('afterSanitizeAttributes', (node) => {
      if (node.tagName === 'A' && node.hasAttribute('href')) {
        node.setAttribute('target', '_blank');
        node.setAttribute('rel', 'noopener noreferrer');
      }
      // An image without one of our sources would only be a broken picture.
      if (node.tagName === 'IMG' && !node.hasAttribute('src')) node.remove();
    });
    // Image sources are exactly the object URLs of this render; nothing else loads, not
    // a remote address, a data: URL or a blob: the page did not make for it.
    DOMPurify.addHook('uponSanitizeAttribute', (node, data) => {
      if (data.attrName === 'class') {
        const names = data.attrValue.split(/\s+/);
        if (ownMark !== '' && names.includes(ownMark)) {
          data.attrValue = names.filter((name) => name !== '' && name !== ownMark).join(' ');
        } else {
          data.keepAttr = false;
        }
        return;
      }
      if (data.attrName !== 'src') return;
      if (node.tagName === 'IMG' && handedOut.has(data.attrValue)) {
        data.forceKeepAttr = true;
      } else {
        data.keepAttr = false;
      }
    });
    hooked = true;
  }
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR: [...ALLOWED_ATTR, 'target', 'rel'],
    // Neither is ever ours; named so that widening ALLOWED_ATTR cannot let them in.
    FORBID_ATTR: ['style', 'id'],
    ALLOWED_URI_REGEXP: /^https?:\/\//i,
    ALLOW_DATA_ATTR: false,
  });
}

function rendered(make: () => string, images: ImageLookup | undefined): string {
  lookup = images;
  ownMark = newOwnMark();
  try {
    return purify(make());
  } finally {
    lookup = undefined;
    ownMark = '';
    handedOut.clear();
  }
}

/**
 * Safe HTML for a Markdown text of the study service. `images` resolves a bank image
 * name; without it, or for a name it does not know, the description shows instead.
 */
export function renderMarkdown(text: string, images?: ImageLookup): string {
  return rendered(() => marked.parse(text ?? '', { async: false }), images);
}

/**
 * Marks a flashcard's text carries around its clozes (private-use characters, which no
 * author types and the card renderer strips from what they wrote): the blank asked for,
 * the answer emphasised, and the end of either.
 */
export const CLOZE_BLANK = '\uE000';
export const CLOZE_ANSWER = '\uE001';
export const CLOZE_END = '\uE002';

function clozeSpans(html: string): string {
  return html
    .replaceAll(CLOZE_BLANK, `<span ${ownClass('cloze-blank')}>`)
    .replaceAll(CLOZE_ANSWER, `<span ${ownClass('cloze-answer')}>`)
    .replaceAll(CLOZE_END, '</span>');
}

/** A flashcard side: Markdown as for questions, its cloze marks drawn as the app's own. */
export function renderCardMarkdown(text: string, images?: ImageLookup): string {
  return rendered(() => clozeSpans(marked.parse(text ?? '', { async: false })), images);
}

/** The bank image names a Markdown text refers to, in order, each once. */
export function markdownImages(text: string): string[] {
  const names = new Set<string>();
  marked.walkTokens(marked.Lexer.lex(text ?? '', marked.defaults), (token) => {
    if (token.type === 'image' && typeof token.href === 'string') names.add(token.href);
  });
  return [...names];
}

/** The same for one line (an option): no paragraph around it. */
export function renderInline(text: string, images?: ImageLookup): string {
  return rendered(() => marked.parseInline(text ?? '', { async: false }), images);
}
