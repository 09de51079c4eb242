// Custom-voice media in the real web view: quavora-live-test on a virtual display with the
// product-service stand-ins (the live tests' harness). Two measurements, each a step of one session:
// - a 10-minute recording as MP3 and as M4A converted by the page's converter on the test page,
//   against `ffmpeg` converting the same files to the same WAV (time and peak memory: the web
//   process's resident memory above what it held before, ffmpeg's peak resident memory);
// - a 2-hour WAV made into a custom voice through the local control API's route, as another
//   program would (sign-in and onboarding first): time to the answer, the web process's peak
//   memory, and the longest pause of the page's thread (a timer every 10 ms in the window; the
//   same over 10 s of doing nothing says what the machine's load alone costs);
// - a 45-minute WAV chosen in the custom-voice dialog: the web process's memory before, at its
//   peak and 30 s after Discard; then the same file chosen again and Cancel pressed once 5 % of it
//   is converted: how long until the thread that converts has ended or stopped.
// Figures go to standard output; bench/README.md keeps them.
//   app/shell/tests/with-display build/bin/quavora-bench-custom-voice
//   QUAVORA_BENCH_MINUTES (10), QUAVORA_BENCH_HOURS (2), QUAVORA_BENCH_RUNS (3)
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_steps.hpp"
#include "quavora/testsupport/eventually.hpp"
#include "quavora/testsupport/http_client.hpp"
#include "quavora/testsupport/loopback.hpp"
#include "quavora/testsupport/process.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app::live_test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

double setting(const char* name, double fallback) {
  const char* value = std::getenv(name);
  return value ? std::atof(value) : fallback;
}

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

// Runs a program to its end: its wall time in seconds and its peak resident memory in MiB.
struct Measured {
  int status = -1;
  double seconds = 0;
  double peak_mib = 0;
};
Measured run_measured(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
          usage.ru_maxrss / 1024.0};
}

