// Frequency response of the sinc resampler measured with FFTs (passband flatness, stop-band
// and image rejection) and its independence from how the input is split into blocks.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <type_traits>
#include <vector>

#include "dsp/sinc_resampler.hpp"

namespace quavora::engine::dsp_quality_test {
namespace {

struct Rates {
  std::uint64_t in;
  std::uint64_t out;
};

constexpr double kAmplitude = 0.5;
// The analysed block is a quarter second of output, so bins are 4 Hz apart and a tone on a
// multiple of 4 Hz completes whole cycles in it: no window, no leakage.
constexpr int kBinHz = 4;

double to_db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-30)); }

std::vector<float> sine(std::size_t n, double freq, double rate) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(
        kAmplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
  }
  return x;
}

// Amplitude of each bin of a real block: a whole-cycle sine of amplitude a reads a at its bin.
std::vector<double> amplitude_spectrum(std::span<const float> x) {
  const int n = static_cast<int>(x.size());
  const int bins = n / 2 + 1;
  std::vector<float> in(x.begin(), x.end());
  const std::unique_ptr<fftwf_complex, decltype(&fftwf_free)> out(fftwf_alloc_complex(static_cast<std::size_t>(bins)),
                                                                  &fftwf_free);
  const std::unique_ptr<std::remove_pointer_t<fftwf_plan>, decltype(&fftwf_destroy_plan)> plan(
      fftwf_plan_dft_r2c_1d(n, in.data(), out.get(), FFTW_ESTIMATE), &fftwf_destroy_plan);
  if (!plan) {
    ADD_FAILURE() << "no FFT plan for " << n << " points";
    return {};
  }
  fftwf_execute(plan.get());
  std::vector<double> amplitude(static_cast<std::size_t>(bins));
  for (int k = 0; k < bins; ++k) {
    const bool edge = k == 0 || 2 * k == n;
    amplitude[static_cast<std::size_t>(k)] =
        std::hypot(out.get()[k][0], out.get()[k][1]) * (edge ? 1.0 : 2.0) / n;
  }
  return amplitude;
}

// Resamples a tone of `freq` Hz and returns the spectrum of a quarter second of output taken
// past the zero priming, relative to the input amplitude. Bin k is k * kBinHz Hz.
std::vector<double> tone_response(Rates rates, int freq) {
  EXPECT_EQ(freq % kBinHz, 0) << "tone off the bin grid";
  SincResampler r(rates.in, rates.out);
  const std::size_t n = static_cast<std::size_t>(rates.out) / kBinHz;
  const auto half_width = static_cast<double>(r.half_width());
  const auto skip = static_cast<std::size_t>(std::ceil(half_width / r.ratio())) + 1;
  const auto length = static_cast<std::size_t>(std::ceil(static_cast<double>(skip + n) * r.ratio() + half_width)) + 1;
  const auto y = r.push(sine(length, freq, static_cast<double>(rates.in)));
  if (y.size() < skip + n) {
    ADD_FAILURE() << "only " << y.size() << " outputs";
    return {};
  }
  auto spectrum = amplitude_spectrum(std::span(y).subspan(skip, n));
  for (double& a : spectrum) {
    a /= kAmplitude;
  }
  return spectrum;
}

std::vector<int> tones(int first, int last, int step) {
  std::vector<int> out;
  for (int f = first; f <= last; f += step) {
    out.push_back(f);
  }
  return out;
}

// Measured: up to 6 kHz the gain stays within 1.8e-4 of unity (0.0015 dB) and nothing else
// rises above -128 dB below the lower Nyquist. 6 kHz is 0.75 of the 16 kHz Nyquist; the
// roll-off starts near 6.3 kHz.
TEST(SincResamplerQuality, PassbandTonesKeepTheirAmplitudeAndAddNothing) {
  constexpr double kGainTolerance = 1e-3;  // about 0.009 dB
  constexpr double kSpurDb = -100.0;
  for (const Rates rates : {Rates{48000, 16000}, Rates{44100, 16000}, Rates{16000, 48000}}) {
    const auto lower_nyquist_bin = static_cast<std::size_t>(std::min(rates.in, rates.out) / 2 / kBinHz);
    for (const int freq : tones(100, 6000, 100)) {
      SCOPED_TRACE(testing::Message() << rates.in << " -> " << rates.out << " at " << freq << " Hz");
      const auto spectrum = tone_response(rates, freq);
      ASSERT_GT(spectrum.size(), lower_nyquist_bin);
      const auto tone_bin = static_cast<std::size_t>(freq / kBinHz);
      EXPECT_NEAR(spectrum[tone_bin], 1.0, kGainTolerance);
      double spur = 0.0;
      for (std::size_t k = 0; k < lower_nyquist_bin; ++k) {
        if (k != tone_bin) {
          spur = std::max(spur, spectrum[k]);
        }
      }
      EXPECT_LT(to_db(spur), kSpurDb);
    }
  }
}

