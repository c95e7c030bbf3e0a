/*
 * Holds the JavaScript that gives a page its frozen window.__BRIVANE_HOST__ object. Calls leave
 * through invoke, which posts a name, JSON arguments and the token to the WebKit message handler
 * and returns a promise; an answer naming bytes leads to a second request that fetches them. In
 * the other direction, __deliver passes a message to the callback stored under a channel id, and
 * __emit runs the handlers stored under an event name. Channels and listeners draw their ids from
 * one counter. Separate click listeners clean download names and send certain links to the opener
 * plug-in.
 */
#pragma once
// The page-side half of the bridge, injected at document start into the main frame of the
// packed pages (see docs/host-bridge.md). "@TOKEN@" is replaced by the host's secret for this
// window: only this script can make calls the host accepts. "@API_ORIGIN@" is replaced by the
// API origin a local build was told to use (a JSON string; empty in production builds).
namespace brivane::shell {

// "@TOKEN@" sits inside quotes, so its replacement must be valid within a JavaScript string,
// whereas "@API_ORIGIN@" stands bare and needs a complete expression. The first test makes a
// second run in the same window do nothing, so click listeners are not doubled. Download cleaning
// is set up before the handler test and works without a handler. listen stores its handler before
// asking the host, so an event arriving during the wait is not missed, and removes it if the
// request fails. __emit runs over a copy, so a handler may unsubscribe during the loop. The text
// must not contain the raw string's closing delimiter.
inline constexpr const char* kBridgeScript = R"js((() => {
  if (window.__BRIVANE_HOST__) return;
  // Page downloads (<a download>): the web engine cuts a name at a NUL and saves nothing at all for
  // a name with a line break. Each control character (C0, DEL, C1) of the name becomes "_" before
  // the download begins, so that it is saved under its name and extension.
  const cleanDownloadName = (element) => {
    const name = element.getAttribute('download');
    const safe = name === null ? null : name.replace(/[\u0000-\u001f\u007f-\u009f]/g, '_');
    if (safe !== name) element.setAttribute('download', safe);
  };
  window.addEventListener('click', (event) => {
    const link = event.composedPath().find((t) => t instanceof HTMLAnchorElement || t instanceof HTMLAreaElement);
    if (link) cleanDownloadName(link);
  }, true);
  const anchorClick = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function click() {
    cleanDownloadName(this);
    return anchorClick.call(this);
  };
  const token = "@TOKEN@";
  const apiOrigin = @API_ORIGIN@;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brivane;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const toError = (e) =>
    e instanceof Error ? e : new Error(typeof e === 'string' ? e : (e && e.message) || String(e));
  // An answer that is bytes comes as {"__bytes__": name}: the bytes are fetched once from the host's
  // scheme and handed over as a Uint8Array.
  const nativeFetch = window.fetch.bind(window);
  const isBytes = (v) =>
    v !== null && typeof v === 'object' && typeof v.__bytes__ === 'string' && Object.keys(v).length === 1;
  const fetchBytes = async (name) => {
    try {
      const reply = await nativeFetch('/__bytes__/' + encodeURIComponent(name), { cache: 'no-store' });
      if (!reply.ok) throw new Error(String(reply.status));
      return new Uint8Array(await reply.arrayBuffer());
    } catch (e) {
      throw new Error('读取文件内容失败：' + toError(e).message);
    }
  };
  const invoke = (name, args) => {
    let sent;
    try {
      // JSON form: channels become {"__channel__": id}, absent values are left out.
      sent = post({ name: String(name), args: JSON.parse(JSON.stringify(args ?? {})), token });
    } catch (e) {
      return Promise.reject(toError(e));
    }
    return Promise.resolve(sent).then(
      (v) => (isBytes(v) ? fetchBytes(v.__bytes__) : v === undefined ? null : v),
      (e) => { throw toError(e); },
    );
  };
  const callbacks = new Map();
  const listeners = new Map();
  let nextId = 1;
  const host = {
    version: 1,
    invoke,
    channel(onMessage) {
      const id = nextId++;
      callbacks.set(id, onMessage);
      return { id, toJSON() { return { __channel__: id }; } };
    },
    close(id) {
      if (id && typeof id === 'object') id = id.id;
      callbacks.delete(id);
      invoke('__channel_close__', { id }).catch(() => {});
    },
    async listen(event, handler) {
      const id = nextId++;
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Map()));
      set.set(id, handler);
      try {
        await invoke('plugin:event|listen', { event });
      } catch (e) {
        set.delete(id);
        throw e;
      }
      let done = false;
      return () => {
        if (done) return;
        done = true;
        set.delete(id);
        invoke('plugin:event|unlisten', { event }).catch(() => {});
      };
    },
    __deliver(id, message) {
      const cb = callbacks.get(id);
      if (cb) cb(message);
    },
    // Answers the number of handlers that ran (the host closes a window whose page took no close request).
    __emit(event, payload) {
      const handlers = [...(listeners.get(event)?.values() ?? [])];
      for (const h of handlers) {
        try { h(payload); } catch (e) { console.error(e); }
      }
      return handlers.length;
    },
  };
  if (apiOrigin) host.apiOrigin = apiOrigin;
  Object.defineProperty(window, '__BRIVANE_HOST__', { value: Object.freeze(host), writable: false, configurable: false });

  // Links: a primary click without meta or alt that nothing else took, on a link opened in a new
  // window (target "_blank", or Ctrl/Shift held) with an http, https, mailto or tel address, opens
  // in the system's handler instead of navigating.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((el) => el instanceof HTMLAnchorElement && el.href);
    if (!a || !(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href, location.href); } catch { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.error(err));
  });
})();)js";

}  // namespace brivane::shell