// The WebKit web processes under the application, sampled every 10 ms from construction to
// stop(): the largest rise of one process's resident memory over what it held at the start.
class WebProcessMemory {
 public:
  explicit WebProcessMemory(pid_t app) : app_(app) {
    for (const pid_t pid : web_processes()) baseline_[pid] = resident_kib(pid);
    sampler_ = std::thread([this] {
      while (!stopped_) {
        for (const pid_t pid : web_processes()) peak_[pid] = std::max(peak_[pid], resident_kib(pid));
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  ~WebProcessMemory() { stop(); }
  void stop() {
    stopped_ = true;
    if (sampler_.joinable()) sampler_.join();
  }
  // Of the process that rose most: what it held at the start and at its peak, in MiB.
  std::pair<double, double> rise() const {
    double before = 0, peak = 0;
    for (const auto& [pid, kib] : peak_) {
      const double start = baseline_.contains(pid) ? baseline_.at(pid) : 0;
      if (kib - start > peak - before) std::tie(before, peak) = std::pair(start, double(kib));
    }
    return {before / 1024, peak / 1024};
  }
  // The process that rose most.
  pid_t riser() const {
    pid_t found = 0;
    long most = -1;
    for (const auto& [pid, kib] : peak_) {
      const long rose = kib - (baseline_.contains(pid) ? baseline_.at(pid) : 0);
      if (rose > most) std::tie(found, most) = std::pair(pid, rose);
    }
    return found;
  }

  static long resident_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    }
    return 0;
  }

 private:
  static pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
  }
  std::vector<pid_t> web_processes() const {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string command;
      std::getline(std::ifstream(entry.path() / "comm"), command);
      if (command != "WebKitWebProces") continue;
      const pid_t pid = std::stoi(name);
      for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
        if (up == app_) {
          found.push_back(pid);
          break;
        }
      }
    }
    return found;
  }

  pid_t app_;
  std::map<pid_t, long> baseline_;
  std::map<pid_t, long> peak_;
  std::atomic<bool> stopped_{false};
  std::thread sampler_;
};

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (i + 1 < bytes.size() ? std::uint8_t(bytes[i + 1]) << 8 : 0) |
                            (i + 2 < bytes.size() ? std::uint8_t(bytes[i + 2]) : 0);
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// The longest pause of the page's thread while it has nothing to do: what the machine's load
// alone costs, beside the figures measured while it works.
double idle_pause_ms(Page& page) {
  const auto longest = page.eval(
      "return await new Promise((done) => { let longest = 0; let last = performance.now(); "
      "const timer = setInterval(() => { const now = performance.now(); longest = Math.max(longest, now - last); "
      "last = now; }, 10); setTimeout(() => { clearInterval(timer); done(longest); }, 10000); });");
  return longest ? longest->get<double>() : -1;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The CPU time a process (or one of its threads) has used, in clock ticks; -1 when it is gone.
long cpu_ticks(pid_t pid, pid_t thread = 0) {
  std::ifstream in("/proc/" + std::to_string(pid) + (thread ? "/task/" + std::to_string(thread) : "") + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::atol(field.c_str());
    if (i == 15) system = std::atol(field.c_str());
  }
  return user + system;
}

class CustomVoiceBench : public AppSteps {
 protected:
  static inline testsupport::TempDir dir_{"quavora-bench-custom-voice"};
};

TEST_F(CustomVoiceBench, ConvertsTenMinutesOfMp3AndM4aAgainstFfmpeg) {
  const double minutes = setting("QUAVORA_BENCH_MINUTES", 10);
  const int runs = static_cast<int>(setting("QUAVORA_BENCH_RUNS", 3));
  const std::string seconds = std::to_string(static_cast<int>(minutes * 60));
  // The recorded voice over and over, as a phone or a recorder would keep it.
  const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
      {"talk.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
      {"talk.m4a", {"-c:a", "aac", "-b:a", "128k"}},
  };
  for (const auto& [name, codec] : files) {
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-stream_loop", "-1", "-i", kSpeechRecording,
                                     "-t", seconds, "-ac", "2", "-ar", "44100"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back((dir_.path() / name).string());
    ASSERT_EQ(run_measured(args).status, 0) << name;
  }

  ASSERT_TRUE(page().eval("location.assign('/e2e/pages/media.html');"));
  ASSERT_TRUE(page().wait_for("window.mediaTest !== undefined", 30s));
  // The converter's first load, on a second of silence.
  const fs::path silence = dir_.path() / "silence.wav";
  ASSERT_EQ(run_measured({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "1",
                          silence.string()})
                .status,
            0);
  const auto load_started = std::chrono::steady_clock::now();
  const auto first = page().eval("return await window.mediaTest.convert(" + Json(base64(read_bytes(silence))).dump() +
                                 ", 'silence.wav');");
  ASSERT_TRUE(first && !first->contains("error")) << (first ? first->dump() : first.error());
  std::cout << "idle: longest pause of the page's thread over 10 s " << idle_pause_ms(page()) << " ms (load "
            << load_average() << ")\n";
  std::cout << "converter loaded and first conversion: "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - load_started).count() << " s (load "
            << load_average() << ")\n";

  for (const auto& [name, codec] : files) {
    const fs::path file = dir_.path() / name;
    const std::string bytes = read_bytes(file);
    std::vector<double> native_s, native_mib, page_s, page_mib, pause_ms;
    for (int run = 0; run < runs; ++run) {
      const Measured native = run_measured({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-map", "0:a:0", "-vn", "-ac", "1",
                                       "-ar", "16000", "-c:a", "pcm_s16le", "-f", "wav", (dir_.path() / "out.wav").string()});
      ASSERT_EQ(native.status, 0);
      native_s.push_back(native.seconds);
      native_mib.push_back(native.peak_mib);

      for (std::size_t at = 0; at < bytes.size(); at += 512 * 1024) {
        ASSERT_TRUE(page().eval("return window.mediaTest.receive(" + Json(base64(bytes.substr(at, 512 * 1024))).dump() + ");"));
      }
      WebProcessMemory memory(live().app_pid());
      const auto answer = page().eval("return await window.mediaTest.convertReceived(" + Json(name).dump() + ");");
      memory.stop();
      ASSERT_TRUE(answer && !answer->contains("error")) << (answer ? answer->dump() : answer.error());
      EXPECT_NEAR((*answer)["seconds"].get<double>(), minutes * 60, 0.2);
      page_s.push_back((*answer)["milliseconds"].get<double>() / 1000);
      const auto [before, peak] = memory.rise();
      page_mib.push_back(peak - before);
      pause_ms.push_back((*answer)["longestPauseMs"].get<double>());
      std::cout << name << " run " << run + 1 << ": web view " << page_s.back() << " s, +" << page_mib.back()
                << " MiB (from " << before << "), longest pause " << pause_ms.back() << " ms; ffmpeg " << native.seconds
                << " s, " << native.peak_mib << " MiB; load " << load_average() << "\n";
    }
    std::cout << name << " (" << bytes.size() / 1e6 << " MB, " << minutes << " min), medians of " << runs
              << ": web view " << median(page_s) << " s, +" << median(page_mib) << " MiB, longest pause "
              << median(pause_ms) << " ms; ffmpeg " << median(native_s) << " s, " << median(native_mib)
              << " MiB; time ratio " << median(page_s) / median(native_s) << "\n";
  }
}