// Downsampling: a tone the output cannot hold must not alias back in. Upsampling: a tone's
// images above the input Nyquist must not appear. The transition band runs from about 6.3 kHz
// to 8.9 kHz; measured worst case past it is -75.3 dB (9368 Hz at 48 kHz in, 9396 Hz at
// 44.1 kHz in) and -75.4 dB for the images of a 6.7 kHz tone at 16 kHz in.
TEST(SincResamplerQuality, StopBandIsAttenuatedBy70Db) {
  constexpr double kRejectionDb = 70.0;
  struct Case {
    Rates rates;
    std::vector<int> tones;
    int unwanted_from_hz;  // bins from here up must stay below the limit
  };
  const Case cases[] = {
      {{48000, 16000}, tones(9000, 23900, 100), 0},
      {{44100, 16000}, tones(9000, 22000, 100), 0},
      {{16000, 48000}, tones(100, 7000, 100), 8000},
  };
  for (const auto& c : cases) {
    for (const int freq : c.tones) {
      SCOPED_TRACE(testing::Message() << c.rates.in << " -> " << c.rates.out << " at " << freq << " Hz");
      const auto spectrum = tone_response(c.rates, freq);
      ASSERT_FALSE(spectrum.empty());
      const auto from = spectrum.begin() + c.unwanted_from_hz / kBinHz;
      EXPECT_LT(to_db(*std::max_element(from, spectrum.end())), -kRejectionDb);
    }
  }
}

// Many small pushes, empty ones included, each of which rebases the read position. Exact
// ratios must reproduce one push bit for bit; for the others the one-shot position drifts in
// its last bits, so values agree to rounding and the split stream may end one output apart
// (see BlockSplitsMatchOneShot).
TEST(SincResamplerQuality, RandomSmallBlocksMatchOneBlock) {
  struct Case {
    Rates rates;
    bool exact_ratio;
  };
  const Case cases[] = {
      {{48000, 16000}, true},  {{32000, 16000}, true},   {{8000, 16000}, true},
      {{44100, 16000}, false}, {{16000, 48000}, false}, {{44100, 48000}, false},
  };
  std::vector<float> signal(24000);
  std::mt19937 noise(99);
  for (float& v : signal) {
    v = static_cast<float>(noise()) / 4294967296.0f - 0.5f;
  }
  for (const auto& c : cases) {
    SincResampler whole(c.rates.in, c.rates.out);
    const auto expected = whole.push(signal);
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << c.rates.in << " -> " << c.rates.out << " seed " << seed);
      std::mt19937 rng(seed);
      SincResampler split(c.rates.in, c.rates.out);
      std::vector<float> got;
      for (std::size_t pos = 0; pos < signal.size();) {
        const std::size_t n = std::min<std::size_t>(rng() % 65, signal.size() - pos);
        split.push_into(std::span(signal).subspan(pos, n), got);
        pos += n;
      }
      if (c.exact_ratio) {
        EXPECT_EQ(got, expected);
        continue;
      }
      const std::size_t common = std::min(got.size(), expected.size());
      EXPECT_LE(std::max(got.size(), expected.size()) - common, 1u);
      EXPECT_GT(common, signal.size() / 3);
      for (std::size_t k = 0; k < common; ++k) {
        ASSERT_NEAR(got[k], expected[k], 1e-5) << "k=" << k;
      }
    }
  }
}

}  // namespace
}  // namespace quavora::engine::dsp_quality_test
