#include "parallel.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "delays.hpp"

namespace quavora::fx {
namespace {

std::uint64_t branch_latency(const ParallelBranch& branch) {
  std::uint64_t sum = 0;
  for (const auto& block : branch.blocks) sum += block->latency();
  return sum;
}

class ParallelBlock final : public EffectBlock {
 public:
  explicit ParallelBlock(std::vector<ParallelBranch> branches)
      : branches_(std::move(branches)), scratch_(kMaxProcessSamples), sum_(kMaxProcessSamples) {
    for (const auto& branch : branches_) latency_ = std::max(latency_, branch_latency(branch));
    for (auto& branch : branches_) {
      const std::uint64_t lag = branch_latency(branch);
      if (lag < latency_) branch.blocks.push_back(make_delay(static_cast<float>(double(latency_ - lag) / 48.0)));
    }
  }

  void process(std::span<float> samples) override {
    const std::size_t n = samples.size();
    const std::span<float> scratch(scratch_.data(), n);
    std::fill_n(sum_.begin(), n, 0.0f);
    for (auto& branch : branches_) {
      std::ranges::copy(samples, scratch.begin());
      for (auto& block : branch.blocks) block->process(scratch);
      for (std::size_t i = 0; i < n; ++i) sum_[i] += scratch[i] * branch.gain;
    }
    std::copy_n(sum_.begin(), n, samples.begin());
  }

  std::uint64_t latency() const override { return latency_; }

 private:
  std::vector<ParallelBranch> branches_;
  std::vector<float> scratch_;
  std::vector<float> sum_;
  std::uint64_t latency_ = 0;
};

}  // namespace

std::unique_ptr<EffectBlock> make_parallel(std::vector<ParallelBranch> branches) {
  return std::make_unique<ParallelBlock>(std::move(branches));
}

}  // namespace quavora::fx
