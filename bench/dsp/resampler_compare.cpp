// The engine's sinc resampler next to libsoxr (HQ) and libsamplerate (best and fastest sinc):
// streaming speed on the same 10 s input in 10 ms blocks, and how far each keeps out what
// must not reach the output, measured with FFTs. Prints a table; nothing is asserted.
//
// Rejection is the worst level, relative to the tone, of content that belongs outside the
// lower of the two rates' bands: for downsampling the alias of a tone above the output
// Nyquist, for upsampling the images of a tone above the input Nyquist. It is reported from
// 1.125 x Nyquist up (9 kHz here) and, separately, between Nyquist and that.
#include <fftw3.h>
#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "dsp/sinc_resampler.hpp"

namespace {

using quavora::engine::SincResampler;

// Appends to `out` every output that `in` makes available.
using Process = std::function<void(std::span<const float> in, std::vector<float>& out)>;

struct Method {
  const char* name;
  std::function<Process(int in_rate, int out_rate)> make;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "resampler_compare: %s\n", what.c_str());
  std::exit(1);
}

Process make_engine(int in_rate, int out_rate) {
  auto r = std::make_shared<SincResampler>(static_cast<std::uint64_t>(in_rate), static_cast<std::uint64_t>(out_rate));
  return [r](std::span<const float> in, std::vector<float>& out) { r->push_into(in, out); };
}

Process make_soxr(int in_rate, int out_rate) {
  // Null settings take soxr's defaults: interleaved float in and out, SOXR_HQ, one thread.
  soxr_error_t error = nullptr;
  soxr_t raw = soxr_create(in_rate, out_rate, 1, &error, nullptr, nullptr, nullptr);
  if (error != nullptr) die(std::string("soxr_create: ") + error);
  std::shared_ptr<std::remove_pointer_t<soxr_t>> s(raw, &soxr_delete);
  auto scratch = std::make_shared<std::vector<float>>(8192);
  return [s, scratch](std::span<const float> in, std::vector<float>& out) {
    std::size_t used = 0;
    for (;;) {
      std::size_t taken = 0;
      std::size_t made = 0;
      const soxr_error_t e = soxr_process(s.get(), in.data() + used, in.size() - used, &taken, scratch->data(),
                                          scratch->size(), &made);
      if (e != nullptr) die(std::string("soxr_process: ") + e);
      used += taken;
      out.insert(out.end(), scratch->begin(), scratch->begin() + static_cast<std::ptrdiff_t>(made));
      if (used == in.size() && made < scratch->size()) return;
    }
  };
}

Process make_libsamplerate(int type, int in_rate, int out_rate) {
  int error = 0;
  SRC_STATE* raw = src_new(type, 1, &error);
  if (raw == nullptr) die(std::string("src_new: ") + src_strerror(error));
  std::shared_ptr<SRC_STATE> s(raw, &src_delete);
  auto scratch = std::make_shared<std::vector<float>>(8192);
  const double ratio = static_cast<double>(out_rate) / in_rate;
  return [s, scratch, ratio](std::span<const float> in, std::vector<float>& out) {
    std::size_t used = 0;
    for (;;) {
      SRC_DATA d{};
      d.data_in = in.data() + used;
      d.input_frames = static_cast<long>(in.size() - used);
      d.data_out = scratch->data();
      d.output_frames = static_cast<long>(scratch->size());
      d.src_ratio = ratio;
      if (const int e = src_process(s.get(), &d); e != 0) die(std::string("src_process: ") + src_strerror(e));
      used += static_cast<std::size_t>(d.input_frames_used);
      out.insert(out.end(), scratch->begin(), scratch->begin() + d.output_frames_gen);
      if (used == in.size() && d.output_frames_gen < d.output_frames) return;
    }
  };
}

const Method kMethods[] = {
    {"engine sinc", make_engine},
    {"soxr HQ", make_soxr},
    {"src best", [](int i, int o) { return make_libsamplerate(SRC_SINC_BEST_QUALITY, i, o); }},
    {"src fastest", [](int i, int o) { return make_libsamplerate(SRC_SINC_FASTEST, i, o); }},
};

// Feeds `x` in blocks of `block` samples.
std::vector<float> run(const Process& process, std::span<const float> x, std::size_t block) {
  std::vector<float> out;
  out.reserve(x.size() * 3 + 1024);
  for (std::size_t pos = 0; pos < x.size(); pos += block) {
    process(x.subspan(pos, std::min(block, x.size() - pos)), out);
  }
  return out;
}

