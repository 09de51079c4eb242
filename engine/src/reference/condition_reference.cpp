#include "reference/condition_reference.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <numbers>
#include <utility>

#include "models/model_calls.hpp"
#include "models/model_loader.hpp"
#include "quavora/common/log.hpp"

namespace quavora::engine {
namespace {

constexpr double kClipLevel = 0.995;
constexpr std::size_t kLeadMargin = 1'600;  // kept before the first active frame
constexpr std::size_t kTailMargin = 1'920;  // kept after the start of the last active frame
constexpr std::size_t kSeam = 160;
constexpr std::size_t kFloorChunkFrames = 100;
constexpr std::size_t kStepFrames = kSpanStep / kSpanFrameHop;                 // 25
constexpr std::size_t kWindowSteps = kReferenceInputSamples / kSpanStep;        // 24
constexpr double kLoudnessTarget = 0.2;
constexpr double kSpeechSampleFloor = 0.005;
constexpr double kPeakLimit = 0.98;

// Active-level sums are kept in fixed point (2^-32 dB) so that a window's sum taken from two
// prefix sums is exact: equal windows score exactly equal, and the earlier one wins.
constexpr double kFixedScale = 4294967296.0;

void high_pass_in_place(std::span<float> samples) {
  constexpr double b0 = 0.9889542480671399;
  constexpr double b1 = -1.9779084961342799;
  constexpr double b2 = b0;
  constexpr double a1 = -1.9777864837767638;
  constexpr double a2 = 0.9780305084917961;
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  for (float& sample : samples) {
    const double x = sample;
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    sample = static_cast<float>(y);
  }
}

bool is_clipped(float sample) { return std::abs(static_cast<double>(sample)) >= kClipLevel; }

// Frame-wise prefix sums and 25-frame minima over the levels of the whole clip.
class FrameTables {
 public:
  FrameTables(std::span<const double> db, double threshold) : db_(db) {
    const std::size_t frames = db.size();
    active_before_.assign(frames + 1, 0);
    fixed_before_.assign(frames + 1, 0);
    infinite_before_.assign(frames + 1, 0);
    for (std::size_t k = 0; k < frames; ++k) {
      const double level = db[k];
      const bool active = level >= threshold;
      const bool infinite = active && std::isinf(level);
      // Finite levels of f32 samples lie within -160 ... about +800 dB.
      const std::uint64_t fixed =
          active && !infinite ? static_cast<std::uint64_t>(std::llround(level * kFixedScale)) : 0;
      active_before_[k + 1] = active_before_[k] + (active ? 1 : 0);
      fixed_before_[k + 1] = fixed_before_[k] + fixed;  // wraps; differences stay exact
      infinite_before_[k + 1] = infinite_before_[k] + (infinite ? 1 : 0);
    }
    block_min_.resize(frames / kStepFrames);
    for (std::size_t b = 0; b < block_min_.size(); ++b)
      block_min_[b] = scan_lowest(b * kStepFrames, (b + 1) * kStepFrames);
  }

  std::uint64_t active(std::size_t begin, std::size_t end) const { return active_before_[end] - active_before_[begin]; }

  // Mean level of the active frames in [begin, end); requires at least one.
  double active_mean(std::size_t begin, std::size_t end) const {
    if (infinite_before_[end] != infinite_before_[begin]) return std::numeric_limits<double>::infinity();
    const auto sum = static_cast<std::int64_t>(fixed_before_[end] - fixed_before_[begin]);
    return static_cast<double>(sum) / kFixedScale / static_cast<double>(active(begin, end));
  }

  // Lowest level in [begin, end): whole 25-frame blocks from the table, the rest directly.
  double lowest(std::size_t begin, std::size_t end) const {
    double low = std::numeric_limits<double>::infinity();
    std::size_t k = begin;
    for (; k < end && k % kStepFrames != 0; ++k) low = std::min(low, db_[k]);
    for (; k + kStepFrames <= end; k += kStepFrames) low = std::min(low, block_min_[k / kStepFrames]);
    for (; k < end; ++k) low = std::min(low, db_[k]);
    return low;
  }

 private:
  double scan_lowest(std::size_t begin, std::size_t end) const {
    double low = std::numeric_limits<double>::infinity();
    for (std::size_t k = begin; k < end; ++k) low = std::min(low, db_[k]);
    return low;
  }