TEST_F(CustomVoiceBench, MakesAVoiceOfATwoHourWavThroughTheLocalApi) {
  const double hours = setting("QUAVORA_BENCH_HOURS", 2);
  // 8 kHz mono 16-bit: 115 MB for two hours.
  const fs::path wav = dir_.path() / "long talk.wav";
  ASSERT_EQ(run_measured({"ffmpeg", "-v", "error", "-y", "-stream_loop", "-1", "-i", kSpeechRecording, "-t",
                          std::to_string(static_cast<int>(hours * 3600)), "-ac", "1", "-ar", "8000", "-c:a", "pcm_s16le",
                          wav.string()})
                .status,
            0);

  ASSERT_TRUE(page().eval("location.assign('/');"));
  ASSERT_NO_FATAL_FAILURE(sign_in());
  ASSERT_NO_FATAL_FAILURE(onboard());
  const auto settings = page().eval("return await window.electron.setAppSettings({apiEnabled: true, apiPort: " +
                                    std::to_string(testsupport::free_loopback_port()) + "});");
  ASSERT_TRUE(settings) << settings.error();
  const std::string key = settings->value("apiKey", "");
  const auto port = static_cast<std::uint16_t>(settings->value("apiPort", 0));
  ASSERT_TRUE(testsupport::eventually([&] {
    try {
      return testsupport::http_request(port, {.method = "GET", .target = "/v1/status", .headers = {{"Authorization", "Bearer " + key}}})
                 .status == 200;
    } catch (const std::runtime_error&) {
      return false;
    }
  }));

  std::cout << "idle: longest pause of the page's thread over 10 s " << idle_pause_ms(page()) << " ms (load "
            << load_average() << ")\n";
  ASSERT_TRUE(page().eval("window.benchPause = 0; let last = performance.now(); window.benchTimer = setInterval(() => { "
                          "const now = performance.now(); window.benchPause = Math.max(window.benchPause, now - last); "
                          "last = now; }, 10);"));
  WebProcessMemory memory(live().app_pid());
  const auto started = std::chrono::steady_clock::now();
  const auto answer = testsupport::http_request(
      port, {.method = "POST",
             .target = "/v1/custom-voices",
             .headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}},
             .body = Json{{"name", "Long talk"}, {"audioPath", wav.string()}}.dump()});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  memory.stop();
  const auto pause = page().eval("clearInterval(window.benchTimer); return window.benchPause;");
  ASSERT_TRUE(pause) << pause.error();
  const auto [before, peak] = memory.rise();
  std::cout << hours << " h WAV (" << fs::file_size(wav) / 1e6 << " MB) through the local API: " << answer.status << " "
            << answer.body << " after " << seconds << " s; web process " << before << " -> " << peak << " MiB (+"
            << peak - before << "); longest pause of the page's thread " << pause->get<double>() << " ms; load "
            << load_average() << "\n";
  EXPECT_EQ(answer.status, 200) << answer.body;
}

