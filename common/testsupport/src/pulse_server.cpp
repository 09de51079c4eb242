#include "quavora/testsupport/pulse_server.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quavora::testsupport {
namespace {

std::string last_lines(const std::string& text, std::size_t count) {
  std::size_t start = text.size();
  for (std::size_t found = 0; start > 0 && found <= count;) {
    if (text[--start] == '\n') ++found;
  }
  return text.substr(start);
}

}  // namespace

std::string find_program(const std::string& name) {
  const char* path = ::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

std::expected<std::unique_ptr<PulseServer>, std::string> PulseServer::start(const std::vector<std::string>& script) {
  const std::string daemon = find_program("pulseaudio");
  if (daemon.empty()) return std::unexpected(std::string("pulseaudio is not installed (scripts/install-deps installs it)"));
  std::unique_ptr<PulseServer> server(new PulseServer());
  const auto& dir = server->dir_.path();
  if (dir.empty()) return std::unexpected(std::string("no temporary folder for the PulseAudio daemon"));
  const auto runtime = dir / "runtime";
  std::error_code error;
  std::filesystem::create_directory(runtime, error);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, error);
  if (error) return std::unexpected("cannot prepare " + runtime.string() + ": " + error.message());
  const auto socket = runtime / "native";
  server->address_ = "unix:" + socket.string();

  const auto script_path = dir / "server.pa";
  {
    std::ofstream out(script_path);
    // Clients of the same user are let in by their credentials; anonymous access spares the cookie.
    out << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket.string() << "\n";
    for (const auto& line : script) out << line << "\n";
  }

  ProcessSpec spec{.executable = daemon,
                   .args = {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr",
                            "--log-level=info", "-F", script_path.string()}};
  // Everything the daemon keeps goes into the temporary folder, never into the user's home.
  // As root it only warns that it is meant for other users; --system is not wanted here.
  spec.env = {{"HOME", dir.string()},
              {"XDG_RUNTIME_DIR", runtime.string()},
              {"PULSE_RUNTIME_PATH", runtime.string()},
              {"PULSE_STATE_PATH", (dir / "state").string()},
              {"XDG_CONFIG_HOME", (dir / "config").string()},
              {"PULSE_COOKIE", (dir / "cookie").string()},
              {"PULSE_SERVER", std::nullopt},
              {"DISPLAY", std::nullopt},
              {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  server->daemon_ = std::make_unique<ChildProcess>(spec);
  const auto ready = server->daemon_->wait_for_stderr_line(
      [](const std::string& line) { return line.find("Daemon startup complete.") != std::string::npos; },
      std::chrono::seconds(20));
  if (!ready) return std::unexpected("the private PulseAudio daemon did not start:\n" + last_lines(server->daemon_->err(), 6));
  return server;
}

PulseServer::~PulseServer() {
  if (!daemon_) return;
  if (daemon_->running()) {
    daemon_->send_signal(SIGTERM);
    if (!daemon_->wait(std::chrono::seconds(10))) daemon_->send_signal(SIGKILL);
  }
  daemon_.reset();
}

std::map<std::string, std::optional<std::string>> PulseServer::client_env() const {
  return {{"PULSE_SERVER", address_},
          {"PULSE_COOKIE", (dir_.path() / "client-cookie").string()},
          {"QUAVORA_AUDIO_SIM", std::nullopt},
          {"QUAVORA_AUDIO", std::nullopt}};
}

void PulseServer::export_client_env() const {
  for (const auto& [name, value] : client_env()) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

ProcessSpec PulseServer::client(const std::string& tool, std::vector<std::string> args) const {
  const std::string program = find_program(tool);
  return ProcessSpec{.executable = program.empty() ? tool : program, .args = std::move(args), .env = client_env(),
                     .timeout = std::chrono::seconds(20)};
}

std::expected<std::string, std::string> PulseServer::pactl(std::vector<std::string> args) const {
  const auto result = run_process(client("pactl", std::move(args)));
  if (result.exit_status != 0) return std::unexpected(result.err.empty() ? "pactl failed" : result.err);
  return result.out;
}

std::string PulseServer::null_sink(const std::string& name, const std::string& description, unsigned rate,
                                   unsigned channels, const std::string& format) {
  return "load-module module-null-sink sink_name=" + name + " sink_properties='device.description=\"" + description +
         "\"' rate=" + std::to_string(rate) + " channels=" + std::to_string(channels) + " format=" + format;
}

std::string PulseServer::sine_source(const std::string& name, const std::string& description, unsigned frequency,
                                     unsigned rate) {
  const std::string tone = name + "_tone";
  return null_sink(tone, description + " tone", rate, 1) + "\nload-module module-sine sink=" + tone +
         " frequency=" + std::to_string(frequency) + " rate=" + std::to_string(rate) + "\n" +
         remap_source(name, description, tone + ".monitor");
}

std::string PulseServer::remap_source(const std::string& name, const std::string& description,
                                      const std::string& master) {
  return "load-module module-remap-source source_name=" + name + " source_properties='device.description=\"" +
         description + "\"' master=" + master;
}

}  // namespace quavora::testsupport
