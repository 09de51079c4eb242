#include "shell/fixture_context.hpp"

#include "shell/startup.hpp"

namespace quavora::app::shell {
namespace {

constexpr std::string_view kIndex = R"html(<!doctype html>
<html lang="en" class="dark">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quavora Live</title>
<style nonce="__QUAVORA_STYLE_NONCE__">
html, body { margin: 0; height: 100%; background: #0d0e12; color: #e8e9ee; font: 15px/1.5 sans-serif; }
main { padding: 32px 40px; }
h1 { margin: 0 0 8px; font-size: 22px; font-weight: 600; }
a { color: #1eeba7; }
#status { color: #9a9cab; }
</style>
<script nonce="__QUAVORA_SCRIPT_NONCE__">window.fixtureInlineScript = true;</script>
<script type="module" src="./fixture.js"></script>
</head>
<body>
<main>
<h1>Quavora Live</h1>
<p id="status">Waiting for the desktop shell…</p>
<p>The interface is not part of this build yet; this page checks the desktop shell's bridge.</p>
<p><a id="external" href="https://example.com/">An outside link</a> opens in the browser.</p>
</main>
</body>
</html>
)html";

constexpr std::string_view kScript = R"js(// Shows that the desktop shell's bridge answers, and gives tests a few hooks.
const shell = window.__QUAVORA_SHELL__;
const status = document.getElementById('status');

// The payload of the next `event` to arrive.
function next(event) {
  return new Promise((resolve) => {
    const unlisten = shell.listen(event, (payload) => {
      unlisten.then((stop) => stop());
      resolve(payload);
    });
  });
}

async function start() {
  const access = await shell.invoke('get_microphone_access_status', {});
  status.textContent = `The desktop shell answers: microphone access ${access.status}.`;
  return access;
}

window.fixture = { ready: start(), next };
)js";

// Stands in for the measurement page: answers ready, keeps what it receives for tests, and
// answers ready again on a resynchronisation.
constexpr std::string_view kMeasurementScript = R"js(const shell = window.__QUAVORA_SHELL__;
const ready = () => shell.invoke('desktop_measurement_reply', { message: { type: 'ready' } });
window.measurementMessages = [];
window.__receiveMeasurement = (message) => window.measurementMessages.push(message);
window.__resyncMeasurement = ready;
ready();
)js";

}  // namespace

std::string fixture_policy(std::string_view nonce) {
  const std::string n = "'nonce-" + std::string(nonce) + "'";
  return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' " + n +
         "; worker-src 'self' blob:; connect-src 'self'; img-src 'self' data: blob:; media-src 'self' data: blob:; "
         "style-src 'self' 'unsafe-inline' " +
         n + "; font-src 'self' data:; object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'";
}

AppContext fixture_app_context() {
  AppContext context;
  context.product.version = std::string(kAppVersion);
  context.find_page = [](std::string_view path) -> std::optional<PageFile> {
    if (path == "/index.html") return PageFile{"text/html; charset=utf-8", std::string(kIndex)};
    if (path == "/fixture.js") return PageFile{"text/javascript; charset=utf-8", std::string(kScript)};
    if (path == "/measurement.js") {
      return PageFile{"text/javascript; charset=utf-8", std::string(kMeasurementScript)};
    }
    return std::nullopt;
  };
  context.policy = [](std::string_view, std::string_view nonce) { return fixture_policy(nonce); };
  return context;
}

}  // namespace quavora::app::shell
