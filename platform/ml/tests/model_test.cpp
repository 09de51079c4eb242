// Loading model directories, choosing functions and running predictions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ml_test_support.hpp"

namespace quavora::ml::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Two functions the way the stream model holds them, plus "main".
constexpr std::string_view kMultiFunction = R"(
func encode<q1>(source_wav: fp32[1, 1, 4]) {
  e = mul(source_wav, 2)
  return (embedding = e)
}

func level_8<q1>(source_wav: fp32[1, 1, 4], mid: fp32[1, 2]) {
  head = slice(source_wav, axis=2, begin=0, end=2)
  t = reshape(head, shape=[1, 2])
  tail = add(t, mid)
  return (tail, fresh = mid)
}

func main<q1>(x: fp32[3]) {
  y = abs(x)
  return (y)
}
)";

class ModelTest : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path model_ = dir_.path() / "stream.mlmodelc";
  void SetUp() override { write_model(model_, {std::string(kMultiFunction)}); }
};

TEST_F(ModelTest, RefusesIncompleteModelDirectories) {
  const struct {
    std::string name;
    std::function<void(const fs::path&)> damage;
    std::string error;
  } cases[] = {
      {"model.mil", [](const fs::path& m) { fs::remove(m / "model.mil"); }, "the model directory has no model.mil"},
      {"coremldata.bin", [](const fs::path& m) { fs::remove(m / "coremldata.bin"); },
       "the model directory has no coremldata.bin"},
      {"weights", [](const fs::path& m) { fs::remove_all(m / "weights"); },
       "the model directory has no weights/weight.bin"},
      {"weight.bin as a directory",
       [](const fs::path& m) {
         fs::remove(m / "weights" / "weight.bin");
         fs::create_directory(m / "weights" / "weight.bin");
       },
       "the model directory has no weights/weight.bin"},
      {"foreign header", [](const fs::path& m) { write_text(m / "coremldata.bin", "\x01\x02binary"); },
       "coremldata.bin does not start with the line \"quavora-ml 1\""},
      {"newer header", [](const fs::path& m) { write_text(m / "coremldata.bin", "quavora-ml 12\n"); },
       "coremldata.bin does not start with the line \"quavora-ml 1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto model = write_model(dir.path() / "m", {"func main<q1>(x: fp32[1]) { return (x) }"});
    c.damage(model);
    auto loaded = Model::load(model, no_cache());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), c.error);
  }
  EXPECT_EQ(Model::load("", no_cache()).error(), "the model path is empty");
  EXPECT_EQ(Model::load(dir_.path() / "absent", no_cache()).error(), "not a model directory");
  EXPECT_EQ(Model::load(model_ / "model.mil", no_cache()).error(), "not a model directory");
  auto config = no_cache();
  config.compute_units = static_cast<ComputeUnits>(7);
  EXPECT_EQ(Model::load(model_, config).error(), "unknown compute units 7");
}

TEST_F(ModelTest, LoadsTheNamedFunctionOrMain) {
  auto main = Model::load(model_, no_cache());
  ASSERT_TRUE(main.has_value()) << main.error();
  EXPECT_EQ(main->function_name(), "main");

  auto tail = Model::load(model_, no_cache("level_8"));
  ASSERT_TRUE(tail.has_value()) << tail.error();
  EXPECT_EQ(tail->function_name(), "level_8");
  ASSERT_EQ(tail->inputs().size(), 2u);
  EXPECT_EQ(tail->inputs()[1].name, "mid");
  ASSERT_EQ(tail->outputs().size(), 2u);
  EXPECT_EQ(tail->outputs()[0].name, "tail");
  EXPECT_EQ(tail->outputs()[1].name, "fresh");

  auto result = predict(*tail, {{"source_wav", {{1, 1, 4}, {1, 2, 3, 4}}}, {"mid", {{1, 2}, {10, 20}}}});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_THAT(result->feature_names(), ElementsAre("tail", "fresh"));
  EXPECT_THAT(output_values(*result, "tail"), ElementsAre(11, 22));
  EXPECT_THAT(output_values(*result, "fresh"), ElementsAre(10, 20));
}

