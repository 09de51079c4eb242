#include "engine_control/engine_launch.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <thread>

#include "core/app_handle.hpp"
#include "core/app_log.hpp"
#include "core/paths.hpp"
#include "core/redact.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "engine_control/default_microphone.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/engine_log.hpp"
#include "engine_control/engine_status.hpp"
#include "engine_control/engine_watchdog.hpp"
#include "engine_control/engine_workers.hpp"
#include "engine_control/file_io.hpp"
#include "engine_control/output_relay.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/runtime_resolution.hpp"
#include "engine_control/status_monitor.hpp"
#include "quavora/common/os_error.hpp"
#include "quavora/common/strict_json.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace fs = std::filesystem;
namespace sj = quavora::strict_json;
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kIncompleteRuntime =
    "The bundled engine runtime is incomplete. Reinstall Quavora Live to repair it.";
constexpr std::string_view kIncompletePackage =
    "The downloaded model package is incomplete. Retry engine setup to repair it.";
constexpr std::string_view kLoadingModel = "Loading the voice model\u2026";
constexpr std::string_view kOptimizingLine = "[tensorrt-rtx] building the engine file";
constexpr std::string_view kAcceleratorPrefix = "nvidia-tensorrt-rtx-";

// The accelerator and device a variant's engine is told: "coreml" for the macOS variant, "cpu"
// for any other (this build's "linux-x86_64-cpu" among them).
std::string_view engine_accelerator(std::string_view variant) {
  return variant == "darwin-arm64-coreml" ? "coreml" : "cpu";
}

struct EngineProcessFile {
  std::uint64_t pid = 0;
  std::string executable;
};

constexpr auto kProcessFileShape =
    sj::shape<EngineProcessFile>("EngineProcessFile", sj::required<&EngineProcessFile::pid, sj::U64>("pid"),
                                 sj::required<&EngineProcessFile::executable, sj::String>("executable"));

std::optional<EngineProcessFile> read_process_file(const fs::path& path) {
  const auto text = read_file_text(path);
  if (!text) return std::nullopt;
  auto record = sj::read(*text, kProcessFileShape);
  if (!record || record->pid > UINT32_MAX) return std::nullopt;
  return std::move(*record);
}

// Writes engine-process.json for the launched wrapper (through a temporary file).
std::expected<void, std::string> record_launch(const fs::path& engine_data, pid_t pid, const fs::path& executable) {
  if (auto made = create_folders(engine_data); !made) return made;
  const nlohmann::ordered_json record{{"pid", pid}, {"executable", utf8_lossy(executable.string())}};
  return write_then_rename(engine_data / ("engine-process." + std::to_string(::getpid()) + ".tmp"),
                           engine_data / "engine-process.json", record.dump());
}

// A port that 127.0.0.1 had free a moment ago.
std::expected<std::uint16_t, std::string> free_local_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  const process::UniqueFd socket(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::unexpected(os_error_text(errno));
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  return ntohs(address.sin_port);
}

// 32 random bytes in URL-safe base64 without padding (43 characters).
std::string new_engine_token() {
  std::array<std::uint8_t, 32> bytes;
  fill_random(bytes);
  std::array<unsigned char, 48> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), bytes.data(), static_cast<int>(bytes.size()));
  std::string token(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
  while (token.ends_with('=')) token.pop_back();
  std::ranges::replace(token, '+', '-');
  std::ranges::replace(token, '/', '_');
  return token;
}

// The newest accelerator folder under <engine data>/accelerators, if any.
std::optional<fs::path> accelerator_dir(const fs::path& engine_data) {
  std::optional<std::string> best;
  std::error_code error;
  for (fs::directory_iterator it(engine_data / "accelerators", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || name.size() <= 19 || !name.starts_with(kAcceleratorPrefix) || name.ends_with(".partial")) {
      continue;
    }
    if (!fs::is_regular_file(it->path() / "onnxruntime_providers_nv_tensorrt_rtx.dll", error)) continue;
    if (!best || name > *best) best = name;
  }
  if (!best) return std::nullopt;
  return engine_data / "accelerators" / *best;
}

