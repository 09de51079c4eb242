// Synthetic voices for demos and tests: a glottal-pulse source through three formant resonators.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

#include "quavora/tools/fixture_models.hpp"

namespace quavora::tools {
namespace {

constexpr double kRate = 16'000.0;
constexpr double kPi = std::numbers::pi;

// A small deterministic generator, the same on every platform.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
  // Uniform in [0, 1).
  double uniform() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<double>(state_ >> 8) / 16777216.0;
  }
  double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }

 private:
  std::uint32_t state_;
};

// Formant frequencies (Hz) of five vowels of an adult voice.
constexpr std::array<std::array<double, 3>, 5> kVowels = {{
    {730, 1090, 2440},  // a
    {270, 2290, 3010},  // i
    {300, 870, 2240},   // u
    {530, 1840, 2480},  // e
    {570, 840, 2410},   // o
}};
constexpr std::array<double, 3> kBandwidths = {90, 110, 170};

// Rosenberg glottal flow over one period, phase in [0, 1).
double glottal_flow(double phase) {
  constexpr double open = 0.4, closing = 0.16;
  if (phase < open) return 0.5 * (1 - std::cos(kPi * phase / open));
  if (phase < open + closing) return std::cos(kPi * (phase - open) / (2 * closing));
  return 0.0;
}

struct Syllable {
  std::size_t start = 0, length = 0;
  std::size_t vowel = 0;
};

std::vector<Syllable> plan(std::size_t total, Noise& noise) {
  std::vector<Syllable> syllables;
  std::size_t at = static_cast<std::size_t>(0.25 * kRate);
  int until_pause = 5;
  while (true) {
    auto length = static_cast<std::size_t>(noise.between(0.16, 0.26) * kRate);
    if (at + length >= total) break;
    syllables.push_back({at, length, static_cast<std::size_t>(noise.uniform() * kVowels.size()) % kVowels.size()});
    at += length + static_cast<std::size_t>(noise.between(0.04, 0.09) * kRate);
    if (--until_pause == 0) {
      at += static_cast<std::size_t>(noise.between(0.3, 0.5) * kRate);
      until_pause = 5 + static_cast<int>(noise.uniform() * 3);
    }
  }
  return syllables;
}

}  // namespace

std::vector<float> synthesize_voice(const VoiceSettings& settings) {
  const auto total = static_cast<std::size_t>(std::max(0.0, settings.seconds) * kRate);
  Noise noise(settings.seed);
  const auto syllables = plan(total, noise);

  // Amplitude envelope and target vowel per sample.
  std::vector<double> envelope(total, 0.0);
  std::vector<std::size_t> vowel(total, 0);
  constexpr double attack = 0.03 * kRate, release = 0.05 * kRate;
  std::size_t next = 0;
  for (std::size_t n = 0; n < total; ++n) {
    while (next < syllables.size() && n >= syllables[next].start + syllables[next].length) ++next;
    if (next < syllables.size()) vowel[n] = syllables[next].vowel;
    if (next < syllables.size() && n >= syllables[next].start) {
      double t = static_cast<double>(n - syllables[next].start);
      double rest = static_cast<double>(syllables[next].length) - t;
      double a = t < attack ? 0.5 * (1 - std::cos(kPi * t / attack)) : 1.0;
      double r = rest < release ? 0.5 * (1 - std::cos(kPi * rest / release)) : 1.0;
      envelope[n] = a * r;
    }
  }

  std::vector<double> out(total);
  std::array<double, 3> formant = kVowels[vowel.empty() ? 0 : vowel[0]];
  std::array<std::array<double, 2>, 3> state{};
  double phase = 0, flow_before = 0;
  const double glide = 1 - std::exp(-1.0 / (0.02 * kRate));
  for (std::size_t n = 0; n < total; ++n) {
    const double t = static_cast<double>(n) / kRate;
    const double f0 = settings.f0_hz * (1 + 0.06 * std::sin(2 * kPi * 0.45 * t) + 0.012 * std::sin(2 * kPi * 5.2 * t));
    phase += f0 / kRate;
    phase -= std::floor(phase);
    const double flow = glottal_flow(phase);
    double x = (flow - flow_before) * envelope[n] * 8.0 + noise.between(-1, 1) * 0.03 * envelope[n];
    flow_before = flow;
    for (std::size_t i = 0; i < 3; ++i) {
      formant[i] += (kVowels[vowel[n]][i] * settings.formant_scale - formant[i]) * glide;
      const double c = -std::exp(-2 * kPi * kBandwidths[i] / kRate);
      const double b = 2 * std::exp(-kPi * kBandwidths[i] / kRate) * std::cos(2 * kPi * formant[i] / kRate);
      const double y = (1 - b - c) * x + b * state[i][0] + c * state[i][1];
      state[i][1] = state[i][0];
      state[i][0] = y;
      x = y;
    }
    out[n] = x;
  }
  double peak = 0;
  for (double v : out) peak = std::max(peak, std::abs(v));
  const double scale = peak > 0 ? settings.peak / peak : 0.0;
  std::vector<float> samples(total);
  // A faint noise floor, as a room has.
  for (std::size_t n = 0; n < total; ++n) samples[n] = static_cast<float>(out[n] * scale + noise.between(-1, 1) * 5e-4);
  return samples;
}

std::expected<void, std::string> write_wav(const std::filesystem::path& path, std::span<const float> samples,
                                           std::uint32_t sample_rate) {
  std::string bytes;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xffu));
  };
  auto u16 = [&](std::uint32_t v) {
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xffu));
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  bytes += "RIFF";
  u32(36 + data);
  bytes += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(sample_rate);
  u32(sample_rate * 2);
  u16(2);
  u16(16);
  bytes += "data";
  u32(data);
  for (float s : samples) {
    double v = std::isfinite(s) ? std::clamp(static_cast<double>(s), -1.0, 1.0) : 0.0;
    auto q = static_cast<std::int16_t>(std::lround(v * 32767.0));
    u16(static_cast<std::uint16_t>(q));
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out.good()) return std::unexpected("could not write " + path.string() + ": " + std::strerror(errno));
  return {};
}

std::expected<DemoWavs, std::string> write_demo_wavs(const std::filesystem::path& directory) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return std::unexpected("could not create " + directory.string() + ": " + ec.message());
  DemoWavs wavs{directory / "reference.wav", directory / "input.wav"};
  auto reference = synthesize_voice({.seconds = 7.0, .f0_hz = 210.0, .formant_scale = 1.15, .seed = 1});
  if (auto ok = write_wav(wavs.reference, reference); !ok) return std::unexpected(ok.error());
  auto input = synthesize_voice({.seconds = 8.0, .f0_hz = 115.0, .formant_scale = 1.0, .seed = 2});
  if (auto ok = write_wav(wavs.input, input); !ok) return std::unexpected(ok.error());
  return wavs;
}

}  // namespace quavora::tools
