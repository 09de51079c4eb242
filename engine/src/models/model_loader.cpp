#include "models/model_loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "models/graph_tails.hpp"
#include "models/model_calls.hpp"
#include "models/model_paths.hpp"
#include "quavora/common/log.hpp"

namespace quavora::engine {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;


std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

fs::path canonical_or_given(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

// Creates the directory and writes the stamp; failures are ignored.
void write_stamp(const fs::path& cache_dir, const std::string& stamp) {
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  int fd = ::open((cache_dir / kModelStampName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < stamp.size()) {
    ssize_t n = ::write(fd, stamp.data() + done, stamp.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

bool is_real_directory(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// Deletes the specialisation cache after a model change (a symbolic link is unlinked, not followed).
void remove_stale_cache(const fs::path& bundle_cache) {
  std::error_code ec;
  auto type = fs::symlink_status(bundle_cache, ec).type();
  if (type != fs::file_type::directory && type != fs::file_type::symlink) return;
  fs::remove_all(bundle_cache, ec);
  if (ec)
    log::line("could not remove stale Core ML specializations: " + ec.message());
  else
    log::line("models changed: removed Core ML specializations at " + bundle_cache.string());
}

std::string os_build() {
  std::string version = ml::operating_system_version_string();
  auto at = version.find("Build ");
  if (at == std::string::npos) return {};
  std::string build = version.substr(at + 6);
  while (!build.empty() && build.back() == ')') build.pop_back();
  constexpr const char* blanks = " \t\n\r\f\v";
  auto first = build.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return build.substr(first, build.find_last_not_of(blanks) - first + 1);
}

// Drops the top-level entries made for other builds; plain files stay.
void prune_other_builds(const fs::path& bundle_cache, const std::string& build) {
  if (build.empty() || !is_real_directory(bundle_cache)) return;
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(bundle_cache, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == build) continue;
    auto type = it->symlink_status(ec).type();
    if (ec) {
      ec.clear();
      continue;
    }
    if (type == fs::file_type::directory || type == fs::file_type::symlink) doomed.push_back(it->path());
  }
  for (const auto& path : doomed) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

std::vector<fs::path> subdirectories(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) out.push_back(it->path());
  }
  return out;
}

// "bundle" entries three levels down; none when the cache itself cannot be listed.
std::optional<std::size_t> count_bundles(const fs::path& bundle_cache) {
  if (!is_real_directory(bundle_cache)) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator probe(bundle_cache, ec);
  if (ec) return std::nullopt;
  std::size_t count = 0;
  for (const auto& build : subdirectories(bundle_cache))
    for (const auto& key : subdirectories(build)) {
      std::error_code list_ec;
      for (fs::directory_iterator it(key, list_ec), end; !list_ec && it != end; it.increment(list_ec))
        if (it->path().extension() == ".bundle") ++count;
    }
  return count;
}

std::string cache_status(const std::optional<fs::path>& cache_dir, std::size_t before) {
  if (!cache_dir) return "specialization cache not found";
  const fs::path bundle_cache = *cache_dir / ml::kSpecializationCacheName;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(bundle_cache, ec))) return "specialization cache not found";
  auto after = count_bundles(bundle_cache);
  if (!after) return "warm: specializations reused";
  if (*after > before)
    return "cold: " + std::to_string(*after - before) + " functions specialized into " + bundle_cache.string();
  return "warm: specializations reused";
}

}  // namespace

std::string whole_ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", ms);
  return text;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string_view tail_function_name(TailShape shape) {
  if (shape == kSmallTail) return "level_240_20_120";
  if (shape == kLargeTail) return "level_480_20_120";
  return "unknown";
}

std::optional<TailShape> tail_shape_named(std::string_view name) {
  if (name == "level_240_20_120") return kSmallTail;
  if (name == "level_480_20_120") return kLargeTail;
  return std::nullopt;
}

std::vector<InputSpec> tail_inputs(TailShape shape) {
  const std::size_t mid_rows = shape.rec <= 111 ? 111 - shape.rec : 0;
  return {{"source_wav", {1, 1, 38'400}},
          {"speaker_condition", {1, 192}},
          {"frame_condition", {1, 128, 301}},
          {"mid", {1, mid_rows, 1024}}};
}

std::expected<LoadResult, std::string> load_mlmodel(const fs::path& path, const std::optional<std::string>& function,
                                                    std::span<const InputSpec> inputs, std::string_view output,
                                                    const std::optional<fs::path>& cache_directory) {
  const std::string display = function.value_or("main");
  const std::string& text = path.native();
  if (text.empty() || text.find('\0') != std::string::npos)
    return std::unexpected(std::string("Invalid Core ML model path"));
  const auto load_start = Clock::now();
  ml::ModelConfiguration config;
  config.compute_units = ml::ComputeUnits::cpu_and_gpu;
  config.function_name = function;
  config.cache_directory = cache_directory;
  config.use_specialization_cache = cache_directory.has_value();
  auto model = ml::Model::load(path, config);
  if (!model) return std::unexpected("Core ML could not load " + display + " from " + text + ": " + model.error());
  LoadResult result;
  result.load_ms = ms_since(load_start);
  result.model.model.emplace(std::move(*model));
  for (const InputSpec& input : inputs) {
    auto array = create_input_array(input.name, input.shape);
    if (!array) return std::unexpected(array.error());
    result.model.inputs.push_back(std::move(*array));
  }
  const auto call_start = Clock::now();
  const std::string_view names[] = {output};
  if (auto first = predict_features(result.model, names); !first) return std::unexpected(first.error());
  result.first_call_ms = ms_since(call_start);
  return result;
}

std::string model_stamp(const fs::path& stream, const fs::path& reference, const fs::path& lavasr) {
  std::string stamp;
  for (const fs::path* path : {&stream, &reference, &lavasr}) {
    struct stat st {};
    long long seconds = 0;
    if (::stat((*path / "model.mil").c_str(), &st) == 0) seconds = static_cast<long long>(st.st_mtim.tv_sec);
    stamp += canonical_or_given(*path).string() + " " + std::to_string(seconds) + "\n";
  }
  return stamp;
}

std::vector<TailShape> available_tails(const fs::path& stream_model_path) {
  auto text = read_text(stream_model_path / "model.mil");
  if (text && text->find("func level_240_20_120<") != std::string::npos) return {kSmallTail, kLargeTail};
  return {kLargeTail};
}

std::optional<TailShape> preload_tail(const StartLevels& levels, TailShape initial,
                                      std::span<const TailShape> available) {
  for (const auto& [mode, remembered] : levels.modes) {  // std::map: ascending mode names
    if (!remembered.tail) continue;
    auto shape = tail_shape_named(*remembered.tail);
    if (!shape) continue;
    if (*shape == initial) continue;
    for (const TailShape& s : available)
      if (s == *shape) return shape;
  }
  return std::nullopt;
}

std::expected<CoreMlModels, std::string> load_coreml_models(const fs::path& stream, const fs::path& reference,
                                                            const fs::path& lavasr, std::string_view precision) {
  return load_coreml_models(stream, reference, lavasr, precision, ml::default_cache_directory());
}

std::expected<CoreMlModels, std::string> load_coreml_models(const fs::path& stream, const fs::path& reference,
                                                            const fs::path& lavasr, std::string_view precision,
                                                            const std::optional<fs::path>& cache_dir) {
  if (precision != kModelPrecision)
    return std::unexpected("This engine requires the " + std::string(kModelPrecision) + " Core ML model package.");

  std::size_t before = 0;
  if (cache_dir) {
    const fs::path bundle_cache = *cache_dir / ml::kSpecializationCacheName;
    const std::string stamp = model_stamp(stream, reference, lavasr);
    auto old_stamp = read_text(*cache_dir / kModelStampName);
    if (!old_stamp) {
      write_stamp(*cache_dir, stamp);
    } else if (*old_stamp != stamp) {
      remove_stale_cache(bundle_cache);
      write_stamp(*cache_dir, stamp);
    }
    prune_other_builds(bundle_cache, os_build());
    before = count_bundles(bundle_cache).value_or(0);
  }

  std::vector<TailShape> tails = available_tails(stream);
  const TailShape initial = tails.front();
  const std::string initial_name(tail_function_name(initial));

  const auto start = Clock::now();
  std::vector<std::string> details;
  auto timed = [&](std::string_view label, std::expected<LoadResult, std::string> loaded)
      -> std::expected<LoadedModel, std::string> {
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    details.push_back(std::string(label) + " " + whole_ms(loaded->load_ms) + "+" + whole_ms(loaded->first_call_ms) +
                      " ms");
    return std::move(loaded->model);
  };
  const InputSpec encoder_inputs[] = {{"source_wav", {1, 1, 38'400}}};
  auto encoder = timed("encode", load_mlmodel(stream, "encode", encoder_inputs, "embedding", cache_dir));
  if (!encoder) return std::unexpected(encoder.error());
  auto tail = timed(initial_name, load_mlmodel(stream, initial_name, tail_inputs(initial), "tail", cache_dir));
  if (!tail) return std::unexpected(tail.error());
  const InputSpec reference_inputs[] = {{"selected_reference", {1, 1, 96'000}}};
  auto reference_model =
      timed("reference", load_mlmodel(reference, std::nullopt, reference_inputs, "speaker_condition", cache_dir));
  if (!reference_model) return std::unexpected(reference_model.error());
  const InputSpec lavasr_inputs[] = {{"audio_16k", {1, 20'480}}};
  auto lavasr_model = timed("lavasr", load_mlmodel(lavasr, std::nullopt, lavasr_inputs, "audio_48k", cache_dir));
  if (!lavasr_model) return std::unexpected(lavasr_model.error());
  const double total = ms_since(start);

  std::string joined;
  for (const auto& detail : details) joined += (joined.empty() ? "" : ", ") + detail;
  log::line("Core ML ready in " + whole_ms(total) + " ms (load + first call: " + joined + "); " +
            cache_status(cache_dir, before));

  CoreMlModels models;
  models.encoder = std::move(*encoder);
  models.stream_model_path = stream;
  models.reference = std::move(*reference_model);
  models.lavasr = std::move(*lavasr_model);
  models.available_tails = tails;
  models.tails.push_back(GraphTail{initial, std::move(tail->inputs), std::move(tail->model)});
  models.cache_directory = cache_dir;

  const auto levels = load_start_levels(stream, start_levels_path(cache_dir, std::getenv("QUAVORA_START_LEVELS")));
  if (auto shape = preload_tail(levels, initial, models.available_tails)) load_graph_tail(models, *shape);
  return models;
}

}  // namespace quavora::engine
