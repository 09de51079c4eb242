#pragma once
// The fixture models' program texts and weights.
#include <string>
#include <string_view>
#include <vector>

#include "quavora/tools/fixture_models.hpp"

namespace quavora::tools::detail {

enum class ModelKind { stream, reference, lavasr };

struct FunctionInfo {
  std::string_view key;   // as the options name it
  ModelKind model;
  std::string_view name;  // in the program
  std::vector<std::string_view> outputs;
};

// Every function a fixture set can have, in program order per model.
const std::vector<FunctionInfo>& function_table();
const FunctionInfo* find_function(std::string_view key);

struct ModelFiles {
  std::string program;         // model.mil
  std::vector<float> weights;  // weights/weight.bin
};

// `options` must have been checked.
ModelFiles build_model(ModelKind model, const FixtureOptions& options);

}  // namespace quavora::tools::detail
