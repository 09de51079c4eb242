#pragma once
// Target-voice reference conditioning: the signal preparation of an uploaded clip (six seconds
// of its best speech, trimmed, loudness-normalised and looped) and the whole upload around it
// (identity, decoding, reference model, stored details, reply).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/model_slot.hpp"
#include "quavora/common/json_out.hpp"
#include "reference/reference_wav.hpp"

namespace quavora::engine {

inline constexpr std::size_t kReferenceInputSamples = 96'000;  // 6 s: the model input and the span window
inline constexpr std::size_t kMinReferenceSamples = 16'000;    // 1 s
inline constexpr std::size_t kSpanStep = 4'000;                // 250 ms between candidate windows

struct PreparedReference {
  std::vector<float> samples;  // kReferenceInputSamples
  ReferenceDetails details;
};

// The model input and its details from decoded 16 kHz samples (non-finite values count as 0),
// or "Use at least one second of clear target speech." for fewer than 16,000 samples.
std::expected<PreparedReference, std::string> prepare_reference(std::vector<float> decoded);

// The 40 Hz Butterworth high-pass, in f64 from zero state, stored as f32.
std::vector<float> high_pass_40hz(std::span<const float> samples);

struct SpanCandidate {
  std::uint64_t start = 0;
  double score = 0.0;
  bool has_floor = false;
  double floor_db = 0.0;
};

// One candidate per 4,000-sample step whose 96,000-sample window fits in `filtered`, scored
// from prefix sums (each candidate costs O(1) plus its noise-floor chunks). `levels` are the
// frame levels of `filtered`; frames at or above `threshold` are active.
std::vector<SpanCandidate> score_span_candidates(std::span<const float> filtered, const FrameLevels& levels,
                                                 double threshold);

// Start of the first candidate with the greatest noise-floor-adjusted score; 0 without candidates.
std::uint64_t choose_span_start(std::span<const SpanCandidate> candidates);

// Rounded to `decimals` places, to nearest with halves away from zero (judged on the exact value).
double round_half_away(double value, int decimals);

struct ReferenceError {
  unsigned status;
  std::string message;
};

// An upload as a route received it: the identity and file name (none when not sent as text),
// the WAV body and the reference scope.
struct ReferenceUpload {
  std::optional<std::string_view> identity;
  std::optional<std::string_view> filename;
  std::string_view body;
  std::string scope;
};

struct ConditionedReference {
  json_out::Json reply;
  ReferenceDetails details;  // for the caller to keep
};

// The upload behind both reference routes: identity, decoding, preparation and the reference
// model under the model set's mutex; the reply object with the details, or the refusal with its
// status.
std::expected<ConditionedReference, ReferenceError> condition_upload(const std::shared_ptr<ModelSlot>& model_slot,
                                                                     ReferenceUpload upload);

}  // namespace quavora::engine
