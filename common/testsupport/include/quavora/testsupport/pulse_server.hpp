#pragma once
// A private audio server for tests: PulseAudio, or PipeWire with its PulseAudio protocol server
// (pipewire-pulse) and session manager (wireplumber), started with the modules a test names in a
// runtime folder of its own, reached through the client variables it hands out, stopped by pid.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quavora/testsupport/process.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::testsupport {

enum class ServerKind { pulseaudio, pipewire };

// "PulseAudio" or "PipeWire", for test names and messages.
std::string server_kind_name(ServerKind kind);

class PulseServer {
 public:
  // Starts the server, then `script`: lines of PulseAudio's command language, e.g.
  // PulseServer::null_sink("out", "Desk Speakers"). PulseAudio runs `pulseaudio -n` with the native
  // protocol on its own socket. PipeWire runs `pipewire`, `wireplumber` and `pipewire-pulse` under
  // `dbus-run-session` and carries the script out with pactl (module-sine, which pipewire-pulse
  // lacks, becomes a tone player, started once it plays; `.include` is PulseAudio's only). The
  // error says why the server could not start (QUAVORA_SKIP_OR_FAIL_WITHOUT_SERVER, below).
  static std::expected<std::unique_ptr<PulseServer>, std::string> start(const std::vector<std::string>& script,
                                                                      ServerKind kind = ServerKind::pulseaudio);
  // Which program of the server this machine lacks, in a sentence; nothing when all are installed.
  static std::optional<std::string> missing(ServerKind kind);
  ~PulseServer();  // SIGTERM by pid, SIGKILL if it does not end
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // PulseAudio only: ends the daemon and starts it again on the same address with the same script,
  // as a desktop's audio server restarts.
  std::expected<void, std::string> restart();

  // "unix:<runtime folder>/native".
  const std::string& address() const { return address_; }
  ServerKind kind() const { return kind_; }

  // Environment that points a client at this server (and keeps its cookie out of $HOME), for
  // child processes; the simulation's variables are removed.
  std::map<std::string, std::optional<std::string>> client_env() const;
  // Sets the same in this process; call before any client of it starts.
  void export_client_env() const;

  // A client tool of the server's package (pactl, parec, ...) run against this server, for
  // run_process or ChildProcess.
  ProcessSpec client(const std::string& tool, std::vector<std::string> args) const;
  // pactl with these arguments; its output, or its error output when it fails.
  std::expected<std::string, std::string> pactl(std::vector<std::string> args) const;
  // Script lines (below) on the running server, through pactl.
  std::expected<void, std::string> run_line(const std::string& line);

  // For a failure that needs the server's side of a break in a recording (`length` long, ended at
  // `end`): under a heading, PulseAudio's log lines (info level, each with its time since the
  // daemon started; streams created and freed, their latencies) from half a second before the
  // break to a tenth after, without the streams' properties; PipeWire's log says nothing of the
  // kind, so there the lines are none.
  std::string log_around(std::chrono::steady_clock::time_point end, std::chrono::steady_clock::duration length);

  // Script lines. A null sink plays nothing anywhere; its monitor records what it plays.
  static std::string null_sink(const std::string& name, const std::string& description, unsigned rate = 48'000,
                               unsigned channels = 2, const std::string& format = "float32le");
  // A mono Float32 source that hears a sine of amplitude 0.5 in real time: module-sine plays into
  // a null sink "<name>_tone" ("<description> tone") whose monitor the source records.
  // (module-sine-source delivers two seconds at a time.) Until a client asks the null sink for a
  // short latency it renders long blocks, so the first audio may take up to two seconds.
  static std::string sine_source(const std::string& name, const std::string& description, unsigned frequency,
                                 unsigned rate = 48'000);
  // A source that records another source (a sink's monitor, say) under a name and description of its own.
  static std::string remap_source(const std::string& name, const std::string& description, const std::string& master);
  // A stereo null sink `name` that hears `left` (a source) in its left channel and `right` in its
  // right channel, each through module-loopback with the same latency: recording its monitor puts
  // both on one clock. Recording `left` on both sides measures the two loopbacks' difference.
  static std::vector<std::string> probe_sink(const std::string& name, const std::string& left,
                                             const std::string& right, unsigned latency_ms);

 private:
  explicit PulseServer(ServerKind kind) : kind_(kind) {}
  std::expected<void, std::string> start_pulseaudio(const std::vector<std::string>& script);
  std::expected<void, std::string> start_pipewire(const std::vector<std::string>& script);

  void stop();

  ServerKind kind_;
  std::vector<std::string> script_;
  TempDir dir_{"quavora-pulse"};
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
  std::chrono::steady_clock::time_point started_;  // PulseAudio: its log's times count from here
  pid_t session_pid_ = -1;  // PipeWire: the shell that runs the three programs
  std::vector<std::unique_ptr<ChildProcess>> players_;  // PipeWire: module-sine's stand-ins
};

// The full path of a program found on PATH; empty when there is none.
std::string find_program(const std::string& name);

}  // namespace quavora::testsupport

// For a test whose server did not start (`error`, PulseServer::start's): skipped where this machine
// lacks the server's programs, failed where they are installed, so that a server that did not come
// up in time is never counted as a test that passed.
#define QUAVORA_SKIP_OR_FAIL_WITHOUT_SERVER(kind, error)                  \
  do {                                                                    \
    if (::quavora::testsupport::PulseServer::missing(kind)) {             \
      GTEST_SKIP() << (error);                                            \
    } else {                                                              \
      FAIL() << "the " << ::quavora::testsupport::server_kind_name(kind) \
             << " server did not start: " << (error);                     \
    }                                                                     \
  } while (false)
