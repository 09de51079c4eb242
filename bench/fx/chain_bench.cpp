// Whole presets on a minute of voice-like audio at 48 kHz in 512-sample slices: ns per sample and
// the share of one core, next to SoX running a comparable chain and Rubber Band's command-line
// tool shifting the pitch of the same file (their CPU time with a run on 0.1 s subtracted).
#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quavora/fx/effects.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kRate = 48000;
constexpr std::size_t kSlice = 512;
constexpr double kSeconds = 60.0;

std::vector<float> voice_like(std::size_t length) {
  std::vector<float> out(length);
  std::uint32_t state = 12345;
  double phase = 0.0;
  for (std::size_t i = 0; i < length; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const double t = double(i) / kRate;
    const double pitch = 140.0 + 30.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
    phase += pitch / kRate;
    const double buzz = 2.0 * (phase - std::floor(phase)) - 1.0;
    const double envelope = std::abs(std::sin(2.0 * std::numbers::pi * 2.5 * t));
    out[i] = float(envelope * (0.3 * buzz + 0.05 * (double(state) * 0x1p-31 - 1.0)));
  }
  return out;
}

bool write_wav(const fs::path& path, std::span<const float> samples) {
  SF_INFO info{.frames = 0, .samplerate = kRate, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_FLOAT};
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const bool ok = sf_writef_float(file, samples.data(), sf_count_t(samples.size())) == sf_count_t(samples.size());
  sf_close(file);
  return ok;
}

// CPU seconds (user + system) of one run of argv, standard output and error discarded.
std::optional<double> cpu_seconds(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Best of three: CPU time on the long file minus CPU time on the short one.
std::optional<double> tool_ns_per_sample(std::vector<std::string> argv, std::size_t input_index, const fs::path& long_in,
                                         const fs::path& short_in, std::size_t samples) {
  std::optional<double> best;
  for (int i = 0; i < 3; ++i) {
    argv[input_index] = long_in.string();
    const auto full = cpu_seconds(argv);
    argv[input_index] = short_in.string();
    const auto start_up = cpu_seconds(argv);
    if (!full || !start_up) return std::nullopt;
    const double ns = std::max(*full - *start_up, 0.0) * 1e9 / double(samples);
    best = best ? std::min(*best, ns) : ns;
  }
  return best;
}

double preset_ns_per_sample(const nlohmann::json& preset, const std::vector<float>& signal) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    auto built = quavora::fx::parse_preset("bench", preset);
    if (!built) {
      std::fprintf(stderr, "preset: %s\n", built.error().c_str());
      return 0.0;
    }
    std::vector<float> work = signal;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < work.size(); at += kSlice) {
      const std::span<float> slice = std::span(work).subspan(at, std::min(kSlice, work.size() - at));
      for (auto& block : built->blocks) block->process(slice);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds * 1e9 / double(work.size()));
  }
  return best;
}

struct Case {
  const char* name;
  const char* preset;                 // chain JSON
  std::vector<std::string> sox;       // effects after "sox IN -n"; empty: none comparable
  std::vector<std::string> rubberband;  // options before "IN OUT"; empty: not a pitch preset
};

std::string many_blocks() {
  // 46 blocks plus the output gain and limiter.
  const char* pattern[] = {
      R"({"type": "hpf", "hz": 90})",           R"({"type": "peak", "hz": 2500, "db": 3})",
      R"({"type": "comp", "threshold_db": -20})", R"({"type": "chorus"})",
      R"({"type": "lpf", "hz": 9000})",         R"({"type": "echo", "ms": 120, "feedback": 0.2, "mix": 0.1})",
      R"({"type": "reverb", "time_s": 0.8, "mix": 0.1})", R"({"type": "gain", "db": -1})",
  };
  std::string out = "[";
  for (int i = 0; i < 46; ++i) out += std::string(i ? "," : "") + pattern[i % std::size(pattern)];
  return out + "]";
}

