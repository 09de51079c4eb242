#pragma once
// A real FFT of one size with its own buffers. Plans are made and freed under one process-wide lock
// (the planner is not thread-safe); running them needs no lock.
#include <complex>
#include <cstddef>
#include <span>

struct fftwf_plan_s;

namespace quavora::fx {

class RealFft {
 public:
  explicit RealFft(std::size_t size);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  std::size_t size() const { return size_; }
  std::span<float> time() { return {time_, size_}; }
  std::span<std::complex<float>> bins() { return {bins_, size_ / 2 + 1}; }

  // time() -> bins().
  void forward();
  // bins() -> time(), not normalised (a round trip multiplies by size()); overwrites bins().
  void inverse();

 private:
  std::size_t size_;
  float* time_ = nullptr;
  std::complex<float>* bins_ = nullptr;
  fftwf_plan_s* forward_plan_ = nullptr;
  fftwf_plan_s* inverse_plan_ = nullptr;
};

}  // namespace quavora::fx
