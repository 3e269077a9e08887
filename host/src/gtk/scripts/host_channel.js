// Injected by the host at document start into the top frame of our own
// pages, before any page script. Defines the host flag and the channel the
// page's hostChannel module wraps. Every call answers the host's envelope
// text: {"ok": value} | {"bytes": token} | {"error": message}.
(() => {
  'use strict';
  if (window.top !== window || '__kolvexHostChannel' in window) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kolvexHost;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  // Defined by the pages' web extension before any script runs, where it is
  // loaded (see webext/page_files.cpp).
  const readFile = typeof window.__kolvexReadFile === 'function' ? window.__kolvexReadFile : null;
  const writeFile = typeof window.__kolvexWriteFile === 'function' ? window.__kolvexWriteFile : null;
  const closeFile = typeof window.__kolvexCloseFile === 'function' ? window.__kolvexCloseFile : null;
  const listeners = new Map();
  let nextListener = 1;
  const channel = Object.freeze({
    call(kind, name, args) {
      return post(JSON.stringify({ kind, name, args: args === undefined ? {} : args }));
    },
    ...(readFile && writeFile && closeFile
      ? {
          files: Object.freeze({
            read: (token, offset) => readFile(token, offset),
            write: (token, bytes) => writeFile(token, bytes),
            close: (token) => closeFile(token),
          }),
        }
      : {}),
    listen(event, callback) {
      const id = nextListener++;
      listeners.set(id, { event, callback });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
    // Called by the host with {event, payload, source}.
    dispatch(message) {
      for (const [, listener] of Array.from(listeners)) {
        if (listener.event !== message.event) continue;
        try {
          listener.callback(message);
        } catch (error) {
          console.error(error);
        }
      }
    },
  });
  Object.defineProperty(window, '__kolvexHostChannel', { value: channel, enumerable: false });
  Object.defineProperty(window, '__kolvexIsHost', { value: true, enumerable: false });
})();
