#include "quavora/testsupport/pulse_server.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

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

std::string server_kind_name(ServerKind kind) { return kind == ServerKind::pipewire ? "PipeWire" : "PulseAudio"; }

std::optional<std::string> PulseServer::missing(ServerKind kind) {
  if (kind == ServerKind::pulseaudio) {
    if (find_program("pulseaudio").empty()) return "pulseaudio is not installed (scripts/install-deps installs it)";
    return std::nullopt;
  }
  for (const char* program : {"pipewire", "pipewire-pulse", "wireplumber", "dbus-run-session", "pactl"}) {
    if (find_program(program).empty()) {
      return std::string(program) +
             " is not installed (scripts/install-deps installs PipeWire, pipewire-pulse and wireplumber)";
    }
  }
  return std::nullopt;
}

std::expected<std::unique_ptr<PulseServer>, std::string> PulseServer::start(const std::vector<std::string>& script,
                                                                           ServerKind kind) {
  std::unique_ptr<PulseServer> server(new PulseServer(kind));
  const auto& dir = server->dir_.path();
  if (dir.empty()) return std::unexpected(std::string("no temporary folder for the audio server"));
  std::error_code error;
  std::filesystem::create_directory(dir / "runtime", error);
  std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all, error);
  if (error) return std::unexpected("cannot prepare " + (dir / "runtime").string() + ": " + error.message());
  auto started = kind == ServerKind::pipewire ? server->start_pipewire(script) : server->start_pulseaudio(script);
  if (!started) return std::unexpected(started.error());
  return server;
}

std::expected<void, std::string> PulseServer::start_pulseaudio(const std::vector<std::string>& script) {
  if (auto missing = PulseServer::missing(ServerKind::pulseaudio)) return std::unexpected(*missing);
  const std::string daemon = find_program("pulseaudio");
  const auto& dir = dir_.path();
  const auto runtime = dir / "runtime";
  const auto socket = runtime / "native";
  address_ = "unix:" + socket.string();

  script_ = script;
  const auto script_path = dir / "server.pa";
  {
    std::ofstream out(script_path);
    // Clients of the same user are let in by their credentials; anonymous access spares the cookie.
    out << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket.string() << "\n";
    for (const auto& line : script) out << line << "\n";
  }

  ProcessSpec spec{.executable = daemon,
                   .args = {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr",
                            "--log-level=info", "--log-time=1", "-F", script_path.string()}};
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
  started_ = std::chrono::steady_clock::now();
  daemon_ = std::make_unique<ChildProcess>(spec);
  const auto ready = daemon_->wait_for_stderr_line(
      [](const std::string& line) { return line.find("Daemon startup complete.") != std::string::npos; },
      std::chrono::seconds(20));
  if (!ready) return std::unexpected("the private PulseAudio daemon did not start:\n" + last_lines(daemon_->err(), 6));
  return {};
}

