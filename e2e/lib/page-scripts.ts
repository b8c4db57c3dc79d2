// Scripts run inside the page through WebDriver. Kept as plain JavaScript text:
// the test files are transpiled, and a transpiled function's source may refer
// to helpers that do not exist in the page.

const COMMON = String.raw`
const norm = (s) => (s || '').replace(/\s+/g, ' ').trim();
const visible = (el) => {
  if (!el.isConnected) return false;
  const style = getComputedStyle(el);
  if (style.visibility === 'hidden' || style.display === 'none') return false;
  return el.getClientRects().length > 0;
};
`;

/** The visible form control whose label (or aria-label, or placeholder) reads arguments[0]. */
export const FIND_FIELD = String.raw`
${COMMON}
const wanted = norm(arguments[0]);
for (const label of document.querySelectorAll('label')) {
  const copy = label.cloneNode(true);
  copy.querySelectorAll('input,select,textarea,option').forEach((n) => n.remove());
  if (norm(copy.textContent) !== wanted) continue;
  const control = label.control || label.querySelector('input,select,textarea');
  if (control && visible(control)) return control;
}
for (const el of document.querySelectorAll('input,select,textarea')) {
  if (!visible(el)) continue;
  if (norm(el.getAttribute('aria-label')) === wanted || norm(el.getAttribute('placeholder')) === wanted) return el;
}
return null;
`;

/**
 * The visible button, link, tab or menu item whose text or aria-label reads
 * arguments[0]. With arguments[1] === 'tab' only tabs count; otherwise a
 * button or link wins over a tab of the same name ("Sign in" is both).
 */
export const FIND_CONTROL = String.raw`
${COMMON}
const wanted = norm(arguments[0]);
const onlyTabs = arguments[1] === 'tab';
const selector = onlyTabs
  ? '[role=tab]'
  : 'button, a[href], [role=button], [role=tab], [role=link], [role=menuitem], input[type=submit], input[type=button], summary';
const matches = [...document.querySelectorAll(selector)].filter((el) => {
  if (!visible(el)) return false;
  return [el.getAttribute('aria-label'), el.innerText, el.value].map(norm).includes(wanted);
});
// What a person can click: a control whose middle is not covered by another layer
// (the close button of a dialog, not the backdrop of the same name behind it).
const reachable = (el) => {
  const r = el.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return !!hit && (hit === el || el.contains(hit));
};
const ordered = [...matches.filter(reachable), ...matches.filter((el) => !reachable(el))];
return ordered.find((el) => el.getAttribute('role') !== 'tab') || ordered[0] || null;
`;

/** The innermost visible element whose own text reads arguments[0]. */
export const FIND_TEXT = String.raw`
${COMMON}
const wanted = norm(arguments[0]);
let found = null;
for (const el of document.body.querySelectorAll('*')) {
  if (visible(el) && norm(el.innerText) === wanted) found = el;
}
return found;
`;

/** The option of select arguments[0] whose text reads arguments[1]. */
export const FIND_OPTION = String.raw`
${COMMON}
const [select, wanted] = arguments;
return [...select.options].find((o) => norm(o.textContent) === norm(wanted)) || null;
`;

export const VISIBLE_TEXT = `return document.body ? document.body.innerText : '';`;

/** Labels of the visible buttons, links and fields, for error messages. */
export const DESCRIBE_CONTROLS = String.raw`
${COMMON}
const out = [];
for (const el of document.querySelectorAll('button, a[href], [role=button], [role=tab], input, select, textarea, label')) {
  if (!visible(el)) continue;
  const text = norm(el.getAttribute('aria-label') || el.innerText || el.value || el.getAttribute('placeholder'));
  if (text) out.push(el.tagName.toLowerCase() + ' “' + text.slice(0, 60) + '”');
}
return out.slice(0, 40).join(', ');
`;

/**
 * fetch() from the page: arguments[0] URL, arguments[1] init; answers with the
 * status, headers, body as text and the first bytes in hex, or why it failed
 * (as `failure`: the WebDriver client reads an `error` member as a refusal).
 */
export const PAGE_FETCH = String.raw`
const [url, init, done] = arguments;
fetch(url, init || {}).then(async (r) => {
  const headers = {};
  r.headers.forEach((v, k) => { headers[k] = v; });
  const bytes = new Uint8Array(await r.arrayBuffer());
  const head = [...bytes.slice(0, 8)].map((b) => b.toString(16).padStart(2, '0')).join('');
  done({ status: r.status, url: r.url, headers, text: new TextDecoder().decode(bytes), size: bytes.length, head });
}, (e) => done({ failure: (e && e.name ? e.name + ': ' : '') + (e && e.message ? e.message : String(e)) }));
`;

/** True when no finite animation or transition is still running. */
export const SETTLED = String.raw`
return document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getComputedTiming().endTime === Infinity);
`;

/**
 * Calls back once the page has drawn two more frames: a screenshot shows the
 * last frame presented, which lags behind the document when frames come slowly.
 */
export const NEXT_FRAMES = String.raw`
const done = arguments[0];
const timer = setTimeout(() => done(false), 3000);
requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(timer); done(true); }));
`;

/**
 * Starts and stops a repaint that changes no pixel. When WebKit paints on the CPU (no
 * GPU, as under Xvfb), its driver takes a view screenshot only after the page presents
 * a new frame, and a page at rest presents none: the request would never be answered.
 */
export const KEEP_PRESENTING = String.raw`
clearInterval(window.__vkKeepPresenting);
window.__vkKeepPresenting = setInterval(() => {
  const style = document.documentElement.style;
  style.outline = style.outline ? '' : '1px solid transparent';
}, 40);
`;
export const STOP_PRESENTING = String.raw`
clearInterval(window.__vkKeepPresenting);
document.documentElement.style.outline = '';
`;
