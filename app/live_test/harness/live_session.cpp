#include "live_session.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "audio_probe.hpp"
#include "private_keyring.hpp"
#include "quavora/testsupport/eventually.hpp"
#include "quavora/testsupport/http_client.hpp"

namespace quavora::app::live_test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testsupport::ChildProcess;
using testsupport::ProcessSpec;
using namespace std::chrono_literals;

// Far beyond what a start or a stop takes: only a broken run meets them.
constexpr auto kStartBound = 60s;
constexpr auto kStopBound = 30s;
constexpr auto kLeftoverBound = 10s;
constexpr std::string_view kControlLine = "test control on 127.0.0.1:";
// What the application keeps in its runtime folder across runs: the single-instance lock file
// (a lock held with flock, never removed) and the tray icon's folder (written again at each start).
constexpr std::string_view kKeptAcrossRuns[] = {"quavora-live.lock", "quavora-live-tray"};

std::string tail(const std::string& text, std::size_t lines = 30) {
  std::size_t start = text.size();
  for (std::size_t found = 0; start > 0 && found <= lines;) {
    if (text[--start] == '\n') ++found;
  }
  return text.substr(start);
}

std::string random_token() {
  std::random_device device;
  std::ostringstream out;
  for (int i = 0; i < 8; ++i) out << std::hex << std::setw(8) << std::setfill('0') << device();
  return out.str();
}

struct ProcessEntry {
  std::string name;
  char state = 0;
  pid_t parent = 0;
};

// Every process of the system, by pid.
std::map<pid_t, ProcessEntry> process_table() {
  std::map<pid_t, ProcessEntry> table;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold spaces and parentheses, the last ")" ends it.
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    ProcessEntry entry{.name = line.substr(open + 1, close - open - 1)};
    rest >> entry.state >> entry.parent;
    table[std::stoi(name)] = std::move(entry);
  }
  return table;
}

// The processes whose parent is this one (orphans of what the session started come here, since
// the session makes this process their reaper), with their names.
std::map<pid_t, std::string> own_children() {
  std::map<pid_t, std::string> children;
  for (const auto& [pid, entry] : process_table()) {
    if (entry.parent == ::getpid()) children[pid] = entry.name;
  }
  return children;
}

// The running processes below this one, with their names.
std::map<pid_t, std::string> descendants() {
  const auto table = process_table();
  std::map<pid_t, std::string> found;
  for (const auto& [pid, entry] : table) {
    if (entry.state == 'Z') continue;
    for (pid_t up = entry.parent; up > 1;) {
      if (up == ::getpid()) {
        found[pid] = entry.name;
        break;
      }
      const auto parent = table.find(up);
      if (parent == table.end()) break;
      up = parent->second.parent;
    }
  }
  return found;
}

// Waits for the orphans to end (reaping them); kills and names those that do not.
std::optional<std::string> leftovers() {
  std::map<pid_t, std::string> left;
  testsupport::eventually(
      [&] {
        left = own_children();
        for (auto it = left.begin(); it != left.end();) {
          it = ::waitpid(it->first, nullptr, WNOHANG) == it->first ? left.erase(it) : std::next(it);
        }
        return left.empty();
      },
      kLeftoverBound);
  if (left.empty()) return std::nullopt;
  std::string text = "still running after the stop:";
  for (const auto& [pid, name] : left) {
    text += " " + std::to_string(pid) + " (" + name + ")";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return text;
}

// Ends a child that ends when its standard input closes; SIGTERM, then SIGKILL, when it does not.
std::optional<testsupport::ProcessResult> end_child(ChildProcess& child) {
  child.close_stdin();
  if (auto ended = child.wait(5s)) return ended;
  child.send_signal(SIGTERM);
  if (auto ended = child.wait(5s)) return ended;
  child.send_signal(SIGKILL);
  return child.wait(5s);
}

}  // namespace

std::filesystem::path fixtures_dir() { return QUAVORA_FIXTURES_DIR; }

