#pragma once
// Runs one checked function: every value has a buffer allocated at load, constants are filled
// then, and a run computes the nodes in order on the calling thread.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "program.hpp"

namespace quavora::ml::detail {

class Executor {
 public:
  // `function` must have passed parse_program or verify_function against these weights.
  static Executor create(Function function, std::span<const std::byte> weights);

  const Function& function() const { return function_; }
  // Row-major storage of an input, to be filled before run().
  std::span<float> input(std::size_t index) { return values_[index]; }
  void run();
  // Row-major storage of any value after run().
  std::span<const float> value(std::uint32_t number) const { return values_[number]; }

 private:
  Function function_;
  std::vector<std::vector<float>> values_;
};

}  // namespace quavora::ml::detail
