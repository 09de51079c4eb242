#include "audio_probe.hpp"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <numeric>
#include <thread>

namespace quavora::app::live_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSpectrumFrame = 640;
constexpr std::size_t kSpectrumHop = 320;
constexpr auto kSoundPoll = 2ms;

std::vector<float> floats_of(const std::string& bytes, std::size_t from_sample, std::size_t to_sample) {
  std::vector<float> out(to_sample > from_sample ? to_sample - from_sample : 0);
  std::memcpy(out.data(), bytes.data() + from_sample * sizeof(float), out.size() * sizeof(float));
  return out;
}

// Per frame: |X(f_k)|^2 of the Hann-windowed frame at each band's centre frequency.
template <typename PerFrame>
void for_each_frame_spectrum(std::span<const float> samples, PerFrame&& per_frame) {
  std::vector<double> window(kSpectrumFrame);
  for (std::size_t n = 0; n < kSpectrumFrame; ++n) window[n] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / kSpectrumFrame);
  // The bands' complex exponentials over one frame, computed once.
  std::vector<double> cosines(kBands * kSpectrumFrame), sines(kBands * kSpectrumFrame);
  for (std::size_t k = 0; k < kBands; ++k) {
    const double step = 2 * std::numbers::pi * (k + 0.5) * kBandWidthHz / kProbeRate;
    for (std::size_t n = 0; n < kSpectrumFrame; ++n) {
      cosines[k * kSpectrumFrame + n] = std::cos(step * n) * window[n];
      sines[k * kSpectrumFrame + n] = std::sin(step * n) * window[n];
    }
  }
  std::vector<double> power(kBands);
  for (std::size_t start = 0; start + kSpectrumFrame <= samples.size(); start += kSpectrumHop) {
    for (std::size_t k = 0; k < kBands; ++k) {
      double re = 0, im = 0;
      for (std::size_t n = 0; n < kSpectrumFrame; ++n) {
        re += samples[start + n] * cosines[k * kSpectrumFrame + n];
        im += samples[start + n] * sines[k * kSpectrumFrame + n];
      }
      power[k] = re * re + im * im;
    }
    per_frame(power);
  }
}

}  // namespace

SourceRecording::SourceRecording(testsupport::PulseServer& audio, const std::string& source)
    : parec_(audio.client("parec", {"--device=" + source, "--raw", "--format=float32le", "--channels=1",
                                    "--rate=" + std::to_string(kProbeRate), "--latency-msec=20"})) {}

SourceRecording::~SourceRecording() {
  parec_.send_signal(SIGTERM);
  if (!parec_.wait(5s)) {
    parec_.send_signal(SIGKILL);
    parec_.wait(5s);
  }
}

std::vector<float> SourceRecording::samples() {
  const std::string bytes = parec_.out();
  return floats_of(bytes, 0, bytes.size() / sizeof(float));
}

std::optional<Clock::time_point> SourceRecording::wait_for_sound(float level, std::chrono::milliseconds guard) {
  std::size_t seen = recorded_bytes() / sizeof(float);
  const auto deadline = Clock::now() + guard;
  while (Clock::now() < deadline && parec_.running()) {
    const std::string bytes = parec_.out();
    const std::size_t now_recorded = bytes.size() / sizeof(float);
    const auto arrived = Clock::now();
    for (const float sample : floats_of(bytes, seen, now_recorded)) {
      if (!(std::fabs(sample) <= level)) return arrived;  // NaN counts as sound
    }
    seen = now_recorded;
    std::this_thread::sleep_for(kSoundPoll);
  }
  return std::nullopt;
}

std::vector<float> SourceRecording::next(double seconds, std::chrono::milliseconds guard) {
  const std::size_t from = recorded_bytes() / sizeof(float);
  const std::size_t to = from + static_cast<std::size_t>(seconds * kProbeRate);
  const auto deadline = Clock::now() + guard;
  while (Clock::now() < deadline && parec_.running() && recorded_bytes() / sizeof(float) < to) {
    std::this_thread::sleep_for(20ms);
  }
  const std::string bytes = parec_.out();
  return floats_of(bytes, from, std::min(to, bytes.size() / sizeof(float)));
}