namespace {

const Json& locale_table(const std::string& language) {
  static std::map<std::string, Json> tables;
  auto [table, added] = tables.try_emplace(language);
  if (added) {
    std::ifstream file(QUAVORA_SOURCE_DIR "/ui/src/lib/locale/tables/" + language + ".json");
    table->second = Json::parse(file, nullptr, false);
  }
  return table->second;
}

}  // namespace

std::string ui_text_in(const std::string& language, std::string_view key) {
  const Json& table = locale_table(language);
  const auto found = table.is_object() ? table.find(key) : table.end();
  if (found == table.end() || !found->is_string()) {
    throw std::runtime_error("no " + language + " text for " + std::string(key));
  }
  return found->get<std::string>();
}

std::string ui_text(std::string_view key, const std::map<std::string, std::string>& values) {
  std::string text = ui_text_in("en", key);
  for (const auto& [name, value] : values) {
    const std::string placeholder = "{{" + name + "}}";
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  }
  return text;
}

std::expected<std::unique_ptr<LiveSession>, std::string> LiveSession::start(const std::string& name,
                                                                           const LiveOptions& options) {
  std::unique_ptr<LiveSession> session(new LiveSession());
  if (auto started = session->start_parts(name, options); !started) {
    (void)session->stop();
    return std::unexpected(started.error());
  }
  return session;
}

