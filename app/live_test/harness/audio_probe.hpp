#pragma once
// What a session's audio server carries, heard from outside the application: a recording of one
// of its sources, and the long-term spectra that tell a converted voice from its input.
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quavora/testsupport/process.hpp"
#include "quavora/testsupport/pulse_server.hpp"

namespace quavora::app::live_test {

inline constexpr unsigned kProbeRate = 16'000;

// parec on one source from construction to destruction: mono Float32 at 16 kHz, with a short
// latency so that sound shows as soon as the server has it.
class SourceRecording {
 public:
  SourceRecording(testsupport::PulseServer& audio, const std::string& source);
  ~SourceRecording();
  SourceRecording(const SourceRecording&) = delete;
  SourceRecording& operator=(const SourceRecording&) = delete;

  // The samples recorded so far.
  std::vector<float> samples();
  // Waits for the first sample above `level` after those recorded so far: when it came in, or
  // nullopt when `guard` ran out (or parec ended) first.
  std::optional<std::chrono::steady_clock::time_point> wait_for_sound(float level, std::chrono::milliseconds guard);
  // Waits until `seconds` more have been recorded and answers them; fewer when `guard` ran out.
  std::vector<float> next(double seconds, std::chrono::milliseconds guard);
  // What parec said on standard error.
  std::string errors() { return parec_.err(); }

 private:
  std::size_t recorded_bytes() { return parec_.out().size() / sizeof(float) * sizeof(float); }
  testsupport::ChildProcess parec_;
};

struct SignalSummary {
  bool finite = true;
  float peak = 0;  // largest magnitude
  double rms = 0;
};
SignalSummary summarize(std::span<const float> samples);

// Bands of 62.5 Hz at 16 kHz: band k is centred on (k + 1/2) * 62.5 Hz, k = 0 .. 127.
inline constexpr std::size_t kBands = 128;
inline constexpr double kBandWidthHz = 62.5;
// Mean power per band over 640-sample Hann frames every 320 samples (16 kHz input).
std::vector<double> band_powers(std::span<const float> samples);
// The fixture voice model's colouring for a reference recording (16 kHz), as a log gain per band
// up to a constant: the reference's mean log spectrum, smoothed over seven bands, with the usual
// speech tilt taken out, halved and clamped to +-1.5 (tools/fixture_models/README.md).
std::vector<double> fixture_voice_response(std::span<const float> reference);
// Pearson's correlation of two equally long series.
double correlation(std::span<const double> a, std::span<const double> b);

// A 16-bit PCM mono WAV file's samples; empty when it is not one.
std::vector<float> read_pcm16_mono(const std::filesystem::path& file);

}  // namespace quavora::app::live_test
