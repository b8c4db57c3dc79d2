// Highlights in a question's stem are character ranges [start, end) of the stem's text as
// the page shows it: the text nodes of the rendered, sanitised Markdown, in order, not
// the Markdown source. Markup then never splits or shifts a range, and a highlight is
// drawn by wrapping the text it covers, never by splicing strings of HTML. Image
// placeholders are left out of the count: their text changes as the image loads.

export interface HighlightRange {
  start: number;
  end: number;
}

export const highlightClass = 'vk-highlight';

/** Sorted, with overlapping and touching ranges joined and empty ones dropped. */
export function normalise(ranges: readonly HighlightRange[]): HighlightRange[] {
  const sorted = ranges
    .filter((r) => r.end > r.start)
    .map((r) => ({ start: Math.max(0, r.start), end: r.end }))
    .sort((a, b) => a.start - b.start || a.end - b.end);
  const out: HighlightRange[] = [];
  for (const range of sorted) {
    const last = out.at(-1);
    if (last && range.start <= last.end) last.end = Math.max(last.end, range.end);
    else out.push({ ...range });
  }
  return out;
}

export function addRange(
  ranges: readonly HighlightRange[],
  range: HighlightRange,
): HighlightRange[] {
  return normalise([...ranges, range]);
}

/**
 * Highlighting a selection that lies wholly inside a highlight takes that highlight
 * away, so a keyboard user can remove one too; any other selection is added.
 */
export function toggleRange(
  ranges: readonly HighlightRange[],
  range: HighlightRange,
): HighlightRange[] {
  const inside = ranges.find((r) => range.start >= r.start && range.end <= r.end);
  return inside ? ranges.filter((r) => r !== inside) : addRange(ranges, range);
}

/** Without the range that covers character `offset`; as they were when none does. */
export function removeAt(ranges: readonly HighlightRange[], offset: number): HighlightRange[] {
  return ranges.filter((r) => !(offset >= r.start && offset < r.end));
}

function skipped(node: Node, root: Node): boolean {
  for (let at = node.parentNode; at && at !== root; at = at.parentNode) {
    if (at instanceof Element && /(^|\s)md-image/.test(at.getAttribute('class') ?? '')) {
      return true;
    }
  }
  return false;
}

/** The counted text nodes under `root`, in document order. */
function textNodes(root: Node): Text[] {
  const doc = root.ownerDocument ?? (root as Document);
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!skipped(node, root)) nodes.push(node as Text);
  }
  return nodes;
}

/** The counted text under `root`, as the ranges see it. */
export function shownText(root: Node): string {
  return textNodes(root)
    .map((t) => t.data)
    .join('');
}

/**
 * Wraps the text each range covers in `<mark>` elements (one per text node it crosses),
 * each carrying the range's start and end. Ranges past the text are cut to it.
 */
export function drawHighlights(root: Node, ranges: readonly HighlightRange[]): void {
  const doc = root.ownerDocument ?? (root as Document);
  const nodes = textNodes(root);
  let at = 0;
  const spans = nodes.map((node) => {
    const span = { node, from: at, to: at + node.data.length };
    at = span.to;
    return span;
  });
  for (const range of normalise(ranges)) {
    for (const span of spans) {
      // White space between blocks is counted but not drawn: a mark there would float
      // between paragraphs.
      if (span.node.parentNode === root && span.node.data.trim() === '') continue;
      const from = Math.max(range.start, span.from);
      const to = Math.min(range.end, span.to);
      if (to <= from) continue;
      // Split off the covered part; later ranges never reach back into this node.
      let node = span.node;
      if (from > span.from) node = node.splitText(from - span.from);
      if (to < span.to) {
        span.node = node.splitText(to - from);
        span.from = to;
      } else {
        span.from = span.to;
      }
      const mark = doc.createElement('mark');
      mark.className = highlightClass;
      mark.dataset.start = String(range.start);
      mark.dataset.end = String(range.end);
      node.replaceWith(mark);
      mark.append(node);
    }
  }
}

/** The sanitised `html` with `ranges` drawn in; the input is returned when there are none. */
export function highlightHtml(html: string, ranges: readonly HighlightRange[]): string {
  if (ranges.length === 0) return html;
  const template = document.createElement('template');
  template.innerHTML = html;
  drawHighlights(template.content, ranges);
  return template.innerHTML;
}

/** The character offset in `root`'s counted text of a DOM position (node, offset) inside it. */
export function textOffset(root: Node, node: Node, offset: number): number | null {
  if (!root.contains(node)) return null;
  const doc = root.ownerDocument ?? (root as Document);
  const point = doc.createRange();
  point.setStart(node, offset);
  let at = 0;
  for (const text of textNodes(root)) {
    if (text === node) return at + Math.min(offset, text.data.length);
    // Wholly before the point: counted; starting at or after it: the count is done.
    if (point.comparePoint(text, 0) >= 0) return at;
    at += text.data.length;
  }
  return at;
}

/** The range a DOM selection covers within `root`, or null when it is empty or leaves it. */
export function selectionRange(root: Node, selection: Selection | null): HighlightRange | null {
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  const start = textOffset(root, range.startContainer, range.startOffset);
  const end = textOffset(root, range.endContainer, range.endOffset);
  if (start === null || end === null || end <= start) return null;
  return { start, end };
}
