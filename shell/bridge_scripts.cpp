/*
 * Holds two scripts that let a page send commands to the program's window. The first wraps the
 * WebKit message handler as window.ipc; the second builds window.nivoDesktop on top of it.
 * window.ipc is looked up at each call, so a call made without it is rejected.
 */
#include "shell/bridge_scripts.h"

namespace nivo {

// The guard lets the script run twice: defining the locked property again would throw.
const char* const kIpcScript = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.ipc;
  if (!channel || Object.prototype.hasOwnProperty.call(window, 'ipc')) return;
  var ipc = Object.freeze({
    postMessage: function (s) { channel.postMessage(s); }
  });
  Object.defineProperty(window, 'ipc', {
    value: ipc, writable: false, configurable: false, enumerable: true
  });
})();
)JS";

// Each command gets the next id, and its promise waits in pending until __nivoDesktopDone brings
// that id back, so answers may come in any order. The entry is removed first, so a repeated or
// unknown id does nothing. Progress goes to every listener, over a copy of the set.
const char* const kBridgeScript = R"JS((function () {
  if (window.nivoDesktop) return;
  var pending = new Map();
  var seq = 0;
  var progress = new Set();

  function call(cmd) {
    return new Promise(function (resolve, reject) {
      if (!window.ipc || !window.ipc.postMessage) {
        reject(new Error('Нет связи с окном программы'));
        return;
      }
      seq += 1;
      var id = seq;
      pending.set(id, { resolve: resolve, reject: reject });
      window.ipc.postMessage(JSON.stringify({ id: id, cmd: cmd }));
    });
  }

  window.__nivoDesktopDone = function (id, ok, payload) {
    var entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (ok) {
      entry.resolve(payload);
    } else {
      var message = payload && payload.message;
      entry.reject(new Error(message ? String(message) : 'Не удалось обновить страницы'));
    }
  };

  window.__nivoDesktopProgress = function (value) {
    Array.from(progress).forEach(function (listener) { listener(value); });
  };

  window.nivoDesktop = {
    check: function () { return call('check'); },
    apply: function () { return call('apply'); },
    onProgress: function (listener) {
      progress.add(listener);
      return function () { progress.delete(listener); };
    }
  };
})();
)JS";

}  // namespace nivo
