#include "cli/offline.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "audio/devices.hpp"
#include "model_package/model_package.hpp"
#include "models/model_calls.hpp"
#include "models/model_loader.hpp"
#include "quavora/common/json_out.hpp"

namespace quavora::engine {
namespace {

// One line of compact JSON on standard output.
void print_line(const json_out::Json& value) {
  const std::string text = json_out::dump(value) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point start, Clock::time_point end) {
  return end < start ? 0.0 : std::chrono::duration<double, std::milli>(end - start).count();
}

// Times `count` calls of a step: its median, 95th percentile and maximum in milliseconds.
std::expected<json_out::Json, std::string> run_bench(std::uint64_t count,
                                                     const std::function<std::expected<void, std::string>()>& step) {
  std::vector<double> durations;
  durations.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, 1'000'000)));
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto start = Clock::now();
    if (auto done = step(); !done) return std::unexpected(done.error());
    durations.push_back(elapsed_ms(start, Clock::now()));
  }
  std::ranges::sort(durations);
  const std::size_t n = durations.size();
  return json_out::Json{{"max_ms", durations.back()},
                        {"median_ms", durations[n / 2]},
                        {"p95_ms", durations[std::min<std::size_t>(n - 1, n * 95 / 100)]}};
}

// Raw little-endian 32-bit floats; 1 to 3 trailing bytes are ignored.
std::expected<std::vector<float>, std::string> read_raw_floats(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  std::string bytes;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) return std::unexpected(std::string(std::strerror(error)));
  std::vector<float> samples(bytes.size() / 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint32_t bits = 0;
    for (int b = 3; b >= 0; --b) bits = (bits << 8) | static_cast<unsigned char>(bytes[i * 4 + static_cast<std::size_t>(b)]);
    samples[i] = std::bit_cast<float>(bits);
  }
  return samples;
}

}  // namespace

std::expected<void, std::string> run_bench_command(const BenchOptions& options) {
  const auto load_start = Clock::now();
  auto loaded = load_coreml_models(options.models.stream_model, options.models.reference_model,
                                   options.models.lavasr_model, kModelPrecision);
  if (!loaded) return std::unexpected(loaded.error());
  const double load_ms = elapsed_ms(load_start, Clock::now());
  CoreMlModels& models = *loaded;

  std::vector<float> reference(96'000, 0.0f);
  if (options.reference) {
    auto read = read_raw_floats(*options.reference);
    if (!read) return std::unexpected(read.error());
    reference = std::move(*read);
  }
  auto reference_stats = run_bench(5, [&] { return run_reference_model(models, reference, "bench", "lab"); });
  if (!reference_stats) return std::unexpected(reference_stats.error());

  std::vector<float> signal(38'400);
  for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = 0.1f * std::sin(static_cast<float>(i) * 0.05f);
  const std::vector<float> frames((111 - kLargeTail.rec) * 1024, 0.01f);

  auto encode = run_bench(options.calls, [&]() -> std::expected<void, std::string> {
    if (auto out = run_acoustic_encoder(models.encoder, signal); !out) return std::unexpected(out.error());
    return {};
  });
  if (!encode) return std::unexpected(encode.error());
  auto tail = run_bench(options.calls, [&]() -> std::expected<void, std::string> {
    if (auto out = run_stream_graph(models, signal, frames, kLargeTail); !out) return std::unexpected(out.error());
    return {};
  });
  if (!tail) return std::unexpected(tail.error());
  auto lavasr = run_bench(options.calls, [&]() -> std::expected<void, std::string> {
    if (auto out = run_lavasr_model(models, std::span(signal).first(20'480)); !out)
      return std::unexpected(out.error());
    return {};
  });
  if (!lavasr) return std::unexpected(lavasr.error());

  print_line(json_out::Json{{"calls", options.calls},
                            {"encode", *encode},
                            {"lavasr", *lavasr},
                            {"load_ms", load_ms},
                            {"reference", *reference_stats},
                            {"tail_g480", *tail}});
  return {};
}
std::expected<void, std::string> run_list_devices_command() {
  auto host = engine_audio_host();
  if (!host) return std::unexpected(host.error());
  auto devices = enumerate_devices(**host);
  if (!devices) return std::unexpected(devices.error());
  print_line(json_out::Json{{"devices", write_device_entry(*devices)}, {"ok", true}});
  return {};
}

std::expected<void, std::string> run_audio_check_command() {
  auto host = engine_audio_host();
  if (!host) return std::unexpected(host.error());
  auto report = run_audio_check(**host);
  if (!report) return std::unexpected(report.error());
  print_line(*report);
  const auto ok = report->find("ok");
  if (ok == report->end() || *ok != true) return std::unexpected(std::string("Audio stream format checks failed."));
  return {};
}
std::expected<void, std::string> run_decode_model_command(const std::filesystem::path& model_root) {
  auto summary = run_decode_model(model_root);
  if (!summary) return std::unexpected(summary.error());
  const std::string line = *summary + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace quavora::engine
