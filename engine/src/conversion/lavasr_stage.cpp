#include "conversion/lavasr_stage.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

#include "dsp/crossfade.hpp"
#include "models/model_calls.hpp"
#include "models/model_loader.hpp"

namespace quavora::engine {

namespace {

constexpr std::size_t kLavaSrOutput = 3 * kLavaSrWindow;
constexpr std::uint64_t kWindowMs = 1'280;
constexpr std::uint64_t kSamplesPerMs = 16;
constexpr std::uint64_t kOutputRate = 48'000;
constexpr float kMaxAlignShiftMs = 1.0f;
constexpr const char* kIntervalError = "Invalid adaptive LavaSR emission interval.";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::ptrdiff_t offset(std::uint64_t n) { return static_cast<std::ptrdiff_t>(n); }

// One window to 48 kHz: the emitted part of the model output, crossfaded with the previous tail
// and gated. `gains` holds one gain per emitted sample.
std::expected<LavaSrOutput, std::string> upsample_window(LavaSrStage& stage, std::span<const float> window,
                                                         std::span<const float> gains, ModelSet& models) {
  const std::size_t h = 3 * stage.history_samples;
  const std::size_t c = 3 * stage.current_samples;
  const std::size_t s = 3 * stage.smooth_samples;
  if (std::ranges::all_of(gains, [](float g) { return g == 0.0f; })) {
    stage.previous_tail.reset();
    return LavaSrOutput{.audio = std::vector<float>(c, 0.0f), .ms = 0};
  }

  const auto start = std::chrono::steady_clock::now();
  std::expected<std::vector<float>, std::string> output;
  {
    std::lock_guard lock(models.mutex);
    output = run_lavasr_model(models.models, window);
  }
  if (!output) return std::unexpected(std::move(output.error()));
  if (output->size() != kLavaSrOutput) {
    return std::unexpected(std::string("native LavaSR graph returned an invalid output size"));
  }

  const auto emitted = output->begin() + offset(h);
  std::vector<float> out(emitted, emitted + offset(c));
  if (s > 0) {
    if (stage.previous_tail) {
      const auto previous = std::span<const float>(*stage.previous_tail).first(std::min(s, stage.previous_tail->size()));
      const auto overlap = std::span(out).first(std::min(s, out.size()));
      if (stage.phase_align) {
        apply_raised_cosine_crossfade(align_crossfade_tail(previous, overlap, kOutputRate, kMaxAlignShiftMs).tail,
                                      overlap);
      } else {
        apply_raised_cosine_crossfade(previous, overlap);
      }
    }
    stage.previous_tail.emplace(emitted + offset(c), emitted + offset(c + s));
  }

  for (std::size_t i = 0; i < gains.size() && 3 * i + 2 < out.size(); ++i) {
    out[3 * i] *= gains[i];
    out[3 * i + 1] *= gains[i];
    out[3 * i + 2] *= gains[i];
  }
  return LavaSrOutput{.audio = std::move(out), .ms = ms_since(start)};
}

}  // namespace

std::expected<LavaSrStage, std::string> check_lavasr_window(std::uint64_t current_ms, std::uint64_t future_ms,
                                                            std::uint64_t smooth_ms, bool phase_align) {
  if (current_ms == 0 || current_ms < smooth_ms) return std::unexpected(std::string("Invalid live LavaSR window."));
  // Each part is checked alone first so that the sum cannot wrap.
  if (current_ms > kWindowMs || future_ms > kWindowMs || smooth_ms > kWindowMs ||
      current_ms + future_ms + smooth_ms > kWindowMs) {
    return std::unexpected(std::string("Live LavaSR current + future + smoothing must fit its 1.28 s window."));
  }
  LavaSrStage stage;
  stage.current_samples = current_ms * kSamplesPerMs;
  stage.future_samples = future_ms * kSamplesPerMs;
  stage.smooth_samples = smooth_ms * kSamplesPerMs;
  stage.history_samples = kLavaSrWindow - (current_ms + future_ms + smooth_ms) * kSamplesPerMs;
  stage.pending_audio.assign(stage.history_samples, 0.0f);
  stage.pending_gains.assign(stage.history_samples, 0.0f);
  stage.past_input.assign(stage.history_samples, 0.0f);
  stage.phase_align = phase_align;
  return stage;
}

std::expected<void, std::string> check_lavasr_interval(LavaSrStage& stage, std::uint64_t ms) {
  const std::uint64_t lookahead = saturating_add(stage.smooth_samples, stage.future_samples);
  if (ms == 0 || ms > kWindowMs || lookahead > kLavaSrWindow) return std::unexpected(std::string(kIntervalError));
  const std::uint64_t n = ms * kSamplesPerMs;
  if (n < stage.smooth_samples || n > kLavaSrWindow - lookahead) return std::unexpected(std::string(kIntervalError));
  const std::uint64_t h = kLavaSrWindow - lookahead - n;
  auto& past = stage.past_input;
  if (past.size() < h) {
    past.insert(past.begin(), h - past.size(), 0.0f);
  } else {
    past.erase(past.begin(), past.end() - offset(h));
  }
  stage.current_samples = n;
  stage.history_samples = h;
  return {};
}

std::expected<LavaSrOutput, std::string> run_live_lavasr(LavaSrStage& stage, std::span<const float> audio,
                                                         std::span<const float> lookahead,
                                                         std::span<const float> gate_gains, ModelSet& models) {
  if (audio.size() != stage.current_samples) {
    return std::unexpected(std::string("Direct live LavaSR input must match one Quavora-VC emission interval."));
  }
  const std::uint64_t needed = saturating_add(stage.future_samples, stage.smooth_samples);
  if (lookahead.size() < needed) {
    return std::unexpected(
        std::string("Quavora-VC did not synthesize enough lookahead for the requested LavaSR window."));
  }
  if (gate_gains.size() != audio.size()) {
    return std::unexpected(std::string("Live LavaSR gate must match its input duration."));
  }
  if (saturating_add(stage.past_input.size() + audio.size(), needed) != kLavaSrWindow) {
    return std::unexpected(std::string("Live LavaSR received an invalid fixed window."));
  }

  std::vector<float> window;
  window.reserve(kLavaSrWindow);
  window.insert(window.end(), stage.past_input.begin(), stage.past_input.end());
  window.insert(window.end(), audio.begin(), audio.end());
  window.insert(window.end(), lookahead.begin(), lookahead.begin() + offset(needed));

  auto result = upsample_window(stage, window, gate_gains, models);
  if (!result) return result;

  // The new history is the end of past_input followed by audio, which lead the window.
  const std::size_t played = stage.past_input.size() + audio.size();
  const std::size_t keep = std::min<std::size_t>(stage.history_samples, played);
  stage.past_input.assign(window.begin() + offset(played - keep), window.begin() + offset(played));
  return result;
}

std::expected<std::vector<LavaSrOutput>, std::string> run_buffered_lavasr(LavaSrStage& stage,
                                                                          std::span<const float> audio,
                                                                          std::span<const float> gate_gains,
                                                                          ModelSet& models) {
  if (gate_gains.size() != audio.size()) {
    return std::unexpected(std::string("Live LavaSR gate must match its input duration."));
  }
  stage.pending_audio.insert(stage.pending_audio.end(), audio.begin(), audio.end());
  stage.pending_gains.insert(stage.pending_gains.end(), gate_gains.begin(), gate_gains.end());

  std::vector<LavaSrOutput> items;
  std::vector<float> window(kLavaSrWindow);
  std::vector<float> gains;
  while (stage.pending_audio.size() >= kLavaSrWindow) {
    const auto h = offset(stage.history_samples);
    const auto c = offset(stage.current_samples);
    std::copy_n(stage.pending_audio.begin(), kLavaSrWindow, window.begin());
    gains.assign(stage.pending_gains.begin() + h, stage.pending_gains.begin() + h + c);
    auto item = upsample_window(stage, window, gains, models);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
    stage.pending_audio.erase(stage.pending_audio.begin(), stage.pending_audio.begin() + c);
    stage.pending_gains.erase(stage.pending_gains.begin(), stage.pending_gains.begin() + c);
  }
  return items;
}

}  // namespace quavora::engine
