// Model file download with streamed SHA-256 from the local test server, against `curl -o` and
// `sha256sum` of the same file. Prints both throughputs and the ratio of the times.
//   quavora-bench-download [--mib N] [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_data.hpp"
#include "engine_control/downloads.hpp"
#include "quavora/common/sha256.hpp"
#include "quavora/platform/http_test_server.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  std::size_t mib = 256;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--mib") mib = std::stoul(argv[i + 1]);
    if (option == "--runs") runs = std::stoi(argv[i + 1]);
  }
  const std::string bytes = quavora::bench::random_bytes(mib << 20);
  quavora::Sha256 hash;
  hash.update(bytes);
  const std::string digest = hash.hex();

  quavora::http_testing::TestServer server;
  server.serve_file("/asset-00.bin", bytes);
  const fs::path dir = fs::temp_directory_path() / ("quavora-bench-download-" + std::to_string(::getpid()));
  const quavora::app::ModelFileArtifact file{"asset-00.bin", server.url("/asset-00.bin"), digest, bytes.size()};
  const quavora::app::EngineControlLimits limits;
  const quavora::http::Client client(quavora::app::http_client_settings(limits, false));

  std::vector<double> ours;
  std::vector<double> tools;
  for (int run = 0; run < runs; ++run) {
    fs::remove_all(dir);
    auto working = quavora::app::new_runtime_status(quavora::app::kEngineVariant, "downloading", "");
    const auto start = Clock::now();
    const auto result =
        quavora::app::download_model_files(std::span(&file, 1), dir, bytes.size(), working, nullptr, limits, client);
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!result) {
      std::cerr << "download failed: " << result.error() << "\n";
      return 1;
    }

    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string target = (dir / "asset-00.bin").string();
    const std::string command = "curl --noproxy '*' -s -o '" + target + "' '" + file.url + "' && sha256sum '" +
                                target + "' > '" + target + ".sum'";
    const auto tools_start = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::cerr << "curl or sha256sum failed\n";
      return 1;
    }
    tools.push_back(std::chrono::duration<double>(Clock::now() - tools_start).count());
  }
  fs::remove_all(dir);

  const double ours_s = quavora::bench::median(ours);
  const double tools_s = quavora::bench::median(tools);
  std::printf("%zu MiB, median of %d runs\n", mib, runs);
  std::printf("download_model_files (streamed SHA-256, marker): %.3f s, %.0f MiB/s\n", ours_s,
              static_cast<double>(mib) / ours_s);
  std::printf("curl -o + sha256sum:                             %.3f s, %.0f MiB/s\n", tools_s,
              static_cast<double>(mib) / tools_s);
  std::printf("ratio (our time / tools' time): %.2f\n", ours_s / tools_s);
  return 0;
}
