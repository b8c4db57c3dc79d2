#include "bridge/page_scripts.hpp"

namespace vk::bridge {

// The two worlds share only the DOM, so they talk through events on `window` whose details
// are JSON texts. Both scripts run at document start, before any script of the page, in
// an order WebKit does not fix; the handshake below works either way round. The page world
// makes a random key, and the request and reply events carry it in their type, so once the
// handshake is over no page script can read a call, answer one, or call in another's name.
// Every call id comes from the page world's own counter and is answered once.

std::string_view page_world_script() {
  return R"js((() => {
  'use strict';
  const KEY = 'vornkeldra:bridge-key';
  const READY = 'vornkeldra:bridge-ready';
  // Taken now, before page scripts can replace them.
  const apply = Reflect.apply;
  const listen = EventTarget.prototype.addEventListener;
  const unlisten = EventTarget.prototype.removeEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseOf = Promise;
  const freeze = Object.freeze;
  const win = window;

  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  let key = '';
  for (const b of bytes) key += (b < 16 ? '0' : '') + b.toString(16);
  const sendKey = () => apply(dispatch, win, [new Custom(KEY, { detail: key })]);

  const onReady = () => {
    apply(unlisten, win, [READY, onReady]);
    sendKey();
  };
  apply(listen, win, [READY, onReady]);
  sendKey();

  const pending = Object.create(null);
  let next = 0;
  apply(listen, win, ['vornkeldra:reply:' + key, (event) => {
    let reply;
    try { reply = parse(event.detail); } catch { return; }
    const call = reply && pending[reply.id];
    if (!call) return;
    delete pending[reply.id];
    if (reply.ok) call.resolve(reply.value); else call.reject(reply.value);
  }]);

  const invoke = (command, args) => new PromiseOf((resolve, reject) => {
    const id = ++next;
    let text;
    try {
      text = stringify({ id, command, args: args === undefined ? {} : args });
    } catch (error) {
      reject('invalid args for command `' + command + '`: ' + (error && error.message || error));
      return;
    }
    pending[id] = { resolve, reject };
    apply(dispatch, win, [new Custom('vornkeldra:request:' + key, { detail: text })]);
  });

  Object.defineProperty(win, 'vornKeldra', { value: freeze({ invoke }), enumerable: true });
})();
)js";
}

std::string_view bridge_world_script() {
  return R"js((() => {
  'use strict';
  const KEY = 'vornkeldra:bridge-key';
  const READY = 'vornkeldra:bridge-ready';
  const channel = window.webkit.messageHandlers.vornKeldraInvoke;
  let key = null;

  const reply = (text) =>
    window.dispatchEvent(new CustomEvent('vornkeldra:reply:' + key, { detail: text }));
  const onRequest = (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    channel.postMessage(text).then(reply, (error) => {
      let id = null;
      try { id = JSON.parse(text).id; } catch {}
      reply(JSON.stringify({ id, ok: false, value: String(error && error.message || error) }));
    });
  };
  const onKey = (event) => {
    if (key !== null || typeof event.detail !== 'string') return;
    key = event.detail;
    window.removeEventListener(KEY, onKey);
    window.addEventListener('vornkeldra:request:' + key, onRequest);
    // Tells a page world that started first that the key has arrived, so it stops answering.
    window.dispatchEvent(new CustomEvent(READY));
  };
  window.addEventListener(KEY, onKey);
  if (key === null) window.dispatchEvent(new CustomEvent(READY));

  // The external link handler. Bubbling on window, so handlers of the page that already
  // prevented the click's default (a client-side router) win.
  const SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  const text = (value) => (typeof value === 'string' ? value : (value && value.baseVal) || '');
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find(
      (node) => node && node.nodeType === Node.ELEMENT_NODE && String(node.nodeName).toUpperCase() === 'A');
    if (!anchor) return;
    // An SVG link's href is not resolved for us.
    let href = typeof anchor.href === 'string' ? anchor.href : text(anchor.href);
    if (href === '') return;
    if (text(anchor.target) !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(href, anchor.baseURI); } catch { return; }
    if (!SCHEMES.includes(url.protocol)) return;
    event.preventDefault();
    // Neither awaited nor reported: a refused URL leaves the click without effect.
    channel.postMessage(JSON.stringify(
      { id: 0, command: 'links:open_external_url', args: { url: url.href } })).catch(() => {});
  }, false);
})();
)js";
}

}  // namespace vk::bridge
