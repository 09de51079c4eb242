#include "engine_control/engine_methods.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include "core/app_handle.hpp"
#include "core/backend_methods.hpp"
#include "core/managed_states.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/engine_log.hpp"
#include "engine_control/engine_status.hpp"
#include "engine_control/engine_workers.hpp"
#include "engine_control/file_io.hpp"
#include "engine_control/reference.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/runtime_resolution.hpp"
#include "engine_control/voice_run.hpp"
#include "engine_control/voice_state.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

Json devices_answer(const Json& reply) {
  const Json devices = member_or_null(reply, "devices");
  return Json{{"ok", true}, {"devices", devices.is_null() ? Json::array() : devices}};
}

Json devices_failure(std::string_view error) {
  return Json{{"ok", false}, {"devices", Json::array()}, {"error", error}};
}

std::string two_decimals(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads a pipe to its end.
std::string read_all(process::UniqueFd fd, bool& failed) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) return out;
    if (got < 0) {
      if (errno == EINTR) continue;
      failed = true;
      return out;
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// The engine files of the resolved runtime, else of the engine in the application's resources.
struct EngineFiles {
  fs::path executable;
  fs::path runtime;
  fs::path root;
};
std::expected<EngineFiles, std::string> engine_files(AppHandle& app, const NativeEngineState& state) {
  if (const auto runtime = state.resolved_runtime.copy()) {
    return EngineFiles{runtime->executable_path, runtime->runtime_path, runtime->engine_root};
  }
  const auto descriptor = read_engine_descriptor(app.paths());
  if (!descriptor) return std::unexpected(descriptor.error());
  if (!*descriptor) return std::unexpected(std::string("The Quavora Engine is still being prepared."));
  const auto runtime = is_safe_runtime_path((*descriptor)->runtime);
  if (!runtime) return std::unexpected(runtime.error());
  const auto executable = is_safe_runtime_path((*descriptor)->executable);
  if (!executable) return std::unexpected(executable.error());
  const fs::path& root = (*descriptor)->engine_root;
  return EngineFiles{root / *executable, root / *runtime, root};
}

Json discover_devices(AppHandle& app, NativeEngineState& state) {
  const auto files = engine_files(app, state);
  if (!files) return devices_failure(files.error());
  std::error_code error;
  if (!is_nonempty_file(files->executable) || !fs::is_directory(files->runtime, error)) {
    return devices_failure("The Quavora Engine runtime is incomplete.");
  }
  EngineCommand command = build_engine_command(app.paths(), files->executable, files->runtime);
  command.working_directory = files->root;
  command.arg("list-devices");
  for (const char* name :
       {"QUAVORA_CPU_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "VECLIB_MAXIMUM_THREADS", "NUMEXPR_NUM_THREADS"}) {
    command.set_env(name, "1");
  }
  auto child = process::spawn(command.spawn_options(process::Stdin::null));
  if (!child) return devices_failure("Could not start engine device discovery. " + child.error());
  bool out_failed = false;
  bool err_failed = false;
  std::string out;
  std::string err;
  std::thread out_reader([&, fd = (*child)->take_stdout()]() mutable { out = read_all(std::move(fd), out_failed); });
  std::thread err_reader([&, fd = (*child)->take_stderr()]() mutable { err = read_all(std::move(fd), err_failed); });

  const auto deadline = Clock::now() + state.limits.device_discovery_deadline;
  std::optional<process::ExitStatus> exited;
  while (!(exited = (*child)->try_wait()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(state.limits.device_discovery_poll);
  }
  if (!exited) terminate_engine_pid(**child, state.limits);
  out_reader.join();
  err_reader.join();
  if (!exited) return devices_failure("Engine device discovery timed out.");
  if (out_failed) return devices_failure("Engine device discovery output reader failed.");
  if (err_failed) return devices_failure("Engine device discovery error reader failed.");
  if (!exited->success()) {
    const std::string text = trim_space(utf8_lossy(err));
    return devices_failure(text.empty() ? std::string("Engine device discovery failed.")
                                        : "Engine device discovery failed: " + text);
  }
  const auto parsed = parse_json_ordered(out);
  if (!parsed) return devices_failure("Engine device discovery returned invalid data: " + parsed.error());
  return devices_answer(*parsed);
}

Json prewarm_failure(AppHandle& app, const std::string& error) {
  log_native_event(app, "warning", "Background GPU preparation did not complete; Start can retry: " + error);
  return Json{{"ok", false}, {"started", false}, {"error", error}};
}

bool development_model_prepared(NativeEngineState& state) {
  const auto runtime = state.resolved_runtime.copy();
  if (!runtime) return false;
  const auto files = expected_model_files(*runtime, state.development_model.copy());
  return model_artifact_present(files.stream) && model_artifact_present(files.reference) &&
         model_artifact_present(files.bandwidth_extension);
}

// A method whose answer is a value of the engine record.
template <class F>
BackendHandler on_engine(F body) {
  return [body](AppHandle& app, const nlohmann::json&) -> BackendResult { return body(app, *app.states().engine); };
}

// A method whose payload is read into a record first; a payload that does not read fails with
// the reader's message.
template <class Read, class F>
BackendHandler on_engine_request(Read read, F body) {
  return [read, body](AppHandle& app, const nlohmann::json& payload) -> BackendResult {
    auto request = read(payload);
    if constexpr (requires { request.has_value(); request.error(); }) {
      if (!request) return std::unexpected(std::move(request.error()));
      return body(app, *app.states().engine, std::move(*request));
    } else {
      return body(app, *app.states().engine, std::move(request));
    }
  };
}

}  // namespace

void start_background_preparation(AppHandle& app, NativeEngineState& state, bool reinstall) {
  if (state.resolved_runtime.copy() && !reinstall) return;
  if (state.background_preparation_busy.exchange(true)) return;
  const bool started = app.runtime().spawn_blocking([&app, &state, reinstall] {
    if (auto prepared = ensure_engine_runtime(app, state, reinstall); !prepared) {
      report_preparation_failure(app, state, prepared.error());
    }
    state.background_preparation_busy.store(false, std::memory_order_release);
  });
  if (!started) state.background_preparation_busy.store(false, std::memory_order_release);
}

Json list_audio_devices(AppHandle& app, NativeEngineState& state) {
  std::lock_guard discovery(state.device_discovery_lock);
  if (engine_runtime_status(state).phase == "ready") {
    if (const auto endpoint = state.engine_endpoint.copy()) {
      const auto reply =
          engine_request(*endpoint, "/devices?refresh=1", "GET", std::nullopt, std::nullopt, {}, state.limits);
      if (reply) return devices_answer(*reply);
    }
  }
  return discover_devices(app, state);
}

Json prewarm_voice_transform(AppHandle& app, NativeEngineState& state, const PrewarmRequest& request) {
  const auto start = Clock::now();
  const std::optional<std::string>& sample = request.ref_wav;
  const auto endpoint = ensure_engine_started(app, state);
  if (!endpoint) return prewarm_failure(app, endpoint.error());
  {
    std::lock_guard prewarm(state.prewarm_lock);
    if (state.last_prewarm_key.copy() != endpoint->base_url) {
      const auto warmed =
          engine_request(*endpoint, "/product/prewarm", "POST", Json::object(), std::nullopt, {}, state.limits);
      if (!warmed) return prewarm_failure(app, warmed.error());
      state.last_prewarm_key.replace(endpoint->base_url);
      log_native_event(app, "info",
                       "Background GPU preparation completed in " + two_decimals(seconds_since(start)) +
                           " s (models and LavaSR ready; microphone remains off).");
    }
  }
  if (sample) {
    std::error_code error;
    if (!fs::is_regular_file(*sample, error)) {
      return prewarm_failure(app, "The selected voice sample is not available yet.");
    }
    const auto prepared_at = Clock::now();
    if (auto prepared = configure_reference(state, *endpoint, *sample, std::nullopt); !prepared) {
      return prewarm_failure(app, prepared.error());
    }
    log_native_event(app, "info",
                     "Selected voice prepared ahead of Start in " + two_decimals(seconds_since(prepared_at)) + " s.");
  }
  return Json{{"ok", true}, {"started", true}};
}

Json quavora_development_model(NativeEngineState& state) {
  const std::string mode = state.development_model.copy();
  const bool prepared = development_model_prepared(state);
  return Json{{"mode", mode},
              {"available", prepared},
              {"prepared", prepared},
              {"running", state.engine_process.copy() != nullptr},
              {"modelVersion", "native-" + mode},
              {"message", prepared ? "Native graph is selected." : "Native graph is not prepared."}};
}

Json ensure_lab_service(AppHandle& app, NativeEngineState& state) {
  const auto failure = [](std::string_view error) {
    return Json{{"ok", false}, {"url", ""}, {"managed", false}, {"error", error}};
  };
  if (!state.deployment.development_build) {
    return failure("The lab service is available in development builds only.");
  }
  const auto endpoint = ensure_engine_started(app, state);
  if (!endpoint) return failure(endpoint.error());
  return Json{{"ok", true}, {"url", endpoint->base_url}, {"managed", true}, {"token", endpoint->token}};
}

Json voice_transform_runtime_info(NativeEngineState& state) {
  const auto runtime = state.resolved_runtime.copy();
  if (!runtime) {
    return Json{{"ready", false},
                {"message", engine_runtime_status(state).message},
                {"platformKey", kEngineVariant},
                {"rootPath", ""},
                {"backendPath", ""},
                {"bridgeScriptPath", ""},
                {"missing", Json::array({"quavora-engine"})},
                {"checkpoints", Json::object()},
                {"can40ms", false},
                {"can120ms", true}};
  }
  const auto files = expected_model_files(*runtime, state.development_model.copy());
  Json missing = Json::array();
  bool present[4];
  const fs::path* checked[] = {&runtime->executable_path, &files.stream, &files.reference, &files.bandwidth_extension};
  for (std::size_t i = 0; i < 4; ++i) {
    present[i] = model_artifact_present(*checked[i]);
    if (!present[i]) missing.push_back(utf8_lossy(checked[i]->native()));
  }
  std::string message;
  if (!missing.empty()) {
    message = "Native Quavora Engine is incomplete. Missing: ";
    for (std::size_t i = 0; i < missing.size(); ++i) message += (i ? ", " : "") + missing[i].get<std::string>();
  } else {
    message = "Native Quavora Engine " + runtime->engine_version + " is ready with " + runtime->model_precision + ".";
  }
  return Json{{"ready", missing.empty()},
              {"message", message},
              {"platformKey", runtime->variant},
              {"rootPath", utf8_lossy(runtime->model_root.native())},
              {"backendPath", utf8_lossy(runtime->engine_root.native())},
              {"bridgeScriptPath", utf8_lossy(runtime->executable_path.native())},
              {"missing", std::move(missing)},
              {"checkpoints", Json{{"quavoraVc", present[1]}, {"referenceConditioner", present[2]}, {"lavasr", present[3]}}},
              {"can40ms", false},
              {"can120ms", true}};
}

void register_engine_methods(BackendMethods& methods) {
  using State = NativeEngineState;
  const auto preparation = [](bool reinstall) {
    return on_engine([reinstall](AppHandle& app, State& s) {
      start_background_preparation(app, s, reinstall);
      return engine_runtime_status_json(engine_runtime_status(s));
    });
  };
  methods.add("prepareQuavoraEngine", preparation(false));
  methods.add("retryQuavoraEngineInstall", preparation(false));
  methods.add("redownloadQuavoraEngine", preparation(true));
  methods.add("voiceTransformStart", on_engine_request(read_start_request, start_voice_transform));
  methods.add("voiceTransformStop", on_engine(stop_voice_transform));
  methods.add("voiceTransformSetMonitoring", on_engine_request(read_monitoring_request, set_voice_transform_monitoring));
  methods.add("voiceTransformSetAudioDevices",
              on_engine_request(read_audio_devices_request, set_voice_transform_audio_devices));
  methods.add("voiceTransformSetVoice", on_engine_request(read_set_voice_request, set_voice_transform_voice));
  methods.add("voiceTransformSetEffect", on_engine_request(read_set_effect_request, set_voice_transform_effect));
  methods.add("voiceTransformGetStatus", on_engine([](AppHandle&, State& s) { return voice_transform_status(s); }));
  methods.add("voiceTransformGetRuntimeInfo",
              on_engine([](AppHandle&, State& s) { return voice_transform_runtime_info(s); }));
  methods.add("voiceTransformListAudioDevices", on_engine(list_audio_devices));
  methods.add("voiceTransformPrewarm", on_engine_request(read_prewarm_request, prewarm_voice_transform));
  methods.add("getQuavoraDevelopmentModel", on_engine([](AppHandle&, State& s) { return quavora_development_model(s); }));
  methods.add("setQuavoraDevelopmentModel", [](AppHandle&, const nlohmann::json&) -> BackendResult {
    return std::unexpected(std::string("Development model controls are unavailable in release builds."));
  });
  methods.add("ensureQuavoraVcLabService", on_engine(ensure_lab_service));
}

}  // namespace quavora::app
