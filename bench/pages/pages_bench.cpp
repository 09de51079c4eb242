// Lookup + decode of every file of the embedded page table, against `brotli -d` of the same
// Brotli streams in one process, each over several rounds; prints the medians and their ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "context/generated_context.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quavora::app::context::generated_context;
using quavora::app::context::PageEntry;

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const bool spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const auto& pages = generated_context().pages;

  std::uint64_t compressed = 0;
  std::uint64_t decoded = 0;
  for (const PageEntry& entry : pages.entries) {
    compressed += entry.size;
    decoded += entry.decoded_size;
  }

  std::vector<double> ours;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    std::uint64_t bytes = 0;
    for (const PageEntry& entry : pages.entries) {
      const PageEntry* found = pages.find(entry.path);
      const auto file = found != nullptr ? pages.decode(*found) : std::unexpected(std::string("not found"));
      if (!file) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(entry.path.size()), entry.path.data(), file.error().c_str());
        return 1;
      }
      bytes += file->size();
    }
    ours.push_back(ms_since(start));
    if (bytes != decoded) return 1;
  }

  // The same streams as files, on a memory-backed folder where there is one.
  const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path dir = base / ("quavora-bench-pages-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::string> command = {"brotli", "-d", "-f", "-k"};
  for (std::size_t i = 0; i < pages.entries.size(); ++i) {
    const PageEntry& entry = pages.entries[i];
    const fs::path file = dir / (std::to_string(i) + ".br");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(pages.blob.data() + entry.offset), static_cast<std::streamsize>(entry.size));
    command.push_back(file.string());
  }
  // The tool's own start-up: one run over the stream of an empty file.
  const fs::path empty = dir / "empty.br";
  std::ofstream(empty, std::ios::binary).put('\x3f');
  std::vector<std::string> startup_command = {"brotli", "-d", "-f", "-k", empty.string()};
  std::vector<double> tool;
  std::vector<double> startup;
  for (int round = 0; round < rounds; ++round) {
    for (auto [args, times] : {std::pair{&command, &tool}, std::pair{&startup_command, &startup}}) {
      const auto start = Clock::now();
      if (!run(*args)) {
        std::fprintf(stderr, "brotli -d failed (is the brotli tool installed?)\n");
        fs::remove_all(dir);
        return 1;
      }
      times->push_back(ms_since(start));
    }
  }
  fs::remove_all(dir);

  const double our_ms = median(ours);
  const double tool_ms = median(tool);
  std::printf("%zu files, %.2f MB compressed, %.2f MB decoded; medians of %d rounds\n", pages.entries.size(),
              compressed / 1e6, decoded / 1e6, rounds);
  std::printf("lookup + decode of every file: %.2f ms (%.0f MB/s decoded)\n", our_ms, decoded / 1e3 / our_ms);
  const double startup_ms = median(startup);
  std::printf("brotli -d of the same streams (one process): %.2f ms, of which start-up %.2f ms\n", tool_ms, startup_ms);
  std::printf("ratio: %.2f; %.2f against brotli -d without its start-up\n", our_ms / tool_ms,
              our_ms / std::max(tool_ms - startup_ms, 1e-3));
  return 0;
}
