// quavora-backend-harness: the application's backend dispatcher with the services', the voice
// samples' and engine control's methods, the built quavora-engine with the fixture models on
// simulated devices, served on 127.0.0.1 for the pages' tests:
//   POST /request   body: the arguments of native_backend_request ({method, payload?});
//                   answer: {"ok": true, "value": …} or {"ok": false, "error": "…"}
//   GET  /events?after=N
//                   the payloads of the "native-backend-event" events from the N-th on (a JSON
//                   array), waiting up to one second for one
// It prints one line {"port": …, "referenceWav": …} when it is ready, and ends (stopping the
// engine) when its standard input closes.
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "core/app_version.hpp"
#include "core/dispatcher.hpp"
#include "core/native_engine_state.hpp"
#include "core/testing/fake_app.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/engine_methods.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/runtime_resolution.hpp"
#include "engine_testing.hpp"
#include "quavora/platform/audio.hpp"
#include "quavora/platform/http_test_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "services/backend_request.hpp"
#include "services/voice_methods.hpp"

namespace {

namespace fs = std::filesystem;
using quavora::app::Json;
using namespace std::chrono_literals;
using namespace quavora::app;
namespace http_testing = quavora::http_testing;

const fs::path kFixtures = QUAVORA_FIXTURES_DIR;

// What the engine lists on a desktop with PulseAudio: the card's source and sink under one
// description, and the virtual microphone pair.
constexpr const char* kDevices = R"({"devices": [
  {"name": "Built-in Audio Analog Stereo", "uid": "alsa_card.pci-0000_00_1f.3",
   "input": {"channels": 2, "source": {"kind": "sine", "frequency": 220, "amplitude": 0.2}}, "output": {}},
  {"name": "Voice Changer Output", "uid": "Quavora_UID", "output": {}},
  {"name": "Quavora Mic", "uid": "Quavora_2_UID", "input": {"channels": 2, "source": {"kind": "loopback", "device": "Quavora_UID"}}}]})";

std::size_t after_of(const std::string& target) {
  const auto at = target.find("after=");
  if (at == std::string::npos) return 0;
  try {
    return std::stoul(target.substr(at + 6));
  } catch (const std::exception&) {
    return 0;
  }
}

std::vector<Json> backend_envelopes(const testing::FakeApp& app) {
  std::vector<Json> events;
  for (const auto& emitted : app.emitted()) {
    if (!emitted.label && emitted.event == "native-backend-event") events.push_back(emitted.payload);
  }
  return events;
}

http_testing::Reply json_reply(const Json& body) {
  return {.headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

}  // namespace

int main() {
  const quavora::testsupport::TempDir root("quavora-backend-harness");
  testing::write_text(root.path() / "devices.json", kDevices);
  // Before any thread: the engine processes inherit it.
  if (::setenv("QUAVORA_AUDIO_SIM", (root.path() / "devices.json").c_str(), 1) != 0) return 1;

  testing::FakeApp app(AppPaths::under(root.path() / "app", testing::env_of({})));
  NativeEngineState& engine = *app.states().engine;
  engine.limits.readiness_poll = 20ms;
  engine.limits.terminate_poll = 10ms;
  engine.limits.monitor_interval = 100ms;
  engine.audio_host = [] { return std::unexpected(std::string("the default input stays as it is here")); };
  testing::install_engine_runtime(root.path() / "app", QUAVORA_BIN_DIR "/quavora-engine");
  const auto descriptor = bundled_engine_descriptor(app.paths());
  if (!descriptor) {
    std::cerr << "quavora-backend-harness: " << descriptor.error() << "\n";
    return 1;
  }
  const auto runtime = activated_runtime(*descriptor, "fixture", "coreml-fp32", kFixtures / "models");
  if (!runtime) {
    std::cerr << "quavora-backend-harness: " << runtime.error() << "\n";
    return 1;
  }
  engine.resolved_runtime.replace(*runtime);

  auto methods = std::make_shared<BackendMethods>();
  register_service_methods(*methods, {.app_version = std::string(kAppVersion)});
  register_engine_methods(*methods);
  register_voice_methods(*methods);
  Dispatcher dispatcher(app, [&] {
    CommandTable table;
    plug_backend_request(table, methods);
    return table;
  }());

  http_testing::TestServer server;
  server.route("/request", [&](const http_testing::ReceivedRequest& request) {
    auto [call, answer] = testing::page_call("native_backend_request", request.body);
    if (!dispatcher.invoke(call)) return json_reply({{"ok", false}, {"error", "native_backend_request is no command"}});
    const Outcome outcome = answer->wait();
    if (!outcome) return json_reply({{"ok", false}, {"error", outcome.error()}});
    const Json* value = std::get_if<Json>(&*outcome);
    return json_reply({{"ok", true}, {"value", value != nullptr ? *value : Json(nullptr)}});
  });
  server.route("/events", [&](const http_testing::ReceivedRequest& request) {
    const std::size_t after = after_of(request.target);
    std::vector<Json> events = backend_envelopes(app);
    for (int waited = 0; events.size() <= after && waited < 50; ++waited) {
      std::this_thread::sleep_for(20ms);
      events = backend_envelopes(app);
    }
    Json list = Json::array();
    for (std::size_t index = after; index < events.size(); ++index) list.push_back(events[index]);
    return json_reply(list);
  });

  std::cout << Json{{"port", server.port()}, {"referenceWav", (kFixtures / "demo/reference.wav").string()}}.dump()
            << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }

  engine.monitor_generation.fetch_add(1);
  (void)stop_engine_locked(app, engine);
  return 0;
}