std::expected<void, std::string> LiveSession::start_parts(const std::string& name, const LiveOptions& options) {
  // What the session's processes leave behind when they end comes to this process.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return std::unexpected(std::string("cannot become a reaper"));
  if (root_.path().empty()) return std::unexpected(std::string("no temporary folder"));
  std::ifstream deployment(QUAVORA_TEST_DEPLOYMENT);
  deployment_ = Json::parse(deployment, nullptr, false);
  if (deployment_.is_discarded()) return std::unexpected(std::string("cannot read " QUAVORA_TEST_DEPLOYMENT));

  auto display = XDisplay::open();
  if (!display) return std::unexpected(display.error());
  display_ = std::move(*display);

  if (!fs::exists(kSpeechRecording)) {
    return std::unexpected(std::string(kSpeechRecording) + " is missing (alsa-utils; scripts/install-deps)");
  }
  auto audio = testsupport::PulseServer::start(
      {testsupport::PulseServer::null_sink(kSpeechSink, "Test speech", 48'000, 1),
       testsupport::PulseServer::remap_source(kMicrophoneSource, "Test Microphone", std::string(kSpeechSink) + ".monitor"),
       testsupport::PulseServer::null_sink(kSpeakersSink, "Test Speakers"),
       std::string("set-default-source ") + kMicrophoneSource, std::string("set-default-sink ") + kSpeakersSink});
  if (!audio) return std::unexpected(audio.error());
  audio_ = std::move(*audio);
  // The microphone hears the recording again and again, without a break, while the session runs,
  // as a real microphone never stops: one pacat stream is fed the samples in a loop (a player
  // started anew for each pass leaves the sink without a stream between passes, and the test
  // microphone then delivers nothing to a new recording until the next pass begins). The pipe and
  // pacat's 20 ms keep the feed in real time.
  const auto speech = read_pcm16_mono(kSpeechRecording);
  if (speech.empty()) return std::unexpected(std::string(kSpeechRecording) + " is not 16-bit mono PCM");
  std::string pcm(speech.size() * sizeof(std::int16_t), '\0');
  for (std::size_t i = 0; i < speech.size(); ++i) {
    const auto value = static_cast<std::int16_t>(std::lround(speech[i] * 32768.0f));
    std::memcpy(pcm.data() + i * sizeof value, &value, sizeof value);
  }
  speaking_ = true;
  auto player = audio_->client("pacat", {"--playback", "--raw", "--format=s16le", "--rate=" + std::to_string(kSpeechRate),
                                         "--channels=1", "--latency-msec=20", "--device=" + std::string(kSpeechSink)});
  auto feed = NamedThread::spawn("live-microphone", [this, player = std::move(player), pcm = std::move(pcm)] {
    constexpr std::size_t kStep = 960 * sizeof(std::int16_t);  // 20 ms
    while (speaking_) {
      ChildProcess playing(player);
      for (std::size_t at = 0; speaking_; at = at + kStep < pcm.size() ? at + kStep : 0) {
        if (!playing.write_stdin(std::string_view(pcm).substr(at, kStep), 1s)) break;
      }
      // A player that stopped taking the recording is replaced, not at once.
      if (speaking_) std::this_thread::sleep_for(500ms);
    }
  });
  if (!feed) return std::unexpected(feed.error());
  microphone_feed_ = std::move(*feed);

  if (auto keyring = platform::testing::use_private_keyring(); !keyring) return std::unexpected(keyring.error());
  options_ = options;
  if (!options.through_run_live) {
    if (auto services = start_services(); !services) return services;
  }
  if (auto app = start_app(); !app) return app;
  // Screenshots of an earlier run go.
  const fs::path artefacts = fs::path(QUAVORA_TEST_ARTIFACTS) / "live" / name;
  std::error_code ignored;
  fs::remove_all(artefacts, ignored);
  page_ = std::make_unique<Page>(page_port_, token_, *display_, artefacts);
  return wait_for_page();
}

std::expected<void, std::string> LiveSession::wait_for_page() {
  // The webview shows an empty document before the application's page: wait for the page.
  if (!page_->wait_for("location.protocol === 'quavo:' && document.readyState === 'complete'", kStartBound)) {
    return std::unexpected("the main page did not load:\n" + tail(app_->err()));
  }
  return {};
}

std::expected<void, std::string> LiveSession::start_services() {
  const std::string node = testsupport::find_program("node");
  if (node.empty()) return std::unexpected(std::string("Node.js is not installed"));
  std::vector<std::string> args = {QUAVORA_SOURCE_DIR "/tools/product-services/main.mjs", "--port", "0", "--proxy"};
  if (fs::exists(QUAVORA_FIXTURES_DIR "/demo/reference.wav")) {
    args.insert(args.end(), {"--fixtures", QUAVORA_FIXTURES_DIR});
  }
  services_ = std::make_unique<ChildProcess>(ProcessSpec{.executable = node, .args = std::move(args)});
  if (!testsupport::eventually([&] { return services_->out().find('\n') != std::string::npos || !services_->running(); },
                               kStartBound) ||
      services_->out().find('\n') == std::string::npos) {
    return std::unexpected("the product-service stand-ins did not start:\n" + tail(services_->err()));
  }
  const Json line = Json::parse(services_->out().substr(0, services_->out().find('\n')), nullptr, false);
  if (line.is_discarded() || !line.contains("proxy")) return std::unexpected("the stand-ins printed " + services_->out());
  services_origin_ = line["origin"].get<std::string>();
  services_port_ = line["port"].get<std::uint16_t>();
  const Json& seed = line["seed"];
  seed_ = {seed["email"].get<std::string>(), seed["password"].get<std::string>(), seed["uid"].get<std::string>(),
           seed["idToken"].get<std::string>()};
  return {};
}

std::expected<void, std::string> LiveSession::start_app() {
  const fs::path& root = root_.path();
  std::error_code error;
  fs::create_directories(root / "run", error);
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return std::unexpected("cannot prepare " + (root / "run").string() + ": " + error.message());
  token_ = random_token();
  ProcessSpec spec{.executable = options_.through_run_live ? QUAVORA_SOURCE_DIR "/scripts/run-live" : QUAVORA_LIVE_TEST_EXE,
                   .env = {{"HOME", (root / "home").string()},
                           {"XDG_DATA_HOME", (root / "data").string()},
                           {"XDG_CONFIG_HOME", (root / "config").string()},
                           {"XDG_CACHE_HOME", (root / "cache").string()},
                           {"XDG_STATE_HOME", (root / "state").string()},
                           {"XDG_RUNTIME_DIR", (root / "run").string()},
                           {"QUAVORA_USER_DATA_DIR", user_data().string()},
                           {"SENTRY_DSN", ""},
                           {"QUAVORA_TEST_SERVICES", services_origin_},
                           {"QUAVORA_TEST_CONTROL_TOKEN", token_},
                           {"http_proxy", std::nullopt},
                           {"https_proxy", std::nullopt},
                           {"all_proxy", std::nullopt},
                           {"no_proxy", std::nullopt}}};
  for (const auto& [name, value] : audio_->client_env()) spec.env[name] = value;
  for (const auto& [name, value] : options_.app_env) spec.env[name] = value;
  if (options_.through_run_live) {
    spec.args = {QUAVORA_BUILD_DIR};
    spec.env["QUAVORA_LIVE_DATA"] = (root / "live").string();
    spec.env["QUAVORA_USER_DATA_DIR"] = std::nullopt;
    spec.env["QUAVORA_TEST_SERVICES"] = std::nullopt;
  }
  app_ = std::make_unique<ChildProcess>(spec);
  app_ended_ = false;
  if (options_.through_run_live) {
    if (auto services = read_run_live_services(); !services) return services;
  }
  const auto line = app_->wait_for_stderr_line(
      [](const std::string& text) { return text.find(kControlLine) != std::string::npos; }, kStartBound);
  if (!line) return std::unexpected("quavora-live-test did not start its control seam:\n" + tail(app_->err()));
  page_port_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->find(kControlLine) + kControlLine.size())));
  return {};
}

