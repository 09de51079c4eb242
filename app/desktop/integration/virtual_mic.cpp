#include "desktop/integration/virtual_mic.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <span>
#include <system_error>

#include "core/app_handle.hpp"
#include "core/backend_methods.hpp"
#include "core/paths.hpp"
#include "engine_control/default_microphone.hpp"
#include "engine_control/file_io.hpp"
#include "quavora/common/strict_json.hpp"
#include "quavora/common/utf8.hpp"
#include "quavora/platform/audio_pulse.hpp"

namespace quavora::app {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kDropInName = "quavora-virtual-mic";
constexpr std::string_view kRestartToken = "RESTART_REQUIRED";

std::optional<std::string> read_text(const fs::path& path) {
  auto text = read_file_text(path);
  return text ? std::optional(std::move(*text)) : std::nullopt;
}

bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool is_regular(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The shipped description's members, read strictly (a repeated name is refused).
std::optional<nlohmann::json> read_description(const fs::path& path) {
  const auto bytes = read_text(path);
  if (!bytes) return std::nullopt;
  auto value = strict_json::read_value<strict_json::Value>(
      std::span(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()));
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::string decoded_trimmed(std::string_view bytes) { return std::string(trim_white_space(utf8_lossy(bytes))); }

ordered_json failed(std::string error) { return {{"ok", false}, {"error", std::move(error)}}; }
ordered_json succeeded(bool restart_required) { return {{"ok", true}, {"restartRequired", restart_required}}; }

std::optional<std::uint64_t> boot_time_seconds() {
  std::ifstream in("/proc/stat");
  for (std::string word; in >> word;) {
    if (word != "btime") continue;
    std::uint64_t seconds = 0;
    if (in >> seconds) return seconds;
    return std::nullopt;
  }
  return std::nullopt;
}

// Both devices of the pair on the running audio server.
bool pair_on_server(const std::string& server) {
  auto host = audio::open_pulse_host(server);
  if (!host) return false;
  return (*host)->device_for_uid(audio::kVirtualOutputUid).has_value() &&
         (*host)->device_for_uid(audio::kVirtualMicUid).has_value();
}

std::shared_ptr<CommandRunner> runner_for(const VirtualMicOptions& options, const VirtualMicFiles& files) {
  if (options.runner) return options.runner;
  std::vector<std::pair<std::string, std::string>> env;
  // The script and the status must agree on where the drop-in lives.
  if (files.config_home) env.emplace_back("XDG_CONFIG_HOME", files.config_home->string());
  if (!options.audio_server.empty()) env.emplace_back("PULSE_SERVER", options.audio_server);
  return shell_runner(std::move(env));
}

class ShellRunner final : public CommandRunner {
 public:
  explicit ShellRunner(std::vector<std::pair<std::string, std::string>> env) : env_(std::move(env)) {}
  bool raises_rights() const override { return false; }
  std::expected<process::Output, std::string> run(const std::string& command) override {
    return process::run({.program = "/bin/sh", .args = {"-c", command}, .env = env_, .stdin_mode = process::Stdin::null});
  }

 private:
  std::vector<std::pair<std::string, std::string>> env_;
};

// Runs `command` and maps its end to the change result's failure, or the standard output.
std::expected<std::string, std::string> run_change(CommandRunner& runner, const std::string& command) {
  auto output = runner.run(command);
  if (!output) return std::unexpected(output.error());
  if (!output->status.success()) return std::unexpected(decoded_trimmed(output->err));
  return utf8_lossy(output->out);
}

}  // namespace

VirtualMicFiles VirtualMicFiles::for_paths(const AppPaths& paths) {
  VirtualMicFiles files;
  if (paths.resource_dir) {
    const fs::path& resources = *paths.resource_dir;
    if (entry_exists(resources / "virtual-mic/QuavoraVirtualMic.json")) {
      files.description = resources / "virtual-mic/QuavoraVirtualMic.json";
    }
    if (entry_exists(resources / "scripts/install_virtual_mic")) files.installer = resources / "scripts/install_virtual_mic";
  }
  if (paths.config_dir) {
    files.config_home = paths.config_dir->parent_path();
    files.drop_ins = {*files.config_home / "pulse/default.pa.d" / (std::string(kDropInName) + ".pa"),
                      *files.config_home / "pipewire/pipewire-pulse.conf.d" / (std::string(kDropInName) + ".conf")};
  }
  if (paths.data_dir) files.restart_marker = *paths.data_dir / "virtual-mic-restart-required";
  return files;
}

std::unique_ptr<CommandRunner> shell_runner(std::vector<std::pair<std::string, std::string>> env) {
  return std::make_unique<ShellRunner>(std::move(env));
}

std::string shell_single_quote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : utf8_lossy(text)) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::expected<void, std::string> check_trusted_script(const fs::path& script) {
  std::error_code error;
  const fs::path real = fs::canonical(script, error);
  if (error) return std::unexpected("The installer " + script.string() + " cannot be found: " + error.message());
  for (const fs::path& part : {real, real.parent_path()}) {
    struct stat facts {};
    if (::stat(part.c_str(), &facts) != 0 || facts.st_uid != 0 || (facts.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return std::unexpected("The installer is not run with administrator rights: " + part.string() +
                             " must belong to root and be writable by nobody else.");
    }
  }
  return {};
}

std::optional<std::string> read_description_version(const fs::path& description) {
  const auto value = read_description(description);
  if (!value) return std::nullopt;
  auto version = text_member(*value, "version");
  if (version) version = std::string(trim_white_space(*version));
  return version;
}

std::optional<std::string> read_drop_in_version(const fs::path& drop_in) {
  const auto text = read_text(drop_in);
  if (!text) return std::nullopt;
  constexpr std::string_view kPrefix = "# version ";
  std::size_t start = 0;
  while (start < text->size()) {
    const std::size_t end = std::min(text->find('\n', start), text->size());
    const std::string_view line(text->data() + start, end - start);
    if (line.starts_with(kPrefix)) return decoded_trimmed(line.substr(kPrefix.size()));
    start = end + 1;
  }
  return std::nullopt;
}

bool virtual_mic_restart_required(const fs::path& marker) {
  struct stat facts {};
  if (::stat(marker.c_str(), &facts) != 0) return false;
  if (facts.st_mtim.tv_sec < 0) return true;
  const auto boot = boot_time_seconds();
  if (!boot) return true;
  return *boot <= static_cast<std::uint64_t>(facts.st_mtim.tv_sec);
}

ordered_json get_virtual_mic_status(AppHandle& app, const VirtualMicOptions& options) {
  const auto files = VirtualMicFiles::for_paths(app.paths());
  std::optional<fs::path> drop_in;
  for (const auto& candidate : files.drop_ins) {
    if (is_regular(candidate)) {
      drop_in = candidate;
      break;
    }
  }
  const bool installed = drop_in && pair_on_server(options.audio_server);
  const auto installed_version = installed ? read_drop_in_version(*drop_in) : std::nullopt;
  const auto bundled_version = files.description ? read_description_version(*files.description) : std::nullopt;
  const bool restart = files.restart_marker && virtual_mic_restart_required(*files.restart_marker);

  const auto nullable = [](const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
  };
  return {{"installed", installed},
          {"deviceName", installed ? ordered_json(kVirtualMicOutputName) : ordered_json(nullptr)},
          {"outputMatch", kVirtualMicOutputName},
          {"outputMatchAliases", ordered_json::array({kVirtualMicNameFragment})},
          {"micLabel", kVirtualMicLabel},
          {"installedVersion", nullable(installed_version)},
          {"bundledVersion", nullable(bundled_version)},
          {"updateAvailable", installed && installed_version && bundled_version && *installed_version != *bundled_version},
          {"restartRequired", restart}};
}

ordered_json install_virtual_mic(AppHandle& app, const VirtualMicOptions& options) {
  const auto files = VirtualMicFiles::for_paths(app.paths());
  if (!files.description) return failed("Bundled virtual microphone driver not found.");
  const auto description = read_description(*files.description);
  if (!description || text_member(*description, "identifier") != kVirtualMicIdentifier) {
    return failed("The bundled virtual microphone has an unexpected identifier.");
  }
  if (!files.installer) return failed("Bundled virtual microphone installer not found.");
  const auto runner = runner_for(options, files);
  if (runner->raises_rights()) {
    if (auto trusted = check_trusted_script(*files.installer); !trusted) return failed(trusted.error());
  }

  const std::string command = "/bin/sh " + shell_single_quote(files.installer->string()) + " " +
                              shell_single_quote(files.description->string()) + " production";
  const auto out = run_change(*runner, command);
  if (!out) {
    const bool cancelled = out.error().find("-128") != std::string::npos ||
                           out.error().find("User canceled") != std::string::npos;
    return failed(cancelled ? "Installation cancelled." : out.error());
  }
  retry_default_microphone_switch();  // a run going on takes it as its default at once
  return succeeded(out->find(kRestartToken) != std::string::npos);
}

ordered_json uninstall_virtual_mic(AppHandle& app, const VirtualMicOptions& options) {
  const auto files = VirtualMicFiles::for_paths(app.paths());
  const auto restart_rule = [&files] {
    return files.restart_marker && virtual_mic_restart_required(*files.restart_marker);
  };
  bool present = false;
  for (const auto& drop_in : files.drop_ins) present = present || entry_exists(drop_in);
  if (!present && !pair_on_server(options.audio_server)) return succeeded(restart_rule());
  if (!files.installer) return failed("Bundled virtual microphone installer not found.");
  const auto runner = runner_for(options, files);
  if (runner->raises_rights()) {
    if (auto trusted = check_trusted_script(*files.installer); !trusted) return failed(trusted.error());
  }

  const auto out = run_change(*runner, "/bin/sh " + shell_single_quote(files.installer->string()) + " uninstall");
  if (!out) return failed(out.error());
  // The server drops the devices at once; only a script that says so leaves a restart pending.
  const bool restart = out->find(kRestartToken) != std::string::npos;
  if (restart && files.restart_marker) {
    std::error_code ignored;
    fs::create_directories(files.restart_marker->parent_path(), ignored);
    std::ofstream touch(*files.restart_marker, std::ios::binary | std::ios::trunc);
  }
  return succeeded(restart);
}

void register_virtual_mic_methods(BackendMethods& methods, VirtualMicOptions options) {
  methods.add("getVirtualMicStatus", [options](AppHandle& app, const nlohmann::json&) -> BackendResult {
    return get_virtual_mic_status(app, options);
  });
  methods.add("installVirtualMic", [options](AppHandle& app, const nlohmann::json&) -> BackendResult {
    return install_virtual_mic(app, options);
  });
  methods.add("uninstallVirtualMic", [options](AppHandle& app, const nlohmann::json&) -> BackendResult {
    return uninstall_virtual_mic(app, options);
  });
}

}  // namespace quavora::app
