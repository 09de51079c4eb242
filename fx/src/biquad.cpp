#include "biquad.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>

#include "dsp.hpp"

namespace quavora::fx {
namespace {

constexpr std::array<float, 2> kButterworth4{0.5412f, 1.3066f};
constexpr std::array<float, 3> kButterworth6{0.5176f, 0.7071f, 1.9319f};
constexpr std::array<float, 4> kButterworth8{0.5098f, 0.6013f, 0.9f, 2.5629f};

std::span<const float> butterworth_q(FilterKind kind, unsigned order) {
  if (kind != FilterKind::lowpass && kind != FilterKind::highpass) return {};
  switch (order) {
    case 4:
      return kButterworth4;
    case 6:
      return kButterworth6;
    case 8:
      return kButterworth8;
    default:
      return {};
  }
}

struct Trig {
  float sin_w;
  float cos_w;
  float a;  // 10^(gain_db/40)
};

BiquadSection design_section(FilterKind kind, const Trig& t, float q) {
  const float sn = t.sin_w;
  const float cs = t.cos_w;
  const float a = t.a;
  const float alpha = sn / (2.0f * std::max(q, 0.05f));
  const float beta = sn / 2.0f * std::numbers::sqrt2_v<float>;
  const float root_a = std::sqrt(a);
  float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a0 = 1.0f, a1 = 0.0f, a2 = 0.0f;
  switch (kind) {
    case FilterKind::lowpass:
      b0 = (1.0f - cs) / 2.0f;
      b1 = 1.0f - cs;
      b2 = (1.0f - cs) / 2.0f;
      a0 = 1.0f + alpha;
      a1 = -2.0f * cs;
      a2 = 1.0f - alpha;
      break;
    case FilterKind::highpass:
      b0 = (1.0f + cs) / 2.0f;
      b1 = -(1.0f + cs);
      b2 = (1.0f + cs) / 2.0f;
      a0 = 1.0f + alpha;
      a1 = -2.0f * cs;
      a2 = 1.0f - alpha;
      break;
    case FilterKind::bandpass:
      b0 = alpha;
      b1 = 0.0f;
      b2 = -alpha;
      a0 = 1.0f + alpha;
      a1 = -2.0f * cs;
      a2 = 1.0f - alpha;
      break;
    case FilterKind::peak:
      b0 = 1.0f + alpha * a;
      b1 = -2.0f * cs;
      b2 = 1.0f - alpha * a;
      a0 = 1.0f + alpha / a;
      a1 = -2.0f * cs;
      a2 = 1.0f - alpha / a;
      break;
    case FilterKind::low_shelf:
      b0 = a * ((a + 1.0f) - (a - 1.0f) * cs + 2.0f * root_a * beta);
      b1 = 2.0f * a * ((a - 1.0f) - (a + 1.0f) * cs);
      b2 = a * ((a + 1.0f) - (a - 1.0f) * cs - 2.0f * root_a * beta);
      a0 = (a + 1.0f) + (a - 1.0f) * cs + 2.0f * root_a * beta;
      a1 = -2.0f * ((a - 1.0f) + (a + 1.0f) * cs);
      a2 = (a + 1.0f) + (a - 1.0f) * cs - 2.0f * root_a * beta;
      break;
    case FilterKind::high_shelf:
      b0 = a * ((a + 1.0f) + (a - 1.0f) * cs + 2.0f * root_a * beta);
      b1 = -2.0f * a * ((a - 1.0f) + (a + 1.0f) * cs);
      b2 = a * ((a + 1.0f) + (a - 1.0f) * cs - 2.0f * root_a * beta);
      a0 = (a + 1.0f) - (a - 1.0f) * cs + 2.0f * root_a * beta;
      a1 = 2.0f * ((a - 1.0f) - (a + 1.0f) * cs);
      a2 = (a + 1.0f) - (a - 1.0f) * cs - 2.0f * root_a * beta;
      break;
  }
  return BiquadSection{.b0 = b0 / a0, .b1 = b1 / a0, .b2 = b2 / a0, .a1 = a1 / a0, .a2 = a2 / a0};
}

}  // namespace

std::vector<BiquadSection> design_biquad_cascade(FilterKind kind, unsigned order, float frequency_hz, float q,
                                                 float gain_db) {
  const float f = std::clamp(frequency_hz, 10.0f, 23520.0f);
  const float w = 2.0f * std::numbers::pi_v<float> * f / kSampleRate;
  const Trig trig{.sin_w = std::sin(w), .cos_w = std::cos(w), .a = std::pow(10.0f, gain_db / 40.0f)};

  std::vector<BiquadSection> sections;
  const std::span<const float> butterworth = butterworth_q(kind, order);
  if (butterworth.empty()) {
    sections.push_back(design_section(kind, trig, q));
  } else {
    for (const float section_q : butterworth) sections.push_back(design_section(kind, trig, section_q));
  }
  return sections;
}

}  // namespace quavora::fx