// What scripts/run-live says about the stand-ins it started: their origin and the seed account.
std::expected<void, std::string> LiveSession::read_run_live_services() {
  constexpr std::string_view kOrigin = "run-live: product-service stand-ins on ";
  constexpr std::string_view kSeed = "run-live: sign in with ";
  const auto origin = app_->wait_for_stderr_line(
      [&](const std::string& text) { return text.starts_with(kOrigin); }, kStartBound);
  const auto seed = app_->wait_for_stderr_line([&](const std::string& text) { return text.starts_with(kSeed); }, 1s);
  if (!origin || !seed) return std::unexpected("scripts/run-live did not start the stand-ins:\n" + tail(app_->err()));
  services_origin_ = origin->substr(kOrigin.size(), origin->find(' ', kOrigin.size()) - kOrigin.size());
  services_port_ = static_cast<std::uint16_t>(std::stoi(services_origin_.substr(services_origin_.rfind(':') + 1)));
  const std::string account = seed->substr(kSeed.size());
  const auto slash = account.find(" / ");
  if (slash == std::string::npos) return std::unexpected("scripts/run-live named no seed account: " + *seed);
  seed_ = {.email = account.substr(0, slash), .password = account.substr(slash + 3)};
  return {};
}

std::optional<pid_t> LiveSession::application_pid() const {
  if (!app_) return std::nullopt;
  if (!options_.through_run_live) return app_->pid();
  // The kernel keeps the first 15 bytes of a program's name.
  for (const auto& [pid, name] : descendants()) {
    if (std::string_view("quavora-live-test").starts_with(name) && name.size() == 15) return pid;
  }
  return std::nullopt;
}

std::expected<Json, std::string> LiveSession::services(const std::string& method, const std::string& path,
                                                       const Json& body) {
  try {
    const auto answer = testsupport::http_request(
        services_port_, {.method = method, .target = "/__control/" + path, .body = body.is_null() ? "" : body.dump()});
    const Json reply = Json::parse(answer.body, nullptr, false);
    if (answer.status != 200 || reply.is_discarded()) {
      return std::unexpected("/__control/" + path + ": " + std::to_string(answer.status) + " " + answer.body);
    }
    return reply;
  } catch (const std::runtime_error& failed) {
    return std::unexpected(std::string("the stand-ins do not answer: ") + failed.what());
  }
}

