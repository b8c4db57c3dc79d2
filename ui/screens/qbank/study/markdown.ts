// Question text is Markdown written by bank authors. It is rendered with marked and
// then cleaned by DOMPurify before it reaches the page: only the tags a question
// needs survive, no script, no event handler, links only to http(s) addresses, and
// images only from the object URLs the page made for the bank's own images.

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

function imageHtml(name: string, description: string): string {
  const alt = escapeHtml(description);
  const found = lookup?.(name);
  if (found?.state === 'ready') {
    handedOut.add(found.url);
    return `<img class="md-image" src="${escapeHtml(found.url)}" alt="${alt}">`;
  }
  if (found?.state === 'loading') {
    // Space held while it loads, so the options below do not jump when it arrives.
    return `<span class="md-image-loading" role="img" aria-label="${alt}"></span>`;
  }
  return (
    `<span class="md-image-missing"><span class="md-image-alt">${alt}</span> ` +
    `<span class="md-image-note">(${imageFailedText})</span></span>`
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
    ALLOWED_URI_REGEXP: /^https?:\/\//i,
    ALLOW_DATA_ATTR: false,
  });
}

function rendered(make: () => string, images: ImageLookup | undefined): string {
  lookup = images;
  try {
    return purify(make());
  } finally {
    lookup = undefined;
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

/** The same for one line (an option): no paragraph around it. */
export function renderInline(text: string, images?: ImageLookup): string {
  return rendered(() => marked.parseInline(text ?? '', { async: false }), images);
}
