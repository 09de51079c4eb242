#pragma once
// Soundboard sound preparation: a decoded mono sound at any rate becomes 48 kHz samples cut to a
// window, trimmed, measured (short-term loudness, true peak), normalised, faded and capped at 30 s.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quavora::sounds {

inline constexpr std::uint32_t kSoundRate = 48'000;
inline constexpr std::size_t kMaxSoundSamples = 1'440'000;  // 30 s at 48 kHz

// Why a sound file could not be turned into a sound. Every kind answers with HTTP status 422.
struct SoundDecodeError {
  enum class Kind { too_large, unsupported, corrupt, silent };
  Kind kind;
  std::string text;  // corrupt only: the failure's own text

  std::string_view code() const;  // "too_large", "unsupported", "corrupt", "silent"
  std::string message() const;    // the finished sentence for the user
};

struct PrepareOptions {
  double start_seconds = 0;                 // negative counts as 0
  std::optional<double> end_seconds;        // absent: the end of the sound; negative counts as 0
  bool trim_silence = false;
  bool normalize = false;
};

struct PreparedSound {
  std::vector<float> samples;       // mono, 48 kHz, at most kMaxSoundSamples
  double measured_loudness = 0;     // LUFS before the gain; -inf for silence
  double true_peak = 0;             // dBTP before the gain; -inf for silence
  double gain = 0;                  // dB applied by normalisation
  double loudness = 0;              // measured_loudness + gain
  double clipped_ratio = 0;         // share of the window's source samples in clipped runs
  double duration = 0;              // seconds
  bool truncated = false;           // longer than 30 s and cut
};

// Pure computation; `rate` is the source sample rate in Hz.
std::expected<PreparedSound, SoundDecodeError> prepare_sound(std::span<const float> samples, std::uint32_t rate,
                                                             const PrepareOptions& options);

}  // namespace quavora::sounds