  std::span<const double> db_;
  std::vector<std::uint64_t> active_before_;
  std::vector<std::uint64_t> fixed_before_;
  std::vector<std::uint64_t> infinite_before_;
  std::vector<double> block_min_;
};

// num / den rounded to `decimals` places, halves away from zero, in integers.
double rounded_ratio(std::uint64_t num, std::uint64_t den, int decimals) {
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  // Sample and frame counts: 2·num·scale stays far below 2^64.
  const std::uint64_t units = (2 * num * scale + den) / (2 * den);
  return static_cast<double>(units) / static_cast<double>(scale);
}

struct ActiveFrames {
  std::size_t frames = 0;
  std::size_t active = 0;
  std::vector<std::uint64_t> starts;  // of the active frames
};

ActiveFrames active_frames(std::span<const float> samples, double threshold) {
  const FrameLevels levels = analyze_reference_span(samples);
  ActiveFrames out;
  out.frames = levels.frame_db.size();
  for (std::size_t k = 0; k < out.frames; ++k)
    if (levels.frame_db[k] >= threshold) out.starts.push_back(levels.frame_starts[k]);
  out.active = out.starts.size();
  return out;
}

// Start and length within `span` of its speech with the margins, when that is at least a second.
std::pair<std::size_t, std::size_t> trimmed(std::span<const float> span, double threshold) {
  const ActiveFrames frames = active_frames(span, threshold);
  if (frames.starts.empty()) return {0, span.size()};
  const std::size_t first = frames.starts.front();
  const std::size_t last = frames.starts.back();
  const std::size_t a = first > kLeadMargin ? first - kLeadMargin : 0;
  const std::size_t b = std::min(span.size(), last + kTailMargin);
  if (b - a < kMinReferenceSamples) return {0, span.size()};
  return {a, b - a};
}

// Scales the selection so the 90th percentile of its speech samples reaches the target,
// within the gain limits and the peak limit.
void normalise_loudness(std::span<float> selection, std::span<const std::uint64_t> active_starts) {
  std::vector<double> values;
  std::size_t covered = 0;
  for (const std::uint64_t start : active_starts) {
    const std::size_t from = std::max<std::size_t>(start, covered);
    const std::size_t to = std::min<std::size_t>(start + kSpanFrameLength, selection.size());
    for (std::size_t i = from; i < to; ++i) {
      const double value = std::abs(static_cast<double>(selection[i]));
      if (value > kSpeechSampleFloor) values.push_back(value);
    }
    covered = std::max(covered, to);
  }
  if (values.size() <= 10) {
    values.clear();
    for (const float sample : selection) {
      const double value = std::abs(static_cast<double>(sample));
      if (value > kSpeechSampleFloor) values.push_back(value);
    }
  }
  if (values.size() < 11) return;
  double gain = kLoudnessTarget / std::max(interpolated_percentile(values, 0.9), 0.0001);
  gain = std::clamp(gain, 0.25, 6.0);
  double peak = 0.0;
  for (const float sample : selection) peak = std::max(peak, std::abs(static_cast<double>(sample)));
  if (gain * peak > kPeakLimit) gain = kPeakLimit / std::max(peak, 0.000001);
  const auto g = static_cast<float>(gain);
  for (float& sample : selection) sample *= g;
}

// The selection repeated to the model length, each repeat joined by a raised-cosine seam.
std::vector<float> loop_to_length(std::span<const float> selection) {
  std::vector<float> out;
  if (selection.empty()) {
    out.assign(kReferenceInputSamples, 0.0f);
    return out;
  }
  const std::size_t m = selection.size();
  out.reserve(kReferenceInputSamples);
  out.assign(selection.begin(), selection.begin() + static_cast<std::ptrdiff_t>(std::min(m, kReferenceInputSamples)));
  const std::size_t seam = m < 4 * kSeam ? m / 4 : kSeam;
  while (out.size() < kReferenceInputSamples) {
    const std::size_t p = out.size() - seam;
    for (std::size_t l = 0; l < seam; ++l) {
      const float w = 0.5f * (1.0f - std::cos(std::numbers::pi_v<float> * (static_cast<float>(l) + 0.5f) /
                                              static_cast<float>(seam)));
      out[p + l] = out[p + l] * (1.0f - w) + w * selection[l];
    }
    const std::size_t n = std::min(kReferenceInputSamples - out.size(), m - seam);
    const auto from = selection.begin() + static_cast<std::ptrdiff_t>(seam);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

std::string one_decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", round_half_away(value, 1));
  return text;
}

ReferenceError refusal(unsigned status, std::string message) { return ReferenceError{status, std::move(message)}; }

}  // namespace

std::vector<float> high_pass_40hz(std::span<const float> samples) {
  std::vector<float> out(samples.begin(), samples.end());
  high_pass_in_place(out);
  return out;
}

std::vector<SpanCandidate> score_span_candidates(std::span<const float> filtered, const FrameLevels& levels,
                                                 double threshold) {
  std::vector<SpanCandidate> candidates;
  const std::size_t n = filtered.size();
  if (n < kReferenceInputSamples) return candidates;

  const std::span<const double> db = levels.frame_db;
  const double p90 = interpolated_percentile(db, 0.9);
  const FrameTables tables(db, threshold);

  // Candidate windows are whole 4,000-sample blocks, so clipped samples are counted per block.
  const std::size_t blocks = n / kSpanStep;
  std::vector<std::uint64_t> clipped_before(blocks + 1, 0);
  for (std::size_t b = 0; b < blocks; ++b) {
    const auto block = filtered.subspan(b * kSpanStep, kSpanStep);
    clipped_before[b + 1] = clipped_before[b] + static_cast<std::uint64_t>(std::ranges::count_if(block, is_clipped));
  }

  const std::size_t last = (n - kReferenceInputSamples) / kSpanStep;
  candidates.reserve(last + 1);
  for (std::size_t i = 0; i <= last; ++i) {
    // Frames whose start lies in the window.
    const std::size_t begin = std::min(i * kStepFrames, db.size());
    const std::size_t end = std::min((i + kWindowSteps) * kStepFrames, db.size());
    if (begin == end) continue;
    const auto k = static_cast<double>(end - begin);
    const std::uint64_t v = tables.active(begin, end);
    const double m = v > 0 ? 0.025 * tables.active_mean(begin, end) : -2.0;
    const double r = static_cast<double>(v) / k;
    const auto c = static_cast<double>(clipped_before[i + kWindowSteps] - clipped_before[i]);

    SpanCandidate candidate;
    candidate.start = i * kSpanStep;
    candidate.score = m + 3.0 * r - 40.0 * c / static_cast<double>(kReferenceInputSamples);

    double power = 0.0;
    std::size_t kept = 0;
    for (std::size_t chunk = begin; chunk < end; chunk += kFloorChunkFrames) {
      const double value = std::max(tables.lowest(chunk, std::min(chunk + kFloorChunkFrames, end)), p90 - 28.0);
      if (value < p90 - 10.0) {
        power += std::pow(10.0, value / 10.0);
        ++kept;
      }
    }
    if (kept > 0) {
      candidate.has_floor = true;
      candidate.floor_db = 10.0 * std::log10(power / static_cast<double>(kept));
    }
    candidates.push_back(candidate);
  }
  return candidates;
}

std::uint64_t choose_span_start(std::span<const SpanCandidate> candidates) {
  if (candidates.empty()) return 0;
  double lowest_floor = std::numeric_limits<double>::infinity();
  for (const SpanCandidate& c : candidates)
    if (c.has_floor && c.floor_db < lowest_floor) lowest_floor = c.floor_db;
  const auto adjusted = [&](const SpanCandidate& c) {
    return c.has_floor ? c.score - 0.25 * std::max(c.floor_db - lowest_floor, 0.0) : c.score;
  };
  std::size_t best = 0;
  double best_score = adjusted(candidates[0]);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const double score = adjusted(candidates[i]);
    if (score > best_score) {
      best = i;
      best_score = score;
    }
  }
  return candidates[best].start;
}

double round_half_away(double value, int decimals) {
  static constexpr double kPowers[] = {1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (!std::isfinite(value) || decimals < 0 || decimals > 9) return value;
  const double scale = kPowers[decimals];
  const double scaled = value * scale;
  double whole = std::round(scaled);
  if (std::abs(scaled - std::trunc(scaled)) == 0.5) {
    // The product may have been rounded onto the half; its exact error decides the side.
    const double error = std::fma(value, scale, -scaled);
    if ((scaled > 0.0 && error < 0.0) || (scaled < 0.0 && error > 0.0)) whole = std::trunc(scaled);
  }
  return whole / scale;
}

std::expected<PreparedReference, std::string> prepare_reference(std::vector<float> samples) {
  // Clean in place; clipping is counted on the clean, unfiltered samples.
  std::uint64_t clipped = 0;
  for (float& sample : samples) {
    if (!std::isfinite(sample)) sample = 0.0f;
    if (is_clipped(sample)) ++clipped;
  }
  const std::size_t n = samples.size();
  if (n < kMinReferenceSamples) return std::unexpected(std::string("Use at least one second of clear target speech."));

  high_pass_in_place(samples);
  const FrameLevels levels = analyze_reference_span(samples);
  const double p20 = interpolated_percentile(levels.frame_db, 0.2);
  const double p70 = interpolated_percentile(levels.frame_db, 0.7);
  double threshold = std::min(p20 + 12.0, p70 - 8.0);
  if (threshold < -52.0) threshold = -52.0;
  if (threshold > -28.0) threshold = -28.0;

  std::size_t span_start = 0;
  std::size_t span_length = n;
  if (n > kReferenceInputSamples) {
    span_start = choose_span_start(score_span_candidates(samples, levels, threshold));
    span_length = kReferenceInputSamples;
  }
  const std::span<const float> span(samples.data() + span_start, span_length);
  const auto [trim_start, trim_length] = trimmed(span, threshold);
  std::vector<float> selection(span.begin() + static_cast<std::ptrdiff_t>(trim_start),
                               span.begin() + static_cast<std::ptrdiff_t>(trim_start + trim_length));
  const std::size_t selected_start = span_start + trim_start;

  const ActiveFrames speech = active_frames(selection, threshold);
  normalise_loudness(selection, speech.starts);

  PreparedReference prepared;
  prepared.samples = loop_to_length(selection);
  double peak = 0.0;
  for (const float sample : prepared.samples) peak = std::max(peak, std::abs(static_cast<double>(sample)));

  ReferenceDetails& details = prepared.details;
  details.original_duration_seconds = rounded_ratio(n, kReferenceRate, 2);
  details.requested_duration_seconds = 6.0;
  details.selected_start_seconds = rounded_ratio(selected_start, kReferenceRate, 2);
  details.selected_duration_seconds = 6.0;
  details.voiced_ratio = speech.frames > 0 ? rounded_ratio(speech.active, speech.frames, 3) : 0.0;
  details.noise_floor_db = round_half_away(p20, 1);
  details.activity_threshold_db = round_half_away(threshold, 1);
  details.peak = round_half_away(peak, 3);
  details.clipped_input_ratio = rounded_ratio(clipped, n, 6);
  details.optimized = true;
  return prepared;
}

std::expected<ConditionedReference, ReferenceError> condition_upload(const std::shared_ptr<ModelSlot>& model_slot,
                                                                     ReferenceUpload upload) {
  if (!upload.identity || upload.identity->empty())
    return std::unexpected(refusal(409, "Reference identity header is required."));
  const std::string identity(*upload.identity);
  const std::string name = upload.filename ? std::string(*upload.filename) : std::string("voice-reference");
  std::string scope = std::move(upload.scope);

  auto decoded = read_reference_wav(upload.body);
  if (!decoded) return std::unexpected(refusal(409, std::move(decoded.error())));
  auto prepared = prepare_reference(std::move(*decoded));
  if (!prepared) return std::unexpected(refusal(409, std::move(prepared.error())));

  const auto started = std::chrono::steady_clock::now();
  auto models = model_state_error(model_slot);
  if (!models) return std::unexpected(refusal(models.error().status, std::move(models.error().message)));
  {
    ModelSet& set = **models;
    std::lock_guard lock(set.mutex);
    auto done = run_reference_model(set.models, prepared->samples, identity, scope);
    if (!done) return std::unexpected(refusal(409, std::move(done.error())));
  }
  const double conditioning_ms = ms_since(started);
  log::line("conditioned reference and warmed FP32 stream graph in " + one_decimal(conditioning_ms) + " ms");

  json_out::Json reply{
      {"conditioning_ms", std::isfinite(conditioning_ms) ? json_out::Json(conditioning_ms) : json_out::Json(nullptr)},
      {"duration_seconds", 6.0},
      {"mask_target_condition", false},
      {"name", name},
      {"native", true},
      {"ok", true},
      {"reference", write_reference_details(prepared->details)},
      {"reference_id", identity},
      {"reference_scope", std::move(scope)},
      {"weights", "ema"},
  };
  return ConditionedReference{std::move(reply), std::move(prepared->details)};
}

}  // namespace quavora::engine
