// Model installation (install_model_files: download with verification, staging, decode-model under
// the watchdog, move into place) of a package from the local test server, against the same
// package fetched with `curl` and decoded with `quavora-engine decode-model` by hand.
//   quavora-bench-model-install [--mib 256] [--runs 3]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/testing/fake_app.hpp"
#include "bench_data.hpp"
#include "engine_control/model_install.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_testing.hpp"
#include "model_package/package_writer.hpp"
#include "quavora/platform/http_test_server.hpp"
#include "quavora/platform/process.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quavora::app;

namespace {

void check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 256;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--mib") mib = std::stoul(argv[i + 1]);
    if (std::string(argv[i]) == "--runs") runs = std::stoi(argv[i + 1]);
  }
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  quavora::testsupport::TempDir temp("quavora-bench-install");

  // The package: one large weights file and a small one, four lanes each.
  const fs::path package = temp.path() / "package";
  fs::create_directories(package);
  quavora::engine::PackageWriter writer(package);
  const std::string weights = quavora::bench::random_bytes(mib << 20);  // barely compressible, like weights
  check(bool(writer.add_bytes("quavora-vc-stream-coreml-fp32.mlmodelc/weights/weight.bin", weights)), "packaging failed");
  check(bool(writer.add_bytes("quavora-vc-stream-coreml-fp32.mlmodelc/model.mil", "program")), "packaging failed");
  check(bool(writer.finish()), "packaging failed");

  quavora::http_testing::TestServer server;
  const auto published = quavora::app::testing::publish_model_package(package, "bench-1", server.base_url());
  quavora::app::testing::serve_release(server, published);
  std::uint64_t total = 0;
  for (const auto& file : published.release.model_files) total += file.size;

  quavora::app::testing::install_engine_runtime(temp.path(), bin / "quavora-engine");
  quavora::app::testing::FakeApp app(AppPaths::under(temp.path()));
  NativeEngineState& state = *app.states().engine;
  // The disk check asks for 2.5 GiB at least; the measurement needs the package's own room only.
  state.disk_space = [](const fs::path&) { return std::optional<std::uint64_t>(UINT64_MAX); };
  const auto descriptor = bundled_engine_descriptor(app.paths());
  check(bool(descriptor), "no engine runtime");
  const fs::path model_root = *engine_data_dir(app.paths()) / "models" / "bench-1";

  std::vector<double> ours, by_hand;
  for (int run = 0; run < runs; ++run) {
    fs::remove_all(model_root);
    const auto started = Clock::now();
    const auto source = install_model_files(app, state, published.release, *descriptor, model_root, std::nullopt, true);
    ours.push_back(std::chrono::duration<double>(Clock::now() - started).count());
    check(bool(source), source ? "" : source.error());

    const fs::path manual = temp.path() / "manual";
    fs::remove_all(manual);
    fs::create_directories(manual);
    std::vector<std::string> curl_args = {"-sSf"};
    for (const auto& file : published.release.model_files) {
      curl_args.insert(curl_args.end(), {"-o", (manual / file.path).string(), file.url});
    }
    const auto hand_started = Clock::now();
    const auto fetched = quavora::process::run({.program = "/usr/bin/curl", .args = curl_args});
    const auto decoded = quavora::process::run(
        {.program = (bin / "quavora-engine").string(), .args = {"decode-model", "--model-root", manual.string()}});
    by_hand.push_back(std::chrono::duration<double>(Clock::now() - hand_started).count());
    check(fetched && fetched->status.success(), "curl failed");
    check(decoded && decoded->status.success(), decoded ? decoded->err : decoded.error());
  }

  const double mib_total = static_cast<double>(total) / (1 << 20);
  const double install_s = quavora::bench::median(ours), by_hand_s = quavora::bench::median(by_hand);
  std::printf("%.0f MiB package, medians of %d: install_model_files %.2f s (%.0f MiB/s); curl + decode-model %.2f s "
              "(%.0f MiB/s); ratio %.2f\n",
              mib_total, runs, install_s, mib_total / install_s, by_hand_s, mib_total / by_hand_s, install_s / by_hand_s);
  return 0;
}
