#include "fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <mutex>

namespace quavora::fx {
namespace {

std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

RealFft::RealFft(std::size_t size) : size_(size) {
  const std::scoped_lock lock(planner_mutex());
  time_ = fftwf_alloc_real(size_);
  auto* bins = fftwf_alloc_complex(size_ / 2 + 1);
  bins_ = reinterpret_cast<std::complex<float>*>(bins);
  const int n = static_cast<int>(size_);
  forward_plan_ = fftwf_plan_dft_r2c_1d(n, time_, bins, FFTW_ESTIMATE);
  inverse_plan_ = fftwf_plan_dft_c2r_1d(n, bins, time_, FFTW_ESTIMATE);
  std::fill_n(time_, size_, 0.0f);
  std::fill_n(bins_, size_ / 2 + 1, std::complex<float>{});
}

RealFft::~RealFft() {
  const std::scoped_lock lock(planner_mutex());
  fftwf_destroy_plan(forward_plan_);
  fftwf_destroy_plan(inverse_plan_);
  fftwf_free(time_);
  fftwf_free(bins_);
}

void RealFft::forward() { fftwf_execute(forward_plan_); }
void RealFft::inverse() { fftwf_execute(inverse_plan_); }

}  // namespace quavora::fx
