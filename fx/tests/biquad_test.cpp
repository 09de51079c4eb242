#include "biquad.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <vector>

#include "dsp.hpp"
#include "filters.hpp"

namespace quavora::fx {
namespace {

constexpr double kPi = std::numbers::pi;

struct Coefficients {
  double b0, b1, b2, a1, a2;
};

// The analog prototypes taken through the bilinear transform with the corner pre-warped
// (K = tan(ω/2)), written independently of the cookbook forms that the design uses.
Coefficients bilinear_reference(FilterKind kind, double f, double q, double db) {
  const double k = std::tan(kPi * f / 48000.0);
  const double kk = k * k;
  const double a = std::pow(10.0, db / 40.0);
  double n0 = 0, n1 = 0, n2 = 0, d0 = 1, d1 = 0, d2 = 0;
  switch (kind) {
    case FilterKind::lowpass:  // 1 / (s² + s/Q + 1)
      n0 = kk, n1 = 2 * kk, n2 = kk;
      d0 = 1 + k / q + kk, d1 = 2 * (kk - 1), d2 = 1 - k / q + kk;
      break;
    case FilterKind::highpass:  // s² / (s² + s/Q + 1)
      n0 = 1, n1 = -2, n2 = 1;
      d0 = 1 + k / q + kk, d1 = 2 * (kk - 1), d2 = 1 - k / q + kk;
      break;
    case FilterKind::bandpass:  // (s/Q) / (s² + s/Q + 1)
      n0 = k / q, n1 = 0, n2 = -k / q;
      d0 = 1 + k / q + kk, d1 = 2 * (kk - 1), d2 = 1 - k / q + kk;
      break;
    case FilterKind::peak:  // (s² + s·A/Q + 1) / (s² + s/(A·Q) + 1)
      n0 = 1 + k * a / q + kk, n1 = 2 * (kk - 1), n2 = 1 - k * a / q + kk;
      d0 = 1 + k / (a * q) + kk, d1 = 2 * (kk - 1), d2 = 1 - k / (a * q) + kk;
      break;
    case FilterKind::low_shelf: {  // A·(s² + √(2A)·s + A) / (A·s² + √(2A)·s + 1), slope 1
      const double r = std::sqrt(2 * a);
      n0 = a * (1 + r * k + a * kk), n1 = a * (2 * a * kk - 2), n2 = a * (1 - r * k + a * kk);
      d0 = a + r * k + kk, d1 = 2 * kk - 2 * a, d2 = a - r * k + kk;
      break;
    }
    case FilterKind::high_shelf: {  // A·(A·s² + √(2A)·s + 1) / (s² + √(2A)·s + A), slope 1
      const double r = std::sqrt(2 * a);
      n0 = a * (a + r * k + kk), n1 = a * (2 * kk - 2 * a), n2 = a * (a - r * k + kk);
      d0 = 1 + r * k + a * kk, d1 = 2 * a * kk - 2, d2 = 1 - r * k + a * kk;
      break;
    }
  }
  return {n0 / d0, n1 / d0, n2 / d0, d1 / d0, d2 / d0};
}

// |H| of a cascade at f Hz, evaluated in double from the float coefficients.
double magnitude(std::span<const BiquadSection> sections, double f) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / 48000.0);
  const std::complex<double> z2 = z1 * z1;
  std::complex<double> h = 1.0;
  for (const BiquadSection& s : sections) {
    h *= (double(s.b0) + double(s.b1) * z1 + double(s.b2) * z2) / (1.0 + double(s.a1) * z1 + double(s.a2) * z2);
  }
  return std::abs(h);
}

double to_db(double gain) { return 20.0 * std::log10(gain); }

constexpr FilterKind kAllKinds[] = {FilterKind::lowpass, FilterKind::highpass,  FilterKind::bandpass,
                                    FilterKind::peak,    FilterKind::low_shelf, FilterKind::high_shelf};

TEST(BiquadDesign, CoefficientsMatchTheBilinearTransform) {
  struct Case {
    double f, q, db;
  };
  const Case cases[] = {{200, 0.7071, 6}, {1000, 0.7071, -9}, {1000, 4, 12},
                        {3300, 0.3, 3.5}, {9000, 1.5, -20},   {18000, 10, 24}};
  for (const FilterKind kind : kAllKinds) {
    for (const Case& c : cases) {
      const auto sections = design_biquad_cascade(kind, 2, float(c.f), float(c.q), float(c.db));
      ASSERT_EQ(sections.size(), 1u);
      const BiquadSection& s = sections[0];
      const Coefficients want = bilinear_reference(kind, c.f, c.q, c.db);
      const double got[] = {s.b0, s.b1, s.b2, s.a1, s.a2};
      const double expected[] = {want.b0, want.b1, want.b2, want.a1, want.a2};
      for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(got[i], expected[i], 2e-5 * std::max(1.0, std::abs(expected[i])))
            << "kind " << int(kind) << " f " << c.f << " q " << c.q << " db " << c.db << " coefficient " << i;
      }
    }
  }
}