TEST_F(CustomVoiceBench, DiscardsAndCancelsAFortyFiveMinuteWavInTheDialog) {
  constexpr const char* kLibraryPage = "/e2e/pages/voice-library.html";
  const std::string dialog_shown = "window.libraryTest !== undefined && document.querySelector('[role=dialog]')";
  const std::string dialog_gone = "document.querySelector('[role=dialog], [role=alertdialog]') === null";
  const auto dialog_text = [] {
    const auto shown = page().eval("return document.querySelector('[role=dialog]')?.innerText ?? 'no dialog';");
    return shown ? shown->dump() : shown.error();
  };
  ASSERT_TRUE(page().eval("location.assign(" +
                          Json(std::string(kLibraryPage) + "?create=voice#token=" + live().seed().id_token).dump() +
                          ");"));
  ASSERT_TRUE(page().wait_for(dialog_shown, 30s)) << dialog_text();
  // 45 minutes at 48 kHz, mono, 16-bit (259 MB): speech-like bursts of a 180 Hz tone, made in the
  // page as the file chooser would hand it over, kept there until chosen.
  ASSERT_TRUE(page().eval(
      "const rate = 48000, frames = 45 * 60 * rate, bytes = new Uint8Array(44 + frames * 2); "
      "const view = new DataView(bytes.buffer); const text = (at, s) => [...s].forEach((c, i) => bytes[at + i] = c.charCodeAt(0)); "
      "text(0, 'RIFF'); view.setUint32(4, 36 + frames * 2, true); text(8, 'WAVEfmt '); view.setUint32(16, 16, true); "
      "view.setUint16(20, 1, true); view.setUint16(22, 1, true); view.setUint32(24, rate, true); "
      "view.setUint32(28, rate * 2, true); view.setUint16(32, 2, true); view.setUint16(34, 16, true); text(36, 'data'); "
      "view.setUint32(40, frames * 2, true); const samples = new Int16Array(bytes.buffer, 44); "
      "for (let i = 0; i < frames; i += 1) samples[i] = (i % 9600) < 6720 ? Math.round(13000 * Math.sin(2 * Math.PI * 180 * i / rate)) : 0; "
      "window.benchWav = bytes; return bytes.length;"));
  const std::string choose =
      "const input = document.querySelector('[data-testid=custom-voice-file]'); const files = new DataTransfer(); "
      "files.items.add(new File([window.benchWav], 'long talk.wav', {type: 'audio/wav'})); input.files = files.files; "
      "input.dispatchEvent(new Event('change', {bubbles: true})); return files.files.length;";
  const std::string sample_ready =
      "document.body.innerText.includes('Sample ready') || document.querySelector('[role=dialog] [role=alert]')";

  WebProcessMemory memory(live().app_pid());
  ASSERT_TRUE(page().eval(choose));
  ASSERT_TRUE(page().wait_for(sample_ready, 300s)) << dialog_text();
  memory.stop();
  const auto [before, peak] = memory.rise();
  const pid_t web = memory.riser();
  ASSERT_TRUE(page().click({.role = "button", .name = ui_text("common.close"), .within = "[role=dialog]"}));
  ASSERT_TRUE(page().click(by_role("button", ui_text("customVoice.discard"))));
  ASSERT_TRUE(page().wait_for(dialog_gone, kStepBound)) << dialog_text();
  std::this_thread::sleep_for(30s);
  const double after = WebProcessMemory::resident_kib(web) / 1024.0;
  std::cout << "45 min WAV (259 MB) in the dialog, Discard: web process " << before << " MiB before, " << peak
            << " at the peak, " << after << " 30 s after Discard (load " << load_average() << ")\n";

  // Chosen again from the library's tile; Cancel once a twentieth of it is converted.
  const auto tile = page().click({.text = ui_text("customVoice.createTitle"), .within = ".vl-create"});
  ASSERT_TRUE(tile) << tile.error();
  ASSERT_TRUE(page().wait_for("document.querySelector('[data-testid=custom-voice-file]')")) << dialog_text();
  ASSERT_TRUE(page().eval(choose));
  // The converter loaded anew (the large file ended the last one) and converting.
  ASSERT_TRUE(page().wait_for("Number(document.querySelector('[role=dialog] .cv-progress[aria-valuenow]')"
                              "?.getAttribute('aria-valuenow')) >= 5",
                              300s))
      << dialog_text();
  // The thread that converts: the web process's thread that used the most CPU time over 0.5 s.
  const auto threads = [&] {
    std::map<pid_t, long> ticks;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(web) + "/task")) {
      const pid_t tid = std::stoi(entry.path().filename());
      ticks[tid] = cpu_ticks(web, tid);
    }
    return ticks;
  };
  const auto first = threads();
  std::this_thread::sleep_for(500ms);
  pid_t worker = 0;
  long most = 0;
  for (const auto& [tid, ticks] : threads()) {
    const long used = ticks - (first.contains(tid) ? first.at(tid) : 0);
    if (used > most) std::tie(worker, most) = std::pair(tid, used);
  }
  ASSERT_GT(worker, 0);
  const auto cancelled = std::chrono::steady_clock::now();
  ASSERT_TRUE(page().click({.role = "button", .name = ui_text("common.cancel"), .within = "[role=dialog]"}));
  // Until that thread is gone, or has used no CPU time for 50 ms (five clock ticks).
  double ended_ms = -1;
  long last = cpu_ticks(web, worker);
  auto still_since = std::chrono::steady_clock::now();
  while (ended_ms < 0 && std::chrono::steady_clock::now() - cancelled < 10s) {
    std::this_thread::sleep_for(5ms);
    const long now = cpu_ticks(web, worker);
    const auto at = std::chrono::steady_clock::now();
    if (now < 0) {
      ended_ms = std::chrono::duration<double, std::milli>(at - cancelled).count();
    } else if (now != last) {
      last = now;
      still_since = at;
    } else if (at - still_since >= 50ms) {
      ended_ms = std::chrono::duration<double, std::milli>(still_since - cancelled).count();
    }
  }
  const auto state = page().eval(
      "return {dialog: document.querySelector('[role=dialog]') !== null, "
      "progress: document.querySelector('[role=dialog] [role=progressbar]') !== null};");
  ASSERT_TRUE(state) << state.error();
  std::cout << "Cancel at 5 % of the conversion: the converting thread (" << most * 2
            << " % of a core before) stopped " << ended_ms << " ms after the click; dialog " << state->dump()
            << " (load " << load_average() << ")\n";
  EXPECT_GE(ended_ms, 0);
  ASSERT_TRUE(page().eval("window.benchWav = undefined;"));
}

}  // namespace
}  // namespace quavora::app::live_test