std::expected<void, std::string> LiveSession::stop() {
  if (stopped_) return {};
  stopped_ = true;
  std::string problems;
  const auto problem = [&](const std::string& text) { problems += (problems.empty() ? "" : "\n") + text; };

  page_.reset();
  if (app_ && !app_ended_) {
    if (auto quit = quit_app(); !quit) problem(quit.error());
  }
  if (services_) {
    const auto ended = end_child(*services_);
    if (!ended || ended->exit_status != 0) problem("the stand-ins did not end cleanly:\n" + tail(services_->err()));
  }
  speaking_ = false;
  if (microphone_feed_.joinable()) microphone_feed_.join();
  platform::testing::stop_private_keyring();
  audio_.reset();
  if (const auto left = leftovers()) problem(*left);

  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root_.path() / "run", error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("quavora") && std::ranges::find(kKeptAcrossRuns, name) == std::end(kKeptAcrossRuns)) {
      problem("left in the runtime folder: " + entry.path().string());
    }
  }
  app_.reset();
  services_.reset();
  if (!problems.empty()) return std::unexpected(problems);
  return {};
}

std::expected<void, std::string> LiveSession::quit_app() {
  app_ended_ = true;
  const auto application = application_pid();
  if (!application) return std::unexpected("quavora-live-test does not run:\n" + tail(app_->err()));
  ::kill(*application, SIGTERM);
  const auto ended = app_->wait(kStopBound);
  if (!ended) return std::unexpected("quavora-live-test did not end on SIGTERM:\n" + tail(app_->err()));
  if (ended->exit_status != 0) {
    return std::unexpected("quavora-live-test ended with status " + std::to_string(ended->exit_status) + " (signal " +
                           std::to_string(ended->signal) + "):\n" + tail(app_->err()));
  }
  return {};
}

std::expected<void, std::string> LiveSession::kill_app() {
  app_ended_ = true;
  app_->send_signal(SIGKILL);
  if (!app_->wait(kStopBound)) return std::unexpected(std::string("quavora-live-test did not end on SIGKILL"));
  return {};
}

std::expected<void, std::string> LiveSession::close_app_window() {
  if (!display_->close_window("Quavora Live")) return std::unexpected(std::string("the main window is not shown"));
  const auto ended = app_->wait(kStopBound);
  if (!ended) return std::unexpected("quavora-live-test did not end when its window closed:\n" + tail(app_->err()));
  app_ended_ = true;
  if (ended->exit_status != 0) {
    return std::unexpected("quavora-live-test ended with status " + std::to_string(ended->exit_status) + " (signal " +
                           std::to_string(ended->signal) + "):\n" + tail(app_->err()));
  }
  return {};
}

std::expected<void, std::string> LiveSession::restart_app() {
  if (!app_ended_) return std::unexpected(std::string("quavora-live-test still runs"));
  if (auto app = start_app(); !app) return app;
  page_->attach(page_port_, token_);
  return wait_for_page();
}

std::vector<pid_t> LiveSession::engine_processes() const {
  std::vector<pid_t> found;
  for (const auto& [pid, name] : descendants()) {
    if (name == "quavora-engine") found.push_back(pid);
  }
  return found;
}

LiveSession::~LiveSession() { (void)stop(); }

std::unique_ptr<LiveSession> LiveTest::session_;
std::string LiveTest::start_error_;

void LiveTest::start_session(const LiveOptions& options) {
  if (testsupport::find_program("node").empty()) {
    start_error_ = "Node.js is not installed; the product-service stand-ins need it.";
    return;
  }
  auto started = LiveSession::start(::testing::UnitTest::GetInstance()->current_test_suite()->name(), options);
  if (started) {
    session_ = std::move(*started);
  } else {
    start_error_ = started.error();
  }
}

void LiveTest::TearDownTestSuite() {
  if (!session_) return;
  const auto stopped = session_->stop();
  session_.reset();
  if (!stopped) ADD_FAILURE() << "the session did not stop cleanly:\n" << stopped.error();
}

void LiveTest::TearDown() {
  if (session_ && HasFailure()) std::cerr << "quavora-live-test's output so far:\n" << tail(session_->app_output());
}

void LiveTest::SetUp() {
  if (session_) return;
  if (start_error_.starts_with("Node.js is not installed")) GTEST_SKIP() << start_error_;
  FAIL() << "the session did not start:\n" << start_error_;
}

}  // namespace quavora::app::live_test
