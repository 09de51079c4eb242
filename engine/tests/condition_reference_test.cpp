// Reference conditioning: span scoring against its direct definition, the span choice, trim,
// loudness, looping seams and rounded details of the prepared input, and the upload in process.
#include "reference/condition_reference.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "server/reference_upload.hpp"
#include "support/model_fixture.hpp"

namespace quavora::engine::condition_reference_test {
namespace {

using testing::ModelFixture;
using testing::noise;

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<float> zeros(std::size_t n) { return std::vector<float>(n, 0.0f); }

std::vector<float> voice(double seconds, std::uint32_t seed = 1) {
  return tools::synthesize_voice({.seconds = seconds, .seed = seed});
}

std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// 32-bit float mono 16 kHz WAV: decodes to exactly these samples.
std::string float_wav(const std::vector<float>& samples) {
  std::string data;
  for (const float s : samples) data += le32(std::bit_cast<std::uint32_t>(s));
  const std::string fmt = le32(0x00010003) + le32(16'000) + le32(64'000) + le32(0x00200004);
  return "RIFF" + le32(static_cast<std::uint32_t>(36 + data.size())) + "WAVEfmt " + le32(16) + fmt + "data" +
         le32(static_cast<std::uint32_t>(data.size())) + data;
}

// ---- Span scoring: the direct definition, window by window.

std::vector<SpanCandidate> direct_candidates(std::span<const float> x, const FrameLevels& levels, double threshold) {
  const double p90 = interpolated_percentile(levels.frame_db, 0.9);
  std::vector<SpanCandidate> out;
  for (std::uint64_t s = 0; s + 96'000 <= x.size(); s += 4'000) {
    std::vector<double> window;
    for (std::size_t k = 0; k < levels.frame_starts.size(); ++k)
      if (levels.frame_starts[k] >= s && levels.frame_starts[k] < s + 96'000) window.push_back(levels.frame_db[k]);
    if (window.empty()) continue;
    double sum = 0.0;
    std::size_t active = 0;
    for (const double level : window) {
      if (level >= threshold) {
        sum += level;
        ++active;
      }
    }
    const double m = active > 0 ? 0.025 * (sum / static_cast<double>(active)) : -2.0;
    const double r = static_cast<double>(active) / static_cast<double>(window.size());
    std::size_t clipped = 0;
    for (std::size_t i = s; i < s + 96'000; ++i) clipped += std::abs(static_cast<double>(x[i])) >= 0.995 ? 1 : 0;
    SpanCandidate c{.start = s, .score = m + 3 * r - 40.0 * static_cast<double>(clipped) / 96'000};
    double power = 0.0;
    std::size_t kept = 0;
    for (std::size_t j = 0; j < window.size(); j += 100) {
      const auto chunk_end = window.begin() + static_cast<std::ptrdiff_t>(std::min(j + 100, window.size()));
      const double value = std::max(*std::min_element(window.begin() + static_cast<std::ptrdiff_t>(j), chunk_end),
                                    p90 - 28);
      if (value < p90 - 10) {
        power += std::pow(10.0, value / 10);
        ++kept;
      }
    }
    if (kept > 0) {
      c.has_floor = true;
      c.floor_db = 10 * std::log10(power / static_cast<double>(kept));
    }
    out.push_back(c);
  }
  return out;
}

std::uint64_t direct_choice(const std::vector<SpanCandidate>& candidates) {
  double lowest = std::numeric_limits<double>::infinity();
  for (const auto& c : candidates)
    if (c.has_floor) lowest = std::min(lowest, c.floor_db);
  std::uint64_t start = 0;
  double best = -std::numeric_limits<double>::infinity();
  for (const auto& c : candidates) {
    const double adjusted = c.has_floor ? c.score - 0.25 * std::max(c.floor_db - lowest, 0.0) : c.score;
    if (adjusted > best) {
      best = adjusted;
      start = c.start;
    }
  }
  return start;
}

// Loud noise for 2,000 samples then silence, the same 4,000-sample block over and over.
std::vector<float> periodic_bursts(std::size_t n) {
  const auto burst = noise(2'000, 11, 0.3f);
  std::vector<float> out(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i)
    if (i % 4'000 < 2'000) out[i] = burst[i % 4'000];
  return out;
}

TEST(SpanScoring, PrefixSumScoresMatchTheDirectDefinition) {
  auto clipping = voice(20, 3);
  for (std::size_t i = 150'000; i < 166'000; ++i) clipping[i] = (i / 40) % 2 ? 1.0f : -1.0f;
  const struct {
    const char* name;
    std::vector<float> filtered;
    double threshold;
    std::size_t candidates;
  } cases[] = {
      {"noise then voice", high_pass_40hz(concat({noise(96'000, 1, 0.002f), voice(6)})), -52, 25},
      {"clipped stretch inside voice", high_pass_40hz(clipping), -40, 57},
      {"silent lead-in, then equal windows", concat({zeros(8'000), periodic_bursts(313'000)}), -40, 57},
      {"all silent", zeros(130'000), -52, 9},
      {"96,001 samples", high_pass_40hz(noise(96'001, 4, 0.2f)), -30, 1},
      {"100,000 samples", high_pass_40hz(voice(6.25, 5)), -35, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameLevels levels = analyze_reference_span(c.filtered);
    const auto fast = score_span_candidates(c.filtered, levels, c.threshold);
    const auto direct = direct_candidates(c.filtered, levels, c.threshold);
    ASSERT_EQ(fast.size(), c.candidates);
    ASSERT_EQ(direct.size(), c.candidates);
    for (std::size_t i = 0; i < fast.size(); ++i) {
      EXPECT_EQ(fast[i].start, direct[i].start);
      EXPECT_NEAR(fast[i].score, direct[i].score, 1e-9) << "at " << fast[i].start;
      EXPECT_EQ(fast[i].has_floor, direct[i].has_floor) << "at " << fast[i].start;
      if (fast[i].has_floor && direct[i].has_floor) {
        EXPECT_NEAR(fast[i].floor_db, direct[i].floor_db, 1e-9);
      }
    }
    EXPECT_EQ(choose_span_start(fast), direct_choice(direct));
  }
}

TEST(SpanScoring, EqualWindowsScoreExactlyEqualAndTheEarliestWins) {
  // Every window from 8,000 on holds the same frames; the silent lead-in makes the first two worse.
  const auto x = concat({zeros(8'000), periodic_bursts(313'000)});
  const auto candidates = score_span_candidates(x, analyze_reference_span(x), -40);
  ASSERT_EQ(candidates.size(), 57u);
  for (std::size_t i = 3; i < candidates.size(); ++i) EXPECT_EQ(candidates[i].score, candidates[2].score) << i;
  EXPECT_LT(candidates[0].score, candidates[2].score);
  EXPECT_EQ(choose_span_start(candidates), 8'000u);
}

TEST(SpanScoring, ChoiceAdjustsForTheNoiseFloor) {
  const struct {
    const char* name;
    std::vector<SpanCandidate> candidates;
    std::uint64_t start;
  } cases[] = {
      {"none", {}, 0},
      {"equal scores: earliest", {{0, 1.0, false, 0}, {4'000, 1.0, false, 0}}, 0},
      {"strictly greater wins", {{0, 1.0, false, 0}, {4'000, 1.5, false, 0}, {8'000, 1.5, false, 0}}, 4'000},
      {"noisier floor costs a quarter per dB", {{0, 1.0, true, -60}, {4'000, 1.4, true, -58}}, 0},
      {"cost reaches an exact tie", {{0, 1.0, true, -60}, {4'000, 1.5, true, -58}}, 0},
      {"no floor, no cost", {{0, 1.0, true, -60}, {4'000, 1.01, false, 0}}, 4'000},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_span_start(c.candidates), c.start) << c.name;
}

// ---- The prepared model input.

PreparedReference prepared(std::vector<float> samples) {
  auto result = prepare_reference(std::move(samples));
  EXPECT_TRUE(result.has_value()) << result.error();
  return result ? std::move(*result) : PreparedReference{};
}

TEST(PrepareReference, NeedsOneSecond) {
  EXPECT_EQ(prepare_reference(noise(15'999, 1, 0.2f)).error(), "Use at least one second of clear target speech.");
  const auto one_second = prepared(noise(16'000, 1, 0.2f));
  EXPECT_EQ(one_second.samples.size(), 96'000u);
  EXPECT_EQ(one_second.details.original_duration_seconds, 1.0);
  EXPECT_EQ(one_second.details.selected_duration_seconds, 6.0);
}

TEST(PrepareReference, NoiseThenVoicePicksTheVoice) {
  const auto details = prepared(concat({noise(96'000, 1, 0.002f), voice(6)})).details;
  EXPECT_EQ(details.original_duration_seconds, 12.0);
  EXPECT_GE(details.selected_start_seconds, 5.9);
  EXPECT_LT(details.selected_start_seconds, 7.0);
}

// out[t] for a selection looped with 160-sample raised-cosine seams: each repeat starts M − 160
// samples after the previous one and blends its first 160 samples into the previous repeat's last.
float looped(const std::vector<float>& sel, std::size_t t) {
  const std::size_t period = sel.size() - 160;
  const std::size_t u = t % period;
  if (t < period || u >= 160) return sel[u];
  const float w = 0.5f * (1.0f - std::cos(std::numbers::pi_v<float> * (static_cast<float>(u) + 0.5f) / 160.0f));
  return sel[period + u] * (1 - w) + w * sel[u];
}

TEST(PrepareReference, ShortClipIsTrimmedToItsSpeechAndLoopedWithSeams) {
  const auto clip = concat({zeros(8'000), noise(32'000, 2, 0.1f), zeros(8'000)});
  const auto out = prepared(clip);
  EXPECT_EQ(out.details.original_duration_seconds, 3.0);
  EXPECT_EQ(out.details.selected_duration_seconds, 6.0);
  // The first active frame starts at 7,840 (half inside the noise): 1,600 samples are kept before it.
  EXPECT_EQ(out.details.selected_start_seconds, 0.39);
  EXPECT_EQ(out.details.activity_threshold_db, -52.0);

  const auto filtered = high_pass_40hz(clip);
  const auto levels = analyze_reference_span(filtered);
  std::size_t last_active = 0;
  for (std::size_t k = 0; k < levels.frame_db.size(); ++k)
    if (levels.frame_db[k] >= -52) last_active = levels.frame_starts[k];
  ASSERT_GT(last_active, 39'000u);
  const std::size_t a = 6'240, b = last_active + 1'920;
  ASSERT_LT(b, clip.size());

  const float gain = out.samples[1'800] / filtered[a + 1'800];
  std::vector<float> selection(filtered.begin() + a, filtered.begin() + static_cast<std::ptrdiff_t>(b));
  for (float& s : selection) s *= gain;
  ASSERT_EQ(out.samples.size(), 96'000u);
  std::size_t mismatches = 0;
  for (std::size_t t = 0; t < out.samples.size(); ++t) {
    if (std::abs(out.samples[t] - looped(selection, t)) > 1e-6f && mismatches++ < 5)
      ADD_FAILURE() << "sample " << t << ": " << out.samples[t] << " vs " << looped(selection, t);
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(out.samples[1'759], 0.0f);  // lead-in silence within the margin
  EXPECT_NE(out.samples[1'760], 0.0f);
}

TEST(PrepareReference, LoudnessGainAndPeakLimits) {
  auto spiked = noise(48'000, 3, 0.05f);
  spiked[20'000] = 0.9f;
  const struct {
    const char* name;
    std::vector<float> clip;
    double gain;  // 0: 0.2 over the 90th percentile of the samples above 0.005
    bool peak_limited;
  } cases[] = {
      {"speech brought to 0.2 at its 90th percentile", noise(48'000, 4, 0.1f), 0, false},
      {"quiet clip stops at 6x", noise(48'000, 5, 0.01f), 6.0, false},
      {"loud clip stops at 0.25x", noise(48'000, 6, 0.99f), 0.25, false},
      {"near silence keeps unit gain", noise(48'000, 7, 0.004f), 1.0, false},
      {"a peak holds the gain down to 0.98", spiked, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto filtered = high_pass_40hz(c.clip);
    const auto out = prepared(c.clip);
    const auto loudest = static_cast<std::size_t>(
        std::max_element(filtered.begin(), filtered.begin() + 40'000,
                         [](float x, float y) { return std::abs(x) < std::abs(y); }) -
        filtered.begin());
    const double gain = out.samples[loudest] / filtered[loudest];
    double expected = c.gain;
    if (c.peak_limited) {
      expected = 0.98 / std::abs(static_cast<double>(filtered[loudest]));
      EXPECT_EQ(out.details.peak, 0.98);
    } else if (expected == 0) {
      std::vector<double> speech;
      for (const float s : filtered)
        if (std::abs(s) > 0.005f) speech.push_back(std::abs(s));
      expected = 0.2 / interpolated_percentile(speech, 0.9);
    }
    EXPECT_NEAR(gain, expected, expected * 1e-6);
    const float peak = std::abs(*std::max_element(out.samples.begin(), out.samples.end(),
                                                  [](float x, float y) { return std::abs(x) < std::abs(y); }));
    if (c.peak_limited) {
      EXPECT_NEAR(peak, 0.98f, 2e-7f);  // f32 gain and product
    } else {
      EXPECT_LT(peak, 0.98f);
    }
    EXPECT_EQ(out.details.peak, round_half_away(peak, 3));
  }
}

TEST(PrepareReference, DetailsAreRoundedHalvesAwayFromZero) {
  auto one_clipped = noise(16'000, 8, 0.3f);
  one_clipped[5'000] = -1.0f;
  const struct {
    const char* name;
    std::vector<float> clip;
    double original, clipped, threshold;
  } cases[] = {
      // 16,080 / 16,000 = 1.005 exactly.
      {"duration half rounds up", noise(16'080, 8, 0.3f), 1.01, 0.0, -28.0},
      {"duration below half", noise(16'079, 8, 0.3f), 1.0, 0.0, -28.0},
      // 1 / 16,000 = 0.0000625.
      {"clipped ratio half rounds up", one_clipped, 1.0, 0.000063, -28.0},
      {"mostly silent: threshold floor", concat({zeros(40'000), noise(8'000, 9, 0.3f)}), 3.0, 0.0, -52.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = prepared(c.clip).details;
    EXPECT_EQ(d.original_duration_seconds, c.original);
    EXPECT_EQ(d.clipped_input_ratio, c.clipped);
    EXPECT_EQ(d.activity_threshold_db, c.threshold);
    EXPECT_EQ(d.noise_floor_db, round_half_away(interpolated_percentile(
                                                    analyze_reference_span(high_pass_40hz(c.clip)).frame_db, 0.2),
                                                1));
    EXPECT_EQ(d.requested_duration_seconds, 6.0);
    EXPECT_TRUE(d.optimized);
  }
}

TEST(PrepareReference, RoundHalfAway) {
  const struct {
    double value;
    int decimals;
    double want;
  } cases[] = {
      {-45.25, 1, -45.3}, {45.25, 1, 45.3}, {0.0625, 3, 0.063}, {-0.0625, 3, -0.063}, {0.125, 2, 0.13},
      {2.5, 0, 3.0},      {-2.5, 0, -3.0},
      // Below the half in binary, though the product rounds onto it.
      {1.005, 2, 1.0},    {-1.005, 2, -1.0},  {2.675, 2, 2.67},
  };
  for (const auto& c : cases) EXPECT_EQ(round_half_away(c.value, c.decimals), c.want) << c.value;
  EXPECT_TRUE(std::isnan(round_half_away(std::nan(""), 2)));
}

TEST(PrepareReference, NonFiniteSamplesCountAsZero) {
  auto clean = concat({noise(30'000, 10, 0.3f), std::vector<float>(200, 1.0f), noise(30'000, 11, 0.3f)});
  auto dirty = clean;
  for (std::size_t i = 1'000; i < 1'100; ++i) {
    clean[i] = 0.0f;
    dirty[i] = i % 3 == 0   ? std::numeric_limits<float>::quiet_NaN()
               : i % 3 == 1 ? std::numeric_limits<float>::infinity()
                            : -std::numeric_limits<float>::infinity();
  }
  const auto a = prepared(clean);
  const auto b = prepared(dirty);
  EXPECT_EQ(a.samples, b.samples);
  EXPECT_EQ(b.details.clipped_input_ratio, 0.003322);  // 200 / 60,200
  EXPECT_EQ(write_reference_details(a.details), write_reference_details(b.details));
}

// ---- The whole upload in process.

http::Header upload_headers(std::string id) {
  http::Header headers;
  headers.set("x-reference-id", id);
  return headers;
}

TEST(ConditionReference, ConditionsTheModelWithThePreparedInputAndStoresDetails) {
  ModelFixture fixture;
  ASSERT_TRUE(fixture.loaded());
  ServerState state;
  state.model_slot = std::make_shared<ModelSlot>();
  state.model_slot->fill(fixture.shared());

  const auto clip = voice(7, 2);
  auto reply = condition_reference(state, upload_headers("voice-1"), float_wav(clip), "lab");
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  const auto expected = prepared(clip);
  EXPECT_EQ((*reply)["reference"], write_reference_details(expected.details));
  EXPECT_EQ((*reply)["name"], "voice-reference");
  EXPECT_EQ((*reply)["reference_id"], "voice-1");
  EXPECT_EQ((*reply)["reference_scope"], "lab");
  EXPECT_TRUE((*reply)["conditioning_ms"].is_number());
  {
    std::lock_guard lock(state.reference.mutex);
    ASSERT_TRUE(state.reference.details.has_value());
    EXPECT_EQ(write_reference_details(*state.reference.details), write_reference_details(expected.details));
  }
  const auto installed = fixture.set().models.conditioning;
  ASSERT_TRUE(installed.has_value());
  EXPECT_EQ(fixture.set().models.reference_id, "voice-1");
  EXPECT_EQ(fixture.set().models.reference_scope, "lab");
  fixture.condition(expected.samples);
  EXPECT_EQ(fixture.set().models.conditioning, installed);
}

TEST(ConditionReference, RefusalsLeaveTheStateAsItWas) {
  ModelFixture fixture;
  ASSERT_TRUE(fixture.loaded());
  const auto ready = std::make_shared<ModelSlot>();
  ready->fill(fixture.shared());
  const std::string good = float_wav(noise(20'000, 3, 0.2f));
  const struct {
    const char* name;
    std::shared_ptr<ModelSlot> slot;
    std::string id;
    std::string body;
    unsigned status;
    std::string message;
  } cases[] = {
      {"no identity", ready, "", good, 409, "Reference identity header is required."},
      {"not a WAV", ready, "v", "RIFX" + le32(4) + "WAVE", 409, "Ill-formed WAVE file: no RIFF tag found"},
      {"too short", ready, "v", float_wav(noise(15'999, 3, 0.2f)), 409,
       "Use at least one second of clear target speech."},
      {"no voice model", nullptr, "v", good, 409, "The voice model isn't installed. Effect voices work without it."},
      {"model loading", std::make_shared<ModelSlot>(), "v", good, 503, "The voice model is still loading."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerState state;
    state.model_slot = c.slot;
    const auto result = condition_reference(state, upload_headers(c.id), c.body, "product");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().status, c.status);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_FALSE(state.reference.details.has_value());
  }
  EXPECT_FALSE(fixture.set().models.reference_id.has_value());
  EXPECT_FALSE(fixture.set().models.conditioning.has_value());
}

}  // namespace
}  // namespace quavora::engine::condition_reference_test
