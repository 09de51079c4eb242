#include "shell/desktop_files.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "quavora/common/atomic_file.hpp"
#include "quavora/common/os_error.hpp"

extern char** environ;

namespace quavora::app::shell {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::expected<std::string, std::string> exec_line(const fs::path& executable, std::string_view argument) {
  const std::string text = executable.string();
  if (text.find_first_of("\r\n") != std::string::npos) {
    return std::unexpected("The application's path cannot be written into a desktop entry: " + text);
  }
  return desktop_exec_argument(text) + " " + std::string(argument);
}

std::string entry(std::string_view exec, std::string_view extra) {
  std::string out = "[Desktop Entry]\nType=Application\nName=Quavora Live\nExec=";
  out += exec;
  out += "\nTerminal=false\n";
  out += extra;
  return out;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::expected<void, std::string> write_entry(const fs::path& path, std::string_view text) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(write_failure_text(path.parent_path(), os_error_text(error)));
  if (auto written = write_file_atomic(path, text); !written) {
    return std::unexpected(write_failure_text(path, written.error()));
  }
  return {};
}

// Runs `xdg-mime default FILE MIME` and waits for it; true when it ran and succeeded.
bool set_default_handler(const std::string& desktop_file, const std::string& mime) {
  std::vector<std::string> args = {"xdg-mime", "default", desktop_file, mime};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-mime", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
  std::string quoted;
  const bool needs_quotes = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  for (const char c : argument) {
    if (c == '%') {
      quoted += "%%";
    } else if (needs_quotes && (c == '"' || c == '`' || c == '$')) {
      quoted += "\\\\";  // the quoting rule's backslash, itself escaped by the string rule
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";  // always quoted: the backslash is reserved
    } else {
      quoted += c;
    }
  }
  return needs_quotes ? "\"" + quoted + "\"" : quoted;
}

std::expected<std::string, std::string> autostart_entry(const fs::path& executable) {
  auto exec = exec_line(executable, "--autostart");
  if (!exec) return std::unexpected(exec.error());
  return entry(*exec, "X-GNOME-Autostart-enabled=true\n");
}

std::expected<std::string, std::string> deep_link_entry(const fs::path& executable, std::string_view scheme) {
  auto exec = exec_line(executable, "%u");
  if (!exec) return std::unexpected(exec.error());
  return entry(*exec, "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n");
}

LaunchAtLogin::LaunchAtLogin(fs::path autostart_dir, fs::path executable)
    : file_(std::move(autostart_dir) / kDesktopFileName), executable_(std::move(executable)) {}

std::expected<bool, std::string> LaunchAtLogin::is_enabled() const {
  std::error_code error;
  const bool present = fs::exists(file_, error);
  if (error) return std::unexpected(error.message());
  return present;
}

std::expected<void, std::string> LaunchAtLogin::enable() const {
  const auto text = autostart_entry(executable_);
  if (!text) return std::unexpected(text.error());
  return write_entry(file_, *text);
}

std::expected<void, std::string> LaunchAtLogin::disable() const {
  std::error_code error;
  fs::remove(file_, error);
  if (error) return std::unexpected(error.message());
  return {};
}

std::expected<void, std::string> register_deep_link(const fs::path& applications_dir, const fs::path& executable,
                                                    std::string_view scheme) {
  const auto text = deep_link_entry(executable, scheme);
  if (!text) return std::unexpected(text.error());
  const fs::path file = applications_dir / kDesktopFileName;
  if (read_text(file) == *text) return {};
  if (auto written = write_entry(file, *text); !written) return written;
  (void)set_default_handler(std::string(kDesktopFileName), "x-scheme-handler/" + std::string(scheme));
  return {};
}

}  // namespace quavora::app::shell
