#include "shell/bridge_script.hpp"

namespace quavora::app::shell {

std::string bridge_script(std::string_view token) {
  static constexpr std::string_view kScript = R"js((() => {
  'use strict';
  if (window.__QUAVORA_SHELL__) return;
  const channel = window.webkit.messageHandlers.quavora;
  const token = __QUAVORA_BRIDGE_TOKEN__;
  const listeners = new Map();
  const textOf = (reason) => (reason instanceof Error ? reason.message : String(reason));
  const decodeBase64 = (text) => {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) out[i] = binary.charCodeAt(i);
    return out;
  };
  // Bytes arrive in base64, a piece at a time past the first (a custom voice's file may be
  // 200 MB): each piece is one message, and the page's thread is free between them.
  async function decode(value) {
    const bytes = value !== null && typeof value === 'object' ? value.__quavora_bytes__ : undefined;
    if (typeof bytes !== 'string') return value;
    const first = decodeBase64(bytes);
    const transfer = value.__quavora_transfer__;
    if (typeof transfer !== 'string') return first.buffer;
    const out = new Uint8Array(value.__quavora_size__);
    out.set(first);
    for (let at = first.length; at < out.length; ) {
      const piece = decodeBase64((await channel.postMessage({ transfer, token })).__quavora_bytes__);
      if (piece.length === 0 || at + piece.length > out.length) throw new Error('The answer arrived damaged.');
      out.set(piece, at);
      at += piece.length;
    }
    return out.buffer;
  }

  // Resolves with the command's JSON value (an ArrayBuffer for bytes); rejects with an Error
  // whose message is the command's text.
  function invoke(command, args) {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(new Error(textOf(error)));
    }
    return channel
      .postMessage({ command: String(command), args: text === undefined ? '{}' : text, token })
      .then(decode)
      .catch((reason) => {
        throw new Error(textOf(reason));
      });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject(new TypeError('The listener is not a function.'));
    const name = String(event);
    let handlers = listeners.get(name);
    if (!handlers) listeners.set(name, (handlers = new Set()));
    const entry = (payload) => handler(payload);
    handlers.add(entry);
    return Promise.resolve(() => {
      handlers.delete(entry);
    });
  }

  // One listener's exception is reported and does not keep the event from the others.
  function dispatch(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try {
        handler(payload);
      } catch (error) {
        reportError(error);
      }
    }
  }

  Object.defineProperty(window, '__QUAVORA_SHELL__', { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, '__QUAVORA_SHELL_DISPATCH__', { value: dispatch });
})();
)js";
  constexpr std::string_view kPlaceholder = "__QUAVORA_BRIDGE_TOKEN__";
  std::string script(kScript);
  script.replace(script.find(kPlaceholder), kPlaceholder.size(), nlohmann::json(token).dump());
  return script;
}

std::string_view no_context_menu_script() {
  return "window.addEventListener('contextmenu', (event) => event.preventDefault(), true);";
}

std::string event_script(std::string_view event, const nlohmann::ordered_json& payload) {
  constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;
  return "window.__QUAVORA_SHELL_DISPATCH__?.(" + nlohmann::ordered_json(event).dump(-1, ' ', false, kReplace) + ", " +
         payload.dump(-1, ' ', false, kReplace) + ");";
}

}  // namespace quavora::app::shell
