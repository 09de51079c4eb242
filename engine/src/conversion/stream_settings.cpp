#include "conversion/stream_settings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "models/model_calls.hpp"

namespace quavora::engine {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

}  // namespace

std::uint64_t ms_to_samples(std::uint64_t ms) {
  if (ms > kMax / kWorkingRate) return kMax;
  return ms * kWorkingRate / 1'000;
}

std::expected<VoiceActivityGate, std::string> new_voice_activity_gate(float threshold_db) {
  if (!std::isfinite(threshold_db) || threshold_db < -70.0f || threshold_db > -35.0f) {
    return std::unexpected("VAD threshold must be between -70 and -35 dBFS.");
  }
  VoiceActivityGate gate;
  gate.threshold_db = threshold_db;
  return gate;
}

Leveler new_leveler() { return Leveler{}; }

std::expected<StreamConverter, std::string> validate_stream_settings(const ConverterSettings& s) {
  const bool in_range = s.current_ms >= 20 && s.current_ms <= 1'000 && s.future_ms <= 1'000 && s.smooth_ms <= 500 &&
                        s.context_ms >= 800 && s.context_ms <= 4'000 && std::isfinite(s.input_gain) &&
                        s.input_gain >= 0.1f && s.input_gain <= 4.0f;
  if (!in_range) return std::unexpected("Invalid Quavora-VC streaming settings.");
  if (s.smooth_ms > s.current_ms || s.context_ms < s.current_ms + s.future_ms + s.smooth_ms) {
    return std::unexpected("Invalid Quavora-VC streaming window.");
  }
  if (ms_to_samples(s.context_ms) != kWindowSamples) {
    return std::unexpected("The native POC currently supports the fixed 2.4 s graph only.");
  }
  auto gate = new_voice_activity_gate(s.vad_threshold_db);
  if (!gate) return std::unexpected(std::move(gate.error()));

  StreamConverter converter;
  converter.vad = std::move(*gate);
  converter.leveler = new_leveler();
  converter.settings = s;
  converter.current_samples = ms_to_samples(s.current_ms);
  converter.future_samples = ms_to_samples(s.future_ms);
  converter.smooth_samples = ms_to_samples(s.smooth_ms);
  converter.history_samples = ms_to_samples(s.context_ms - s.current_ms - s.future_ms - s.smooth_ms);
  return converter;
}

std::expected<void, std::string> set_emission_interval(StreamConverter& converter, std::uint64_t ms) {
  const std::uint64_t n = ms_to_samples(ms);
  const std::uint64_t total =
      saturating_add(saturating_add(converter.future_samples, converter.smooth_samples), n);
  if (ms == 0 || n < converter.smooth_samples || total > kWindowSamples) {
    return std::unexpected("Invalid adaptive Quavora-VC emission interval.");
  }
  // A shorter step reads frames the cache no longer lines up with; the next step rebuilds it.
  if (n < converter.current_samples) converter.acoustic_cache.reset();
  converter.settings.current_ms = ms;
  converter.current_samples = n;
  converter.history_samples = kWindowSamples - total;
  while (converter.history.size() > converter.history_samples) converter.history.pop_front();
  return {};
}

std::expected<TailShape, std::string> select_graph_level(std::span<const TailShape> levels, std::uint64_t current,
                                                         std::uint64_t total) {
  const std::uint64_t rec = std::min<std::uint64_t>(current / kAcousticFrameSamples, 102) + 9;
  const std::uint64_t past = total > kWindowSamples ? 0 : kWindowSamples - total;
  const std::uint64_t kdec = std::min<std::uint64_t>(132 - past / kAcousticFrameSamples, 120);
  const auto fits = [&](const TailShape& level) {
    return level.rec >= rec && level.kdec >= kdec && level.out_len >= total;
  };
  if (const auto it = std::ranges::find_if(levels, fits); it != levels.end()) return *it;

  std::uint64_t largest = 0;
  for (const auto& level : levels) largest = std::max(largest, level.out_len);
  // out_len × 1000 / 16000 without the multiplication.
  return std::unexpected("The cached stream graph covers at most " + std::to_string(largest / 16) +
                         " ms of current plus lookahead audio.");
}

std::expected<std::vector<TailShape>, std::string> select_graph_levels(std::span<const TailShape> levels,
                                                                       std::span<const std::uint64_t> chunk_ms,
                                                                       std::uint64_t future_ms,
                                                                       std::uint64_t smooth_ms) {
  std::vector<TailShape> out;
  for (std::size_t i = 0; i < std::min<std::size_t>(chunk_ms.size(), 2); ++i) {
    const std::uint64_t c = chunk_ms[i];
    auto level = select_graph_level(levels, ms_to_samples(c),
                                    ms_to_samples(saturating_add(saturating_add(c, future_ms), smooth_ms)));
    if (!level) return std::unexpected(std::move(level.error()));
    if (out.empty() || out.front() != *level) out.push_back(*level);
  }
  return out;
}

std::expected<void, std::string> warm_stream_graph(const StreamConverter& converter, ModelSet& models) {
  const std::vector<float> silence(kWindowSamples, 0.0f);
  const std::uint64_t total = converter.current_samples + converter.future_samples + converter.smooth_samples;
  std::expected<TailShape, std::string> level = [&] {
    std::lock_guard lock(models.mutex);
    return select_graph_level(models.models.available_tails, converter.current_samples, total);
  }();
  if (!level) return std::unexpected(std::move(level.error()));
  const std::vector<float> frames((kMaxFreshFrames - level->rec) * kAcousticFrameValues, 0.0f);
  std::lock_guard lock(models.mutex);
  auto ran = run_stream_graph(models.models, silence, frames, *level);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return {};
}

float track_input_level(LevelTracker& tracker, float level_db, float lower_db) {
  tracker.smoothed = tracker.has_level ? tracker.smoothed + (level_db - tracker.smoothed) * 0.3f : level_db;
  tracker.has_level = true;
  tracker.levels.push_back(tracker.smoothed);
  if (tracker.levels.size() > LevelTracker::kCapacity) tracker.levels.pop_front();
  return input_level_threshold(tracker, lower_db);
}

float input_level_threshold(const LevelTracker& tracker, float lower_db) {
  float floor = std::numeric_limits<float>::infinity();
  for (const float level : tracker.levels) {
    if (!std::isnan(level)) floor = std::min(floor, level);
  }
  // fmax/fmin ignore a NaN bound. When the lower bound lies above the upper one, the upper wins.
  if (!std::isfinite(floor)) return std::fmin(lower_db, tracker.upper_db);
  return std::fmin(std::fmax(floor + 10.0f, lower_db), tracker.upper_db);
}

}  // namespace quavora::engine
