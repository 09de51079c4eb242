#include "conversion/convert_chunk.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "dsp/crossfade.hpp"
#include "models/model_calls.hpp"
#include "models/model_loader.hpp"

namespace quavora::engine {
namespace {

constexpr float kLevelerTargetRms = 0.07943282f;  // -22 dBFS
constexpr float kLevelerMinGain = 0.5011872f;     // -6 dB
constexpr float kLevelerMaxGain = 3.981072f;      // +12 dB
constexpr float kLevelerFall = 0.032783926f;      // 1 - e^(-10 ms / 300 ms)
constexpr float kLevelerRise = 0.015266895f;      // 1 - e^(-10 ms / 650 ms)
constexpr float kLevelerLowerDb = -52.0f;
constexpr float kSoftLimitKnee = 0.94f;
constexpr float kSoftLimitRange = 0.06f;
constexpr std::uint64_t kGateLookaheadSamples = 480;

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

float db(double value) { return static_cast<float>(20.0 * std::log10(std::max(value, 1e-8))); }

struct FrameLevel {
  double rms = 0;   // sqrt(mean square + offset)
  double peak = 0;  // largest magnitude
};

FrameLevel measure(std::span<const float> frame, double offset) {
  double sum = 0, peak = 0;
  for (float v : frame) {
    sum += static_cast<double>(v) * v;
    peak = std::max(peak, static_cast<double>(std::abs(v)));
  }
  return {std::sqrt(sum / static_cast<double>(frame.size()) + offset), peak};
}

void run_leveler(Leveler& leveler, std::span<float> block) {
  const std::size_t frame_len = std::max<std::uint64_t>(leveler.frame_samples, 1);
  for (std::size_t at = 0; at < block.size(); at += frame_len) {
    std::span<float> frame = block.subspan(at, std::min(frame_len, block.size() - at));
    const FrameLevel m = measure(frame, 1e-12);
    const float level = db(m.rms);
    const float threshold = track_input_level(leveler.tracker, level, kLevelerLowerDb);
    if (level >= threshold || db(m.peak) >= threshold + 9.5f) {
      const float target = std::clamp(kLevelerTargetRms / static_cast<float>(std::max(m.rms, 1e-6)),
                                      kLevelerMinGain, kLevelerMaxGain);
      leveler.gain += (target - leveler.gain) * (target < leveler.gain ? kLevelerFall : kLevelerRise);
    }
    for (float& v : frame) {
      float y = v * leveler.gain;
      if (std::abs(y) > kSoftLimitKnee) {
        ++leveler.limited_samples;
        const float magnitude = kSoftLimitKnee + kSoftLimitRange * std::tanh((std::abs(y) - kSoftLimitKnee) / kSoftLimitRange);
        y = std::clamp(std::copysign(magnitude, y), -0.999f, 0.999f);
      }
      v = y;
    }
  }
}

// Per-frame activity of `samples`; `threshold` gives each frame's threshold from its level.
template <class Threshold>
void gate_decisions(std::span<const float> samples, std::size_t frame_len, Threshold threshold,
                    std::vector<bool>& out) {
  for (std::size_t at = 0; at < samples.size(); at += frame_len) {
    const FrameLevel m = measure(samples.subspan(at, std::min(frame_len, samples.size() - at)), 0.0);
    const float level = db(m.rms);
    const float th = threshold(level);
    out.push_back(level >= th || db(m.peak) >= th + 10.0f);
  }
}

// The gate gain of every sample of `input`; `lookahead` only informs the onsets.
std::vector<float> gate_gains(VoiceActivityGate& gate, std::span<const float> input, std::span<const float> lookahead) {
  const std::size_t frame_len = std::max<std::uint64_t>(gate.frame_samples, 1);
  std::vector<bool> decisions;
  gate_decisions(input, frame_len, [&](float level) {
    const float adaptive = track_input_level(gate.tracker, level, gate.threshold_db);
    return gate.fixed_threshold_set ? gate.fixed_threshold_db : adaptive;
  }, decisions);
  const std::size_t input_frames = decisions.size();
  const float lookahead_threshold =
      gate.fixed_threshold_set ? gate.fixed_threshold_db : input_level_threshold(gate.tracker, gate.threshold_db);
  gate_decisions(lookahead, frame_len, [&](float) { return lookahead_threshold; }, decisions);

  const std::size_t reach = frame_len <= kGateLookaheadSamples ? kGateLookaheadSamples / frame_len : 0;
  std::vector<float> gains;
  gains.reserve(input.size());
  for (std::size_t f = 0; f < input_frames; ++f) {
    bool active = decisions[f];
    for (std::size_t j = f + 1; j <= f + reach && j < decisions.size(); ++j) active = active || decisions[j];
    const std::size_t n = std::min(frame_len, input.size() - f * frame_len);
    float target = 0.0f;
    if (active) {
      gate.hang_remaining = gate.hangover_samples;
      target = 1.0f;
    } else if (gate.hang_remaining > 0) {
      gate.hang_remaining -= std::min<std::uint64_t>(gate.hang_remaining, n);
      target = 1.0f;
    }
    const float step =
        1.0f / static_cast<float>(std::max<std::uint64_t>(target > gate.gain ? gate.attack_samples : gate.release_samples, 1));
    for (std::size_t i = 0; i < n; ++i) {
      gate.gain = target > gate.gain ? std::min(gate.gain + step, target) : std::max(gate.gain - step, target);
      gains.push_back(gate.gain);
    }
  }
  gate.open = gate.gain > 1e-4f || gate.hang_remaining > 0;
  return gains;
}

std::span<const float> frames_of(std::span<const float> values, std::uint64_t first, std::uint64_t count) {
  return values.subspan(first * kAcousticFrameValues, count * kAcousticFrameValues);
}

struct StepOutcome {
  ConversionStep step;
  StreamStats stats;
};

std::expected<StepOutcome, std::string> run_step(StreamConverter& c, ModelSet& models) {
  const std::uint64_t C = c.current_samples, F = c.future_samples, S = c.smooth_samples;
  const std::uint64_t T = C + F + S;
  const std::uint64_t H = c.history_samples;
  const bool gate_on = c.settings.vad_enabled;

  std::vector<float> raw(c.pending_raw.begin(), c.pending_raw.begin() + static_cast<std::ptrdiff_t>(T));
  std::vector<float> gains =
      gate_on ? gate_gains(c.vad, std::span(raw).first(C), std::span(raw).subspan(C)) : std::vector<float>(C, 1.0f);

  StepOutcome out;
  StreamStats& stats = out.stats;
  if (gate_on) {
    stats.vad_open = c.vad.open;
    stats.vad_gain = c.vad.gain;
  }
  if (c.settings.phase_align_enabled) stats.alignment_correlation = 0.0f;

  std::vector<float> emitted;
  std::vector<float> lookahead;
  const bool skipped = gate_on && std::ranges::all_of(gains, [](float g) { return g == 0.0f; });
  if (skipped) {
    c.previous_tail.reset();
    emitted.assign(C, 0.0f);
    lookahead.assign(F + S, 0.0f);
    stats.inference_skipped = true;
  } else {
    std::vector<float> input(kWindowSamples, 0.0f);
    const std::size_t history_at = H - c.history.size();
    std::copy(c.history.begin(), c.history.end(), input.begin() + static_cast<std::ptrdiff_t>(history_at));
    std::copy_n(c.pending_leveled.begin(), T, input.begin() + static_cast<std::ptrdiff_t>(H));

    const auto started = std::chrono::steady_clock::now();
    std::expected<TailShape, std::string> level = [&] {
      std::lock_guard lock(models.mutex);
      return select_graph_level(models.models.available_tails, C, T);
    }();
    if (!level) return std::unexpected(std::move(level.error()));
    const std::uint64_t s = level->rec;
    const std::uint64_t block_frames = kMaxFreshFrames - s;
    const std::uint64_t end = c.position + T;

    auto fail = [&](std::string message) -> std::expected<StepOutcome, std::string> {
      c.acoustic_cache.reset();
      return std::unexpected(std::move(message));
    };

    const std::optional<AcousticCache>& cache = c.acoustic_cache;
    const std::uint64_t advance = cache && end >= cache->built_at ? end - cache->built_at : 0;
    const bool hit = cache && end >= cache->built_at && advance % kAcousticFrameSamples == 0 &&
                     advance / kAcousticFrameSamples <= s - 9;
    const std::uint64_t k = hit ? advance / kAcousticFrameSamples : 0;

    std::vector<float> emb;
    if (!hit) {
      std::expected<std::vector<float>, std::string> encoded = [&] {
        std::lock_guard lock(models.mutex);
        return run_acoustic_encoder(models.models.encoder, input);
      }();
      if (!encoded) return fail(std::move(encoded.error()));
      if (encoded->size() != kAcousticFrames * kAcousticFrameValues)
        return fail("acoustic encoder returned an invalid embedding size");
      emb = std::move(*encoded);
    }
    const std::span<const float> block =
        hit ? frames_of(cache->frames, 9 + k, block_frames) : frames_of(emb, 9, block_frames);

    std::expected<StreamGraphOutput, std::string> graph = [&] {
      std::lock_guard lock(models.mutex);
      return run_stream_graph(models.models, input, block, *level);
    }();
    if (!graph) return fail(std::move(graph.error()));
    if (graph->tail.size() != level->out_len || graph->fresh.size() != (s - 9) * kAcousticFrameValues)
      return fail("cached stream graph returned invalid output sizes");

    if (hit) {
      float* frames = c.acoustic_cache->frames.data();
      std::memmove(frames + 9 * kAcousticFrameValues, frames + (9 + k) * kAcousticFrameValues,
                   block_frames * kAcousticFrameValues * sizeof(float));
    } else {
      c.acoustic_cache = AcousticCache{.frames = std::move(emb)};
    }
    std::ranges::copy(graph->fresh,
                      c.acoustic_cache->frames.begin() + static_cast<std::ptrdiff_t>((120 - s) * kAcousticFrameValues));
    c.acoustic_cache->built_at = end;
    stats.acoustic_cache = hit ? "hit" : "rebuild";

    const std::uint64_t n = level->out_len;
    const auto first = graph->tail.begin() + static_cast<std::ptrdiff_t>(n - T);
    emitted.assign(first, first + static_cast<std::ptrdiff_t>(C));
    lookahead.assign(first + static_cast<std::ptrdiff_t>(C), graph->tail.end());

    if (S > 0) {
      if (c.previous_tail) {
        const std::size_t m = std::min<std::size_t>({c.previous_tail->size(), C, S});
        const std::span<const float> previous = std::span<const float>(*c.previous_tail).first(m);
        if (c.settings.phase_align_enabled) {
          AlignedTail aligned = align_crossfade_tail(previous, std::span<const float>(emitted).first(m), kWorkingRate, 3.0f);
          stats.alignment_shift_samples = aligned.shift;
          stats.alignment_correlation = aligned.correlation;
          apply_raised_cosine_crossfade(aligned.tail, std::span(emitted).first(m));
        } else {
          apply_raised_cosine_crossfade(previous, std::span(emitted).first(m));
        }
      }
      c.previous_tail.emplace(lookahead.begin(), lookahead.begin() + static_cast<std::ptrdiff_t>(S));
    }
    for (std::size_t i = 0; i < std::min(emitted.size(), gains.size()); ++i) emitted[i] *= gains[i];
    stats.latency_ms = stats.quavora_vc_latency_ms = ms_since(started);
  }

  ++c.chunk_count;
  stats.chunks = c.chunk_count;
  stats.leveler_gain = c.settings.leveler_enabled ? c.leveler.gain : c.settings.input_gain;
  stats.limited_samples = c.settings.leveler_enabled ? c.leveler.limited_samples : 0;

  const auto emitted_end = c.pending_leveled.begin() + static_cast<std::ptrdiff_t>(C);
  c.history.insert(c.history.end(), c.pending_leveled.begin(), emitted_end);
  while (c.history.size() > H) c.history.pop_front();
  c.pending_leveled.erase(c.pending_leveled.begin(), emitted_end);
  c.pending_raw.erase(c.pending_raw.begin(), c.pending_raw.begin() + static_cast<std::ptrdiff_t>(C));
  c.position += C;

  out.step = ConversionStep{std::move(emitted), std::move(lookahead), std::move(gains)};
  return out;
}

}  // namespace

ChunkResult convert_chunk(StreamConverter& c, std::span<const float> samples, ModelSet& models) {
  const float input_gain = c.settings.input_gain;
  std::vector<float> levelled(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float v = finite_or_zero(samples[i]) * input_gain;
    levelled[i] = v;
    c.pending_raw.push_back(std::clamp(v, -1.0f, 1.0f));
  }
  if (c.settings.leveler_enabled) {
    c.leveler.limited_samples = 0;
    run_leveler(c.leveler, levelled);
  } else {
    for (float& v : levelled) v = std::clamp(v, -1.0f, 1.0f);
  }
  c.pending_leveled.insert(c.pending_leveled.end(), levelled.begin(), levelled.end());

  ChunkResult result;
  while (c.pending_leveled.size() >= c.current_samples + c.future_samples + c.smooth_samples) {
    auto step = run_step(c, models);
    if (!step) return ChunkResult{.status = ChunkStatus::failed, .error = std::move(step.error())};
    result.audio.insert(result.audio.end(), step->step.audio.begin(), step->step.audio.end());
    result.gate_gains.insert(result.gate_gains.end(), step->step.gate_gains.begin(), step->step.gate_gains.end());
    result.steps.push_back(std::move(step->step));
    result.stats = std::move(step->stats);
  }
  result.status = result.steps.empty() ? ChunkStatus::waiting : ChunkStatus::ran;
  return result;
}

}  // namespace quavora::engine
