// Fault hooks from faults.json: failing loads and calls, broken outputs, hidden functions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ml_test_support.hpp"

namespace quavora::ml::testing::faults_test {
namespace {

using ::testing::ElementsAre;

constexpr std::string_view kProgram = R"(
func main<q1>(x: fp32[2, 3]) {
  y = add(x, 1)
  z = mul(x, 2)
  return (y, z)
}
func other<q1>(x: fp32[2, 3]) {
  return (y = x)
}
)";

const std::vector<float> kInput = {1, 2, 3, 4, 5, 6};

struct Faulty {
  TempDir dir;
  fs::path model;
  explicit Faulty(std::string faults) : model(dir.path() / "m") {
    write_model(model, {std::string(kProgram), {}, std::move(faults)});
  }
  std::expected<Model, std::string> load(std::optional<std::string> function = std::nullopt) const {
    return Model::load(model, no_cache(std::move(function)));
  }
};

std::string error_of(const auto& result) { return result.has_value() ? "" : result.error(); }

TEST(Faults, FailLoadsAndCalls) {
  const struct {
    std::string faults;
    std::optional<std::string> function;
    std::string load_error;
    std::string call_error;
  } cases[] = {
      {R"({})", {}, "", ""},
      {R"({"load_error": "the model is on fire"})", {}, "the model is on fire", ""},
      {R"({"functions": {"other": {"load_error": "only other"}}})", {}, "", ""},
      {R"({"functions": {"other": {"load_error": "only other"}}})", "other", "only other", ""},
      {R"({"functions": {"main": {"hidden": true}}})", {}, "the model has no function 'main' (it has other)", ""},
      {R"({"functions": {"main": {"hidden": false}}})", {}, "", ""},
      {R"({"prediction_error": "device lost"})", {}, "", "device lost"},
      {R"({"prediction_error": "device lost", "functions": {"main": {"prediction_error": "own text"}}})", {}, "",
       "own text"},
      {R"({"load_delay_ms": 1, "cold_load_delay_ms": 1, "call_delay_ms": 1})", {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    Faulty faulty(c.faults);
    auto model = faulty.load(c.function);
    EXPECT_EQ(error_of(model), c.load_error);
    if (!model) continue;
    auto result = predict(*model, {{"x", {{2, 3}, kInput}}});
    EXPECT_EQ(error_of(result), c.call_error);
    if (result) {
      EXPECT_THAT(output_values(*result, "y"), ElementsAre(2, 3, 4, 5, 6, 7));
    }
  }
}

TEST(Faults, RefuseMalformedFiles) {
  const struct {
    std::string faults;
    std::string error;
  } cases[] = {
      {"{", "faults.json: not valid JSON"},
      {"[]", "faults.json: the top level must be an object"},
      {R"({"hidden": true})", "faults.json: unknown member 'hidden'"},
      {R"({"call_delay": 5})", "faults.json: unknown member 'call_delay'"},
      {R"({"call_delay_ms": -1})", "faults.json: call_delay_ms must be a number of 0 or more"},
      {R"({"load_error": ""})", "faults.json: load_error must be a text"},
      {R"({"functions": {"other": {"prediction_error": null}}})",
       "faults.json: functions.other.prediction_error must be a text"},
      {R"({"from_call": 0})", "faults.json: from_call must be a whole number of 1 or more"},
      {R"({"functions": []})", "faults.json: functions must be an object"},
      {R"({"functions": {"main": 1}})", "faults.json: functions.main must be an object"},
      {R"({"functions": {"main": {"hidden": "yes"}}})", "faults.json: functions.main.hidden must be true or false"},
      {R"({"outputs": {"y": "broken"}})",
       "faults.json: outputs.y must be one of missing, not_array, nan, inf, float16, column_major, short_buffer"},
      {R"({"outputs": {"w": "nan"}})", "faults.json: function 'main' has no output 'w'"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(Faulty(c.faults).load()), c.error) << c.faults;
}

// The hooks an engine needs to see each of its output checks fail.
TEST(Faults, BreakOneOutput) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  Faulty missing(R"({"outputs": {"y": "missing"}})");
  Faulty not_array(R"({"outputs": {"y": "not_array"}})");
  Faulty nan(R"({"outputs": {"y": "nan"}})");
  Faulty infinite(R"({"outputs": {"y": "inf"}})");
  for (const Faulty* f : {&missing, &not_array, &nan, &infinite}) {
    auto model = f->load();
    ASSERT_TRUE(model.has_value()) << model.error();
    auto result = predict(*model, {{"x", {{2, 3}, kInput}}});
    ASSERT_TRUE(result.has_value()) << result.error();
    // The other output is untouched.
    EXPECT_THAT(output_values(*result, "z"), ElementsAre(2, 4, 6, 8, 10, 12));
    const FeatureValue* y = result->feature_value("y");
    if (f == &missing) {
      EXPECT_EQ(y, nullptr);
      EXPECT_THAT(result->feature_names(), ElementsAre("z"));
    } else if (f == &not_array) {
      ASSERT_NE(y, nullptr);
      EXPECT_EQ(y->multi_array_value(), nullptr);
    } else {
      ASSERT_NE(y, nullptr);
      auto values = read_values(*y->multi_array_value());
      if (f == &nan) {
        EXPECT_TRUE(std::isnan(values[0]));
      } else {
        EXPECT_EQ(values[0], inf);
      }
      EXPECT_THAT(std::vector(values.begin() + 1, values.end()), ElementsAre(3, 4, 5, 6, 7));
    }
  }
}

TEST(Faults, ChangeTheTypeOrLayoutOfAnOutput) {
  auto run = [](std::string faults) {
    Faulty f(std::move(faults));
    auto model = f.load();
    EXPECT_TRUE(model.has_value()) << model.error();
    auto result = predict(*model, {{"x", {{2, 3}, {1, 2, 3, 4, 5, 6}}}});
    EXPECT_TRUE(result.has_value()) << result.error();
    return result->feature_value("y")->multi_array_value();
  };

  auto half = run(R"({"outputs": {"y": "float16"}})");
  EXPECT_EQ(half->data_type(), DataType::float16);
  EXPECT_THAT(half->strides(), ElementsAre(16, 1));
  half->get_bytes([](std::span<const std::byte> bytes) {
    ASSERT_EQ(bytes.size(), 32u * 2);
    std::uint16_t first[3];
    std::memcpy(first, bytes.data(), sizeof first);
    EXPECT_THAT(first, ElementsAre(0x4000, 0x4200, 0x4400));  // 2, 3, 4
  });

  auto columns = run(R"({"outputs": {"y": "column_major"}})");
  EXPECT_EQ(columns->data_type(), DataType::float32);
  EXPECT_THAT(columns->strides(), ElementsAre(1, 16));
  EXPECT_THAT(read_values(*columns), ElementsAre(2, 3, 4, 5, 6, 7));

  // The last element's offset (16 + 2) is one past the buffer.
  auto cut = run(R"({"outputs": {"y": "short_buffer"}})");
  EXPECT_THAT(cut->strides(), ElementsAre(16, 1));
  cut->get_bytes([](std::span<const std::byte> bytes) { EXPECT_EQ(bytes.size(), 18u * 4); });
}

TEST(Faults, StartAtTheConfiguredCall) {
  Faulty late(R"({"from_call": 3, "prediction_error": "late failure", "functions": {"other": {"from_call": 2}}})");
  auto main = late.load();
  auto other = late.load("other");
  ASSERT_TRUE(main.has_value() && other.has_value());
  std::vector<std::string> main_calls, other_calls;
  for (int i = 0; i < 4; ++i) {
    main_calls.push_back(error_of(predict(*main, {{"x", {{2, 3}, kInput}}})));
    other_calls.push_back(error_of(predict(*other, {{"x", {{2, 3}, kInput}}})));
  }
  EXPECT_THAT(main_calls, ElementsAre("", "", "late failure", "late failure"));
  EXPECT_THAT(other_calls, ElementsAre("", "late failure", "late failure", "late failure"));

  // Each load counts its own calls.
  auto again = late.load();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(error_of(predict(*again, {{"x", {{2, 3}, kInput}}})), "");
}

TEST(Faults, OutputHooksWaitForTheirCallToo) {
  Faulty faulty(R"({"from_call": 2, "outputs": {"y": "inf"}})");
  auto model = faulty.load();
  ASSERT_TRUE(model.has_value()) << model.error();
  auto first = predict(*model, {{"x", {{2, 3}, kInput}}});
  auto second = predict(*model, {{"x", {{2, 3}, kInput}}});
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(output_values(*first, "y")[0], 2);
  EXPECT_EQ(output_values(*second, "y")[0], std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace quavora::ml::testing::faults_test
