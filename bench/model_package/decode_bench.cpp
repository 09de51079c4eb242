// Throughput and peak memory of the model package decoder against the standard tools doing the
// same work on the same package: `sha256sum` of the lane files (verification), `zstd -d` of each
// lane to a file, and `sha256sum` of the decompressed lanes (the rebuilt file's digest).
// The decoder runs in a child process of its own (this program again, with --decode-only), and
// every process is measured as /usr/bin/time would: wall time and peak resident size.
//
//   quavora-bench-model-package [--mib 256] [--lanes 4] [--level 3] [--repeat 3] [--dir DIR]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "model_package/model_package.hpp"
#include "model_package/package_writer.hpp"

namespace fs = std::filesystem;
using namespace quavora::engine;

namespace {

struct Run {
  double seconds = 0;
  long peak_kib = 0;  // largest resident size of the processes run
};

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a program to its end through `self --measure`, which forks it from a small process of
// its own: a child made from this (large) process would be charged this one's peak size.
bool spawn(const fs::path& self, const std::vector<std::string>& argv, Run& run) {
  std::string command = quoted(self.string()) + " --measure";
  for (const auto& a : argv) command += " " + quoted(a);
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  double seconds = 0;
  long kib = 0;
  const bool read = std::fscanf(pipe, "%lf %ld", &seconds, &kib) == 2;
  if (::pclose(pipe) != 0 || !read) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    return false;
  }
  run.seconds += seconds;
  run.peak_kib = std::max(run.peak_kib, kib);
  return true;
}

// Runs argv with standard output discarded; prints its wall time and peak resident size.
int measure(char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execvp(argv[0], argv);
    std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) < 0) return 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f %ld\n", seconds, usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Float32 weights roughly as a trained model holds them: small, normally spread values with
// some mantissa bits unused, so the shuffled lanes compress unevenly, like real ones.
bool write_weights(const fs::path& path, std::uint64_t bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  std::vector<float> block(1 << 20);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  const auto uniform = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  };
  for (std::uint64_t written = 0; written < bytes;) {
    for (float& w : block) {
      const double g = std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
      float f = static_cast<float>(g * 0.02);
      std::uint32_t bits = 0;
      std::memcpy(&bits, &f, 4);
      bits &= 0xffffff00u;
      std::memcpy(&f, &bits, 4);
      w = f;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes - written, block.size() * 4));
    if (std::fwrite(block.data(), 1, n, out) != n) return false;
    written += n;
  }
  return std::fclose(out) == 0;
}

int decode_only(const fs::path& root) {
  const auto line = run_decode_model(root);
  if (!line) {
    std::fprintf(stderr, "%s\n", line.error().c_str());
    return 1;
  }
  std::printf("%s\n", line->c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--decode-only") == 0) return decode_only(argv[2]);
  if (argc > 2 && std::strcmp(argv[1], "--measure") == 0) return measure(argv + 2);

  std::uint64_t mib = 256, lanes = 4, repeat = 3;
  int level = 3;
  fs::path dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--mib") {
      mib = std::stoull(value);
    } else if (key == "--lanes") {
      lanes = std::stoull(value);
    } else if (key == "--level") {
      level = std::stoi(value);
    } else if (key == "--repeat") {
      repeat = std::max<std::uint64_t>(1, std::stoull(value));
    } else if (key == "--dir") {
      dir = value;
    }
  }
  const bool own_dir = dir.empty();
  if (own_dir) {
    std::string pattern = (fs::temp_directory_path() / "quavora-bench-model-package-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    dir = pattern;
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path source = dir / "weights.bin", pristine = dir / "package", tools = dir / "tools";
  fs::create_directories(pristine);
  const std::uint64_t bytes = mib * 1024 * 1024;

  std::fprintf(stderr, "making a %llu MiB package in %zu lanes (zstd level %d) in %s\n",
               static_cast<unsigned long long>(mib), static_cast<std::size_t>(lanes), level, dir.c_str());
  if (!write_weights(source, bytes)) return 1;
  PackageWriter writer(pristine);
  if (auto added = writer.add_file("model/weights.bin", source, {.lane_count = lanes, .level = level}); !added) {
    std::fprintf(stderr, "%s\n", added.error().c_str());
    return 1;
  }
  if (!writer.finish()) return 1;
  const EncodedFile& entry = writer.package().encoded_files.front().second;
  std::uint64_t compressed = 0;
  for (const Lane& lane : entry.lanes) compressed += lane.size;

  std::vector<double> decoder_times, tool_times;
  long decoder_peak = 0, tool_peak = 0;
  for (std::uint64_t r = 0; r < repeat; ++r) {
    // The decoder deletes the lanes: it gets links to them in a directory of its own.
    const fs::path root = dir / ("run" + std::to_string(r));
    fs::create_directories(root);
    fs::copy_file(pristine / kModelPackageDescriptor, root / kModelPackageDescriptor);
    for (const Lane& lane : entry.lanes) fs::create_hard_link(pristine / lane.file, root / lane.file);
    Run decoder;
    if (!spawn(self, {self.string(), "--decode-only", root.string()}, decoder)) return 1;
    decoder_times.push_back(decoder.seconds);
    decoder_peak = std::max(decoder_peak, decoder.peak_kib);
    if (r == 0 && fs::file_size(root / "model/weights.bin") != bytes) return 1;
    fs::remove_all(root);

    fs::create_directories(tools);
    Run tool;
    std::vector<std::string> lane_files{"sha256sum"}, outputs{"sha256sum"};
    for (const Lane& lane : entry.lanes) lane_files.push_back((pristine / lane.file).string());
    if (!spawn(self, lane_files, tool)) return 1;
    for (const Lane& lane : entry.lanes) {
      outputs.push_back((tools / lane.file).replace_extension(".raw").string());
      if (!spawn(self, {"zstd", "-d", "-q", "-f", (pristine / lane.file).string(), "-o", outputs.back()}, tool))
        return 1;
    }
    if (!spawn(self, outputs, tool)) return 1;
    tool_times.push_back(tool.seconds);
    tool_peak = std::max(tool_peak, tool.peak_kib);
    fs::remove_all(tools);
  }

  std::sort(decoder_times.begin(), decoder_times.end());
  std::sort(tool_times.begin(), tool_times.end());
  const double decoder = decoder_times[decoder_times.size() / 2], tool = tool_times[tool_times.size() / 2];
  const double out_mib = static_cast<double>(bytes) / (1024 * 1024);
  std::printf("package: %.0f MiB in %zu lanes, %.1f MiB compressed (ratio %.2f), median of %zu runs\n", out_mib,
              entry.lanes.size(), static_cast<double>(compressed) / (1024 * 1024),
              static_cast<double>(bytes) / static_cast<double>(compressed), decoder_times.size());
  std::printf("decoder           : %7.3f s  %7.1f MiB/s  peak RSS %6.1f MiB\n", decoder, out_mib / decoder,
              static_cast<double>(decoder_peak) / 1024);
  std::printf("zstd -d + sha256sum: %7.3f s  %7.1f MiB/s  peak RSS %6.1f MiB (largest process)\n", tool, out_mib / tool,
              static_cast<double>(tool_peak) / 1024);
  std::printf("time ratio decoder / tools: %.2f\n", decoder / tool);
  if (own_dir) fs::remove_all(dir);
  return 0;
}