TEST_F(ModelTest, NamesTheFunctionsThatExistWhenOneIsMissing) {
  auto missing = Model::load(model_, no_cache("level_16"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "the model has no function 'level_16' (it has encode, level_8, main)");

  TempDir dir;
  write_model(dir.path() / "m", {"func encode<q1>(x: fp32[1]) { return (x) }"});
  EXPECT_EQ(Model::load(dir.path() / "m", no_cache()).error(), "the model has no function 'main' (it has encode)");
}

TEST_F(ModelTest, ChecksTheInputsOfAPrediction) {
  auto model = Model::load(model_, no_cache("level_8"));
  ASSERT_TRUE(model.has_value()) << model.error();
  auto wav = make_array({1, 1, 4}, {1, 2, 3, 4});
  auto mid = make_array({1, 2}, {0, 0});
  auto run = [&](std::vector<std::pair<std::string, FeatureValue>> features) -> std::string {
    auto provider = FeatureProvider::from_dictionary(std::move(features));
    if (!provider) return "provider: " + provider.error();
    auto result = model->predict(*provider);
    return result ? "" : result.error();
  };
  auto array = [](const std::shared_ptr<MultiArray>& a) { return FeatureValue::with_multi_array(a); };
  auto typed = [](DataType type) { return FeatureValue::with_multi_array(*MultiArray::create({1, 2}, type)); };

  EXPECT_EQ(run({{"source_wav", array(wav)}, {"mid", array(mid)}}), "");
  EXPECT_EQ(run({{"source_wav", array(wav)}, {"mid", array(mid)}, {"extra", FeatureValue::with_double(1)}}), "");
  EXPECT_EQ(run({{"source_wav", array(wav)}}), "input 'mid' is missing");
  EXPECT_EQ(run({{"source_wav", array(wav)}, {"mid", FeatureValue::with_double(3)}}), "input 'mid' is not a multi-array");
  EXPECT_EQ(run({{"source_wav", array(wav)}, {"mid", typed(DataType::float16)}}), "input 'mid' is not Float32");
  EXPECT_EQ(run({{"source_wav", array(wav)}, {"mid", typed(DataType::float64)}}), "input 'mid' is not Float32");
  EXPECT_EQ(run({{"source_wav", array(wav)}, {"mid", array(make_array({2, 1}, {0, 0}))}}),
            "input 'mid' has shape [2, 1], the model takes [1, 2]");
  auto short_buffer = std::make_shared<MultiArray>(std::vector<std::size_t>{1, 2}, DataType::float32,
                                                   std::vector<std::size_t>{2, 1}, std::vector<std::byte>(4));
  EXPECT_EQ(run({{"source_wav", array(wav)}, {"mid", array(short_buffer)}}), "input 'mid' strides reach past its buffer");
  auto no_strides = std::make_shared<MultiArray>(std::vector<std::size_t>{1, 2}, DataType::float32,
                                                 std::vector<std::size_t>{}, std::vector<std::byte>(8));
  EXPECT_EQ(run({{"source_wav", array(wav)}, {"mid", array(no_strides)}}), "input 'mid' strides reach past its buffer");
}

TEST_F(ModelTest, ReadsInputsThroughTheirStrides) {
  auto model = Model::load(model_, no_cache("level_8"));
  ASSERT_TRUE(model.has_value()) << model.error();
  // mid as [1, 2] stored column by column with a gap: elements at offsets 0 and 3.
  auto mid = MultiArray::create({1, 2}, DataType::float32, {1, 3});
  ASSERT_TRUE(mid.has_value()) << mid.error();
  (*mid)->get_mutable_bytes([](std::span<std::byte> bytes, std::span<const std::size_t> strides) {
    ASSERT_EQ(bytes.size(), 16u);
    ASSERT_THAT(strides, ElementsAre(1, 3));
    const float values[4] = {5, -1, -1, 7};
    std::memcpy(bytes.data(), values, sizeof values);
  });
  auto provider = FeatureProvider::from_dictionary(
      {{"source_wav", FeatureValue::with_multi_array(make_array({1, 1, 4}, {1, 2, 3, 4}))},
       {"mid", FeatureValue::with_multi_array(*mid)}});
  ASSERT_TRUE(provider.has_value());
  auto result = model->predict(*provider);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_THAT(output_values(*result, "fresh"), ElementsAre(5, 7));
}

// The engine writes its input arrays in place between calls; each call sees what they hold then,
// and earlier results stay as they were.
TEST_F(ModelTest, EachPredictionReadsTheArraysAsTheyAreNow) {
  auto model = Model::load(model_, no_cache("encode"));
  ASSERT_TRUE(model.has_value()) << model.error();
  auto wav = make_array({1, 1, 4}, {1, 2, 3, 4});
  auto provider = FeatureProvider::from_dictionary({{"source_wav", FeatureValue::with_multi_array(wav)}});
  ASSERT_TRUE(provider.has_value());
  auto first = model->predict(*provider);
  ASSERT_TRUE(first.has_value()) << first.error();
  wav->get_mutable_bytes([](std::span<std::byte> bytes, std::span<const std::size_t>) {
    const float values[4] = {-1, -2, -3, -4};
    std::memcpy(bytes.data(), values, sizeof values);
  });
  auto second = model->predict(*provider);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_THAT(output_values(*first, "embedding"), ElementsAre(2, 4, 6, 8));
  EXPECT_THAT(output_values(*second, "embedding"), ElementsAre(-2, -4, -6, -8));
  EXPECT_NE(first->feature_value("embedding")->multi_array_value(), second->feature_value("embedding")->multi_array_value());
}

// Outputs pad the innermost dimension to the next multiple of 16 above it, with NaN in the gap:
// only a reader that follows the strides gets the values.
TEST(ModelOutputs, PadTheInnermostDimension) {
  const struct {
    std::vector<std::size_t> shape;
    std::vector<std::size_t> strides;
    std::size_t elements;
  } cases[] = {
      {{2, 3}, {16, 1}, 32},
      {{1, 16}, {32, 1}, 32},
      {{2, 2, 17}, {64, 32, 1}, 128},
      {{5}, {1}, 16},
  };
  for (const auto& c : cases) {
    std::string dims;
    for (std::size_t d : c.shape) dims += (dims.empty() ? "" : ", ") + std::to_string(d);
    SCOPED_TRACE(dims);
    TempDir dir;
    write_model(dir.path() / "m", {"func main<q1>(x: fp32[" + dims + "]) {\n y = add(x, 0)\n return (y)\n}"});
    auto model = Model::load(dir.path() / "m", no_cache());
    ASSERT_TRUE(model.has_value()) << model.error();
    std::vector<float> values(c.elements);
    std::size_t count = 1;
    for (std::size_t d : c.shape) count *= d;
    values.resize(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(i + 1);
    auto result = predict(*model, {{"x", {c.shape, values}}});
    ASSERT_TRUE(result.has_value()) << result.error();
    const auto& y = *result->feature_value("y")->multi_array_value();
    EXPECT_EQ(y.data_type(), DataType::float32);
    EXPECT_EQ(y.shape(), c.shape);
    EXPECT_EQ(y.strides(), c.strides);
    EXPECT_EQ(read_values(y), values);
    std::size_t nans = 0;
    y.get_bytes([&](std::span<const std::byte> bytes) {
      EXPECT_EQ(bytes.size(), c.elements * 4);
      for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        float v;
        std::memcpy(&v, bytes.data() + i, 4);
        nans += std::isnan(v) ? 1 : 0;
      }
    });
    EXPECT_EQ(nans, c.elements - count);
  }
}

TEST(ModelOutputs, RepeatAcrossCallsAndModels) {
  TempDir dir;
  std::vector<float> weights(24);
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 0.1f * static_cast<float>(i) - 1.0f;
  write_model(dir.path() / "m", {R"(
    func main<q1>(x: fp32[2, 8]) {
      w = const(shape=[8, 3], offset=0)
      p = matmul(x, w)
      q = div(p, 7)
      y = tanh(q)
      return (y)
    })",
                                 weights});
  std::vector<float> x(16);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(static_cast<float>(i));
  std::vector<std::vector<float>> runs;
  for (int load = 0; load < 2; ++load) {
    auto model = Model::load(dir.path() / "m", no_cache());
    ASSERT_TRUE(model.has_value()) << model.error();
    for (int call = 0; call < 2; ++call) {
      auto result = predict(*model, {{"x", {{2, 8}, x}}});
      ASSERT_TRUE(result.has_value()) << result.error();
      runs.push_back(output_values(*result, "y"));
    }
  }
  for (const auto& run : runs) EXPECT_THAT(run, ElementsAreArray(runs[0]));
}

}  // namespace
}  // namespace quavora::ml::testing