std::string PulseServer::log_around(std::chrono::steady_clock::time_point end,
                                    std::chrono::steady_clock::duration length) {
  std::string kept = "the server's log from half a second before the gap:\n";
  if (kind_ != ServerKind::pulseaudio || !daemon_) return kept;
  const auto seconds = [&](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t - started_).count();
  };
  const double first = seconds(end - length - std::chrono::milliseconds(500));
  const double last = seconds(end + std::chrono::milliseconds(100));
  std::istringstream lines(daemon_->err());
  std::string line;
  bool within = false;  // a line without a time belongs to the one before
  while (std::getline(lines, line)) {
    double at = 0;
    const auto digits = line.find_first_not_of(' ', 1);
    if (line.starts_with('(') && digits != std::string::npos &&
        std::from_chars(line.data() + digits, line.data() + line.size(), at).ec == std::errc()) {
      within = at >= first && at <= last;
    }
    // A stream's properties, one a line, indented under the line that created it, are left out.
    if (within && line.find(".c:     ") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

std::expected<void, std::string> PulseServer::start_pipewire(const std::vector<std::string>& script) {
  if (auto missing = PulseServer::missing(ServerKind::pipewire)) return std::unexpected(*missing);
  const auto& dir = dir_.path();
  const auto runtime = dir / "runtime";
  address_ = "unix:" + (runtime / "pulse" / "native").string();
  // The shell says its pid, so that it can be stopped by it; it stops the three programs it runs,
  // and dbus-run-session ends with it. It also stops when its standard input closes: the test
  // process that held it has gone, even if it crashed.
  const std::string session =
      "exec 3<&0\n"
      "{ cat <&3; kill $$; } >/dev/null 2>&1 & watch=$!\n"
      "pipewire & pw=$!\n"
      "i=0; while [ ! -S \"$XDG_RUNTIME_DIR/pipewire-0\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
      "wireplumber & wp=$!\n"
      "pipewire-pulse & pp=$!\n"
      "trap 'kill $pw $wp $pp $watch 2>/dev/null; wait $pw $wp $pp; exit 0' TERM INT\n"
      "echo \"audio session $$\" >&2\n"
      "wait $pw $wp $pp\n";
  ProcessSpec spec{.executable = find_program("dbus-run-session"), .args = {"--", "sh", "-c", session}};
  spec.env = {{"HOME", dir.string()},
              {"XDG_RUNTIME_DIR", runtime.string()},
              {"XDG_CONFIG_HOME", (dir / "config").string()},
              {"XDG_STATE_HOME", (dir / "state").string()},
              {"XDG_DATA_HOME", (dir / "data").string()},
              {"PULSE_SERVER", address_},
              {"PIPEWIRE_REMOTE", std::nullopt},
              {"PIPEWIRE_RUNTIME_DIR", std::nullopt},
              {"DISPLAY", std::nullopt},
              {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  daemon_ = std::make_unique<ChildProcess>(spec);
  const auto said = daemon_->wait_for_stderr_line(
      [](const std::string& line) { return line.rfind("audio session ", 0) == 0; }, std::chrono::seconds(20));
  if (!said) return std::unexpected("the private PipeWire session did not start:\n" + last_lines(daemon_->err(), 6));
  session_pid_ = static_cast<pid_t>(std::stol(said->substr(std::strlen("audio session "))));

  // Ready once pipewire-pulse answers.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const auto info = pactl({"info"});
    if (info && info->find("on PipeWire") != std::string::npos) break;
    if (std::chrono::steady_clock::now() > deadline || !daemon_->running()) {
      return std::unexpected("pipewire-pulse did not answer:\n" + last_lines(daemon_->err(), 6));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bool sinks = false;
  for (const auto& line : script) {
    if (auto done = run_line(line); !done) return done;
    sinks = sinks || line.find("module-null-sink") != std::string::npos;
  }
  // pipewire-pulse keeps a "Dummy Output" while there is no other sink; it goes once one is there.
  while (sinks) {
    const auto listed = pactl({"list", "short", "sinks"});
    if (listed && listed->find("auto_null") == std::string::npos) break;
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected(std::string("the Dummy Output stayed"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

std::expected<void, std::string> PulseServer::run_line(const std::string& text) {
  // A helper's text may hold several lines.
  if (const auto nl = text.find('\n'); nl != std::string::npos) {
    if (auto done = run_line(text.substr(0, nl)); !done) return done;
    return run_line(text.substr(nl + 1));
  }
  const std::string& line = text;
  std::istringstream words(line);
  std::string command, module;
  words >> command;
  if (command != "load-module") {
    std::vector<std::string> args{command};
    for (std::string word; words >> word;) args.push_back(word);
    if (auto done = pactl(args); !done) return std::unexpected(line + ": " + done.error());
    return {};
  }
  words >> module;
  std::string arguments;
  std::getline(words >> std::ws, arguments);
  if (module != "module-sine" || kind_ == ServerKind::pulseaudio) {
    // pactl joins its arguments with blanks; one argument keeps the quoting as written.
    if (auto done = pactl({"load-module", module, arguments}); !done) return std::unexpected(line + ": " + done.error());
    return {};
  }
  // module-sine: a tone player into the sink it names, at half scale like the module.
  std::map<std::string, std::string> values;
  std::istringstream pairs(arguments);
  for (std::string pair; pairs >> pair;) {
    if (const auto eq = pair.find('='); eq != std::string::npos) values[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  const std::string ffmpeg = find_program("ffmpeg");
  if (ffmpeg.empty()) return std::unexpected(std::string("ffmpeg is not installed (scripts/install-deps installs it)"));
  const std::string rate = values.contains("rate") ? values["rate"] : "48000";
  ProcessSpec player{.executable = ffmpeg,
                     .args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                              "aevalsrc=0.5*sin(2*PI*" + values["frequency"] + "*t):s=" + rate + ":c=mono", "-f",
                              "pulse", "-buffer_duration", "100", "-device", values["sink"], "tone"},
                     .env = client_env()};
  const auto streams = [this] {
    const auto inputs = pactl({"list", "short", "sink-inputs"});
    return inputs ? std::count(inputs->begin(), inputs->end(), '\n') : 0;
  };
  const auto before = streams();
  players_.push_back(std::make_unique<ChildProcess>(player));
  // Started once its stream plays and its clients have all joined: PipeWire may not tell clients
  // already connected about a default device changed while another client joins.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto others = [this] {  // every client but the pactl asking
    std::string kept;
    std::istringstream lines(pactl({"list", "short", "clients"}).value_or(""));
    for (std::string client; std::getline(lines, client);) {
      if (client.find("pactl") == std::string::npos) kept += client + '\n';
    }
    return kept;
  };
  std::string clients;
  for (;;) {
    const auto playing = streams() > before;
    auto now = others();
    if (playing && now == clients) return {};
    clients = std::move(now);
    if (std::chrono::steady_clock::now() > deadline || !players_.back()->running()) {
      return std::unexpected(line + ": the tone player did not start: " + last_lines(players_.back()->err(), 4));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PulseServer::~PulseServer() { stop(); }

std::expected<void, std::string> PulseServer::restart() {
  if (kind_ != ServerKind::pulseaudio) return std::unexpected(std::string("only a PulseAudio server restarts here"));
  stop();
  return start_pulseaudio(script_);
}

void PulseServer::stop() {
  players_.clear();  // killed
  if (!daemon_) return;
  if (daemon_->running()) {
    if (session_pid_ > 0) {
      ::kill(session_pid_, SIGTERM);
    } else {
      daemon_->send_signal(SIGTERM);
    }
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

std::vector<std::string> PulseServer::probe_sink(const std::string& name, const std::string& left,
                                                const std::string& right, unsigned latency_ms) {
  std::vector<std::string> lines{null_sink(name, "Probe")};
  for (const auto& [side, position, source] : {std::tuple{"left", "front-left", left}, {"right", "front-right", right}}) {
    const std::string half = name + "_" + side;
    lines.push_back("load-module module-remap-sink sink_name=" + half + " master=" + name +
                    " channels=1 channel_map=mono master_channel_map=" + position + " remix=no");
    lines.push_back("load-module module-loopback source=" + source + " sink=" + half +
                    " latency_msec=" + std::to_string(latency_ms) + " source_dont_move=true sink_dont_move=true");
  }
  return lines;
}

}  // namespace quavora::testsupport