SignalSummary summarize(std::span<const float> samples) {
  SignalSummary summary;
  double sum = 0;
  for (const float sample : samples) {
    if (!std::isfinite(sample)) {
      summary.finite = false;
      continue;
    }
    summary.peak = std::max(summary.peak, std::fabs(sample));
    sum += static_cast<double>(sample) * sample;
  }
  summary.rms = samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
  return summary;
}

std::vector<double> band_powers(std::span<const float> samples) {
  std::vector<double> mean(kBands, 0.0);
  std::size_t frames = 0;
  for_each_frame_spectrum(samples, [&](const std::vector<double>& power) {
    for (std::size_t k = 0; k < kBands; ++k) mean[k] += power[k];
    ++frames;
  });
  for (double& value : mean) value /= std::max<std::size_t>(frames, 1);
  return mean;
}

std::vector<double> fixture_voice_response(std::span<const float> reference) {
  // The reference model pads its input with half a frame of silence on each side.
  std::vector<float> padded(kSpectrumHop, 0.0f);
  padded.insert(padded.end(), reference.begin(), reference.end());
  padded.insert(padded.end(), kSpectrumHop, 0.0f);
  std::vector<double> mean_log(kBands, 0.0);
  std::size_t frames = 0;
  for_each_frame_spectrum(padded, [&](const std::vector<double>& power) {
    for (std::size_t k = 0; k < kBands; ++k) mean_log[k] += std::log(power[k] + 1e-8);
    ++frames;
  });
  for (double& value : mean_log) value /= std::max<std::size_t>(frames, 1);
  std::vector<double> response(kBands);
  for (std::size_t k = 0; k < kBands; ++k) {
    double sum = 0, weights = 0;
    for (int d = -3; d <= 3; ++d) {
      const auto band = static_cast<std::ptrdiff_t>(k) + d;
      if (band < 0 || band >= static_cast<std::ptrdiff_t>(kBands)) continue;
      sum += (4 - std::abs(d)) * mean_log[static_cast<std::size_t>(band)];
      weights += 4 - std::abs(d);
    }
    const double hz = (k + 0.5) * kBandWidthHz;
    response[k] = sum / weights + std::log(1 + (hz / 500) * (hz / 500));
  }
  const double mean = std::accumulate(response.begin(), response.end(), 0.0) / kBands;
  for (double& value : response) value = std::clamp((value - mean) / 2, -1.5, 1.5);
  return response;
}

double correlation(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n < 2) return 0;
  const double mean_a = std::accumulate(a.begin(), a.begin() + n, 0.0) / n;
  const double mean_b = std::accumulate(b.begin(), b.begin() + n, 0.0) / n;
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ab += (a[i] - mean_a) * (b[i] - mean_b);
    aa += (a[i] - mean_a) * (a[i] - mean_a);
    bb += (b[i] - mean_b) * (b[i] - mean_b);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

std::vector<float> read_pcm16_mono(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char riff[12];
  if (!in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return {};
  bool pcm16_mono = false;
  for (char head[8]; in.read(head, 8);) {
    std::uint32_t size = 0;
    std::memcpy(&size, head + 4, 4);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      std::string format(size, '\0');
      if (size < 16 || !in.read(format.data(), size)) return {};
      std::uint16_t tag = 0, channels = 0, bits = 0;
      std::memcpy(&tag, format.data(), 2);
      std::memcpy(&channels, format.data() + 2, 2);
      std::memcpy(&bits, format.data() + 14, 2);
      pcm16_mono = tag == 1 && channels == 1 && bits == 16;
    } else if (std::memcmp(head, "data", 4) == 0) {
      if (!pcm16_mono) return {};
      std::vector<std::int16_t> pcm(size / 2);
      in.read(reinterpret_cast<char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
      std::vector<float> samples(pcm.size());
      std::transform(pcm.begin(), pcm.end(), samples.begin(), [](std::int16_t v) { return v / 32768.0f; });
      return samples;
    } else {
      in.seekg(size + (size & 1), std::ios::cur);
    }
  }
  return {};
}

}  // namespace quavora::app::live_test
