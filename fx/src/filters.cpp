#include "filters.hpp"

#include <span>
#include <utility>
#include <vector>

namespace quavora::fx {
namespace {

class FilterBlock final : public EffectBlock {
 public:
  explicit FilterBlock(std::vector<BiquadSection> sections) : sections_(std::move(sections)) {}

  void process(std::span<float> samples) override {
    for (float& x : samples) {
      float v = x;
      for (BiquadSection& section : sections_) v = section.process(v);
      x = v;
    }
  }

 private:
  std::vector<BiquadSection> sections_;
};

}  // namespace

std::unique_ptr<EffectBlock> make_filter(FilterKind kind, unsigned order, float frequency_hz, float q, float gain_db) {
  return std::make_unique<FilterBlock>(design_biquad_cascade(kind, order, frequency_hz, q, gain_db));
}

}  // namespace quavora::fx
