// Question text is Markdown written by bank authors. It is rendered with marked and
// then cleaned by DOMPurify before it reaches the page: only the tags a question
// needs survive, no script, no event handler, and links only to http(s) addresses.

import DOMPurify from 'dompurify';
import { Marked } from 'marked';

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

const marked = new Marked({
  gfm: true,
  breaks: false,
  renderer: {
    // The app does not serve a bank's images yet: an image stands as its alt text.
    image({ text }) {
      return text ? `<span class="md-image-alt">[${escapeHtml(text)}]</span>` : '';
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
];

const ALLOWED_ATTR = ['href', 'title', 'class', 'align', 'start', 'colspan', 'rowspan'];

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

/** Safe HTML for a Markdown text of the study service. */
export function renderMarkdown(text: string): string {
  return purify(marked.parse(text ?? '', { async: false }));
}

/** The same for one line (an option): no paragraph around it. */
export function renderInline(text: string): string {
  return purify(marked.parseInline(text ?? '', { async: false }));
}
