#pragma once
// Helpers of the fixture-model tests: temporary directories, runtime calls and comparisons.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "quavora/platform/ml.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "quavora/tools/fixture_models.hpp"

namespace quavora::tools::testing {

namespace fs = std::filesystem;

struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("quavora-fixture-test") {}
};


inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fixture set in its own directory.
struct Fixtures {
  explicit Fixtures(const FixtureOptions& options = {}) {
    auto written = write_fixture_models(dir.path() / "models", options);
    EXPECT_TRUE(written.has_value()) << written.error();
    if (written) set = *written;
  }
  TempDir dir;
  FixtureSet set;
};

// Loads a function without touching any specialisation cache.
inline std::expected<ml::Model, std::string> load(const fs::path& model, const std::string& function) {
  return ml::Model::load(model, {.function_name = function, .use_specialization_cache = false});
}

struct Input {
  std::string name;
  std::vector<std::size_t> shape;
  std::vector<float> values;
};

inline std::expected<ml::FeatureProvider, std::string> predict(ml::Model& model, const std::vector<Input>& inputs) {
  std::vector<std::pair<std::string, ml::FeatureValue>> features;
  for (const Input& input : inputs) {
    auto array = ml::MultiArray::create(input.shape, ml::DataType::float32);
    if (!array) return std::unexpected(array.error());
    (*array)->get_mutable_bytes([&](std::span<std::byte> bytes, std::span<const std::size_t>) {
      std::memcpy(bytes.data(), input.values.data(), std::min(bytes.size(), input.values.size() * 4));
    });
    features.emplace_back(input.name, ml::FeatureValue::with_multi_array(*array));
  }
  auto provider = ml::FeatureProvider::from_dictionary(std::move(features));
  if (!provider) return std::unexpected(provider.error());
  return model.predict(*provider);
}

// An output's Float32 values in row-major order of its shape, whatever its strides.
inline std::vector<float> values(const ml::FeatureProvider& result, std::string_view name) {
  const ml::FeatureValue* value = result.feature_value(name);
  if (!value || !value->multi_array_value()) {
    ADD_FAILURE() << "no array output " << name;
    return {};
  }
  const ml::MultiArray& array = *value->multi_array_value();
  EXPECT_EQ(array.data_type(), ml::DataType::float32) << name;
  std::vector<float> out;
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  array.get_bytes([&](std::span<const std::byte> bytes) {
    std::vector<std::size_t> index(shape.size(), 0);
    for (std::size_t n = 0; n < array.count(); ++n) {
      std::size_t offset = 0;
      for (std::size_t d = 0; d < shape.size(); ++d) offset += index[d] * strides[d];
      float v = 0;
      if ((offset + 1) * 4 <= bytes.size()) std::memcpy(&v, bytes.data() + offset * 4, 4);
      out.push_back(v);
      for (std::size_t d = shape.size(); d-- > 0;) {
        if (++index[d] < shape[d]) break;
        index[d] = 0;
      }
    }
  });
  return out;
}

// Deterministic noise in [-amplitude, amplitude].
inline std::vector<float> noise(std::size_t count, std::uint32_t seed, float amplitude = 0.5f) {
  std::vector<float> out(count);
  std::uint32_t state = seed * 747796405u + 2891336453u;
  for (float& v : out) {
    state = state * 1664525u + 1013904223u;
    v = amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
  }
  return out;
}

// Fails with the first sample off by more than `tolerance` (absolute, plus `relative` of |expected|).
template <class A, class E>
void expect_close(const A& actual, const E& expected, double tolerance, const std::string& what,
                  double relative = 0.0) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    double a = static_cast<double>(actual[i]), e = static_cast<double>(expected[i]);
    double allowed = tolerance + relative * std::abs(e);
    if (!(std::abs(a - e) <= allowed)) {
      ADD_FAILURE() << what << ": sample " << i << " is " << a << ", expected " << e;
      return;
    }
  }
}

}  // namespace quavora::tools::testing