// Best of five passes over ten seconds of noise, in input samples per second.
double throughput(const Method& m, int in_rate, int out_rate) {
  std::vector<float> x(static_cast<std::size_t>(in_rate) * 10);
  std::uint32_t seed = 12345;
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  const std::size_t block = static_cast<std::size_t>(in_rate) / 100;
  double best = 1e300;
  for (int pass = 0; pass < 5; ++pass) {
    const Process p = m.make(in_rate, out_rate);
    const auto start = std::chrono::steady_clock::now();
    const auto y = run(p, x, block);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (y.size() < x.size() * static_cast<std::size_t>(out_rate) / static_cast<std::size_t>(in_rate) / 2) {
      die(std::string(m.name) + " produced too little output");
    }
    best = std::min(best, took.count());
  }
  return static_cast<double>(x.size()) / best;
}

// Amplitude of each 4 Hz bin of a quarter second of output, taken after a quarter second so
// every method's delay and start-up have passed; tones on multiples of 4 Hz need no window.
std::vector<double> tone_spectrum(const Method& m, int in_rate, int out_rate, int freq) {
  constexpr double kAmplitude = 0.5;
  const auto n = static_cast<std::size_t>(out_rate / 4);
  std::vector<float> x(static_cast<std::size_t>(in_rate) * 3 / 4);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(kAmplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / in_rate));
  }
  const auto y = run(m.make(in_rate, out_rate), x, static_cast<std::size_t>(in_rate) / 100);
  if (y.size() < 2 * n) die(std::string(m.name) + " produced too little output");

  std::vector<float> in(y.begin() + static_cast<std::ptrdiff_t>(n), y.begin() + static_cast<std::ptrdiff_t>(2 * n));
  const std::size_t bins = n / 2 + 1;
  const std::unique_ptr<fftwf_complex, decltype(&fftwf_free)> spectrum(fftwf_alloc_complex(bins), &fftwf_free);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in.data(), spectrum.get(), FFTW_ESTIMATE);
  if (plan == nullptr) die("no FFT plan");
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  std::vector<double> amplitude(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    const double scale = k == 0 || 2 * k == n ? 1.0 : 2.0;
    amplitude[k] = std::hypot(spectrum.get()[k][0], spectrum.get()[k][1]) * scale / static_cast<double>(n) / kAmplitude;
  }
  return amplitude;
}

double to_db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-30)); }

struct Rejection {
  double stop_db = -400.0;        // worst at or above 1.125 x Nyquist
  double transition_db = -400.0;  // worst between Nyquist and that
};

Rejection rejection(const Method& m, int in_rate, int out_rate) {
  const int nyquist = std::min(in_rate, out_rate) / 2;
  const int edge = nyquist + nyquist / 8;
  Rejection r;
  if (in_rate > out_rate) {
    // Every tone above the output Nyquist; the whole output is alias.
    for (int f = nyquist + 100; f < in_rate / 2; f += 100) {
      const auto a = tone_spectrum(m, in_rate, out_rate, f);
      const double worst = to_db(*std::max_element(a.begin(), a.end()));
      double& slot = f >= edge ? r.stop_db : r.transition_db;
      slot = std::max(slot, worst);
    }
  } else {
    // Tones below the input Nyquist; everything above it in the output is an image.
    for (int f = 100; f < nyquist; f += 100) {
      const auto a = tone_spectrum(m, in_rate, out_rate, f);
      for (std::size_t k = static_cast<std::size_t>(nyquist / 4) + 1; k < a.size(); ++k) {
        double& slot = static_cast<int>(k) * 4 >= edge ? r.stop_db : r.transition_db;
        slot = std::max(slot, to_db(a[k]));
      }
    }
  }
  return r;
}

}  // namespace

int main() {
  struct Rates {
    int in;
    int out;
  };
  std::printf("%-15s %-12s %14s %11s %16s %18s\n", "rates", "method", "Msamples/s in", "x realtime",
              "stop band (dB)", "Nyq..1.125Nyq (dB)");
  for (const Rates rates : {Rates{48000, 16000}, Rates{44100, 16000}, Rates{16000, 48000}}) {
    for (const Method& m : kMethods) {
      const double speed = throughput(m, rates.in, rates.out);
      const Rejection r = rejection(m, rates.in, rates.out);
      const std::string label = std::to_string(rates.in) + " -> " + std::to_string(rates.out);
      std::printf("%-15s %-12s %14.2f %11.0f %16.1f %18.1f\n", label.c_str(), m.name, speed / 1e6,
                  speed / rates.in, r.stop_db, r.transition_db);
    }
  }
  return 0;
}