// Whole characters of a UTF-8 text, at most `limit`.
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0, i = 0;
  while (i < text.size() && count < limit) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// ": " + the newest "quavora-…-runner: " text of the tail, redacted; empty when there is none.
std::string runner_detail(const std::vector<std::string>& tail) {
  for (auto line = tail.rbegin(); line != tail.rend(); ++line) {
    const auto marker = line->find("-runner: ");
    if (!line->starts_with("quavora-") || marker == std::string::npos) continue;
    std::string text = trim_space(std::string_view(*line).substr(marker + 9));
    while (text.ends_with('.')) text.pop_back();
    const auto redacted = redact_sensitive_text(text);
    if (!redacted || redacted->empty()) return {};
    if (character_count(*redacted) > 200) return ": " + first_characters(*redacted, 200) + "\u2026";
    return ": " + *redacted;
  }
  return {};
}

// " Last step: " + the newest line that redacts to something (its redaction, so nothing the
// engine printed leaves unredacted); empty when none does.
std::string last_step(const std::vector<std::string>& tail) {
  for (auto line = tail.rbegin(); line != tail.rend(); ++line) {
    const auto redacted = redact_sensitive_text(*line);
    if (redacted && !redacted->empty()) return " Last step: " + first_characters(*redacted, 120) + ".";
  }
  return {};
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

void publish_phase(AppHandle& app, NativeEngineState& state, std::string_view phase, std::string_view message,
                   std::optional<double> progress) {
  EngineRuntimeStatus status = engine_runtime_status(state);
  status.phase = phase;
  status.message = message;
  status.progress = progress;
  if (phase == "ready") status.optimizing = false;
  status.updated_at = now_unix_ms();
  publish_engine_runtime_status(app, state, status);
}

// Emits the launch's trace when it goes, with the outcome set by then.
class TraceGuard {
 public:
  explicit TraceGuard(PerformanceTrace trace) : trace_(std::move(trace)) {}
  ~TraceGuard() { emit_performance_trace(trace_); }
  TraceGuard(const TraceGuard&) = delete;
  TraceGuard& operator=(const TraceGuard&) = delete;
  void succeed() { trace_.outcome = "success"; }

 private:
  PerformanceTrace trace_;
};

// Whether a command line is the watchdog of ours running `executable`.
bool is_watchdog_launch(const std::vector<std::string>& args, const fs::path& watchdog, std::string_view executable) {
  if (args.empty() || args[0] != watchdog.string()) return false;
  const auto command = parse_watchdog_args(std::span(args).subspan(1));
  return command && command->engine.front() == executable;
}

// The runtime the launch uses: the resolved one, resolving it here (or waiting for the
// preparation that runs elsewhere) when there is none yet.
std::expected<ActiveRuntime, std::string> resolved_runtime_for_launch(AppHandle& app, NativeEngineState& state) {
  if (auto runtime = state.resolved_runtime.copy()) return *runtime;
  if (state.background_preparation_busy.exchange(true)) {
    const auto deadline = Clock::now() + state.limits.preparation_wait;
    while (Clock::now() < deadline) {
      if (state.resolved_runtime.copy() || !state.background_preparation_busy.load(std::memory_order_acquire)) break;
      std::this_thread::sleep_for(state.limits.preparation_poll);
    }
  } else {
    auto prepared = ensure_engine_runtime(app, state, false);
    if (!prepared) {
      report_preparation_failure(app, state, prepared.error());
      state.background_preparation_busy.store(false, std::memory_order_release);
      return std::unexpected(prepared.error());
    }
    state.background_preparation_busy.store(false, std::memory_order_release);
  }
  if (auto runtime = state.resolved_runtime.copy()) return *runtime;
  return std::unexpected(engine_runtime_status(state).message);
}

std::optional<nlohmann::ordered_json> health(const EngineEndpoint& endpoint, const EngineControlLimits& limits) {
  auto reply = engine_request(endpoint, "/health", "GET", std::nullopt, std::nullopt, {}, limits);
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

bool text_member_is(const nlohmann::ordered_json& object, const char* key, std::string_view value) {
  const auto member = object.find(key);
  return member != object.end() && member->is_string() && member->get<std::string>() == value;
}

// A ready engine that would rather be restarted to use an accelerator file it has built.
bool wants_restart(const nlohmann::ordered_json& health) {
  const auto acceleration = health.find("acceleration");
  if (acceleration == health.end() || !acceleration->is_object() ||
      !text_member_is(*acceleration, "state", "ready-on-restart")) {
    return false;
  }
  const auto product = health.find("product");
  if (product == health.end() || !product->is_object()) return true;
  const auto product_state = product->find("state");
  return product_state == product->end() || !product_state->is_string() || product_state->get<std::string>() == "idle";
}

}  // namespace

fs::path watchdog_program(const AppPaths& paths) {
  return paths.resource_dir ? *paths.resource_dir / kWatchdogProgram : fs::path(kWatchdogProgram);
}

void EngineCommand::set_env(const std::string& name, std::string value) {
  for (auto& [key, current] : env) {
    if (key == name) {
      current = std::move(value);
      return;
    }
  }
  env.emplace_back(name, std::move(value));
}

process::SpawnOptions EngineCommand::spawn_options(process::Stdin stdin_mode) const {
  return {.program = program.string(),
          .args = args,
          .working_directory = working_directory,
          .env = env,
          .stdin_mode = stdin_mode,
          .own_process_group = true};
}

EngineCommand build_engine_command(const AppPaths& paths, const fs::path& executable, const fs::path& runtime_path) {
  EngineCommand command;
  command.program = watchdog_program(paths);
  WatchdogCommand watchdog{.parent = ::getpid(), .engine = {executable.string()}};
  if (auto record = default_microphone_state_path(paths)) watchdog.microphone_record = std::move(*record);
  if (auto log = log_file_path(paths)) watchdog.log_file = std::move(*log);
  command.args = watchdog.args();
  command.working_directory = executable.parent_path();
  command.set_env("QUAVORA_RUNTIME_LIB_DIR", runtime_path.string());
  for (const char* name : {"QUAVORA_CPU_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "VECLIB_MAXIMUM_THREADS",
                           "NUMEXPR_NUM_THREADS"}) {
    command.set_env(name, "4");
  }
  command.set_env("OMP_WAIT_POLICY", "PASSIVE");
  command.set_env("KMP_BLOCKTIME", "0");
  return command;
}

ExpectedModelFiles expected_model_files(const ActiveRuntime& runtime, std::string_view) {
  // The development model choice only matters to variants that run other model formats.
  return {.precision = "coreml-fp32",
          .stream = runtime.model_root / "quavora-vc-stream-coreml-fp32.mlmodelc",
          .reference = runtime.model_root / "quavora-vc-reference-coreml-fp32.mlmodelc",
          .bandwidth_extension = runtime.model_root / "lavasr-coreml-fp32.mlmodelc"};
}

std::expected<fs::path, std::string> engine_process_file_path(const AppPaths& paths) {
  auto data = engine_data_dir(paths);
  if (!data) return std::unexpected(data.error());
  return *data / "engine-process.json";
}

void terminate_engine_pid(process::Child& wrapper, const EngineControlLimits& limits) {
  wrapper.signal(SIGTERM);
  const auto deadline = Clock::now() + limits.terminate_wait;
  while (!wrapper.peek_exit() && Clock::now() < deadline) std::this_thread::sleep_for(limits.terminate_poll);
  // Not reaped yet, so the group is still the wrapper's: whatever of it is left ends now.
  wrapper.signal_group(SIGKILL);
  wrapper.wait();
}

void kill_stale_engine(const AppPaths& paths, const fs::path& executable) {
  const auto file = engine_process_file_path(paths);
  if (!file) return;
  const auto record = read_process_file(*file);
  if (record && record->pid != static_cast<std::uint64_t>(::getpid()) && record->pid > 0 && record->pid <= INT_MAX) {
    std::error_code recorded_error, given_error;
    const fs::path recorded = fs::canonical(record->executable, recorded_error);
    const fs::path given = fs::canonical(executable, given_error);
    if (!recorded_error && !given_error && recorded == given) {
      const auto pid = static_cast<pid_t>(record->pid);
      const auto args = process::command_line(pid);
      if (args && is_watchdog_launch(*args, watchdog_program(paths), record->executable)) ::kill(pid, SIGTERM);
    }
  }
  remove_quietly(*file);
}

std::expected<void, std::string> stop_engine_process(AppHandle& app, NativeEngineState& state) {
  state.engine_endpoint.replace(std::nullopt);
  state.prepared_reference_id.replace(std::nullopt);
  state.engine_process.with([&](std::shared_ptr<EngineProcess>& recorded) {
    const std::shared_ptr<EngineProcess> engine = std::move(recorded);
    if (!engine || !engine->wrapper) return;
    terminate_engine_pid(*engine->wrapper, state.limits);
    // A file naming another process (a later launch's) stays.
    const auto file = engine_process_file_path(app.paths());
    if (!file) return;
    const auto record = read_process_file(*file);
    if (!record || record->pid == static_cast<std::uint64_t>(engine->wrapper->id())) remove_quietly(*file);
  });
  return {};
}

void end_runs_on_exit(NativeEngineState& state) {
  end_status_monitor(state);
  state.run_generation.fetch_add(1);
}

void shutdown_engine_on_exit(AppHandle& app, NativeEngineState& state) {
  end_runs_on_exit(state);
  (void)stop_engine_locked(app, state);
}

std::expected<void, std::string> stop_engine_locked(AppHandle& app, NativeEngineState& state) {
  std::lock_guard lock(state.engine_startup_lock);
  return stop_engine_process(app, state);
}

std::expected<EngineEndpoint, std::string> ensure_engine_started(AppHandle& app, NativeEngineState& state) {
  std::lock_guard startup(state.engine_startup_lock);
  const EngineControlLimits& limits = state.limits;

  if (state.engine_restart_pending.exchange(false)) {
    if (auto stopped = stop_engine_process(app, state); !stopped) return std::unexpected(stopped.error());
  }

  // Reuse a ready engine.
  if (const auto recorded = state.engine_endpoint.copy()) {
    const auto reply = health(*recorded, limits);
    if (reply && reply->is_object() && text_member_is(*reply, "state", "ready")) {
      if (!wants_restart(*reply)) return *recorded;
      emit_voice_transform_log(app, "info", "Restarting the engine to use its TensorRT for RTX engine file.");
      if (auto stopped = stop_engine_process(app, state); !stopped) return std::unexpected(stopped.error());
    }
  }

  const auto runtime = resolved_runtime_for_launch(app, state);
  if (!runtime) return std::unexpected(runtime.error());

  TraceGuard trace(start_performance_trace(app, "engine_preparation", kEngineVariant, "cold", std::nullopt));

  const ExpectedModelFiles models = expected_model_files(*runtime, state.development_model.copy());
  for (const fs::path* item : {&models.stream, &models.reference, &models.bandwidth_extension, &runtime->executable_path}) {
    if (model_artifact_present(*item)) continue;
    state.resolved_runtime.replace(std::nullopt);  // the next start resolves it again
    return std::unexpected(std::string(item == &runtime->executable_path ? kIncompleteRuntime : kIncompletePackage));
  }

  const auto port = free_local_port();
  if (!port) return std::unexpected(port.error());
  const EngineEndpoint endpoint{"http://127.0.0.1:" + std::to_string(*port), new_engine_token()};

  kill_stale_engine(app.paths(), runtime->executable_path);
  state.prepared_reference_id.replace(std::nullopt);

  const auto engine_data = engine_data_dir(app.paths());
  if (!engine_data) return std::unexpected(engine_data.error());
  EngineCommand command = build_engine_command(app.paths(), runtime->executable_path, runtime->runtime_path);
  command.working_directory = runtime->engine_root;
  command.args.insert(command.args.end(),
                      {"serve", "--model", models.stream.string(), "--reference-model", models.reference.string(),
                       "--lavasr-model", models.bandwidth_extension.string(), "--model-precision", models.precision,
                       "--host", "127.0.0.1", "--port", std::to_string(*port)});
  command.set_env("QUAVORA_ENGINE_TOKEN", endpoint.token);
  const std::string accelerator(engine_accelerator(kEngineVariant));
  command.set_env("QUAVORA_ACCELERATOR", accelerator);
  command.set_env("QUAVORA_REQUIRE_GPU", std::string_view(kEngineVariant).starts_with("win32-x64-") ? "1" : "0");
  command.set_env("QUAVORA_DEVICE", accelerator);
  command.set_env("QUAVORA_ENGINE_DATA_DIR", (*engine_data / "data").string());
  if (const auto accelerators = accelerator_dir(*engine_data)) {
    command.set_env("QUAVORA_TENSORRT_RTX_DIR", accelerators->string());
  }
  command.set_env("QUAVORA_PARENT_LIFETIME_PIPE", "1");

  auto spawned = process::spawn(command.spawn_options(process::Stdin::pipe));
  if (!spawned) return std::unexpected("Could not start the Quavora Engine. " + spawned.error());
  auto engine = std::make_shared<EngineProcess>(EngineProcess{std::move(*spawned)});
  process::Child& wrapper = *engine->wrapper;
  const auto abandon = [&](std::string text) -> std::unexpected<std::string> {
    wrapper.signal_group(SIGKILL);
    wrapper.wait();
    return std::unexpected(std::move(text));
  };

  const auto tail = std::make_shared<OutputTail>();
  for (const bool is_stderr : {false, true}) {
    process::UniqueFd pipe = is_stderr ? wrapper.take_stderr() : wrapper.take_stdout();
    if (auto relayed = spawn_engine_output_relay(pipe.release(), tail, is_stderr, endpoint.token); !relayed) {
      return abandon("Could not start the Quavora Engine. " + relayed.error());
    }
  }

  if (auto recorded = record_launch(*engine_data, wrapper.id(), runtime->executable_path); !recorded) {
    return abandon("Could not track the local Quavora Engine process. " + recorded.error());
  }

  state.engine_process.replace(engine);
  state.engine_endpoint.replace(endpoint);
  publish_phase(app, state, "preparing", kLoadingModel, std::nullopt);

  const auto fail = [&](std::string text) -> std::unexpected<std::string> {
    set_runtime_status_optimizing(app, state, false);
    (void)stop_engine_process(app, state);
    return std::unexpected(std::move(text));
  };
  const auto deadline = Clock::now() + limits.readiness_deadline;
  while (Clock::now() < deadline) {
    if (!engine_runtime_status(state).optimizing) {
      const auto lines = tail->lines();
      if (std::ranges::any_of(lines, [](const std::string& l) { return l.find(kOptimizingLine) != std::string::npos; })) {
        set_runtime_status_optimizing(app, state, true);
      }
    }
    if (const auto reply = health(endpoint, limits)) {
      if (!reply->is_object() || reply->value("auth_required", nlohmann::ordered_json()) != true) {
        return fail("The Quavora Engine started without its access token.");
      }
      if (text_member_is(*reply, "state", "ready")) {
        publish_phase(app, state, "ready", "Quavora Engine is ready.", 1.0);
        trace.succeed();
        push_levels_to_engine(state, endpoint);
        return endpoint;
      }
      if (text_member_is(*reply, "state", "error")) {
        const auto error = reply->find("error");
        return fail(error != reply->end() && error->is_string() ? error->get<std::string>()
                                                                 : std::string("Quavora Engine failed to load."));
      }
    }
    if (const auto exited = wrapper.peek_exit()) {
      // A process the engine left behind may hold its output open: then the tail is taken as it is.
      (void)tail->wait_for_end(limits.exit_pause);
      const auto lines = tail->lines();
      emit_voice_transform_log(app, "error",
                               "Engine exited during model loading (" + exited->text() + "): " + join_lines(lines));
      return fail("Engine exited while loading (" + exited->text() + ")" + runner_detail(lines) +
                  ". Restart the app and update your graphics driver. Diagnostic details were saved to the "
                  "application log.");
    }
    std::this_thread::sleep_for(limits.readiness_poll);
  }
  return fail("Quavora Engine timed out while loading model weights." + last_step(tail->lines()));
}

}  // namespace quavora::app
