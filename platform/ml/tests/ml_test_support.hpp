#pragma once
// Helpers shared by the model runtime's tests: model directories on disk, arrays from values and
// values read back through the strides.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quavora/platform/ml.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::ml::testing {

namespace fs = std::filesystem;

struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("quavora-ml-test") {}
};


inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct ModelFiles {
  std::string program;
  std::vector<float> weights;      // little-endian Float32 in weights/weight.bin
  std::optional<std::string> faults;  // faults.json
  std::string header = "quavora-ml 1\n";
};

inline fs::path write_model(const fs::path& directory, const ModelFiles& files) {
  write_text(directory / "model.mil", files.program);
  write_text(directory / "coremldata.bin", files.header);
  std::string weights;
  for (float w : files.weights) {
    auto bits = std::bit_cast<std::uint32_t>(w);
    for (int i = 0; i < 4; ++i) weights.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
  }
  if (weights.empty()) weights = std::string(4, '\0');
  write_text(directory / "weights" / "weight.bin", weights);
  if (files.faults) write_text(directory / "faults.json", *files.faults);
  return directory;
}

// A configuration that stays away from the user's cache.
inline ModelConfiguration no_cache(std::optional<std::string> function = std::nullopt) {
  return {.function_name = std::move(function), .use_specialization_cache = false};
}

inline std::shared_ptr<MultiArray> make_array(std::vector<std::size_t> shape, const std::vector<float>& values) {
  auto array = MultiArray::create(std::move(shape), DataType::float32);
  EXPECT_TRUE(array.has_value()) << array.error();
  (*array)->get_mutable_bytes([&](std::span<std::byte> bytes, std::span<const std::size_t>) {
    EXPECT_EQ(bytes.size(), values.size() * 4);
    std::memcpy(bytes.data(), values.data(), std::min(bytes.size(), values.size() * 4));
  });
  return *array;
}

// The elements in row-major order of the shape, wherever the strides put them (Float32 only).
inline std::vector<float> read_values(const MultiArray& array) {
  std::vector<float> out;
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  array.get_bytes([&](std::span<const std::byte> bytes) {
    std::vector<std::size_t> index(shape.size(), 0);
    for (std::size_t n = 0; n < array.count(); ++n) {
      std::size_t offset = 0;
      for (std::size_t d = 0; d < shape.size(); ++d) offset += index[d] * strides[d];
      float v = 0;
      EXPECT_LT(offset * 4, bytes.size());
      if (offset * 4 < bytes.size()) std::memcpy(&v, bytes.data() + offset * 4, 4);
      out.push_back(v);
      for (std::size_t d = shape.size(); d-- > 0;) {
        if (++index[d] < shape[d]) break;
        index[d] = 0;
      }
    }
  });
  return out;
}

using Inputs = std::map<std::string, std::pair<std::vector<std::size_t>, std::vector<float>>>;

inline std::expected<FeatureProvider, std::string> predict(Model& model, const Inputs& inputs) {
  std::vector<std::pair<std::string, FeatureValue>> features;
  for (const auto& [name, input] : inputs)
    features.emplace_back(name, FeatureValue::with_multi_array(make_array(input.first, input.second)));
  auto provider = FeatureProvider::from_dictionary(std::move(features));
  if (!provider) return std::unexpected(provider.error());
  return model.predict(*provider);
}

// The values of one output of a prediction; fails the test when it is not a Float32 array.
inline std::vector<float> output_values(const FeatureProvider& result, std::string_view name) {
  const FeatureValue* value = result.feature_value(name);
  EXPECT_NE(value, nullptr) << name;
  if (!value || !value->multi_array_value()) return {};
  EXPECT_EQ(value->multi_array_value()->data_type(), DataType::float32);
  return read_values(*value->multi_array_value());
}

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace quavora::ml::testing
