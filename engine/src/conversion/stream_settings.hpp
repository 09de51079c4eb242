#pragma once
// Converter settings and state, emission-interval changes, stream-graph level selection and the
// level tracker shared by the voice-activity gate and the input leveler.
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "models/model_slot.hpp"

namespace quavora::engine {

// All sample counts are at the 16 kHz working rate.
inline constexpr std::uint64_t kWorkingRate = 16'000;
inline constexpr std::uint64_t kContextMs = 2'400;
inline constexpr std::uint64_t kWindowSamples = 38'400;  // the stream graph's input
inline constexpr std::uint64_t kAcousticFrameSamples = 320;
inline constexpr std::uint64_t kAcousticFrames = 120;
inline constexpr std::uint64_t kAcousticFrameValues = 1'024;
inline constexpr std::uint64_t kMaxFreshFrames = 111;

// N ms as samples (N × 16000 / 1000), saturating instead of wrapping for absurd N.
std::uint64_t ms_to_samples(std::uint64_t ms);

struct ConverterSettings {
  std::uint64_t current_ms = 0;  // emitted audio per step
  std::uint64_t future_ms = 0;   // lookahead after the emitted audio
  std::uint64_t smooth_ms = 0;   // crossfade overlap
  std::uint64_t context_ms = 0;  // whole model window; only 2400 is supported
  float input_gain = 1.0f;
  float vad_threshold_db = -50.0f;
  bool vad_enabled = false;
  bool leveler_enabled = false;
  bool phase_align_enabled = false;
};

// Recent smoothed levels; its adaptive threshold sits 10 dB above the floor they show.
struct LevelTracker {
  static constexpr std::size_t kCapacity = 200;
  std::deque<float> levels;  // dB
  bool has_level = false;
  float smoothed = 0.0f;  // dB; meaningful once has_level
  float upper_db = 0.0f;
};

struct VoiceActivityGate {
  LevelTracker tracker{.upper_db = -42.0f};
  bool fixed_threshold_set = false;
  float fixed_threshold_db = 0.0f;
  std::uint64_t frame_samples = 160;     // 10 ms
  std::uint64_t hangover_samples = 4'800;  // 300 ms
  std::uint64_t attack_samples = 192;    // 12 ms
  std::uint64_t release_samples = 640;   // 40 ms
  std::uint64_t hang_remaining = 0;
  float threshold_db = 0.0f;  // the configured threshold
  float gain = 0.0f;          // 0 closed, 1 open
  bool open = false;
};

struct Leveler {
  LevelTracker tracker{.upper_db = -30.0f};
  std::uint64_t frame_samples = 160;
  std::uint64_t limited_samples = 0;  // soft-limited samples of the current conversion call
  float gain = 1.0f;
};

// Acoustic-encoder frames of one window, reused by later steps.
struct AcousticCache {
  std::vector<float> frames;  // kAcousticFrames × kAcousticFrameValues
  std::uint64_t built_at = 0;  // stream position of the end of the window that last updated it
};

struct StreamConverter {
  std::deque<float> pending_leveled;  // received and levelled, not yet emitted
  std::deque<float> pending_raw;      // the same samples before the leveler (for the gate)
  std::deque<float> history;          // most recent emitted levelled samples
  VoiceActivityGate vad;
  Leveler leveler;
  std::optional<std::vector<float>> previous_tail;
  std::optional<AcousticCache> acoustic_cache;
  ConverterSettings settings;
  std::uint64_t current_samples = 0;
  std::uint64_t future_samples = 0;
  std::uint64_t smooth_samples = 0;
  std::uint64_t history_samples = 0;
  std::uint64_t chunk_count = 0;
  std::uint64_t position = 0;  // input samples emitted so far
};

// Fails with "VAD threshold must be between -70 and -35 dBFS." outside -70..-35 or when not finite.
std::expected<VoiceActivityGate, std::string> new_voice_activity_gate(float threshold_db);
Leveler new_leveler();

// Validates the settings and builds a fresh converter.
std::expected<StreamConverter, std::string> validate_stream_settings(const ConverterSettings& settings);

// Changes the emitted length per step between conversion calls; a refused interval changes nothing.
std::expected<void, std::string> set_emission_interval(StreamConverter& converter, std::uint64_t ms);

// The first level (in list order) large enough for `current` emitted samples in a window of
// `total` samples (current + future + smooth).
std::expected<TailShape, std::string> select_graph_level(std::span<const TailShape> levels, std::uint64_t current,
                                                         std::uint64_t total);

// Levels for the first one or two chunk sizes; the second is added only when it differs.
// An empty chunk list yields no level.
std::expected<std::vector<TailShape>, std::string> select_graph_levels(std::span<const TailShape> levels,
                                                                       std::span<const std::uint64_t> chunk_ms,
                                                                       std::uint64_t future_ms,
                                                                       std::uint64_t smooth_ms);

// Runs the stream graph once on silence at the converter's level; the converter is not changed.
std::expected<void, std::string> warm_stream_graph(const StreamConverter& converter, ModelSet& models);

// Records one level measurement and returns the adaptive threshold: 10 dB above the floor of the
// recent levels, at least `lower_db` and then at most the tracker's `upper_db`.
float track_input_level(LevelTracker& tracker, float level_db, float lower_db);

// The adaptive threshold of what the tracker has recorded, without recording anything.
float input_level_threshold(const LevelTracker& tracker, float lower_db);

}  // namespace quavora::engine
