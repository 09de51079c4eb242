#pragma once
// One real-application session: on the virtual display the test runs on (shell/tests/with-display),
// a private PulseAudio server with a test microphone that hears a recorded voice, a private session
// bus with a secret service, the product-service stand-ins as the test hosts' proxy, and
// quavora-live-test with fresh folders, driven through its control seam and XTest. Everything is
// stopped by pid; what outlives the stop is reported.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "page.hpp"
#include "quavora/common/named_thread.hpp"
#include "quavora/testsupport/process.hpp"
#include "quavora/testsupport/pulse_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "x_display.hpp"

namespace quavora::app::live_test {

// The recorded voice the test microphone hears, over and over.
inline constexpr const char* kSpeechRecording = "/usr/share/sounds/alsa/Front_Center.wav";
inline constexpr unsigned kSpeechRate = 48'000;  // the recording's rate
// The audio server's devices: the microphone (its default source) is a remap of the monitor of
// the sink the recording plays into; the speakers (its default sink) play nowhere.
inline constexpr const char* kMicrophoneSource = "quavora_test_mic";
inline constexpr const char* kSpeechSink = "quavora_test_speech";
inline constexpr const char* kSpeakersSink = "quavora_test_speakers";

struct LiveOptions {
  // Further environment of quavora-live-test, such as QUAVORA_AUDIO_SIM for the simulated audio
  // system; nullopt removes a variable.
  std::map<std::string, std::optional<std::string>> app_env;
  // The stand-ins and the application are started by scripts/run-live, as `make run` starts them,
  // with its folder (QUAVORA_LIVE_DATA) in the session's; every start of the application is a run
  // of the script, which stops the stand-ins it started when the application ends.
  bool through_run_live = false;
};

// The English text of a locale key of the pages, with its {{name}} placeholders filled in.
std::string ui_text(std::string_view key, const std::map<std::string, std::string>& values = {});
// The text of a locale key in a language of the pages ("ar").
std::string ui_text_in(const std::string& language, std::string_view key);

// build/fixtures: the fixture models, their package and the demo recordings (the stand-ins' voices).
std::filesystem::path fixtures_dir();

struct SeedAccount {
  std::string email;
  std::string password;
  std::string uid;
  std::string id_token;  // what the REST API accepts as the account's bearer
};

class LiveSession {
 public:
  // Starts everything; the error says what did not start (with the output of the part that failed).
  // Screenshots go to <test artefacts>/live/<name>/.
  static std::expected<std::unique_ptr<LiveSession>, std::string> start(const std::string& name,
                                                                       const LiveOptions& options = {});
  ~LiveSession();
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  // Ends quavora-live-test with SIGTERM (it must exit with 0), then the other parts; then nothing
  // started for the session may still run, and the application's runtime folder may hold no
  // "quavora*" entry but its instance lock and tray icon folder. The error lists what went wrong;
  // leftover processes are killed.
  std::expected<void, std::string> stop();

  // Ends quavora-live-test alone with SIGTERM, as the system does at log-out: it must exit with 0.
  std::expected<void, std::string> quit_app();
  // Ends quavora-live-test with SIGKILL, leaving whatever it started to fend for itself.
  std::expected<void, std::string> kill_app();
  // Closes the main window as a window manager's close button does, and waits for quavora-live-test
  // to end by it with 0 (as without a tray it does).
  std::expected<void, std::string> close_app_window();
  // Starts quavora-live-test again on the same folders, audio server and stand-ins, and waits for
  // its page; the page's screenshots go on in the same numbering.
  std::expected<void, std::string> restart_app();
  // The running quavora-engine processes the session started (including orphans of a killed
  // application).
  std::vector<pid_t> engine_processes() const;

  Page& page() { return *page_; }
  XDisplay& display() { return *display_; }
  testsupport::PulseServer& audio() { return *audio_; }
  // ui/deploy/test.json: the hosts the application and its pages know.
  const nlohmann::json& deployment() const { return deployment_; }
  const SeedAccount& seed() const { return seed_; }
  // The stand-ins' loopback port, where their routes answer as well as through the proxy.
  std::uint16_t services_port() const { return services_port_; }
  // A control route of the stand-ins, /__control/<path> on their loopback port: its JSON answer.
  std::expected<nlohmann::json, std::string> services(const std::string& method, const std::string& path,
                                                      const nlohmann::json& body = nullptr);
  // QUAVORA_USER_DATA_DIR of the application.
  std::filesystem::path user_data() const {
    return options_.through_run_live ? root_.path() / "live" / "user-data" : root_.path() / "user-data";
  }
  pid_t app_pid() const { return app_->pid(); }
  // What quavora-live-test has written to standard error so far.
  std::string app_output() { return app_->err(); }

 private:
  LiveSession() = default;
  std::expected<void, std::string> start_parts(const std::string& name, const LiveOptions& options);
  std::expected<void, std::string> start_services();
  std::expected<void, std::string> start_app();
  std::expected<void, std::string> read_run_live_services();
  // The process of quavora-live-test (below scripts/run-live when the session runs through it).
  std::optional<pid_t> application_pid() const;
  std::expected<void, std::string> wait_for_page();

  testsupport::TempDir root_{"quavora-live"};
  nlohmann::json deployment_;
  SeedAccount seed_;
  std::unique_ptr<XDisplay> display_;
  std::unique_ptr<testsupport::PulseServer> audio_;
  std::atomic<bool> speaking_{false};
  NamedThread microphone_feed_;
  std::unique_ptr<testsupport::ChildProcess> services_;
  std::string services_origin_;
  std::uint16_t services_port_ = 0;
  LiveOptions options_;
  std::unique_ptr<testsupport::ChildProcess> app_;
  bool app_ended_ = false;
  std::string token_;
  std::uint16_t page_port_ = 0;
  std::unique_ptr<Page> page_;
  bool stopped_ = false;
};

// The steps of one session, in the order of the file: the suite starts the session before its
// first test and stops it after its last. A suite that wants other options declares its own
// `static void SetUpTestSuite() { start_session({...}); }`.
class LiveTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { start_session({}); }
  static void TearDownTestSuite();

 protected:
  static void start_session(const LiveOptions& options);
  // Skips every step without Node.js (the stand-ins need it); fails them when the session did not start.
  void SetUp() override;
  // A step that failed shows the end of the application's output.
  void TearDown() override;
  static LiveSession& live() { return *session_; }
  static Page& page() { return session_->page(); }

 private:
  static std::unique_ptr<LiveSession> session_;
  static std::string start_error_;
};

}  // namespace quavora::app::live_test
