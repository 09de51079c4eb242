#pragma once
// The virtual microphone for the user: the "Voice Changer Output" / "Quavora Mic" pair on the
// running audio server, kept across server restarts by a drop-in configuration in the user's
// PulseAudio or PipeWire folder. The installer script in the resources does the work; the
// application runs it, reports the state and answers the three backend methods.
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quavora/platform/process.hpp"

namespace quavora::app {

class AppHandle;
class BackendMethods;
struct AppPaths;

inline constexpr std::string_view kVirtualMicIdentifier = "com.quavora.VirtualMic";
inline constexpr std::string_view kVirtualMicOutputName = "Voice Changer Output";
inline constexpr std::string_view kVirtualMicNameFragment = "Quavora Virtual Mic";
inline constexpr std::string_view kVirtualMicLabel = "Quavora Mic";

// Where the pieces are for one set of application folders.
struct VirtualMicFiles {
  std::optional<std::filesystem::path> config_home;  // the user's configuration folder
  std::optional<std::filesystem::path> description;  // the shipped copy: identifier and version
  std::optional<std::filesystem::path> installer;    // the installer script
  std::vector<std::filesystem::path> drop_ins;        // the PulseAudio and the PipeWire drop-in
  std::optional<std::filesystem::path> restart_marker;

  static VirtualMicFiles for_paths(const AppPaths& paths);
};

// Runs a composed shell command. The plain runner has the user's rights; a runner that raises
// them only runs scripts that root owns and nobody else can change.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual bool raises_rights() const = 0;
  // The command's end with its output; fails with the system's text when it cannot start.
  virtual std::expected<process::Output, std::string> run(const std::string& command) = 0;
};

// `/bin/sh -c <command>` with `env` on top of this process's environment.
std::unique_ptr<CommandRunner> shell_runner(std::vector<std::pair<std::string, std::string>> env = {});

struct VirtualMicOptions {
  std::string audio_server;               // libpulse address; empty: the session's server
  std::shared_ptr<CommandRunner> runner;  // none: shell_runner with the configuration folder
};

// The text between single quotes, each ' written as '\'' (invalid UTF-8 replaced first).
std::string shell_single_quote(std::string_view text);

// Fails unless the script and its folder belong to root and neither is writable by group or
// others.
std::expected<void, std::string> check_trusted_script(const std::filesystem::path& script);

// The version in the shipped description, or in an installed drop-in; none when unreadable.
std::optional<std::string> read_description_version(const std::filesystem::path& description);
std::optional<std::string> read_drop_in_version(const std::filesystem::path& drop_in);

// A marker since the last boot (or a boot time that cannot be read) means a change still
// waits for a restart; no marker, or one older than the boot, means none.
bool virtual_mic_restart_required(const std::filesystem::path& marker);

nlohmann::ordered_json get_virtual_mic_status(AppHandle& app, const VirtualMicOptions& options = {});
nlohmann::ordered_json install_virtual_mic(AppHandle& app, const VirtualMicOptions& options = {});
nlohmann::ordered_json uninstall_virtual_mic(AppHandle& app, const VirtualMicOptions& options = {});

// getVirtualMicStatus, installVirtualMic and uninstallVirtualMic.
void register_virtual_mic_methods(BackendMethods& methods, VirtualMicOptions options = {});

}  // namespace quavora::app