std::vector<std::string> many_sox_effects() {
  const std::vector<std::vector<std::string>> pattern = {
      {"highpass", "90"}, {"equalizer", "2500", "1q", "3"}, {"compand", "0.01,0.1", "-70,-70,-20,-20,0,-15"},
      {"chorus", "0.7", "0.9", "25", "0.4", "0.25", "2", "-s"}, {"lowpass", "9000"},
      {"echo", "0.9", "0.9", "120", "0.2"}, {"reverb", "30"}, {"gain", "-1"}};
  std::vector<std::string> out;
  for (int i = 0; i < 46; ++i) out.insert(out.end(), pattern[i % pattern.size()].begin(), pattern[i % pattern.size()].end());
  return out;
}

}  // namespace

int main() {
  const auto signal = voice_like(std::size_t(kSeconds * kRate));
  const fs::path dir = fs::temp_directory_path() / ("quavora-fx-chain-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path long_in = dir / "voice.wav";
  const fs::path short_in = dir / "short.wav";
  const fs::path out = dir / "out.wav";
  if (!write_wav(long_in, signal) || !write_wav(short_in, std::span(signal).first(kRate / 10))) {
    std::fprintf(stderr, "cannot write the input files in %s\n", dir.c_str());
    return 1;
  }

  const std::string many = many_blocks();
  const Case cases[] = {
      {"clean", R"([{"type": "hpf", "hz": 80}, {"type": "comp", "threshold_db": -18, "ratio": 3}])",
       {"highpass", "80", "compand", "0.005,0.1", "-70,-70,-18,-18,0,-12"}, {}},
      {"radio",
       R"([{"type": "hpf", "hz": 300}, {"type": "lpf", "hz": 3400, "order": 4}, {"type": "drive", "db": 12},
           {"type": "comp", "threshold_db": -20, "ratio": 4}])",
       {"highpass", "300", "lowpass", "3400", "lowpass", "3400", "overdrive", "12", "compand", "0.005,0.1",
        "-70,-70,-20,-20,0,-15"},
       {}},
      {"robot", R"([{"type": "robotize", "pitch_hz": 110}, {"type": "lpf", "hz": 5000}])", {}, {}},
      {"pitch", R"([{"type": "pitch", "semitones": 5}])", {"pitch", "500"}, {"-3", "-F", "-p", "5"}},
      {"48 blocks", many.c_str(), many_sox_effects(), {}},
  };

  std::printf("%-10s %10s %8s %10s %7s %10s %7s\n", "preset", "ns/sample", "core %", "sox ns", "ratio", "rb-cli ns",
              "ratio");
  for (const Case& c : cases) {
    const double ns = preset_ns_per_sample(nlohmann::json{{"chain", nlohmann::json::parse(c.preset)}}, signal);
    std::printf("%-10s %10.1f %8.3f", c.name, ns, ns * double(kRate) * 1e-7);
    std::optional<double> sox;
    if (!c.sox.empty()) {
      std::vector<std::string> argv = {"sox", "", "-n"};
      argv.insert(argv.end(), c.sox.begin(), c.sox.end());
      sox = tool_ns_per_sample(argv, 1, long_in, short_in, signal.size());
    }
    std::optional<double> rb;
    if (!c.rubberband.empty()) {
      std::vector<std::string> argv = {"rubberband", "-q"};
      argv.insert(argv.end(), c.rubberband.begin(), c.rubberband.end());
      argv.push_back("");
      argv.push_back(out.string());
      rb = tool_ns_per_sample(argv, argv.size() - 2, long_in, short_in, signal.size());
    }
    const auto column = [ns](std::optional<double> tool) {
      if (tool) {
        std::printf(" %10.1f %7.2f", *tool, ns / *tool);
      } else {
        std::printf(" %10s %7s", "-", "-");
      }
    };
    column(sox);
    column(rb);
    std::printf("\n");
  }
  std::printf("ratio: ours / the tool's (below 1: ours is cheaper); core %%: share of one core at 48 kHz\n");
  fs::remove_all(dir);
  return 0;
}
