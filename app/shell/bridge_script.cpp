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
  const decode = (value) => {
    const bytes = value !== null && typeof value === 'object' ? value.__quavora_bytes__ : undefined;
    return typeof bytes === 'string' ? Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0)).buffer : value;
  };

  // Resolves with the command's JSON value (an ArrayBuffer for bytes); rejects with an Error
  // whose message is the command's text.
  function invoke(command, args) {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(new Error(textOf(error)));
    }
    return channel.postMessage({ command: String(command), args: text === undefined ? '{}' : text, token }).then(
      decode,
      (reason) => {
        throw new Error(textOf(reason));
      },
    );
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