TEST(BiquadDesign, MagnitudeAtTheCorner) {
  constexpr double f = 1000;
  struct Case {
    FilterKind kind;
    unsigned order;
    float q;
    float db;
    double corner_db;  // expected |H| at f
  };
  const Case cases[] = {
      {FilterKind::lowpass, 2, 0.7071f, 0, to_db(0.7071)},
      {FilterKind::lowpass, 2, 4.0f, 0, to_db(4.0)},
      {FilterKind::highpass, 2, 0.7071f, 0, to_db(0.7071)},
      {FilterKind::highpass, 2, 2.0f, 0, to_db(2.0)},
      {FilterKind::lowpass, 4, 9.0f, 0, -3.0103},
      {FilterKind::lowpass, 6, 9.0f, 0, -3.0103},
      {FilterKind::lowpass, 8, 9.0f, 0, -3.0103},
      {FilterKind::highpass, 8, 9.0f, 0, -3.0103},
      {FilterKind::bandpass, 2, 3.0f, 0, 0.0},
      {FilterKind::peak, 2, 2.0f, 9, 9.0},
      {FilterKind::peak, 2, 0.5f, -15, -15.0},
      {FilterKind::low_shelf, 2, 0.7071f, 12, 6.0},
      {FilterKind::high_shelf, 2, 0.7071f, -10, -5.0},
  };
  for (const Case& c : cases) {
    const auto sections = design_biquad_cascade(c.kind, c.order, float(f), c.q, c.db);
    EXPECT_NEAR(to_db(magnitude(sections, f)), c.corner_db, 0.002) << "kind " << int(c.kind) << " order " << c.order;
  }

  // Pass bands and shelf plateaus.
  EXPECT_NEAR(magnitude(design_biquad_cascade(FilterKind::lowpass, 8, 1000, 1, 0), 0), 1.0, 1e-4);
  EXPECT_NEAR(magnitude(design_biquad_cascade(FilterKind::highpass, 8, 1000, 1, 0), 24000), 1.0, 1e-4);
  EXPECT_NEAR(to_db(magnitude(design_biquad_cascade(FilterKind::low_shelf, 2, 1000, 1, 12), 0)), 12.0, 1e-3);
  EXPECT_NEAR(to_db(magnitude(design_biquad_cascade(FilterKind::high_shelf, 2, 1000, 1, -10), 24000)), -10.0, 1e-3);
}

TEST(BiquadDesign, CascadesHaveTheButterworthResponse) {
  // Through the bilinear transform: |H|² = 1 / (1 + (tan(πf/fs) / tan(πfc/fs))^(±2n)).
  constexpr double fc = 1000;
  for (const unsigned order : {2u, 4u, 6u, 8u}) {
    for (const FilterKind kind : {FilterKind::lowpass, FilterKind::highpass}) {
      const auto sections = design_biquad_cascade(kind, order, float(fc), 0.7071f, 0);
      for (const double f : {100.0, 300.0, 700.0, 1000.0, 1400.0, 3000.0, 10000.0}) {
        const double ratio = std::tan(kPi * f / 48000.0) / std::tan(kPi * fc / 48000.0);
        const double power = std::pow(kind == FilterKind::lowpass ? ratio : 1.0 / ratio, 2.0 * order);
        const double want_db = -10.0 * std::log10(1.0 + power);
        EXPECT_NEAR(to_db(magnitude(sections, f)), want_db, 0.01 + 1e-3 * std::abs(want_db))
            << "kind " << int(kind) << " order " << order << " at " << f;
      }
    }
  }
}

void expect_same_sections(std::span<const BiquadSection> got, std::span<const BiquadSection> want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].b0, want[i].b0) << "section " << i;
    EXPECT_EQ(got[i].b1, want[i].b1) << "section " << i;
    EXPECT_EQ(got[i].b2, want[i].b2) << "section " << i;
    EXPECT_EQ(got[i].a1, want[i].a1) << "section " << i;
    EXPECT_EQ(got[i].a2, want[i].a2) << "section " << i;
  }
}

