// quavora-backend-harness: the application's backend dispatcher with the services', the voice
// samples', the soundboard's, the local API's and engine control's methods, the built
// quavora-engine with the fixture models on simulated devices, served on 127.0.0.1 for the pages'
// tests:
//   POST /request   body: the arguments of native_backend_request ({method, payload?});
//                   answer: {"ok": true, "value": …} or {"ok": false, "error": "…"}
//   POST /command   body: {command, args}: one of the store commands or the command layer's own
//                   (native_api_request_file); answered the same way, a binary answer as
//                   {"ok": true, "bytes": base64 text}
//   GET  /events?after=N
//                   the payloads of the "native-backend-event" events from the N-th on (a JSON
//                   array), waiting up to one second for one
//   POST /engine/restart
//                   stops the engine and starts a new one; answers {"ok": true} or the error
// The simulated "Voice Changer Output" writes what it plays to a WAV file (Float32), written
// again each time the output opens. Library sounds and uploads may come from any loopback
// server. It prints one line {"port": …, "referenceWav": …, "outputRecording": …} when it is
// ready, and ends (stopping the engine) when its standard input closes.
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "core/app_version.hpp"
#include "core/core_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/native_api_state.hpp"
#include "core/native_engine_state.hpp"
#include "core/testing/fake_app.hpp"
#include "desktop/protected_values.hpp"
#include "desktop/store_commands.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/engine_methods.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/runtime_resolution.hpp"
#include "engine_testing.hpp"
#include "quavora/platform/audio.hpp"
#include "quavora/platform/http_test_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "services/api_broadcast.hpp"
#include "services/backend_request.hpp"
#include "services/local_api.hpp"
#include "services/soundboard_methods.hpp"
#include "services/voice_methods.hpp"

namespace {

namespace fs = std::filesystem;
using quavora::app::Json;
using namespace std::chrono_literals;
using namespace quavora::app;
namespace http_testing = quavora::http_testing;

const fs::path kFixtures = QUAVORA_FIXTURES_DIR;

// What the engine lists on a desktop with PulseAudio: the card's source and sink under one
// description, and the virtual microphone pair, whose output is recorded to `recording`.
Json simulated_devices(const fs::path& recording) {
  Json devices = Json::parse(R"({"devices": [
  {"name": "Built-in Audio Analog Stereo", "uid": "alsa_card.pci-0000_00_1f.3",
   "input": {"channels": 2, "source": {"kind": "sine", "frequency": 220, "amplitude": 0.2}}, "output": {}},
  {"name": "Voice Changer Output", "uid": "Quavora_UID", "output": {"sink": {"kind": "wav"}}},
  {"name": "Quavora Mic", "uid": "Quavora_2_UID", "input": {"channels": 2, "source": {"kind": "loopback", "device": "Quavora_UID"}}}]})");
  devices["devices"][1]["output"]["sink"]["path"] = recording.string();
  return devices;
}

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

// Runs one command through the dispatcher as the main page would call it.
Json invoke_command(Dispatcher& dispatcher, const std::string& command, const std::string& arguments) {
  auto [call, answer] = testing::page_call(command, arguments);
  if (!dispatcher.invoke(call)) return {{"ok", false}, {"error", command + " is no command"}};
  const Outcome outcome = answer->wait();
  if (!outcome) return {{"ok", false}, {"error", outcome.error()}};
  if (const auto* bytes = std::get_if<Bytes>(&*outcome)) return {{"ok", true}, {"bytes", encode_base64(*bytes)}};
  const Json* value = std::get_if<Json>(&*outcome);
  return {{"ok", true}, {"value", value != nullptr ? *value : Json(nullptr)}};
}

}  // namespace

int main() {
  const quavora::testsupport::TempDir root("quavora-backend-harness");
  const fs::path recording = root.path() / "voice-changer-output.wav";
  testing::write_text(root.path() / "devices.json", simulated_devices(recording).dump());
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
  // Library links and upload links on any loopback server (the product-service stand-ins).
  register_soundboard_methods(
      *methods, {.deployment = {.scheme = "http", .cdn_host = "127.0.0.1", .object_storage_domain = "localhost"}});
  register_local_api_methods(*methods);
  connect_local_api_engine(app.states().api->engine);
  connect_api_broadcast(*app.states().api);
  Dispatcher dispatcher(app, [&] {
    CommandTable table;
    plug_core_commands(table);
    plug_desktop_commands(table);
    plug_backend_request(table, methods);
    return table;
  }());

  http_testing::TestServer server;
  server.route("/request", [&](const http_testing::ReceivedRequest& request) {
    return json_reply(invoke_command(dispatcher, "native_backend_request", request.body));
  });
  server.route("/command", [&](const http_testing::ReceivedRequest& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("command") || !body["command"].is_string()) {
      return json_reply({{"ok", false}, {"error", "expected {command, args}"}});
    }
    return json_reply(invoke_command(dispatcher, body["command"].get<std::string>(),
                                     body.value("args", Json::object()).dump()));
  });
  server.route("/engine/restart", [&](const http_testing::ReceivedRequest&) {
    if (auto stopped = stop_engine_locked(app, engine); !stopped) return json_reply({{"ok", false}, {"error", stopped.error()}});
    if (auto started = ensure_engine_started(app, engine); !started) {
      return json_reply({{"ok", false}, {"error", started.error()}});
    }
    return json_reply({{"ok", true}});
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

  std::cout << Json{{"port", server.port()},
                    {"referenceWav", (kFixtures / "demo/reference.wav").string()},
                    {"outputRecording", recording.string()}}
                   .dump()
            << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }

  engine.monitor_generation.fetch_add(1);
  (void)stop_engine_locked(app, engine);
  return 0;
}