std::vector<BiquadSection> single_sections(FilterKind kind, float f, std::initializer_list<float> qs) {
  std::vector<BiquadSection> out;
  for (const float q : qs) out.push_back(design_biquad_cascade(kind, 2, f, q, 0)[0]);
  return out;
}

TEST(BiquadDesign, ButterworthQTablesForLowpassAndHighpass) {
  for (const FilterKind kind : {FilterKind::lowpass, FilterKind::highpass}) {
    SCOPED_TRACE(int(kind));
    expect_same_sections(design_biquad_cascade(kind, 4, 1000, 5, 0), single_sections(kind, 1000, {0.5412f, 1.3066f}));
    expect_same_sections(design_biquad_cascade(kind, 6, 1000, 5, 0),
                         single_sections(kind, 1000, {0.5176f, 0.7071f, 1.9319f}));
    expect_same_sections(design_biquad_cascade(kind, 8, 1000, 5, 0),
                         single_sections(kind, 1000, {0.5098f, 0.6013f, 0.9f, 2.5629f}));
    for (const unsigned order : {0u, 1u, 2u, 3u, 5u, 7u, 9u}) {
      SCOPED_TRACE(order);
      expect_same_sections(design_biquad_cascade(kind, order, 1000, 5, 0), single_sections(kind, 1000, {5.0f}));
    }
  }
  for (const FilterKind kind :
       {FilterKind::bandpass, FilterKind::peak, FilterKind::low_shelf, FilterKind::high_shelf}) {
    for (const unsigned order : {4u, 8u}) {
      EXPECT_EQ(design_biquad_cascade(kind, order, 1000, 5, 6).size(), 1u) << int(kind) << " order " << order;
    }
  }
}

TEST(BiquadDesign, ClampsFrequencyAndQ) {
  for (const FilterKind kind : kAllKinds) {
    SCOPED_TRACE(int(kind));
    expect_same_sections(design_biquad_cascade(kind, 2, 5, 1, 6), design_biquad_cascade(kind, 2, 10, 1, 6));
    expect_same_sections(design_biquad_cascade(kind, 2, 30000, 1, 6), design_biquad_cascade(kind, 2, 23520, 1, 6));
    expect_same_sections(design_biquad_cascade(kind, 2, 1000, 0.01f, 6),
                         design_biquad_cascade(kind, 2, 1000, 0.05f, 6));
  }
  // Shelves do not use q.
  expect_same_sections(design_biquad_cascade(FilterKind::low_shelf, 2, 1000, 0.3f, 6),
                       design_biquad_cascade(FilterKind::low_shelf, 2, 1000, 9.0f, 6));
}

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
  Xorshift32 rng(seed);
  std::vector<float> out(n);
  for (float& x : out) x = 0.5f * rng.next();
  return out;
}

TEST(FilterBlock, RunsEachSampleThroughEverySectionInOrder) {
  // Reference: direct form I per section in double, section after section.
  const auto input = noise(3000, 42);
  for (const auto& [kind, order] : {std::pair{FilterKind::lowpass, 8u}, std::pair{FilterKind::highpass, 4u},
                                    std::pair{FilterKind::peak, 2u}, std::pair{FilterKind::high_shelf, 2u}}) {
    const auto sections = design_biquad_cascade(kind, order, 1500, 2, 6);
    std::vector<double> want(input.begin(), input.end());
    for (const BiquadSection& s : sections) {
      double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
      for (double& v : want) {
        const double y = s.b0 * v + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
        x2 = x1, x1 = v, y2 = y1, y1 = y, v = y;
      }
    }

    const auto block = make_filter(kind, order, 1500, 2, 6);
    std::vector<float> got = input;
    // Uneven calls, an empty one among them: state carries over.
    std::span<float> rest(got);
    for (const std::size_t n : {1u, 0u, 511u, 2048u, 440u}) {
      block->process(rest.first(n));
      rest = rest.subspan(n);
    }
    ASSERT_TRUE(rest.empty());
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i], want[i], 2e-5) << "kind " << int(kind) << " at " << i;
  }
}

TEST(FilterBlock, PeakAtZeroDbPassesTheSignalUnchanged) {
  const auto input = noise(4096, 7);
  std::vector<float> out = input;
  make_filter(FilterKind::peak, 2, 2500, 3, 0)->process(out);
  EXPECT_EQ(out, input);
}

}  // namespace
}  // namespace quavora::fx
